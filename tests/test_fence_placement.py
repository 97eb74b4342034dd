"""Where black and ruff format honour a pair of directive lines, as measured.

Each case is a small file with one or more fences (`OFF` and `ON` stand for
the two directive lines at that indentation), written as the formatters
write code outside the fences. Every fenced statement is spaced as no
formatter would space it, so a statement the formatter reformats shows. Each formatter runs
on two copies:

- one where the code outside the fences is untidy (`[1,2]` for `[1, 2]`):
  the fence is HONOURED when every fenced line comes back byte for byte and
  the code after the last `fmt: on` is formatted; IGNORED when a fenced line
  is reformatted; RUNS_ON when the fenced lines are kept but the formatter
  misses the `fmt: on`, so nothing after it is formatted;
- one as written: where the fence is honoured, the formatter must leave it
  alone, unless the case names it in `unsettled` (it moves a blank line next
  to a fence).

`ruff check --select RUF028` (invalid formatter suppression comment) runs on
the cases as written; `flagged` says whether it reports a directive.

The placement of vornik's fences relies on these answers: when a formatter
changes its behaviour, this table says where.
"""

from __future__ import annotations

import json
import re
import subprocess
import sys
from dataclasses import dataclass

import pytest

FENCE_OFF = "#             fmt: off"
FENCE_ON = "#             fmt: on"
HONOURED = "honoured"
IGNORED = "ignored"
RUNS_ON = "runs on"  # fenced lines kept, nothing formatted after fmt: on
FORMATTERS = ("black", "ruff")


@dataclass(frozen=True)
class Case:
    source: str  # tidy code; lines "OFF" and "ON" become the directive lines
    black: str = HONOURED
    ruff: str = HONOURED
    flagged: bool = False  # RUF028 reports a directive line
    unsettled: tuple[str, ...] = ()  # formatters that change the tidy text
    suffix: str = ".py"


STATEMENTS = "OFF\nx  = 1\nyy =  2\nON\n"  # a fenced block at module level

