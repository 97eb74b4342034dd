"""The default check against planted faults: each case is a real source and a
"result" with one fault in it, and the check must reach the syntax trees'
verdict, in the same words, whether it proves it by tokens or falls back."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest
import vornik.align
from vornik.align import AlignError, align
from vornik.equivalence import Program, _same_tokens

SOURCE = r'''"""Settings for the weekly report."""

import os

TIMEOUT = 30
MAX_RETRIES = 5
NAME = "report tool"
GREETING = f"{NAME = } ready"
BANNER = f"{NAME!r:>20}"
PATTERN = r"\d+ items"
HELP = """usage:
  report [options]
"""
TOTAL = 1 + \
    2
SIZE = (4 + \
    5)
PARTS = ["a" "b", 1 if TIMEOUT else 2]
# DEBUG = True
COUNTS = []  # type: list[int]


def describe(items, limit=10):
    # the items, or "none"
    if not items:
        return "none"
    for item in items:
        print(item)
    shown = items[:limit]
    return ", ".join(shown)


class Report:
    title = "weekly"
    pages = 3

    def render(self):
        return f"{self.title}: {self.pages} pages"
'''

OFF = "#             fmt: off"
NOT_EQUIVALENT = "the aligned code is not equivalent to the source (a bug in vornik; please report it)"


def planted(old, new, count=1):
    """SOURCE with `old` (which must occur) replaced by `new`."""
    assert old in SOURCE
    return SOURCE.replace(old, new, count)


ALIGNED = planted(
    "TIMEOUT = 30\nMAX_RETRIES = 5\nNAME = ", "TIMEOUT     = 30\nMAX_RETRIES = 5\nNAME        = "
)

# (id, result, verdict of the syntax trees, proven by tokens alone)
CASES = [
    ("aligned", ALIGNED, "same", True),
    ("fence-between-statements", planted("\nTIMEOUT", f"\n{OFF}\nTIMEOUT"), "same", True),
    ("spaces-inside-brackets", planted('["a" "b", 1', '[ "a"  "b" ,  1'), "same", True),
    ("strings-run-together", planted('"a" "b"', '"a""b"'), "same", True),
    ("number-against-keyword", planted("1 if TIMEOUT", "1if TIMEOUT"), "same", True),
    ("continuation-line-moved", planted("\\\n    2", "\\\n            2"), "same", True),
    ("continuation-lost-in-brackets", planted("(4 + \\\n", "(4 +\n"), "same", True),
    ("comment-changed", planted("# the items", "#   the   items"), "same", True),
    ("type-comment-changed", planted("# type: list[int]", "# type: int"), "same", True),
    ("form-feed-between-tokens", planted("TIMEOUT = 30", "TIMEOUT =\f30"), "same", True),
    ("form-feed-before-statement", planted("\nclass Report", "\n\fclass Report"), "same", False),
    ("line-duplicated-blank", planted("\n\nclass", "\n\n\nclass"), "same", True),
    ("tokens-run-together", planted("if not items", "if notitems"), "different", False),
    ("space-inside-string", planted('"report tool"', '"report  tool"'), "different", False),
    ("space-inside-debug-field", planted("{NAME = }", "{NAME =  }"), "different", False),
    ("debug-field-tightened", planted("{NAME = }", "{NAME=}"), "different", False),
    ("space-inside-format-spec", planted("{NAME!r:>20}", "{NAME!r: >20}"), "different", False),
    ("space-inside-f-string-text", planted("{self.pages} pages", "{self.pages}  pages"), "different", False),
    ("blanks-inside-f-string-field", planted("{self.title}", "{ self.title }"), "same", False),
    ("indentation-into-loop", planted("\n    shown", "\n        shown"), "different", False),
    ("indentation-out-of-function", planted('    return ", "', 'return ", "'), "different", False),
    ("indentation-out-of-class", planted("    pages = 3", "pages = 3"), "unparsable", False),
    ("indentation-deeper-alone", planted("        print(item)", "            print(item)"), "same", False),
    (
        "indentation-tabs-throughout",
        SOURCE.replace("\n    title", "\n\ttitle")
        .replace("\n    pages", "\n\tpages")
        .replace("\n    def render", "\n\tdef render")
        .replace("\n        return f", "\n\t\treturn f"),
        "same",
        False,
    ),
    ("indentation-tab-for-spaces", planted('        return "none"', '\treturn "none"'), "unparsable", False),
    ("continuation-lost", planted("1 + \\\n", "1 +\n"), "unparsable", False),
    ("line-dropped", planted("MAX_RETRIES = 5\n", ""), "different", False),
    ("line-duplicated", planted("        print(item)\n", "        print(item)\n" * 2), "different", False),
    ("comment-into-code", planted("# DEBUG = True", "DEBUG = True"), "different", False),
    ("code-into-comment", planted("    pages = 3", "    # pages = 3"), "different", False),
    ("fence-inside-string", planted("usage:\n", f"usage:\n{OFF}\n"), "different", False),
    ("string-prefix-apart", planted('r"\\d+', 'r "\\d+'), "unparsable", False),
    ("f-string-prefix-apart", planted('f"{NAME = }', 'f "{NAME = }'), "unparsable", False),
    ("conversion-apart", planted("{NAME!r", "{NAME! r"), "unparsable", False),
    ("space-inside-name", planted("MAX_RETRIES = 5", "MAX_ RETRIES = 5"), "unparsable", False),
    ("form-feed-inside-string", planted("report tool", "report\ftool"), "different", False),
    ("carriage-return-for-line-feed", planted("\nMAX_RETRIES", "\rMAX_RETRIES"), "same", False),
    ("carriage-return-inside-string", planted("report tool", "report\rtool"), "unparsable", False),
    ("carriage-return-line-feed-inside-long-string", planted("usage:\n", "usage:\r\n"), "same", False),
    ("byte-order-mark", "\ufeff" + ALIGNED, "unparsable", False),
    ("nul-inside-string", planted("report tool", "report\0tool"), "unparsable", False),
    ("indentation-first-of-block", planted('        return "none"', '      return "none"'), "same", False),
    ("dedent-to-no-level", planted("\n    shown", "\n  shown"), "unparsable", False),
]


def tree_verdict(source, result):
    """('same' | 'different' | 'unparsable', the parse error in align's words)."""
    expected = ast.dump(ast.parse(source))
    try:
        got = ast.dump(ast.parse(result))
    except SyntaxError as error:
        return "unparsable", vornik.align._described(error)
    return ("same" if got == expected else "different"), ""


class Rewriter:
    """Stands in for the native aligner: `source` becomes `result`, any other
    text (the stability re-run) stays as it is."""

    def __init__(self, source, result):
        self.source, self.result = source, result

    def reformat(self, text, **options):
        return self.result if text == self.source else text


@pytest.mark.filterwarnings("ignore::SyntaxWarning")
@pytest.mark.parametrize(
    ("result", "verdict", "proven"), [case[1:] for case in CASES], ids=[c[0] for c in CASES]
)
def test_planted_fault_gets_the_trees_verdict(monkeypatch, result, verdict, proven):
    tree, message = tree_verdict(SOURCE, result)
    assert tree == verdict  # the fault is the one the case names
    source = Program(SOURCE)
    assert _same_tokens(SOURCE, result, source._scopes) is proven
    if verdict == "unparsable":
        with pytest.raises(SyntaxError) as raised:
            source.same_as(result)
        assert vornik.align._described(raised.value) == message
    else:
        assert source.same_as(result) is (verdict == "same")
    # The same verdict through align(), in its words.
    monkeypatch.setattr(vornik.align, "_tokenizer", Rewriter(SOURCE, result))
    if verdict == "same":
        assert align(SOURCE) == result
    else:
        expected = NOT_EQUIVALENT if verdict == "different" else f"the aligned code does not parse: {message}"
        with pytest.raises(AlignError) as refused:
            align(SOURCE)
        assert str(refused.value) == expected


@pytest.mark.parametrize(
    ("source", "words"),
    [
        pytest.param("x = (1,\n", "cannot parse: line 1, column 5: '(' was never closed", id="syntax-error"),
        pytest.param(
            "x = 1\n  y = 2\n", "cannot parse: line 2, column 2: unexpected indent", id="indentation"
        ),
        pytest.param("x = '\ud800'\n", None, id="surrogate"),
    ],
)
def test_source_that_does_not_parse_is_refused_as_before(source, words):
    try:
        ast.parse(source)
    except (SyntaxError, UnicodeError) as error:
        expected = error
    with pytest.raises(type(expected)) as raised:
        Program(source)
    assert str(raised.value) == str(expected)
    if words is not None:
        with pytest.raises(AlignError, match="^" + words.replace("(", r"\(") + "$"):
            align(source)


def test_source_that_parses_but_does_not_compile_is_still_compared():
    """The symbol table refuses `nonlocal` at module level, the parser does
    not: the default mode aligns such a file, checked by the trees."""
    source = "nonlocal x\na = 1\nbb = 2\n"
    program = Program(source)
    assert program.same_as("nonlocal x\na  = 1\nbb = 2\n")
    assert not program.same_as("nonlocal y\na  = 1\nbb = 2\n")


NESTED = """class Outer:
    class Inner:
        def method(self):
            if self:
                a = 1
                bb = 2
            return a

    x = 1


def after():
    pass
"""


@pytest.mark.parametrize(
    ("old", "new", "same"),
    [
        pytest.param("a = 1\n", "a  = 1\n", True, id="aligned-deep"),
        pytest.param("a = 1\n", "a  = 1\n" + " " * 12 + OFF + "\n", True, id="fence-before-dedent"),
        pytest.param("            return a\n", "        return a\n", False, id="dedent-out-of-method"),
        pytest.param("    x = 1\n", "        x = 1\n", False, id="class-level-into-inner"),
        pytest.param("    x = 1\n", "      x = 1\n", None, id="dedent-to-no-level"),
        pytest.param("def after():\n    pass", "    def after():\n        pass", False, id="def-into-class"),
    ],
)
def test_changes_near_block_ends(old, new, same):
    """Windows that start deep inside nested blocks and changes that move
    lines between them."""
    result = NESTED.replace(old, new, 1)
    program = Program(NESTED)
    if same is None:
        with pytest.raises(SyntaxError):
            ast.parse(result)
        with pytest.raises(SyntaxError):
            program.same_as(result)
        return
    assert (ast.dump(ast.parse(result)) == ast.dump(ast.parse(NESTED))) is same
    assert program.same_as(result) is same
    assert _same_tokens(NESTED, result, program._scopes) is same


def _long_display():
    """A dict display of 800 lines whose pairs of lines the aligner changes
    one by one, and its aligned result."""
    entries, aligned = [], []
    for k in range(200):
        entries += [f'    "k{k}": {k},', f'    "kk{k}": {k * 7},', f"    k{k}: f({k}),", f"    kk{k}: f({k}),"]
        aligned += [f'    "k{k}":  {k},', f'    "kk{k}": {k * 7},', f"    k{k}:  f({k}),", f"    kk{k}: f({k}),"]

    def wrap(lines):
        return "D = {\n" + "\n".join(lines) + "\n}\nafter = 1\n"

    return wrap(entries), wrap(aligned)


@pytest.mark.parametrize(
    ("old", "new", "same"),
    [
        pytest.param(None, None, True, id="aligned"),
        pytest.param('"k150":  150', '"k150":  151', False, id="number-changed-deep-inside"),
        pytest.param("k199:  f(199)", "k199:  f (199)", True, id="call-spaced-in-last-block"),
        pytest.param('"kk120"', '"kk 120"', False, id="space-inside-string-deep-inside"),
        pytest.param("kk170: f(170)", "kk170f(170)", None, id="tokens-run-together-deep-inside"),
        pytest.param("    kk199: f(199),", "\n    kk199: f(199),", True, id="blank-line-in-last-block"),
        pytest.param('    "kk1": 7,', '    "kk1": 7,\n    "kk1": 7,', False, id="line-duplicated-early"),
    ],
)
def test_one_statement_of_many_changed_blocks(old, new, same):
    """The blocks of one long statement share a window: a fault in any of them
    still counts."""
    source, result = _long_display()
    if old is not None:
        assert old in result
        result = result.replace(old, new, 1)
    program = Program(source)
    if same is None:
        with pytest.raises(SyntaxError):
            program.same_as(result)
        return
    assert program.same_as(result) is same
    assert _same_tokens(source, result, program._scopes) is same


def test_differential_run_agrees_on_a_few_library_files():
    """The differential run of the check against the syntax trees runs with
    the module's current options and finds no disagreement."""
    script = Path(__file__).resolve().parent.parent / "bench" / "check_differential.py"
    run = subprocess.run(
        [sys.executable, str(script), "--limit", "6", "--workers", "1"], capture_output=True, text=True, timeout=300
    )
    assert run.returncode == 0, run.stderr
    assert " 0 disagree;" in run.stdout
