"""A module mixing what the aligner meets in real code."""

# fmt: off
MATRIX = [
    [1,0,0],
    [0,1,0],
]
# fmt: on

import os
import sys

RED = "\033[31m"
GREEN = "\033[32m"
RESET_ALL = "\033[0m"
TEMPLATE = """
a = 1
bbb = 2
"""

table = {
    "alpha": (1, "one"),
    "beta": (22, "two"),
    "gamma_delta": (333, "three"),
}


@decorator(name="a")
@decorator(name="bbb")
class Point:
    x: int = 0
    yy: int = 0
    label: str = ""

    def move(self, dx, dy):
        self.x += dx
        self.yy += dy
        if dx: print("moved", dx)
        return self

    def __repr__(self):
        return f"Point({self.x}, {self.yy})"


def main(argv=None):
    args = argv or sys.argv[1:]
    verbose = "-v" in args
    quiet = "-q" in args
    try:
        value = int(args[0])
        other = int(args[1])
    except (IndexError, ValueError):
        value = 0
        other = -1
    else:
        print(value, other)
    assert value >= 0, "value must not be negative"
    assert other != 0, "other must not be zero"
    result = compute(
        first=value,
        second_argument=other,
        verbose=verbose,
    )
    lookup = lambda key: table[key]
    total = sum(x * x for x in range(10))
    print(os.path.join("a", "b"), lookup, total, quiet)
    return result