CASES = {
    # Blocks of statements at module level and in bodies.
    "top-level": Case("a = [1, 2]\n" + STATEMENTS + "after = [1, 2]\n"),
    "start-of-file": Case(STATEMENTS + "after = [1, 2]\n"),
    "end-of-file": Case("a = [1, 2]\n" + STATEMENTS),
    "back-to-back": Case(STATEMENTS + "OFF\naa = f( 1)\nb  = f(2 )\nON\nafter = [1, 2]\n"),
    "semicolons": Case("OFF\nx  = 1;  yy = 2\naa = 3;  b  = 4\nON\nafter = [1, 2]\n"),
    "body-start": Case("def f():\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    after = [1, 2]\n"),
    "body-end": Case(
        "def f():\n    a = [1, 2]\n    OFF\n    x  = 1\n    yy =  2\n    ON\n\n\nafter = [1, 2]\n"
    ),
    "after-class-header": Case("class A:\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    after = [1, 2]\n"),
    # ruff takes away the blank lines between a header and a fmt: off that
    # opens its body, also above comments there; black keeps them.
    "body-start-after-blank-line": Case(
        "def f():\n\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    after = [1, 2]\n", unsettled=("ruff",)
    ),
    "body-start-after-blank-line-and-comment": Case(
        "def f():\n\n    # remark\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    after = [1, 2]\n",
        unsettled=("ruff",),
    ),
    "body-start-after-comment-and-blank-line": Case(
        "if c:\n    # remark\n\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    after = [1, 2]\n"
    ),
    "comment-then-dedent": Case(
        "def f():\n    a = [1, 2]\n    OFF\n    x  = 1\n    yy =  2\n    ON\n    # remark\n\n\nafter = [1, 2]\n"
    ),
    "comment-at-module-indent-after-body": Case(
        "def f():\n    a = [1, 2]\n    OFF\n    x  = 1\n    yy =  2\n    ON\n\n\n# remark\nafter = [1, 2]\n"
    ),
    # After an import, ruff puts a blank line before any comment line; black
    # before any but a fmt: off line.
    "after-import": Case(
        "import os\nOFF\nimport sys   as system\nimport shutil as copying\nON\n\nafter = [1, 2]\n",
        unsettled=("ruff",),
    ),
    "after-import-blank-line": Case(
        "import os\n\nOFF\nimport sys   as system\nimport shutil as copying\nON\n\nafter = [1, 2]\n"
    ),
    "docstring-blank-line": Case('"""Doc."""\n\n' + STATEMENTS + "after = [1, 2]\n"),
    # Both formatters put a blank line after a module docstring, fence or not.
    "docstring-directly": Case('"""Doc."""\n' + STATEMENTS + "after = [1, 2]\n", unsettled=FORMATTERS),
    # A block that starts a statement which holds brackets: the whole statement is fenced.
    "whole-statement-with-brackets": Case(
        'OFF\nd = {\n    "a"  : 1,\n    "bb" :  2,\n}\nON\nafter = [1, 2]\n'
    ),
    "whole-compound-statement": Case(
        "OFF\nif (a  == 1 and\n        bb ==  2):\n    x  = 1\nON\nafter = [1, 2]\n"
    ),
    # Fences inside brackets.
    "inside-brackets": Case(
        'd = {\n    OFF\n    "a"  : 1,\n    "bb" :  2,\n    ON\n}\nafter = [1, 2]\n',
        ruff=IGNORED,
        flagged=True,
    ),
    # Clauses of compound statements.
    "if-suite-end-before-else": Case(
        "if c:\n    a = [1, 2]\n    OFF\n    x  = 1\n    yy =  2\n    ON\nelse:\n    after = [1, 2]\n"
    ),
    "around-else-pass": Case(
        "if c:\n    a = [1, 2]\nOFF\nelse:  pass\nON\nafter = [1, 2]\n", ruff=IGNORED, flagged=True
    ),
    "around-else-and-suite": Case(
        "if c:\n    a = [1, 2]\nOFF\nelse:\n    x  = 1\n    yy =  2\nON\nafter = [1, 2]\n",
        ruff=IGNORED,
        flagged=True,
    ),
    "one-line-if": Case("a = [1, 2]\nOFF\nif x:  y\nON\nafter = [1, 2]\n"),
    "one-line-if-else-chain": Case("a = [1, 2]\nOFF\nif x:  y\nelse:  z\nON\nafter = [1, 2]\n"),
    "one-line-if-and-else-apart": Case("a = [1, 2]\nOFF\nif x:  y\nON\nOFF\nelse:  z\nON\nafter = [1, 2]\n"),
    "case-clauses": Case(
        "match p:\n    OFF\n    case 1:  a  = 1\n    case 22: bb =  2\n    ON\n    case _:\n        after = [1, 2]\n",
        ruff=IGNORED,
    ),
    "except-finally-clauses": Case(
        "try:\n    a = [1, 2]\nOFF\nexcept ValueError:  x  = 1\nfinally:  yy = 2\nON\nafter = [1, 2]\n",
        ruff=IGNORED,
        flagged=True,
    ),
    # Decorators and function headers.
    "between-decorators-and-def": Case(
        'OFF\n@route(path = "/a")\n@route(path =  "/bbb")\nON\ndef view():\n    after = [1, 2]\n',
        ruff=RUNS_ON,
        flagged=True,
    ),
    "between-decorator-and-def": Case(
        "class A:\n    @overload\n    OFF\n    def f  (self) -> int: ...\n    def gg (self) -> int: ...\n"
        "    ON\n    after = [1, 2]\n",
        black=IGNORED,  # only the decorated def is kept; the defs after it are formatted
        ruff=IGNORED,
        flagged=True,
        suffix=".pyi",
    ),
    "decorators-and-one-line-def": Case(
        'OFF\n@route(path = "/a")\n@route(path =  "/bbb")\ndef f():  pass\nON\n\n\nafter = [1, 2]\n'
    ),
    "whole-multi-line-def": Case(
        "OFF\ndef f(a  : int,\n      bb :  str) -> None:\n    pass\nON\n\n\nafter = [1, 2]\n"
    ),
    "on-first-in-body-after-header": Case(
        "OFF\ndef f(a  : int,\n      bb :  str) -> None:\n    ON\n    after = [1, 2]\n",
        black=RUNS_ON,
        ruff=RUNS_ON,
    ),
    "on-after-header-at-def-indent": Case(
        "OFF\ndef f(a  : int,\n      bb :  str) -> None:\nON\n    after = [1, 2]\n",
        black=RUNS_ON,
        ruff=RUNS_ON,
    ),
    # Stubs: a comment line that directly precedes a def after a stub def is
    # given the blank lines of a def that follows other code.
    "pyi-stub-def-then-fenced-defs": Case(
        "def f() -> None: ...\nOFF\ndef g  () -> int: ...\ndef hh () -> int: ...\nON\n",
        unsettled=FORMATTERS,
        suffix=".pyi",
    ),
    "pyi-multi-line-stub-then-fenced-defs": Case(
        "def f(\n    a: int,\n) -> None: ...\nOFF\ndef g  () -> int: ...\ndef hh () -> int: ...\nON\n",
        unsettled=FORMATTERS,
        suffix=".pyi",
    ),
    "pyi-stub-def-blank-line-fenced-defs": Case(
        "def f() -> None: ...\n\nOFF\ndef g  () -> int: ...\ndef hh () -> int: ...\nON\n", suffix=".pyi"
    ),
    "pyi-overload-then-fenced-overload": Case(
        "@overload\ndef f(a: int) -> int: ...\nOFF\n@overload\ndef f  (a: str) -> str: ...\nON\n",
        unsettled=FORMATTERS,
        suffix=".pyi",
    ),
    "pyi-multi-line-stub-then-fenced-statements": Case(
        "def f(\n    a: int,\n) -> None: ...\n\nOFF\nx  : int\nyy :  str\nON\nafter = [1, 2]\n", suffix=".pyi"
    ),
    "pyi-class-stub-def-then-fenced-defs": Case(
        "class A:\n    def f(self) -> None: ...\n    OFF\n    def g  (self) -> int: ...\n"
        "    def hh (self) -> int: ...\n    ON\n",
        suffix=".pyi",
    ),
    "pyi-class-multi-line-stub-then-fenced-defs": Case(
        "class A:\n    def f(\n        self,\n    ) -> None: ...\n    OFF\n    def g  (self) -> int: ...\n"
        "    def hh (self) -> int: ...\n    ON\n",
        suffix=".pyi",
    ),
    "pyi-nested-class-blank-line-fenced-defs": Case(
        "class A:\n    class B: ...\n\n    OFF\n    def g  (self) -> int: ...\n    def hh (self) -> int: ...\n    ON\n",
        unsettled=("black",),  # black takes the blank line out
        suffix=".pyi",
    ),
    "pyi-nested-class-then-fenced-defs": Case(
        "class A:\n    class B: ...\n    OFF\n    def g  (self) -> int: ...\n    def hh (self) -> int: ...\n    ON\n",
        unsettled=("ruff",),  # ruff puts the blank line in
        suffix=".pyi",
    ),
    "py-stub-defs-then-fenced-defs": Case(
        "def f(): ...\nOFF\ndef g  (): ...\ndef hh (): ...\nON\n", unsettled=("black",)
    ),
    "py-stub-defs-blank-lines-fenced-defs": Case(
        "def f(): ...\n\n\nOFF\ndef g  (): ...\ndef hh (): ...\nON\n"
    ),
    "py-class-stub-def-then-fenced-defs": Case(
        "class A:\n    def f(self): ...\n    OFF\n    def g  (self): ...\n    def hh (self): ...\n    ON\n",
        unsettled=("black",),
    ),
    "py-class-stub-def-blank-line-fenced-defs": Case(
        "class A:\n    def f(self): ...\n\n    OFF\n    def g  (self): ...\n    def hh (self): ...\n    ON\n"
    ),
}


