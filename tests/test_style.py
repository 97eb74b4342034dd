"""The pep8 style: spacing as black writes it, and columns of cells.

A line is re-spaced only as a member of a block, so each spacing case is a
badly spaced line written twice; the second copy must come out as black
writes the line. Layout cases show whole blocks, with "·" for each blank.
"""

from pathlib import Path

import pytest

SPACING = [
    ("self . extra = extra", "self.extra = extra"),
    ("x : List [str] = []", "x: List[str] = []"),
    ("f( * args, ** kw)", "f(*args, **kw)"),
    ("f(x) [0] . attr", "f(x)[0].attr"),
    ("a [1 : 2]", "a[1:2]"),
    ("a [x+1 :]", "a[x + 1 :]"),
    ("a [lower+offset : upper+offset]", "a[lower + offset : upper + offset]"),
    ("a [: f(x) : g(x)]", "a[: f(x) : g(x)]"),
    ("a [ : : 2], b [-1 :], c [: -1]", "a[::2], b[-1:], c[:-1]"),
    ("a [x . y : z]", "a[x.y : z]"),
    ("a [1 : 2, : : 3]", "a[1:2, ::3]"),
    ("x = - 1", "x = -1"),
    ("f( - 1, + 2, ~ 3)", "f(-1, +2, ~3)"),
    ("x = a - - b", "x = a - -b"),
    ("x = a ** 2 + b . c ** d", "x = a**2 + b.c**d"),
    ("y = g() [0] ** 2 + f(x) ** - 1", "y = g()[0] ** 2 + f(x) ** -1"),
    ("z = 2 ** - x + x ** f(y)", "z = 2**-x + x ** f(y)"),
    ("def f(a, b = 1, *, c : int = 2, ** kw) -> int:", "def f(a, b=1, *, c: int = 2, **kw) -> int:"),
    ("lambda x = 1 : x", "lambda x=1: x"),
    ("key = lambda a, b = 2 : a", "key = lambda a, b=2: a"),
    ("f(key = lambda x = 1 : x, y = 2)", "f(key=lambda x=1: x, y=2)"),
    ("class A(B, metaclass = M) : pass", "class A(B, metaclass=M): pass"),
    ("d = { 'a' : 1, ** e }", "d = {'a': 1, **e}"),
    ("@ property", "@property"),
    ("@ app . route('/', methods = ['GET'])", "@app.route('/', methods=['GET'])"),
    ("x = 1 # note", "x = 1  # note"),
    ("if (a) : return [x]", "if (a): return [x]"),
    ("print(not (x), a if (b) else c)", "print(not (x), a if (b) else c)"),
    ("x = 1 . real + 0x1 . real", "x = 1 .real + 0x1.real"),
    ("except * ValueError :", "except* ValueError:"),
    ("case [a, * rest] :", "case [a, *rest]:"),
    ("match (x) : # c", "match (x):  # c"),
    # the soft keywords as names: annotated, or a subject with a suite on
    # its line, which no match statement has
    ("match : int = 1", "match: int = 1"),
    ("case : str = 'a'", "case: str = 'a'"),
    ("match [0] : int = 1", "match[0]: int = 1"),
    ("match (a) . b : int = 1", "match(a).b: int = 1"),
    ("print(a, end = '') ; t = (1, )", "print(a, end=''); t = (1,)"),
    ("x = y [1 : 2 ,]", "x = y[1:2,]"),
    ("x = a[- 1] if b else{}", "x = a[-1] if b else {}"),
    ("x = True [0] . real - None . y", "x = True[0].real - None.y"),
    ("z = None ** 2 + False (1)", "z = None**2 + False(1)"),
    ("y = x in [1] and not - z", "y = x in [1] and not -z"),
    # type parameters: a bound is an annotation, not a slice
    ("type A [T : int] = list [T]", "type A[T: int] = list[T]"),
    ("type A [S : np . generic , * Ts , ** P] = X [S]", "type A[S: np.generic, *Ts, **P] = X[S]"),
    ("type A [T = int , U : float = 1.0] = T", "type A[T = int, U: float = 1.0] = T"),
    ("def f [T : int = 1] (x : T) -> T : ...", "def f[T: int = 1](x: T) -> T: ..."),
    ("class C [T : (int, str)] (B [T]) : pass", "class C[T: (int, str)](B[T]): pass"),
    ("x = type [a : b]", "x = type[a:b]"),
]


@pytest.mark.parametrize(("line", "black"), SPACING, ids=[black for _, black in SPACING])
def test_spacing_as_black_writes_it(tok, line, black):
    out = tok.reformat(f"{line}\n{line}\n", style="pep8", align_columns=False)
    assert out.split("\n")[1] == black


