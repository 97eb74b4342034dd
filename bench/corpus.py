"""The inputs every benchmark figure is measured on: the running interpreter's
standard library, read into memory once, and a synthetic file that is mostly
alignable."""

import pathlib
import random
import sysconfig
import tokenize


def stdlib_root():
    return pathlib.Path(sysconfig.get_paths()["stdlib"])


def stdlib_paths():
    root = stdlib_root()
    return sorted(p for p in root.rglob("*.py") if "site-packages" not in p.parts)


def stdlib_sources():
    """[(path, text)] for every module whose bytes decode as Python decodes
    them (by the coding cookie); the few that do not are left out."""
    sources = []
    for path in stdlib_paths():
        try:
            with tokenize.open(path) as f:
                sources.append((str(path), f.read()))
        except (UnicodeError, SyntaxError):
            continue
    return sources


def as_lines(text):
    """The lines `reformat_buffer` sees: split at line feeds only, and a final
    line feed opens no further line."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


NAMES = ["alpha", "beta", "gamma_d", "epsilon", "zeta", "eta_ti", "kappa", "lambda_"]
# One pool per token class: a table draws all its values from one pool, so
# that its lines match and align.
VALUE_POOLS = [["1", "22", "3.5", "0x1F", "100"], ["'a'", "'text'", '"longer"'], ["a", "b_c", "value"]]


def _assignment_table(rng, values):
    return [f"{rng.choice(NAMES)}_{k} = {rng.choice(values)}" for k in range(rng.randint(3, 12))]


def _dict_table(rng, values):
    rows = [f"{rng.choice(NAMES)} = {{"]
    rows += [f"    '{rng.choice(NAMES)}{k}': {rng.choice(values)}," for k in range(rng.randint(3, 12))]
    return rows + ["}"]


def _call_table(rng, values):
    return [
        f"register({rng.choice(values)}, {rng.choice(NAMES)}, flag={rng.choice(values)})"
        for _ in range(rng.randint(3, 12))
    ]


def synthetic_source(target_bytes=4_000_000, seed=6):
    """Tables of assignments, dict entries and calls, separated by blank
    lines and an occasional function header, about `target_bytes` long."""
    rng = random.Random(seed)
    makers = [_assignment_table, _dict_table, _call_table]
    lines, size = [], 0
    while size < target_bytes:
        block = rng.choice(makers)(rng, rng.choice(VALUE_POOLS))
        if rng.random() < 0.2:
            block = [f"def section_{len(lines)}():"] + [f"    {row}" for row in block]
        block.append("")
        lines += block
        size += sum(len(row) + 1 for row in block)
    return "\n".join(lines) + "\n"


def long_line(target_bytes):
    """One line of ordinary tokens, exactly `target_bytes` long: whole units
    and a last name that fills the rest, so that every bracket is closed and
    the line is one whole statement at any size (a cut inside a call would
    leave the statement open, which the pep8 style spaces and a closed one
    it does not)."""
    unit = "value_1 + 2.5 * call(x, 'text') - "
    head = "total = "
    units = max(0, (target_bytes - len(head) - 1) // len(unit))
    rest = target_bytes - len(head) - units * len(unit)
    return head + unit * units + "x" * rest


def short_token_line(target_bytes):
    """One line of the shortest tokens there are, "a, a, a, ...": a token
    every one and a half bytes, exactly `target_bytes` long."""
    return ("a, " * (target_bytes // 3 + 1))[:target_bytes]


def aligned_line_pair(target_bytes):
    """Two lines of the same pattern and length, `target_bytes` together, that
    align into columns: every value is one or two digits, the other way round
    on the second line."""
    count = max(1, (target_bytes // 2 - 5) // 7)
    first = "a = (" + ", ".join("1, 22" for _ in range(count)) + ")"
    second = "b = (" + ", ".join("22, 1" for _ in range(count)) + ")"
    return first + "\n" + second + "\n"


def version_branch_stub(target_bytes):
    """A stub's class of about `target_bytes` whose body is version branches
    in turn with plain attributes, as typeshed writes them: each branch holds
    a block, and its fence ends where the branch does."""
    parts, size, k = ["class C:\n"], 9, 0
    while size < target_bytes:
        part = f"    if sys.version_info >= (3, {k}):\n        a{k}: int\n        bb{k}: str\n    x{k}: int\n"
        parts.append(part)
        size += len(part)
        k += 1
    return "".join(parts)


def short_line_block(target_bytes):
    """One block of short assignments, about `target_bytes` long: names of one,
    two and three letters in turn, so that every line is padded."""
    unit = "a = 1\nbb = 22\nccc = 3\n"
    return unit * max(1, target_bytes // len(unit))


def many_block_statement(target_bytes):
    """One dict display of about `target_bytes`, whose entries take two
    patterns in turn, two lines each: a statement that holds a block every
    two lines, all of which its one fence protects."""
    entries, size, k = [], 8, 0
    while size < target_bytes:
        if k % 2:
            pair = [f'    "k{k}": {k},', f'    "kk{k}": {k * 7},']
        else:
            pair = [f"    k{k}: f({k}),", f"    kk{k}: f({k}),"]
        entries += pair
        size += sum(len(line) + 1 for line in pair)
        k += 1
    return "D = {\n" + "\n".join(entries) + "\n}\n"
