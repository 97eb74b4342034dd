"""Where the directive lines go between statements, and which lines are left
alone because no fence between statements could hold them.

Each case is a source and what `reformat(fence="statement", add_fmt_tag=True)`
makes of it ("" for: unchanged). In the expectations `OFF` and `ON` stand for
the two directive lines at the indentation that precedes them.
"""

import ast

import pytest

OFF = "#             fmt: off"
ON = "#             fmt: on"


def expand(expected: str) -> str:
    return expected.replace("OFF", OFF).replace("ON\n", ON + "\n")


CASES = {
    # A block inside brackets is fenced with the whole statement that holds it.
    "dict-in-statement": (
        "COLOURS = {\n    'red': 1,\n    'green': 22,\n}\n",
        "OFF\nCOLOURS = {\n    'red':    1,\n    'green': 22,\n}\nON\n",
    ),
    # Two blocks of one statement share one fence.
    "two-blocks-one-statement": (
        "x = f(\n    a=1, bbb=2,\n    cc=3, d=4,\n    e=[\n        (1, 2),\n        (10, 20),\n    ],\n)\n",
        "OFF\nx = f(\n    a=1,  bbb=2,\n    cc=3, d=4,\n    e=[\n        ( 1,  2),\n        (10, 20),\n    ],\n)\nON\n",
    ),
    # Statements that follow one another at one indentation share one fence.
    "adjacent-statements": (
        "a = 1\nbb = 2\nd = {\n    'k': 1,\n    'kk': 2,\n}\n",
        "OFF\na  = 1\nbb = 2\nd = {\n    'k':  1,\n    'kk': 2,\n}\nON\n",
    ),
    "suite-end-before-else": (
        "if c:\n    a = 1\n    bb = 2\nelse:\n    pass\n",
        "if c:\n    OFF\n    a  = 1\n    bb = 2\n    ON\nelse:\n    pass\n",
    ),
    # "match" and "case" as annotated names head simple statements, which a
    # fence holds; a match statement never has its suite on its line.
    "soft-keywords-as-names": (
        "class Found:\n    match: Match = m\n    spans: List = s\n    case: str = c\n"
        "    path: str = p\nmatch[0]: int = 1\nvalue[1]: int = 22\n",
        "class Found:\n    OFF\n    match: Match = m\n    spans: List  = s\n    case:  str   = c\n"
        "    path:  str   = p\n    ON\nOFF\nmatch[0]: int =  1\nvalue[1]: int = 22\nON\n",
    ),
    "class-body-end": (
        "class A:\n    a = 1\n    bbb = 2\nz = 3\n",
        "class A:\n    OFF\n    a   = 1\n    bbb = 2\n    ON\nz = 3\n",
    ),
    # ruff takes away the blank lines between a header and a fence before
    # the first statement of its body, also above comments there.
    "blank-lines-after-header": (
        "def f():\n\n\n    a = 1\n    bb = 2\n",
        "def f():\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    "blank-line-above-comment-after-header": (
        "def f():\n\n    # why\n    a = 1\n    bb = 2\n",
        "def f():\n    # why\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    "blank-line-after-multi-line-header": (
        "def f(\n    a,\n):\n\n    if a: return 1\n",
        "def f(\n    a,\n):\n    OFF\n    if a: return 1\n    ON\n",
    ),
    # It keeps the others.
    "blank-line-below-comment-after-header": (
        "def f():\n    # why\n\n    a = 1\n    bb = 2\n",
        "def f():\n    # why\n\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    "blank-line-after-header-before-other-code": (
        "def f():\n\n    x = [1]\n\n    a = 1\n    bb = 2\n",
        "def f():\n\n    x = [1]\n\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    # A statement's fence stands at its indentation, also around a literal.
    "literal-in-statement": (
        "x = f(\n    a='''one\ntwo''',\n    b=[(1, 2), (33, 4)],\n    c=[(55, 6), (7, 88)],\n)\n",
        "OFF\nx = f(\n    a='''one\ntwo''',\n    b=[(1,  2), (33,  4)],\n    c=[(55, 6), ( 7, 88)],\n)\nON\n",
    ),
    # Whole compound statements on one line, alone or clause after clause.
    "one-line-def": ("def f(x: int) -> int: return x\n", "OFF\ndef f(x: int) -> int: return x\nON\n"),
    "one-line-clauses": ("if x: y = 1\nelse: y = 22\n", "OFF\nif x: y = 1\nelse: y = 22\nON\n"),
    "elif-chain": (
        "if a: x = 1\nelif bb: x = 2\nelif c: x = 3\n",
        "OFF\nif a: x = 1\nelif bb: x = 2\nelif c:  x = 3\nON\n",
    ),
    "comment-between-clauses": ("if x: y = 1\n# note\nelse: y = 2\n", "OFF\nif x: y = 1\n# note\nelse: y = 2\nON\n"),
    "for-else": ("for i in r: f(i)\nelse: g()\n", "OFF\nfor i in r: f(i)\nelse: g()\nON\n"),
    # Nothing changed, nothing to protect.
    "unchanged-block": ("result = compute(\n    first=1,\n    second_argument=2,\n)\n", ""),
    # Lines padded before, by hand or by a run without tags, come back as
    # they were; a formatter would close them up, so they are fenced too.
    "aligned-before": (
        "HTTP_OK        = 200\nHTTP_NOT_FOUND = 404\n",
        "OFF\nHTTP_OK        = 200\nHTTP_NOT_FOUND = 404\nON\n",
    ),
    "aligned-before-in-brackets": (
        "COLOURS = {\n    'red':    1,\n    'green': 22,\n}\n",
        "OFF\nCOLOURS = {\n    'red':    1,\n    'green': 22,\n}\nON\n",
    ),
    "even-lines": ("a = 1\nb = 2\n", ""),
    # No fence between statements can hold these, so they are not aligned.
    "parameters": ("def f(\n    a: int = 1,\n    bbb: int = 22,\n):\n    pass\n", ""),
    "condition": ("if (\n    a is None\n    and name == 1\n    and other_name == 22\n):\n    pass\n", ""),
    "decorators": ("@route('/a', name='a')\n@route('/bbb', name='bb')\ndef view():\n    pass\n", ""),
    "decorator-arguments": ("@get(\n    path='/a', n=1,\n    name='x', n=22,\n)\ndef view():\n    pass\n", ""),
    "else-after-suite": ("if x:\n    y = 1\nelse: y = 2\n", ""),
    "suite-after-one-line-clause": ("if x: y = 1\nelse:\n    y = 2\n", ""),
    "case-clauses": ("match p:\n    case 1: x = 1\n    case 22: x = 2\n", ""),
    # ruff's linter takes a directive there for one before the clause.
    "start-of-else-after-except": ("try:\n    pass\nexcept E:\n    pass\nelse:\n    a = 1\n    bb = 2\n", ""),
    "start-of-finally-after-except": ("try:\n    pass\nexcept E:\n    pass\nfinally:\n    a = 1\n    bb = 2\n", ""),
    "start-of-finally-after-try": (
        "try:\n    pass\nfinally:\n    a = 1\n    bb = 2\n",
        "try:\n    pass\nfinally:\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    "start-of-if-else-suite": (
        "if c:\n    pass\nelse:\n    a = 1\n    bb = 2\n",
        "if c:\n    pass\nelse:\n    OFF\n    a  = 1\n    bb = 2\n    ON\n",
    ),
    # black reads a fence as a comment, and one after a definition whose
    # body is "..." as a comment before the next definition.
    "after-dummy-definition": (
        "def a() -> None: ...\ndef repr(o: object) -> str: ...\ndef ascii(o: object) -> str: ...\n",
        "def a() -> None: ...\n\n\nOFF\ndef repr(o:  object) -> str: ...\ndef ascii(o: object) -> str: ...\nON\n",
    ),
    "after-dummy-method": (
        "class A:\n    def a(self) -> None: ...\n    x = 1\n    yy = 2\n",
        "class A:\n    def a(self) -> None: ...\n\n    OFF\n    x  = 1\n    yy = 2\n    ON\n",
    ),
    "directive-inside": ("d = {\n    'a': 1,\n    'bb': 2,\n    # fmt: off\n    'c' : 3,\n    # fmt: on\n}\n", ""),
    # Not whole compound statements on one line: never fenced alone.
    "header-alone": ("def f(x: int) -> None:\n    pass\n", ""),
    "slice-in-header": ("for k in d[a:b]:\n    pass\n", ""),
    "lambda-in-header": ("if f(lambda: 0):\n    pass\n", ""),
    "lambda-outside-brackets": ("if lambda: 0:\n    pass\n", ""),
    "clause-in-brackets": ("d = {\n    a\n    if b\n    else c: 1\n}\n", ""),
}


# In a stub, the blank lines after a "fmt: on" that ends a nested suite, and
# before a fence that a definition follows.
STUB_CASES = {
    "suite-then-fenced-definitions": (
        "class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n"
        "    def copy(self) -> int: ...\n    def hexdigest(self) -> str: ...\n",
        "class A:\n    if x:\n        OFF\n        a:  int =  1\n        bb: int = 22\n        ON\n"
        "    OFF\n    def copy(self)      -> int: ...\n    def hexdigest(self) -> str: ...\n    ON\n",
    ),
    "suite-then-comment-and-definition": (
        "class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n    # note\n    def copy(self) -> int: ...\n",
        "class A:\n    if x:\n        OFF\n        a:  int =  1\n        bb: int = 22\n        ON\n"
        "    # note\n    def copy(self) -> int: ...\n",
    ),
    # black and ruff want different blank lines there: no fence
    "suite-then-definition": ("class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n    def copy(self) -> int: ...\n", ""),
    "after-one-line-class-and-blank-line": (
        "if x:\n    class U: ...\n\n    def f(a: int = 1) -> None: ...\n    def gg(b: int = 2) -> None: ...\n",
        "",
    ),
    # a class body keeps its blank line
    "class-body-then-definition": (
        "class A:\n    class B:\n        a: int = 1\n        bb: int = 22\n\n    def copy(self) -> int: ...\n",
        "class A:\n    class B:\n        OFF\n        a:  int =  1\n        bb: int = 22\n        ON\n\n"
        "    def copy(self) -> int: ...\n",
    ),
    # black takes away the blank lines after a function body before a comment
    "function-body-then-fence": (
        'class A:\n    def options(self) -> int:\n        """Metadata."""\n\n'
        "    def __init__(self, a: int = 1) -> None: ...\n    def update(self, bb: int = 2) -> None: ...\n",
        'class A:\n    def options(self) -> int:\n        """Metadata."""\n'
        "    OFF\n    def __init__(self, a:  int = 1) -> None: ...\n    def update(self,   bb: int = 2) -> None: ...\n    ON\n",
    ),
    "fences-then-definition": (
        "dots: re.Pattern[str]\nace: bytes\nsace: str\n\n"
        "def nameprep(label: str) -> str: ...\ndef ToASCII(label: str) -> bytes: ...\ndef ToUnicode(x: bytes | str) -> str: ...\n",
        "dots: re.Pattern[str]\n\nOFF\nace:  bytes\nsace: str\nON\n\n"
        "OFF\ndef nameprep(label: str) -> str:   ...\ndef ToASCII(label:  str) -> bytes: ...\nON\n"
        "def ToUnicode(x: bytes | str) -> str: ...\n",
    ),
}


@pytest.mark.parametrize(("source", "expected"), STUB_CASES.values(), ids=STUB_CASES.keys())
def test_stub_fences(tok, source, expected):
    out = tok.reformat(source, style="pep8", fence="statement", add_fmt_tag=True, pyi=True)
    assert out == (expand(expected) or source)
    assert tok.reformat(out, style="pep8", fence="statement", add_fmt_tag=True, pyi=True) == out


@pytest.mark.parametrize(("source", "expected"), CASES.values(), ids=CASES.keys())
def test_statement_fences(tok, source, expected):
    out = tok.reformat(source, style="pep8", fence="statement", add_fmt_tag=True)
    assert out == (expand(expected) or source)
    assert ast.dump(ast.parse(out)) == ast.dump(ast.parse(source))
    assert tok.reformat(out, style="pep8", fence="statement", add_fmt_tag=True) == out


@pytest.mark.parametrize(
    ("source", "fenced"),
    [
        ("def f(x: int) -> None:\n    pass\n", False),
        ("for k in d[a:b]:\n    pass\n", False),
        ("if f(lambda: 0):\n    pass\n", False),
        ("def f(x: int) -> int: return x\n", True),
        ("class A(B): pass\n", True),
        ("if x:\n    pass\nelse: pass\n", True),
        ("if x: # note\n    pass\n", False),
        ("d = {\n    a\n    if b\n    else c: 1\n}\n", False),
        ("if x: f(\n    1)\n", False),
    ],
)
def test_block_fences_fence_true_one_line_statements_only(tok, source, fenced):
    """Around blocks, a lone line is fenced only when it is a whole compound
    statement on one line: its header's colon is the first ":" outside
    brackets and code follows it."""
    out = tok.reformat_buffer(source)
    assert (OFF in out) == fenced
    assert tok.reformat(source, fence="block") == out


@pytest.mark.parametrize(
    ("source", "fenced"),
    [
        ("d = {\n    'a': 1,\n    'bbb': 22,\n}\n", True),  # the whole content of its brackets
        ("f(\n    a=1,\n    bbb=22,\n)[0]\n", False),  # something goes on after the brackets close
        ("f(\n    x,\n    a=1,\n    bbb=22,\n)\n", False),  # an element before it
        ("f(\n    a=1,\n    bbb=22,\n    x is y,\n)\n", False),  # an element after it
        ("@d\ndef a(x): ...\ndef bb(x): ...\n", False),  # right after a decorator
        ("@d\ndef f(): return 1\n", False),  # a one-line statement there too
        ("@register('a')\n@register('bbb')\ndef f(): pass\n", False),  # decorators
        ("@d\ndef f():\n    x = 1\n    bbb = 22\n", True),  # the definition's body
        ("class A:\n    def f(self): ...\n", False),  # a suite of "...", which formatters keep
        ("x = 1\n\n# note\n# note\nyy = 2\n", False),  # comment lines, which formatters keep
        ("x = 1\nbbb = 22\n", True),  # between statements
        # ruff would format what follows the "fmt: on" line, past comments:
        ("x = 1\nbbb = 22\n# note\nrows = [[1,2],\n        [3,4]]  # fmt: skip\n", False),
        ("x = 1\nbbb = 22\nplt.show();  # quiet\n", False),  # and drop a text's last ";"
        ("if a: x = 1\nplt.show();\n", False),
        ("x = 1\nbbb = 22\n\nplt.show();\n", True),  # a blank line keeps it off
        ("x = 1\nbbb = 22\nplt.show();\nfig = 1\n", True),  # not the last statement
        ("def f():\n    x = 1\n    bbb = 22\n    g();\n", True),  # not at the top level
        # brackets that are an operand, which black splits otherwise with a fence:
        ("x = f(\n    {\n        'a': 1,\n        'bbb': 22,\n    }\n) == y\n", False),
        ("x = (\n    'abc'\n    % (\n        a(1),\n        bbb(22),\n    )\n)\n", False),
        ("def f() -> Union[\n    Tuple[a, int],\n    Tuple[bbb, str],\n]:\n    pass\n", False),
        ("if (\n    x in (\n        a.b,\n        a.cc,\n    )\n):\n    pass\n", True),  # "if" opens the statement
        # brackets in the parentheses black keeps around a right-hand side,
        # which it drops with a fence inside; not a tuple's, nor after an annotation
        ("x = (\n    f(\n        a=1,\n        bbb=22,\n    )\n)\n", False),
        ("x += (\n    f[\n        (1, 'a'),\n        (22, 'b'),\n    ]\n)\n", False),
        ("x = (\n    f(\n        a=1,\n        bbb=22,\n    ),\n    g,\n)\n", True),
        ("x = (\n    g,\n    f(\n        a=1,\n        bbb=22,\n    ),\n)\n", True),
        ("x: T = (\n    f(\n        a=1,\n        bbb=22,\n    )\n)\n", True),
        ("x = (\n    (1, 'a'),\n    (22, 'b'),\n)\n", True),  # right inside them: a tuple's content
    ],
)
def test_command_block_fences_only_where_black_keeps_them(tok, source, fenced):
    """The command's block fences leave a block as it was where black would
    reformat around its fence, or ruff what follows it; the module's
    reformat_buffer fences it."""
    out = tok.reformat(source, fence="block", add_fmt_tag=True)
    assert (OFF in out) == fenced
    if not fenced:
        assert out == source
    assert OFF in tok.reformat_buffer(source, True)



@pytest.mark.parametrize(
    ("source", "fenced"),
    [
        ("x = f(1)\ny = f(2)\n", False),  # padding adds no blank
        ("rows = [\n    (1, 2),\n    (3, 4),\n]\n", False),
        ("x = a\ny = bb\n", False),  # a last cell's blanks are cut
        ("x = 1\nbbb = 22\n", True),
        ("x = 1\ny = 22\n", True),  # a last cell of whole numbers is right-justified
        ("rows = [\n    (1, 2),\n    (10, 4),\n]\n", True),
        ("a = 'é', 1\nb = 'ab', 2\n", True),  # as many bytes, not as many columns
        ("if a: x = 1\nif b: y = 2\n", True),  # one-line statements, which black would split
    ],
)
def test_command_block_fences_hold_only_padded_blocks(tok, source, fenced):
    """In the pep8 style a block that padding leaves as its spacing writes it
    is not fenced around blocks; the classic style's spacing is not black's,
    so there every block is."""
    out = tok.reformat(source, style="pep8", fence="block", add_fmt_tag=True)
    assert (OFF in out) == fenced, out
    if not fenced:
        assert out == tok.reformat(source, style="pep8", fence="block")
    assert OFF in tok.reformat(source, style="classic", fence="block", add_fmt_tag=True)


@pytest.mark.parametrize("fence", ["statement", "block"])
@pytest.mark.parametrize("style", ["pep8", "classic"])
def test_comment_lines_are_not_fenced(tok, style, fence):
    """Runs of like comment lines come out as they are, less trailing
    blanks: a fence would only make black take the blank line above them."""
    source = 'print("hello!")\n\n# c\n#\n#\n# x  \n# x\n'
    out = tok.reformat(source, style=style, fence=fence, add_fmt_tag=True)
    assert out == source.replace("# x  \n", "# x\n")


TABLE = "COLOURS = {\n    'red': 1,\n    'green': 22,\n}\n"
ALIGNED_TABLE = "COLOURS = {\n    'red':    1,\n    'green': 22,\n}\n"


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        (TABLE + "if x: y = 1\nelse: y = 22\n", ALIGNED_TABLE + "OFF\nif x: y = 1\nelse: y = 22\nON\n"),
        # The one-line statements make the text's last block.
        (TABLE + "if a: x = 1\nif bb: x = 22\n", ALIGNED_TABLE + "OFF\nif a:  x =  1\nif bb: x = 22\nON\n"),
        (TABLE + "if x: y = 1\n" + TABLE, ALIGNED_TABLE + "OFF\nif x: y = 1\nON\n" + ALIGNED_TABLE),
        (TABLE + "y = 1\n", ALIGNED_TABLE + "y = 1\n"),
    ],
    ids=["else-clause", "last-block", "between-tables", "none"],
)
@pytest.mark.parametrize("kind", ["ascii", "non-ascii", "bytes"])
def test_fences_without_tags_only_hold_one_line_statements(tok, source, expected, kind):
    """Without tags the lines are written straight to the result, and from a
    one-line statement to fence on they go through the fences' two passes,
    which take back what was written before it: those lines must come out
    once, in order, whichever kind of result the module writes."""
    prefix = "# café\n" if kind == "non-ascii" else ""
    code = prefix + source
    out = tok.reformat(code.encode() if kind == "bytes" else code, style="pep8", fence="statement")
    assert out == prefix + expand(expected)