@pytest.mark.parametrize("add_fmt_tag", [False, True])
def test_imports_are_left_to_the_import_sorters(tok, add_fmt_tag):
    """isort and ruff's I rules write every import their own way, so the
    style neither aligns nor re-spaces an import statement, on any of its
    lines; the lines after them still align."""
    imports = (
        "import os\nimport sys\nfrom a.b import c\nfrom a.bcd import efg\n"
        "from django . conf import settings\nfrom django . conf import urls\n"
        "from x import (\n    aa,  # first\n    b,  # second\n)\n"
    )
    out = tok.reformat(imports + "\nx = 1\nfoo = 22\n", style="pep8", fence="statement", add_fmt_tag=add_fmt_tag)
    assert out.startswith(imports)
    assert "x   =  1\nfoo = 22\n" in out
    assert tok.reformat(imports, style="classic") != imports  # the module's own style aligns them


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        # a dot after a whole number keeps its blank, after any other number not
        (["x = 1 .real", "y = 2.5 .real"], ["x = 1 .real", "y = 2.5.real"]),
        (["a = 1.5 .imag", "b = 10 .imag"], ["a = 1.5.imag", "b = 10 .imag"]),
        # a soft keyword heads one statement of the block and not the other
        (["match (x):", "foo (x):"], ["match (x):", "foo(x):"]),
        (["foo (x):", "case (x):"], ["foo(x):", "case (x):"]),
    ],
)
def test_matching_lines_are_spaced_each_as_its_own(tok, source, expected):
    out = tok.reformat("\n".join(source) + "\n", style="pep8", align_columns=False)
    assert out.split("\n")[:2] == expected


def test_lines_without_tokens_make_a_pep8_block(tok):
    # A line of a CRLF file that holds only its "\r" has no tokens, and two
    # such lines match: they are written as in the classic style.
    source = "a = 1\r\n\r\n\r\nb = 2\r\n"
    assert tok.reformat(source, style="pep8") == tok.reformat(source, style="classic")


def test_continuation_lines_are_spaced_as_their_statement(tok):
    """The brackets open at a line's start decide: "=" hugs in arguments and
    unannotated parameters, also on the lines after the one that opened them."""
    source = (
        "def connect(\n    host = 'h', port = 80,\n    name = 'nn', retry = 3,\n"
        "    ssl : str = 'a', n : int = 1,\n    verify : str = 'bb', m : int = 2,\n):\n"
        "    call(\n        first = 1, b = - 2,\n        second = 2, c = - 3,\n    )\n"
    )
    lines = tok.reformat(source, style="pep8", align_columns=False).split("\n")
    assert lines[1:3] == ["    host='h', port=80,", "    name='nn', retry=3,"]
    assert lines[3:5] == ["    ssl: str = 'a', n: int = 1,", "    verify: str = 'bb', m: int = 2,"]
    assert lines[7:9] == ["        first=1, b=-2,", "        second=2, c=-3,"]


LAYOUTS = {
    "dict-of-tuples": (
        'COLOURS = {\n    "red": (255, 0, 0),\n    "green": (0, 128, 0),\n    "blue": (0, 0, 255),\n}\n',
        'COLOURS·=·{\n····"red":···(255,···0,···0),\n····"green":·(··0,·128,···0),\n'
        '····"blue":··(··0,···0,·255),\n}\n',
    ),
    "calls": (
        'register("users", timeout=5.0, retries=3)\nregister("billing", timeout=30.0, retries=1)\n',
        'register("users",···timeout=5.0,··retries=3)\nregister("billing",·timeout=30.0,·retries=1)\n',
    ),
    "assignments": (
        "TIMEOUT = 30\nMAX_RETRIES = 5\nBACKOFF_FACTOR = 0.5\n",
        "TIMEOUT········=·30\nMAX_RETRIES····=·5\nBACKOFF_FACTOR·=·0.5\n",
    ),
    "integers-right-justified": ("x = 1\nyy = 22\nzzz = 333\n", "x···=···1\nyy··=··22\nzzz·=·333\n"),
    "first-cell-never-moves": ("x = [\n    1,\n    22,\n]\n", "x·=·[\n····1,\n····22,\n]\n"),
    "first-cell-behind-a-bracket": ("t = [\n    (1, 2),\n    (10, 20),\n]\n", "t·=·[\n····(·1,··2),\n····(10,·20),\n]\n"),
    "comments-line-up": ("a = 1  # one\nbbb = 22  # one\n", "a···=··1··#·one\nbbb·=·22··#·one\n"),
    "cells-that-do-not-line-up": ("f(a)\nlen(bb)\n", "f(a)\nlen(bb)\n"),
    "no-padding-inside-a-cell": ("f(a, b)\nlen(bb, c)\n", "f(a,····b)\nlen(bb,·c)\n"),
    "columns-of-characters-not-bytes": (
        'f("é", 1)\nf("a", 2)\nf("日本", 3)\nf("e\u0301", 4)\n',
        'f("é",····1)\nf("a",····2)\nf("日本",·3)\nf("e\u0301",····4)\n',
    ),
    "spaced-as-black-before-padding": ("self . a = f( x )\nself . bbb = f( y )\n", "self.a···=·f(x)\nself.bbb·=·f(y)\n"),
}


@pytest.mark.parametrize(("source", "expected"), LAYOUTS.values(), ids=LAYOUTS.keys())
def test_cells_line_up(tok, source, expected):
    out = tok.reformat(source, style="pep8")
    assert out.replace(" ", "·") == expected
    assert tok.reformat(out, style="pep8") == out


def test_classic_is_the_module_spacing(tok):
    source = 'COLOURS = {\n    "red": (255, 0, 0),\n    "green": (0, 128, 0),\n}\nself.a = 1\nself.bb = 2\n'
    assert tok.reformat(source, style="classic") == tok.reformat_buffer(source)


def test_command_classic_style_is_the_module_output(tok, run):
    """`--style classic --fence block` writes what the module's own method does."""
    source = (Path(__file__).resolve().parent.parent / "examples" / "constants.py").read_text()
    for tags in ([], ["--add-fmt-tag"]):
        result = run("--style", "classic", "--fence", "block", *tags, "-", input=source.encode())
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode() == tok.reformat_buffer(source, bool(tags))
