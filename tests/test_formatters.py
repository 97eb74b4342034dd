"""Aligned blocks fenced by `--add-fmt-tag` survive a real formatter run, byte for byte.

Each case is aligned with `vornik --add-fmt-tag`, then formatted in place by
black or ruff; every fenced block must come back unchanged while the code
around it is formatted. Ruff ignores fmt: off/on inside brackets, so those
cases are expected to fail for ruff (strictly: if ruff starts honouring them,
the test says so and the README's note is due for an update).
"""

import os
import subprocess
import sys

import pytest

FENCE_OFF = "#             fmt: off\n"
FENCE_ON = "#             fmt: on\n"

# Unformatted code outside the aligned lines, so each run shows the formatter did work.
UNTIDY = "after=[1,2]\n"

STATEMENT_CASES = {
    "module-constants": "HTTP_OK = 200\nHTTP_NOT_FOUND = 404\nHTTP_TEAPOT = 418\n",
    "single-quotes-kept": "name = 'a'\nother_name = 'bb'\n",
    "calls": "register('users', 5.0)\nregister('billing', 30.0)\n",
    "function-body-end": "def f():\n    a = 1\n    bbb = 2\nx = 3\n",
    "class-annotations": "class Point:\n    x: int = 0\n    yy: int = 0\n",
    "method-attributes": "class A:\n    def __init__(self):\n        self.a = 1\n        self.bbbb = 2\n",
    "decorators": "@route(path='/a')\n@route(path='/bbb')\ndef view():\n    pass\n",
    "else-suite": "if cond:\n    pass\nelse:\n    yy = 1\n    y = 22\n",
    "one-line-compound": "if ready: start()\n",
    "asserts": "assert a, 'x'\nassert bbb, 'yy'\n",
}
BRACKET_CASES = {
    "dict-entries": "d = {\n    'a': 1,\n    'bbb': 22,\n}\n",
    "call-arguments": "result = compute(\n    first=1,\n    second_argument=2,\n)\n",
    "nested-brackets": "r = f(\n    key=[\n        point(1, 2),\n        point(10, 20),\n    ],\n)\n",
}

FORMATTERS = {
    "black": [sys.executable, "-m", "black", "--quiet", "--config", "{config}", "{path}"],
    "ruff": [sys.executable, "-m", "ruff", "format", "--quiet", "--isolated", "--no-cache", "{path}"],
}
RUFF_IGNORES_BRACKETS = pytest.mark.xfail(reason="ruff ignores fmt: off/on inside brackets", strict=True)
# The block itself survives, but ruff misses the fmt: on between the decorators
# and the def, so nothing after it is formatted.
RUFF_MISSES_ON_BEFORE_DEF = pytest.mark.xfail(
    reason="ruff ignores fmt: on between decorators and their def", strict=True
)


def _cases():
    for formatter in FORMATTERS:
        for name, source in STATEMENT_CASES.items():
            marks = [RUFF_MISSES_ON_BEFORE_DEF] if (formatter, name) == ("ruff", "decorators") else []
            yield pytest.param(formatter, source, id=f"{formatter}-{name}", marks=marks)
        for name, source in BRACKET_CASES.items():
            marks = [RUFF_IGNORES_BRACKETS] if formatter == "ruff" else []
            yield pytest.param(formatter, source, id=f"{formatter}-{name}", marks=marks)


def fenced_blocks(text: str) -> list[str]:
    """Each block from its fmt: off line to its fmt: on line, both included."""
    blocks, current, indent = [], None, ""
    for line in text.splitlines(keepends=True):
        if current is None:
            if line.lstrip(" ") == FENCE_OFF:
                current, indent = [line], line[: len(line) - len(FENCE_OFF)]
        else:
            current.append(line)
            if line == indent + FENCE_ON:
                blocks.append("".join(current))
                current = None
    assert current is None, "unterminated fenced block"
    return blocks


@pytest.mark.parametrize(("formatter", "source"), list(_cases()))
def test_formatter_keeps_fenced_blocks(tmp_path, formatter, source):
    path = tmp_path / "case.py"
    path.write_text(source + UNTIDY)
    config = tmp_path / "black.toml"
    config.write_text("[tool.black]\n")
    env = {**os.environ, "VORNIK_CACHE_DIR": str(tmp_path / "cache")}
    aligned = subprocess.run(
        [sys.executable, "-m", "vornik", "--add-fmt-tag", str(path)], capture_output=True, text=True, env=env
    )
    assert aligned.returncode == 0, aligned.stderr
    tagged = path.read_text()
    blocks = fenced_blocks(tagged)
    assert blocks, tagged

    command = [part.format(path=path, config=config) for part in FORMATTERS[formatter]]
    subprocess.run(command, check=True, capture_output=True, cwd=tmp_path)
    formatted = path.read_text()
    lost = [block for block in blocks if f"\n{block}" not in f"\n{formatted}"]
    assert not lost, formatted
    assert formatted.endswith("after = [1, 2]\n"), "the formatter left the code after the blocks alone"