def _unaligned_lines(count: int, start: int) -> str:
    """Lines of which no two neighbours share a token pattern, some with
    trailing blanks: none joins a block, and some change (they lose those
    blanks)."""
    shapes = ("import os_{}", "f_{}(1, 2, 3)", "del v_{}   ", "assert w_{}, 'message'")
    return "".join(shapes[i % len(shapes)].format(start + i) + "\n" for i in range(count))


@pytest.mark.parametrize(("source", "expected"), CASES.values(), ids=CASES.keys())
def test_statement_fences_between_long_unchanged_stretches(tok, source, expected):
    """The first pass keeps long runs of unchanged lines as they are and the
    second cuts them where fences go: every case comes out as it does alone
    when kilobytes of other lines surround it."""
    before, after = _unaligned_lines(60, 0), _unaligned_lines(60, 100)
    options = {"style": "pep8", "fence": "statement", "add_fmt_tag": True}
    out = tok.reformat(before + "\n" + source + "\n" + after, **options)
    alone = expand(expected) or source
    assert out == tok.reformat(before, **options) + "\n" + alone + "\n" + tok.reformat(after, **options)


def _result_past(tok, before, case, options):
    """What `case` comes out as after `before`: the result of both, past the
    result of `before` alone, which it must start with."""
    out, alone = tok.reformat(before + case, **options), tok.reformat(before, **options)
    assert out.startswith(alone)
    return out[len(alone) :]


