"""Aligned blocks fenced by `--add-fmt-tag` survive a real formatter run, byte for byte.

Each case is formatted by black or ruff, aligned with `vornik --add-fmt-tag`,
then formatted again: the formatter must leave everything vornik wrote as it
is, and still format the code after it. By default the fences go between statements, which
both formatters honour; `--fence block` puts them around each block, also
inside brackets around their whole content, where only black keeps them;
where black would reformat around a fence (BLACK_REFORMATS_AROUND), the
block is left as it was. Lines that no fence between
statements can hold (decorators, the parameters of a multi-line `def`) are
left as they are.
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
    "else-suite": "if cond:\n    pass\nelse:\n    yy = 1\n    y = 22\n",
    "suite-before-else": "if cond:\n    yy = 1\n    y = 22\nelse:\n    pass\n",
    "one-line-compound": "if ready: start()\n",
    "one-line-clauses": "if ready: start()\nelse: wait()\n",
    "elif-chain": "if a: x = 1\nelif bb: x = 2\nelif c: x = 3\n",
    "comment-between-clauses": "if x: y = 1\n# note\nelse: y = 2\n",
    "for-else": "for i in r: f(i)\nelse: g()\n",
    "class-body-end": "class A:\n    a = 1\n    bbb = 2\nz = 3\n",
    "statements-then-dict": "a = 1\nbb = 2\nd = {\n    'k': 1,\n    'kk': 2,\n}\n",
    "after-imports": "import os\nfrom a.b import c\nHTTP_OK = 200\nHTTP_NOT_FOUND = 404\n",
    "asserts": "assert a, 'x'\nassert bbb, 'yy'\n",
    # a form feed resets the indentation: the fences take what follows it
    "form-feed-before-indentation": "if ready:\n\x0c    a = 1\n\x0c    bbb = 22\n",
    # aligned before, by hand or by a run without tags: still fenced
    "aligned-before": "HTTP_OK        = 200\nHTTP_NOT_FOUND = 404\n",
}
BRACKET_CASES = {
    "dict-entries": "d = {\n    'a': 1,\n    'bbb': 22,\n}\n",
    "aligned-dict-entries": "d = {\n    'a':    1,\n    'bbb': 22,\n}\n",
    "call-arguments": "result = compute(\n    first=1, second=2,\n    third_one=3, fourth=4,\n)\n",
    "nested-brackets": "r = f(\n    key=[\n        point(1, 2),\n        point(10, 20),\n    ],\n)\n",
    # a tuple's parentheses, which black keeps with a fence inside (see "right-hand-side")
    "tuple-after-assignment": "x = (\n    f(\n        (1, 'a'),\n        (22, 'b'),\n    ),\n    g,\n)\n",
    "string-in-statement": "x = f(\n    a=\"\"\"one\ntwo\"\"\",\n    c=[(1, 2), (33, 4)],\n    d=[(55, 6), (7, 88)],\n)\n",
}
# Block fences only: black keeps these with a fence inside brackets.
BLACK_BLOCK_CASES = {
    "parameter-before-a-comma": "def f(\n    b,\n    a=[\n        (1, 2),\n        (33, 4),\n    ],\n):\n    pass\n",
    "class-bases": "class A(\n    Base(\n        [\n            (1, 2),\n            (33, 4),\n        ]\n    )\n):\n    pass\n",
}
# Stub files: black and ruff want a blank line between a top-level definition
# and a comment after it, so a fence there comes with one.
STUB_CASES = {
    "stub-definitions": "def a(x: int) -> None: ...\ndef bb(x: int) -> None: ...\nx = 1\nyy = 2\n",
    "stub-after-multi-line-def": "def f(\n    a: int,\n) -> None: ...\nx: int = 1\nyy: int = 22\n",
    "stub-after-class": "class A: ...\nx: int = 1\nyy: int = 22\n",
    "stub-class-body": "class A:\n    def f(\n        self,\n    ) -> None: ...\n    x: int = 1\n    yy: int = 22\n",
    "stub-class-body-blank-after": "class A:\n    x: int = 1\n    yy: int = 22\n\n    # more\n    def f(self) -> None: ...\n",
    # the definition two suites out decides the blank lines, not the comment between
    "stub-comment-further-in": (
        "def f():\n    def g():\n        x = 1\n        long_name = 2\n    # between\n\ndef h(): ...\n"
    ),
    "stub-after-import": "import os\nfrom a.b import c\nx: int = 1\nyy: int = 22\n",
    # typeshed's shapes: the blank lines after a "fmt: on" that ends a nested suite
    "stub-suite-before-definitions": (
        "class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n"
        "    def copy(self) -> int: ...\n    def hexdigest(self) -> str: ...\n"
    ),
    "stub-suite-before-definition": (
        "x: int = 1\nyy: int = 22\n\nclass A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n"
        "    def copy(self) -> int: ...\n"
    ),
    "stub-suite-comment-definition": (
        "class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n    # note\n    def copy(self) -> int: ...\n"
    ),
    "stub-class-body-end": "class A:\n    class B:\n        a: int = 1\n        bb: int = 22\n    # note\n    class C: ...\n",
    "stub-class-and-if-end": (
        "class A:\n    class B:\n        if x:\n            a: int = 1\n            bb: int = 22\n    def f(self) -> int: ...\n"
    ),
    "stub-after-one-line-class": (
        "A: int = 1\nBB: int = 22\n\nif x:\n    class U: ...\n\n"
        "    def f(a: int = 1) -> None: ...\n    def gg(b: int = 2) -> None: ...\n"
    ),
    "stub-function-body-before-fence": (
        'class A:\n    def options(self) -> int:\n        """Metadata."""\n\n'
        "    def __init__(self, a: int = 1) -> None: ...\n    def update(self, bb: int = 2) -> None: ...\n"
    ),
    # the same with the function in a version branch (torch's _C/__init__.pyi)
    "stub-branch-function-body-before-fence": (
        "class A:\n    if sys.version_info >= (3, 8):\n        def options(self) -> int:\n"
        '            """Metadata."""\n\n'
        "    def __init__(self, a: int = 1) -> None: ...\n    def update(self, bb: int = 2) -> None: ...\n"
    ),
    # a fence that ends a function's body, then another statement: ruff takes
    # the blank lines between away, as black does without the fence
    # (gradio's components/gallery.pyi)
    "stub-function-body-end-before-statement": "class A:\n    def f(self):\n        x = 1\n        yyy = 2\n\n    y = 2\n",
    "stub-function-body-end-before-comment": (
        "class A:\n    def f(self):\n        if a:\n            x = 1\n            yyy = 2\n\n    # note\n    y = 2\n"
    ),
    # and before a definition past a comment and a blank line, ruff takes
    # that blank line away too
    "stub-suite-comment-blank-definition": (
        "class A:\n    if x:\n        a: int = 1\n        bb: int = 22\n\n    # note\n\n    def copy(self) -> int: ...\n"
    ),
    "stub-function-body-end-comment-blank-definition": (
        "class A:\n    def f(self):\n        x = 1\n        yyy = 2\n\n    # note\n\n    def g(self):\n        pass\n"
    ),
    "stub-definition-after-fences": (
        "import re\n\ndots: re.Pattern[str]\nace_prefix: bytes\nsace_prefix: str\n\n"
        "def nameprep(label: str) -> str: ...\ndef ToASCII(label: str) -> bytes: ...\n"
        "def ToUnicode(label: bytes | str) -> str: ...\n"
    ),
}
# In a stub black takes away the blank lines between a function's body and
# a fence after it in the suite around.
BLACK_REFORMATS_AROUND_STUBS = {
    name: STUB_CASES[name] for name in ("stub-function-body-before-fence", "stub-branch-function-body-before-fence")
}
# No fence between statements can hold these: ruff ignores a fmt: on between
# decorators and their def, and both ignore one inside a suite after a header.
UNFENCEABLE_CASES = {
    "decorators": "@route('/a', name='a')\n@route('/bbb', name='bb')\ndef view():\n    pass\n",
    "parameters": "def f(\n    a: int = 1,\n    bbb: int = 22,\n):\n    pass\n",
    "condition": "if (\n    alias is not None\n    and name == 1\n    and other_name == 22\n):\n    pass\n",
    "elif-clauses-after-suite": "if a:\n    pass\nelif b: x = 1\nelif ccc: x = 22\n",
    # ruff formats a "fmt: skip" statement that follows a "fmt: on" line
    "before-a-skipped-statement": "a = 1\nbbb = 22\n# rows\nrows = [[1,2],\n        [3,4]]  # fmt: skip\n",
    # and drops the ";" of a notebook cell's last statement there (see below)
    "before-a-last-statement-with-semicolon": "a = 1\nbbb = 22\n# draw\nax.legend();  # quiet\n",
    # ruff moves a "fmt: off" line up to a "fmt: on" before it, over the blank
    # and comment lines between, when no statement at its indentation follows it
    "before-a-fmt-off-line-apart": "a = 1\nbbb = 22\n\n# fmt: off\n\ny = [1,2]\n",
    "before-comments-and-a-fmt-off-line": "a = 1\nbbb = 22\n# note\n# yapf: disable\n\ny = [1,2]\n",
    "before-a-fmt-off-line-that-ends-a-suite": "if a:\n    x = 1\n    yy = 2\n\n    # fmt: off\ny = [1,2]\n",
    "before-a-fmt-off-line-that-ends-the-text": "a = 1\nbbb = 22\n\n# fmt: off\n",
}

FORMATTERS = {
    "black": [sys.executable, "-m", "black", "--quiet", "--config", "{config}", "{path}"],
    "ruff": [sys.executable, "-m", "ruff", "format", "--quiet", "--isolated", "--no-cache", "{path}"],
}


def _cases():
    for formatter in FORMATTERS:
        for name, source in {**STATEMENT_CASES, **BRACKET_CASES}.items():
            yield pytest.param(formatter, [], source, ".py", id=f"{formatter}-{name}")
        for name, source in STUB_CASES.items():
            yield pytest.param(formatter, [], source, ".pyi", id=f"{formatter}-{name}")
    # Fences around blocks inside brackets are for black only, and only around
    # the whole content of brackets (see BLACK_REFORMATS_AROUND).
    whole = {name: source for name, source in BRACKET_CASES.items() if name != "string-in-statement"}
    whole.update(BLACK_BLOCK_CASES)
    for name, source in whole.items():
        yield pytest.param("black", ["--fence", "block"], source, ".py", id=f"black-block-{name}")
    for name, source in STUB_CASES.items():
        if name not in BLACK_REFORMATS_AROUND_STUBS:
            yield pytest.param("black", ["--fence", "block"], source, ".pyi", id=f"black-block-{name}")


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


def vornik(tmp_path, *args):
    env = {**os.environ, "VORNIK_CACHE_DIR": str(tmp_path / "cache")}
    return subprocess.run([sys.executable, "-m", "vornik", *args], capture_output=True, text=True, env=env)


def run_formatter(tmp_path, formatter, path):
    config = tmp_path / "black.toml"
    config.write_text("[tool.black]\n")
    command = [part.format(path=path, config=config) for part in FORMATTERS[formatter]]
    subprocess.run(command, check=True, capture_output=True, cwd=tmp_path)


@pytest.mark.parametrize(("formatter", "args", "source", "suffix"), list(_cases()))
def test_formatter_keeps_fenced_blocks(tmp_path, formatter, args, source, suffix):
    """Aligned with fences, then formatted: every fenced block comes back byte
    for byte, and the code after it is formatted."""
    path = tmp_path / f"case{suffix}"
    path.write_text(source + ("\n" if suffix == ".pyi" else "") + UNTIDY)
    aligned = vornik(tmp_path, "--add-fmt-tag", *args, str(path))
    assert aligned.returncode == 0, aligned.stderr
    tagged = path.read_text()
    blocks = fenced_blocks(tagged)
    assert blocks, tagged
    run_formatter(tmp_path, formatter, path)
    formatted = path.read_text()
    lost = [block for block in blocks if f"\n{block}" not in f"\n{formatted}"]
    assert not lost, formatted
    assert formatted.endswith("after = [1, 2]\n"), "the formatter left the code after the blocks alone"


# Blocks that black reformats around when they are fenced, from real code: an
# operand next to the fenced lines is split at its operator, the call around
# them re-wrapped, after a decorator only the decorated definition kept, and
# a blank line put before a fence of decorators; or where a fence holds only
# what black writes anyway.
# With block fences they are left as they were; the whole content of
# brackets is fenced.
BLACK_REFORMATS_AROUND = {
    "operand-before": (
        "def f(self, other):\n    return (\n        type(self) == type(other)\n"
        "        and self.subtype == other.subtype\n        and self.closed_long == other.closed_long\n    )\n"
    ),
    "operand-after": (
        "x = make(\n    [\n        on_accept,\n        on_disconnect_now,\n"
        "        connection_accept_handler is not WebSocket.accept,\n    ]\n)\n"
    ),
    "elements-around": BRACKET_CASES["string-in-statement"],
    "after-decorator": (
        "class C:\n    @property\n    def dtype(self) -> DtypeObj: ...\n    def __len__(self) -> int: ...\n"
    ),
    "decorators": (
        "class C:\n    def f(self) -> int: ...\n    @classmethod\n    @overload\n    def build(cls) -> int: ...\n"
    ),
    # brackets that are an operand: of "==" (pandas' test_to_excel.py), of
    # "%" (SQLAlchemy's mysql/base.py), a return annotation (sqltypes.py)
    "operand-of-comparison": (
        "assert {\n    'font': {'bold': True},\n    'border': {\n        'top': {'style': 'thin'},\n"
        "        'right': {'style': 'thin'},\n    },\n} == actual\n"
    ),
    "operand-of-percent": (
        "class C:\n    def m(self, binary, kw):\n        if binary:\n            type_expression = (\n"
        "                'ELSE JSON_EXTRACT(%s, %s)+0.0000000000000000000000000000000000'\n                % (\n"
        "                    self.process(binary.left, **kw),\n                    self.process(binary.right, **kw),\n"
        "                )\n            )\n"
    ),
    "return-annotation": (
        "class C:\n    def _setup_getitem(self, index: Union[int, slice]) -> Union[\n"
        "        Tuple[OperatorType, int, TypeEngine[Any]],\n        Tuple[OperatorType, Slice, TypeEngine[Any]],\n"
        "    ]:\n        pass\n"
    ),
    # lines that padding leaves as they are (sympy's test_spin.py): the
    # fence could only make black re-wrap the assert
    "unpadded": (
        "assert couple(\n    TensorProduct(\n        JzKet(S.Half, Rational(-1, 2)),\n"
        "        JzKet(S.Half, Rational(-1, 2)),\n    )\n) == JzKetCoupled(Rational(3, 2), -S(3) / 2)\n"
    ),
    # the parentheses black keeps around an assignment's right-hand side: with
    # a fence in the call they hold, it drops them (wagtail's
    # admin/forms/collections.py); also in a subscript, and at any depth
    "right-hand-side": (
        "collection_member_permission_formset_class_names = (\n"
        "    collection_member_permission_formset_factory_for(\n"
        "        (1, 'add'),\n        (22, 'change'),\n    )\n)\n"
    ),
    "right-hand-side-subscript": (
        "collection_member_permission_formset_class_names += (\n"
        "    collection_member_permission_formset_factory_for[\n"
        "        (1, 'add'),\n        (22, 'change'),\n    ]\n)\n"
    ),
    # black puts a comma after a function's last parameter when a fence in it
    # makes it split the parameters (reportlab's pdfbase/pdfmetrics.py)
    "last-parameter": "def f(\n    a=[\n        (1, 2),\n        (33, 4),\n    ]\n):\n    pass\n",
    "right-hand-side-nested": (
        "collection_member_permission_formset_class_names = (\n"
        "    collection_member_permission_formset_factory_for(\n"
        "        models,\n        [\n            (1, 'add'),\n            (22, 'change'),\n        ],\n    )\n)\n"
    ),
    # the same where the brackets close far past the blocks (pennylane's
    # test_trotter.py): the second block is told by what the first's scan read
    "right-hand-side-far": (
        "test_decompositions = (\n    {  # (hamiltonian_index, order): decomposition assuming t = 4.2, computed by hand\n"
        "        0: [\n            f(1, 10),\n            f(22, 3),\n        ],\n"
        "        1: [\n            g(1, 10),\n            g(22, 3),\n        ],\n"
        "        2: [\n" + "            x,\n" * 70 + "        ],\n    }\n)\n"
    ),
    "operand-of-comparison-far": (
        "assert {\n    'font': [\n        (1, 10),\n        (22, 3),\n    ],\n"
        "    'line': [\n        (1, 10),\n        (22, 3),\n    ],\n"
        "    'border': [\n" + "        x,\n" * 70 + "    ],\n} == actual\n"
    ),
}


@pytest.mark.parametrize(
    ("source", "suffix"),
    [
        *((source, ".py") for source in BLACK_REFORMATS_AROUND.values()),
        *((source, ".pyi") for source in BLACK_REFORMATS_AROUND_STUBS.values()),
    ],
    ids=[*BLACK_REFORMATS_AROUND, *BLACK_REFORMATS_AROUND_STUBS],
)
def test_block_fences_go_only_where_black_keeps_what_is_around_them(tmp_path, source, suffix):
    path = tmp_path / f"case{suffix}"
    path.write_text(source + "y = {\n    'a': 1,\n    'bbb': 22,\n}\n")
    run_formatter(tmp_path, "black", path)
    before = path.read_text()
    aligned = vornik(tmp_path, "--add-fmt-tag", "--fence", "block", str(path))
    assert aligned.returncode == 0, aligned.stderr
    tagged = path.read_text()
    head = before[: before.index("y = {")]
    assert tagged.startswith(head), "the block that black reformats around is left as it was"
    assert fenced_blocks(tagged) == ["    " + FENCE_OFF + '    "a":    1,\n    "bbb": 22,\n    ' + FENCE_ON]
    run_formatter(tmp_path, "black", path)
    assert path.read_text() == tagged


# Definitions whose suite is "...", as black writes them, one after another:
# a fence after one black reads as a comment before the next definition, and
# puts two blank lines before it at the top level, one in a suite.
AFTER_DUMMY_DEFINITIONS = {
    "top-level": "def f(): ...\ndef g(x): ...\ndef hh(x): ...\n",
    "suite": "class C:\n    def upper(self) -> str: ...\n    def g(self, x): ...\n    def hh(self, x): ...\n",
}


def block_fenced_as_black_writes(tmp_path, name, source):
    """`source`, which black leaves as it is, written to `name` and aligned
    with block fences and tags: the path and the aligned text."""
    path = tmp_path / name
    path.write_text(source)
    run_formatter(tmp_path, "black", path)
    assert path.read_text() == source, "the case is as black writes it"
    aligned = vornik(tmp_path, "--add-fmt-tag", "--fence", "block", str(path))
    assert aligned.returncode == 0, aligned.stderr
    return path, path.read_text()


@pytest.mark.parametrize("source", AFTER_DUMMY_DEFINITIONS.values(), ids=AFTER_DUMMY_DEFINITIONS.keys())
def test_block_fences_after_a_dummy_definition_come_with_blacks_blank_lines(tmp_path, source):
    path, tagged = block_fenced_as_black_writes(tmp_path, "case.py", source)
    assert len(fenced_blocks(tagged)) == 1, tagged
    run_formatter(tmp_path, "black", path)
    assert path.read_text() == tagged


# Stubs as black writes them, where a top-level block fence right after a
# statement is followed by a definition past further fences (typeshed's
# encodings/idna.pyi): black reads the fences as comments before it and puts
# a blank line before the first, which vornik writes at once.
STUB_RUNS_BEFORE_DEFINITIONS = {
    "run-then-definition": (
        "dots: re.Pattern[str]\nace_prefix: bytes\nsace_prefix: str\n\n"
        "def nameprep(label: str) -> str: ...\ndef ToASCII(label: str) -> bytes: ...\n"
        "def ToUnicode(label: bytes | str) -> str: ...\n"
    ),
    "run-then-decorator": (
        "dots: re.Pattern[str]\nace_prefix: bytes\nsace_prefix: str\n\n"
        "def nameprep(label: str) -> str: ...\ndef ToASCII(label: str) -> bytes: ...\n"
        "@overload\ndef f(x: int) -> int: ...\n"
    ),
}


@pytest.mark.parametrize(
    "source", STUB_RUNS_BEFORE_DEFINITIONS.values(), ids=STUB_RUNS_BEFORE_DEFINITIONS.keys()
)
def test_stub_block_fences_before_a_definition_come_with_blacks_blank_line(tmp_path, source):
    path, tagged = block_fenced_as_black_writes(tmp_path, "case.pyi", source)
    assert len(fenced_blocks(tagged)) == 2, tagged
    assert tagged.startswith("dots: re.Pattern[str]\n\n" + FENCE_OFF), tagged
    run_formatter(tmp_path, "black", path)
    assert path.read_text() == tagged


# Cases whose aligned lines survive a formatter run before vornik's.
ROUND_TRIP_CASES = {
    **{name: STATEMENT_CASES[name] for name in ("module-constants", "calls", "class-annotations", "else-suite")},
    **{name: STATEMENT_CASES[name] for name in ("suite-before-else", "class-body-end", "statements-then-dict")},
    "after-imports": STATEMENT_CASES["after-imports"],
    "dict-entries": BRACKET_CASES["dict-entries"],
    "list-of-tuples": "points = [\n    (1, 2),\n    (10, 20),\n]\n",
    # Both formatters keep a blank line at the start of a body; ruff takes it
    # away above a fmt: off, and vornik with it.
    "body-after-blank-line": "def f(\n    a,\n    b,\n):\n\n    x = 1\n    yy = 2\n",
    "body-after-blank-line-and-comment": "def f():\n\n    # remark\n    x = 1\n    yy = 2\n",
    # black reads a fence after a definition whose suite is "..." as a comment before the next one
    "after-dummy-definition": "def exit() -> None: ...\ndef repr(o: object) -> str: ...\ndef ascii(o: object) -> str: ...\n",
    "after-dummy-method": (
        "class A:\n    def a(self) -> None: ...\n    def repr(self, o: object) -> str: ...\n"
        "    def ascii(self, o: object) -> str: ...\n"
    ),
    # both formatters read "yapf: disable" as "fmt: off": no fence of ours may end that region
    "yapf-region": "# yapf: disable\nA = {\n    'a': 1,\n    'bb': 2,\n}\nB = [1,2]\n# yapf: enable\nx = 1\nyy = 2\n",
    "body-after-comment-and-blank-line": "for i in r:\n    # remark\n\n    x = 1\n    yy = 2\n",
    # a "fmt: off" line right after the fence, or right before a statement, stays where it is
    "fmt-off-line-after-block": "x = 1\nyy = 2\n# fmt: off\n\ny = [1,2]\n",
    "fmt-off-line-before-statement": "x = 1\nyy = 2\n\n# fmt: off\ny = [1,2]\n",
}


@pytest.mark.parametrize("formatter", FORMATTERS)
@pytest.mark.parametrize(
    ("source", "suffix"),
    [*((source, ".py") for source in ROUND_TRIP_CASES.values()), *((source, ".pyi") for source in STUB_CASES.values())],
    ids=[*ROUND_TRIP_CASES, *STUB_CASES],
)
def test_formatter_round_trip(tmp_path, formatter, source, suffix):
    """Formatted, aligned with fences, formatted again: the second formatter
    run has nothing to change."""
    path = tmp_path / f"case{suffix}"
    path.write_text(source)
    run_formatter(tmp_path, formatter, path)
    assert vornik(tmp_path, "--add-fmt-tag", str(path)).returncode == 0
    tagged = path.read_text()
    assert fenced_blocks(tagged), tagged
    run_formatter(tmp_path, formatter, path)
    assert path.read_text() == tagged


@pytest.mark.parametrize("formatter", FORMATTERS)
def test_an_edited_fenced_table_is_aligned_again(tmp_path, formatter):
    """A row added inside fences of an earlier run: the next run aligns the
    table again, and the formatter keeps it."""
    path = tmp_path / "case.py"
    path.write_text("TIMEOUT = 30\nRETRIES = 5\n")
    assert vornik(tmp_path, "--add-fmt-tag", str(path)).returncode == 0
    fenced = path.read_text()
    assert fenced == f"{FENCE_OFF}TIMEOUT = 30\nRETRIES =  5\n{FENCE_ON}"
    path.write_text(fenced.replace(FENCE_ON, "BACKOFF_FACTOR = 0.5\n" + FENCE_ON))
    assert vornik(tmp_path, "--add-fmt-tag", str(path)).returncode == 0
    aligned = path.read_text()
    assert aligned == f"{FENCE_OFF}TIMEOUT        = 30\nRETRIES        = 5\nBACKOFF_FACTOR = 0.5\n{FENCE_ON}", aligned
    run_formatter(tmp_path, formatter, path)
    assert path.read_text() == aligned


SKIPPED_AFTER_BLOCK = {
    "one-line": "a = 1\nbbb = 22\nrows = [[1,2],[3,4]]  # fmt: skip\n",
    "after-a-comment": "a = 1\nbbb = 22\n# rows\nrows = [[1,2],[3,4]]  # fmt: skip\n",
    "several-lines": "class A:\n    a = 1\n    bbb = 22\n    rows = [[1,2],\n            [3,4]]  # fmt: skip\n",
    "literal-over-lines": 'a = 1\nbbb = 22\nrows = f"{[[1,2],\n[3,4]]}"  # fmt: skip\n',
}


FENCE_PLACEMENTS = {"statement": [], "block": ["--fence", "block"]}


@pytest.mark.parametrize("fence", FENCE_PLACEMENTS.values(), ids=FENCE_PLACEMENTS.keys())
@pytest.mark.parametrize("formatter", FORMATTERS)
@pytest.mark.parametrize("source", SKIPPED_AFTER_BLOCK.values(), ids=SKIPPED_AFTER_BLOCK.keys())
def test_a_skipped_statement_after_a_block_stays_skipped(tmp_path, formatter, source, fence):
    """The statement that a "fmt: skip" holds comes back from the formatter
    as written, and the next run of vornik has nothing to change."""
    path = tmp_path / "case.py"
    path.write_text(source)
    assert vornik(tmp_path, "--add-fmt-tag", *fence, str(path)).returncode == 0
    run_formatter(tmp_path, formatter, path)
    skipped = source[source.index("rows") :]
    assert path.read_text().endswith(skipped)
    assert vornik(tmp_path, "--add-fmt-tag", *fence, "--check", str(path)).returncode == 0


# Directives that one formatter reads its own way. In a comment after code
# ruff takes a lone "fmt: off" or "yapf: disable" for "fmt: skip" (and
# formats the statement after a "fmt: on" line all the same), and black ends
# a region at a "fmt: on"; black drops a "fmt: on" line right before a
# region that holds no code, and puts blank lines before a fence that a
# region right before a definition follows.
DIRECTIVES_OF_ONE_FORMATTER = {
    "fmt-off-after-a-block": ("ruff", "a = 1\nbbb = 22\nrows = [[1,2],[3,4]]  # fmt: off\n"),
    "yapf-disable-over-lines": ("ruff", "a = 1\nbbb = 22\nrows = [[1,2],\n        [3,4]]  # yapf:  disable\n"),
    "fmt-on-in-a-block": ("black", "long_name = 1  # fmt: on\nx = 2  # fmt: on\n"),
    "fmt-on-among-comments": ("black", "long_name = 1  # noqa # fmt: on\nx = 2  # noqa # fmt: on\n"),
    "fmt-on-in-a-list": ("black", "long_name = 1  # noqa; fmt: on\nx = 2  # noqa; fmt: on\n"),
    "empty-region-after-a-block": ("black", "a = 1\nbbb = 22\n\n# fmt: off\n# fmt: on\ny = [1, 2]\n"),
    "empty-region-in-a-suite": ("black", "def f():\n    a = 1\n    bbb = 22\n    # fmt: off\n\n    # fmt: on\n"),
    "region-right-before-a-definition": (
        "black",
        "y = 'a'\na = 1\nbbb = 22\n\n\n# fmt: off\nz = 1\n# fmt: on\ndef f():\n    pass\n",
    ),
}


@pytest.mark.parametrize("fence", FENCE_PLACEMENTS.values(), ids=FENCE_PLACEMENTS.keys())
@pytest.mark.parametrize(
    ("formatter", "source"), DIRECTIVES_OF_ONE_FORMATTER.values(), ids=DIRECTIVES_OF_ONE_FORMATTER.keys()
)
def test_directives_of_one_formatter_keep_fences_away(tmp_path, formatter, source, fence):
    """On code the formatter has formatted, vornik's fences stay out of the
    way of such directives: the formatter then changes nothing that vornik
    wrote, and the next run of vornik has nothing to change."""
    path = tmp_path / "case.py"
    path.write_text(source)
    run_formatter(tmp_path, formatter, path)
    assert vornik(tmp_path, "--add-fmt-tag", *fence, str(path)).returncode == 0
    aligned = path.read_text()
    run_formatter(tmp_path, formatter, path)
    assert path.read_text() == aligned
    assert vornik(tmp_path, "--add-fmt-tag", *fence, "--check", str(path)).returncode == 0


def test_a_form_feed_that_starts_the_text_stays(tmp_path):
    """black writes the blank lines that start a text as a form feed alone,
    and takes away an empty first line: vornik keeps that form feed."""
    path = tmp_path / "case.py"
    path.write_text("\f\nimport os\n\nx = 1\nlong_name = 2\n")
    run_formatter(tmp_path, "black", path)
    assert vornik(tmp_path, "--add-fmt-tag", str(path)).returncode == 0
    aligned = path.read_text()
    assert aligned.startswith("\f\nimport os\n") and fenced_blocks(aligned), aligned
    run_formatter(tmp_path, "black", path)
    assert path.read_text() == aligned


# Notebook cells whose last statement ends in ";", which keeps the cell's
# value from being shown, and whether a fence may come before it.
SEMICOLON_CELLS = {
    "right-after-the-block": ("x = 1\nyy = 2\nax.legend();", False),
    "after-a-comment": ("x = 1\nyy = 2\n# draw\nax.set(\n    title='t',\n);  # quiet", False),
    "one-line-statement": ("if ready: go()\nplt.show();", False),
    "after-a-blank-line": ("x = 1\nyy = 2\n\nplt.show();", True),
    "after-another-statement": ("x = 1\nyy = 2\nfig = plt.gcf()\nplt.show();", True),
    "in-the-block": ("x = 1;\nyy = 2;", True),
}


@pytest.mark.parametrize("fence", FENCE_PLACEMENTS.values(), ids=FENCE_PLACEMENTS.keys())
def test_a_cell_keeps_the_semicolon_of_its_last_statement(tmp_path, fence):
    """ruff keeps the ";" that ends a notebook cell, but not on a statement
    right after a "fmt: on" line: vornik writes no fence there, and the
    formatter leaves every such ";" where it was."""
    import nbformat
    from nbformat.v4 import new_code_cell, new_notebook

    path = tmp_path / "case.ipynb"
    nb = new_notebook(cells=[new_code_cell(source) for source, _ in SEMICOLON_CELLS.values()])
    nb.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    nbformat.write(nb, path)
    assert vornik(tmp_path, "--add-fmt-tag", *fence, str(path)).returncode == 0
    run_formatter(tmp_path, "ruff", path)
    cells = nbformat.read(path, as_version=4).cells
    for (name, (source, fenced)), cell in zip(SEMICOLON_CELLS.items(), cells, strict=True):
        code = [line for line in cell.source.splitlines() if line + "\n" not in (FENCE_OFF, FENCE_ON)]
        assert "\n".join(code).endswith(source[source.rindex(";") :]), name
        assert (FENCE_OFF in cell.source) == fenced, name
    assert vornik(tmp_path, "--add-fmt-tag", *fence, "--check", str(path)).returncode == 0


@pytest.mark.parametrize("tags", [[], ["--add-fmt-tag"]], ids=["without-tags", "with-tags"])
def test_import_sorting_and_alignment_settle(tmp_path, tags):
    """Imports sorted by ruff's I rules (isort's), aligned, sorted again: the
    second sort has nothing to change, so vornik and the sorter settle."""
    path = tmp_path / "case.py"
    path.write_text("import sys\nfrom a.bcd import efg\nfrom a.b import c\nimport os\nHTTP_OK = 200\nHTTP_NOT_FOUND = 404\n")
    sort = [sys.executable, "-m", "ruff", "check", "--quiet", "--isolated", "--no-cache", "--select", "I", "--fix"]
    subprocess.run([*sort, str(path)], check=True, capture_output=True)
    assert vornik(tmp_path, *tags, str(path)).returncode == 0
    aligned = path.read_text()
    assert "HTTP_OK        = 200\n" in aligned
    subprocess.run([*sort, str(path)], check=True, capture_output=True)
    assert path.read_text() == aligned


@pytest.mark.parametrize("source", UNFENCEABLE_CASES.values(), ids=UNFENCEABLE_CASES.keys())
def test_lines_no_fence_can_hold_are_left_alone(tmp_path, source):
    path = tmp_path / "case.py"
    path.write_text(source)
    assert vornik(tmp_path, "--add-fmt-tag", str(path)).returncode == 0
    assert path.read_text() == source
    # Without fences nothing stands in the way of aligning them, but for the
    # one-line statements, which are fenced in any case.
    assert vornik(tmp_path, str(path)).returncode == 0
    assert (path.read_text() == source) == (": x" in source)