def expand(source: str) -> str:
    """The case's text with its OFF and ON lines written out."""
    return re.sub(
        r"^( *)(OFF|ON)$", lambda m: m[1] + (FENCE_OFF if m[2] == "OFF" else FENCE_ON), source, flags=re.M
    )


FENCED = re.compile(rf"^( *){re.escape(FENCE_OFF)}\n(?:.*\n)*?\1{re.escape(FENCE_ON)}\n", re.MULTILINE)


def fenced_regions(text: str) -> list[str]:
    """Each fenced region: its fmt: off line to its fmt: on line."""
    return [match[0] for match in FENCED.finditer(text)]


def formatter_command(formatter: str, directory, config) -> list[str]:
    if formatter == "black":
        return [sys.executable, "-m", "black", "--quiet", "--config", str(config), str(directory)]
    return [sys.executable, "-m", "ruff", "format", "--quiet", "--isolated", "--no-cache", str(directory)]


def judge(case_text: str, untidy_out: str, tidy_out: str) -> tuple[str, bool]:
    """The outcome of a fence and whether the tidy copy was left alone."""
    settled = tidy_out == case_text
    regions = fenced_regions(case_text)
    if not all(region in untidy_out for region in regions):
        return IGNORED, settled
    after = untidy_out.rsplit(FENCE_ON, 1)[1]
    if "[1, 2]" in case_text.rsplit(FENCE_ON, 1)[1] and "[1,2]" in after:
        return RUNS_ON, settled
    return HONOURED, settled