FAR_CASES = {
    "clauses": "if a: x = 1\nelif b: x = 2\nelse: x = 3\n",
    "after-one-line-class": "class A: pass\nif a: b = 1\n",
    "decorated": "\n@dec\n@dec2(1)\ndef f(): return 1\nx = 1\n",
    "after-handler": "try:\n    pass\nexcept E:\n    pass\nelse:\n    if a: b = 1\n",
    "in-suite": "\nclass A:\n    x = 1\n    def f(self): return 1\n",
}


@pytest.mark.parametrize("case", FAR_CASES.values(), ids=FAR_CASES.keys())
@pytest.mark.parametrize("pyi", [False, True], ids=["py", "pyi"])
def test_one_line_statements_far_into_a_text(tok, case, pyi):
    """Without tags the first pass keeps the facts of only the last
    stretch of a long text until a line to protect comes: what the second
    pass reads about the statements before it must still be there, so a
    case comes out as it does after a few lines, at every distance from
    where the facts are dropped."""
    options = {"style": "pep8", "fence": "statement", "pyi": pyi}

    def result_after(count):
        return _result_past(tok, _unaligned_lines(count, 0), case, options)

    for count in [*range(4090, 4106), *range(8186, 8202)]:
        assert result_after(count) == result_after(4 + count % 4), count