@pytest.fixture(scope="module")
def observed(tmp_path_factory):
    """{(formatter, case): (outcome, settled)} and the set of cases RUF028 flags,
    from one run of each tool over every case."""
    root = tmp_path_factory.mktemp("placement")
    (root / ".git").mkdir()
    config = root / "black.toml"
    config.write_text("[tool.black]\n")
    texts = {name: expand(case.source) for name, case in CASES.items()}
    outcomes = {}
    for formatter in FORMATTERS:
        directory = root / formatter
        directory.mkdir()
        for name, case in CASES.items():
            (directory / f"{name}.untidy{case.suffix}").write_text(texts[name].replace("[1, 2]", "[1,2]"))
            (directory / f"{name}.tidy{case.suffix}").write_text(texts[name])
        run = subprocess.run(formatter_command(formatter, directory, config), capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        for name, case in CASES.items():
            untidy = (directory / f"{name}.untidy{case.suffix}").read_text()
            tidy = (directory / f"{name}.tidy{case.suffix}").read_text()
            outcomes[formatter, name] = judge(texts[name], untidy, tidy)

    checked = root / "check"
    checked.mkdir()
    for name, case in CASES.items():
        (checked / f"{name}{case.suffix}").write_text(texts[name])
    command = [sys.executable, "-m", "ruff", "check", "--isolated", "--no-cache", "--select", "RUF028"]
    run = subprocess.run(
        [*command, "--output-format", "json", "--exit-zero", str(checked)], capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr
    flagged = {re.sub(r"\.pyi?$", "", item["filename"].rsplit("/", 1)[1]) for item in json.loads(run.stdout)}
    return outcomes, flagged


@pytest.mark.parametrize("formatter", FORMATTERS)
@pytest.mark.parametrize("name", list(CASES))
def test_formatter_on_fence(observed, formatter, name):
    case = CASES[name]
    outcomes, _ = observed
    outcome, settled = outcomes[formatter, name]
    assert outcome == getattr(case, formatter)
    if outcome == HONOURED:  # else the fenced lines are the formatter's to change
        assert settled == (formatter not in case.unsettled), "whether the tidy text was left alone"


@pytest.mark.parametrize("name", list(CASES))
def test_ruff_check_on_fence(observed, name):
    _, flagged = observed
    assert (name in flagged) == CASES[name].flagged