# Texts that start on a blank line after a long run of fenced tables. The
# fences of the lines before a unit are written once nothing after it can
# change them: a shared fence, a statement that a "fmt: skip" holds after a
# fence, the text's last statement, a line of a carriage return alone that
# a block holds.
SETTLED_CASES = {
    "shared-fence": "x = 1\nyy = 22\nif a: b = 1\nz = 3\n",
    "held-by-skip": "x = 1\nyy = 22\n# note\nz = 3  # fmt: skip\n\nw = 4\n",
    "clauses": "if a: x = 1\nelif b: x = 2\nelse: x = 3\n\nv = 1\n",
    "last-statement": "x = 1\nyy = 22\nprint(x);\n",
    "carriage-returns": "\r\n\r\nx = 1\r\nyy = 22\r\n\r\nz = 3\r\n",
    "decorated": "@dec\ndef f(): return 1\n\nx = 1\n",
    "decorated-apart": "@dec\n\ndef f(): return 1\n\nx = 1\n",
}


@pytest.mark.parametrize("case", SETTLED_CASES.values(), ids=SETTLED_CASES.keys())
@pytest.mark.parametrize("add_fmt_tag", [True, False], ids=["tags", "no-tags"])
@pytest.mark.parametrize("style", ["pep8", "classic"])
def test_fences_settled_before_the_end_of_a_long_text(tok, case, add_fmt_tag, style):
    """Once the first pass is recorded, the second writes the lines before
    a unit as soon as nothing after it can change their fences: a case
    comes out as it does after a short run, wherever those writes fall."""
    options = {"style": style, "fence": "statement", "add_fmt_tag": add_fmt_tag}

    def result_after(count):
        tables = "".join(f"if v: w = {k}\nv_{k} = 1\nw_{k} = 22\n\n" for k in range(count // 4))
        return _result_past(tok, tables + "\n" * (count % 4), case, options)

    for count in [*range(4084, 4116), *range(8180, 8212)]:
        assert result_after(count) == result_after(8 + count % 4), count


# Fences of an earlier run, and the lines they hold as a user then edited them.
EDITED = {
    "row-added": (
        "OFF\nx   = 1\nfoo = 22\nlonger_name = 3\nON\n",
        "OFF\nx           =  1\nfoo         = 22\nlonger_name =  3\nON\n",
    ),
    "row-removed": ("OFF\nx           = 1\nfoo         = 22\nON\n", "OFF\nx   =  1\nfoo = 22\nON\n"),
    "no-longer-a-block": ("OFF\nx = 1\nprint(x)\nON\n", "x = 1\nprint(x)\n"),
    "statement-in-suite": (
        "def f():\n    OFF\n    d = {\n        'a':   1,\n        'bbbb': 22,\n    }\n    ON\n",
        "def f():\n    OFF\n    d = {\n        'a':     1,\n        'bbbb': 22,\n    }\n    ON\n",
    ),
}


@pytest.mark.parametrize(("source", "expected"), EDITED.values(), ids=EDITED.keys())
def test_own_fences_are_laid_anew(tok, source, expected):
    """With tags, what the module's own fences hold is aligned again as it now
    stands and fenced as it would be from scratch; without, fences of any
    spelling hold their lines as they are."""
    source, expected = expand(source), expand(expected)
    options = {"style": "pep8", "fence": "statement"}
    out = tok.reformat(source, add_fmt_tag=True, **options)
    assert out == expected
    unfenced = "".join(line for line in source.splitlines(keepends=True) if line.strip() not in (OFF, ON))
    assert out == tok.reformat(unfenced, add_fmt_tag=True, **options)
    assert tok.reformat(source, add_fmt_tag=False, **options) == source


def test_a_statement_grown_out_of_its_fenced_table_loses_its_padding(tok):
    """Alone now, unfenced, it would keep padding that the formatter takes
    away; a lone statement is otherwise written as it came."""
    source = expand("OFF\nAPPS_MODULE_NAME_LONGER   = 'apps'\nMODELS = 'models'\nON\n")
    out = tok.reformat(source, style="pep8", fence="statement", add_fmt_tag=True)
    assert out == "APPS_MODULE_NAME_LONGER = 'apps'\nMODELS = 'models'\n"
    assert tok.reformat("x  =  1\n", style="pep8", fence="statement", add_fmt_tag=True) == "x  =  1\n"


# Blocks that fences of an earlier run held where no fence can hold them
# now: fences of the other placement, or a "fmt: skip" line came after them.
NO_LONGER_FENCEABLE = {
    "before-a-skipped-statement": (
        "statement",
        "OFF\ng      = 1\nlineno = 2\nON\nx = [1,2]  # fmt: skip\n",
        "g = 1\nlineno = 2\nx = [1,2]  # fmt: skip\n",
    ),
    "else-after-except": (
        "statement",
        "try:\n    pass\nexcept E:\n    pass\nelse:\n    OFF\n    g      = 1\n    lineno = 2\n    ON\n",
        "try:\n    pass\nexcept E:\n    pass\nelse:\n    g = 1\n    lineno = 2\n",
    ),
    "in-a-header": (
        "statement",
        "for name, tp in [\n    OFF\n    ('Dict',      1),\n    ('FrozenSet', 2),\n    ON\n]:\n    pass\n",
        "for name, tp in [\n    ('Dict', 1),\n    ('FrozenSet', 2),\n]:\n    pass\n",
    ),
    "right-hand-side": (
        "block",
        "x = (\n    f(\n        OFF\n        ( 1, 'a'),\n        (22, 'b'),\n        ON\n    )\n)\n",
        "x = (\n    f(\n        (1, 'a'),\n        (22, 'b'),\n    )\n)\n",
    ),
    # the classic style aligns the names of an import, the pep8 style none
    "import-of-the-classic-style": (
        "statement",
        "OFF\nfrom m import (\n    a  ,\n    bbb,\n)\nON\n",
        "from m import (\n    a,\n    bbb,\n)\n",
    ),
    "import-of-the-classic-style-in-brackets": (
        "block",
        "from m import (\n    OFF\n    a  ,\n    bbb,\n    ON\n)\n",
        "from m import (\n    a,\n    bbb,\n)\n",
    ),
}


# The classic style writes such lines in the pep8 style's spacing too, the
# formatter's own.
CLASSIC_NO_LONGER_FENCEABLE = {
    "before-a-skipped-statement": NO_LONGER_FENCEABLE["before-a-skipped-statement"],
    "else-after-except": NO_LONGER_FENCEABLE["else-after-except"],
    "a-lone-line-left": ("statement", "OFF\na  = 1\nON\n", "a = 1\n"),
    "a-lone-line-left-in-a-suite": ("statement", "if c:\n    OFF\n    a  = f(1,2)\n    ON\n", "if c:\n    a = f(1, 2)\n"),
}


@pytest.mark.parametrize(
    ("style", "fence", "source", "expected"),
    [
        *(("pep8", *case) for case in NO_LONGER_FENCEABLE.values()),
        *(("classic", *case) for case in CLASSIC_NO_LONGER_FENCEABLE.values()),
    ],
    ids=[*NO_LONGER_FENCEABLE, *(f"classic-{name}" for name in CLASSIC_NO_LONGER_FENCEABLE)],
)
def test_a_fenced_block_that_no_fence_can_hold_now_loses_its_padding(tok, style, fence, source, expected):
    """Unfenced, its padding would be taken away by the formatter; padding
    that no fence of ours held stays, as every line no fence can hold."""
    options = {"style": style, "fence": fence, "add_fmt_tag": True}
    source = expand(source)
    out = tok.reformat(source, **options)
    assert out == expected
    assert tok.reformat(out, **options) == out
    lines = source.count("\n")
    assert tok.reformat(source, line_ranges=[(1, lines)], **options) == out
    unfenced = "".join(line for line in source.splitlines(keepends=True) if line.strip() not in (OFF, ON))
    assert tok.reformat(unfenced, **options) == unfenced


@pytest.mark.parametrize(
    "source",
    [
        # another directive's region holds the fences and what they hold
        "# fmt: off\nOFF\nx = 1\nfoo = 22\nON\n# fmt: on\n",
        # another directive among the lines
        "OFF\nx = 1\n# fmt: skip\nfoo = 22\nON\n",
        # fence lines inside a string are text
        's = """\nOFF\nx = 1\nfoo = 22\nON\n"""\n',
        # fences at different indentations are no pair
        "if c:\n    OFF\n    x = 1\n    foo = 22\nON\n",
        # nor are fences inside fences
        "OFF\nOFF\nx = 1\nfoo = 22\nON\nON\n",
    ],
    ids=["in-a-region", "with-a-directive", "in-a-string", "unpaired", "nested"],
)
def test_fences_that_are_not_plainly_ours_stay(tok, source):
    source = expand(source)
    assert tok.reformat(source, style="pep8", fence="statement", add_fmt_tag=True) == source


@pytest.mark.parametrize("add_fmt_tag", [False, True], ids=["without-tags", "with-tags"])
@pytest.mark.parametrize("fence", ["statement", "block"])
def test_one_line_statements_around_a_region_of_the_users(tok, fence, add_fmt_tag):
    """A definition right after the region's "fmt: on" keeps black from
    reading a fence before the region, unless a fence holds it: here it is
    a one-line statement, fenced, so the one before the region is fenced
    too, and a second run, which sees that fence, changes nothing."""
    options = {"style": "pep8", "fence": fence, "add_fmt_tag": add_fmt_tag}
    out = tok.reformat("if x: a = 1\n# fmt: off\nc = 3\n# fmt: on\nclass C: pass\n", **options)
    assert out == expand("OFF\nif x: a = 1\nON\n# fmt: off\nc = 3\n# fmt: on\nOFF\nclass C: pass\nON\n")
    assert tok.reformat(out, **options) == out


PARTLY_IN_RANGE = "x = [\n    1, 222,\n    333, 4,\n    'a', 'bbbb', 'c',\n    'dddd', 'e', 'f',\n]\n"


@pytest.mark.parametrize(
    ("ranges", "expected"),
    [
        # a block in the range, another of the same statement outside it
        ([(2, 2)], PARTLY_IN_RANGE),
        ([(4, 5)], PARTLY_IN_RANGE),
        # the whole statement in the range
        ([(1, 6)], "OFF\nx = [\n    1,   222,\n    333,   4,\n    'a',    'bbbb', 'c',\n    'dddd', 'e',    'f',\n]\nON\n"),
    ],
)
def test_line_ranges_fence_no_line_outside_them(tok, ranges, expected):
    """With tags, a later run with the same ranges aligns whole what a fence
    of ours holds: a statement that holds lines outside the ranges that
    would be aligned is left as it was, so that the result is stable."""
    options = {"style": "pep8", "fence": "statement", "add_fmt_tag": True, "line_ranges": ranges}
    out = tok.reformat(PARTLY_IN_RANGE, **options)
    assert out == expand(expected)
    assert tok.reformat(out, **options) == out


def test_own_fences_outside_the_line_ranges_stay(tok):
    fenced = expand("OFF\nx = 1\nfoo = 22\nON\n")
    source = "a = 1\n\n" + fenced + "\nb = 2\n"
    options = {"style": "pep8", "fence": "statement", "add_fmt_tag": True}
    assert tok.reformat(source, line_ranges=[(1, 1)], **options) == source
    aligned = "a = 1\n\n" + expand("OFF\nx   =  1\nfoo = 22\nON\n") + "\nb = 2\n"
    for touching in [(3, 3), (4, 4), (6, 6)]:  # a fence line, a line it holds
        assert tok.reformat(source, line_ranges=[touching], **options) == aligned, touching
