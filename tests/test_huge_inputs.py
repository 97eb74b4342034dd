"""Huge and odd inputs: results checked, sizes kept to a second or two each
(growth with size is measured in the benchmark, not here); and repeated calls
that must leave no Python memory behind."""

import ast
import gc
import tracemalloc

import pytest

OFF = "#             fmt: off"
ON = "#             fmt: on"


def assert_stable(tok, source):
    """A second run changes nothing, and the list form agrees."""
    out = tok.reformat_buffer(source)
    assert tok.reformat_buffer(out) == out
    assert tok.reformat_lines(source.splitlines()) == out.splitlines()
    return out


def test_a_million_lines(tok):
    group = "x = 1\nyyy = 22\nzz = 333\n\n"
    source = group * 250_000
    out = tok.reformat_buffer(source)
    assert out == "x   = 1\nyyy = 22\nzz  = 333\n\n" * 250_000
    assert tok.reformat_lines(source.split("\n")[:-1]) == out.split("\n")[:-1]


def test_thousands_of_lines_in_one_block(tok):
    # Names of 1 to 10 letters: every line is within the length window of the
    # first, so all 5000 form one block with one column width.
    names = ["n" * (1 + i % 10) for i in range(5000)]
    source = "".join(f"{name} = {i % 10}\n" for i, name in enumerate(names))
    aligned = [f"{name:<10} = {i % 10}" for i, name in enumerate(names)]
    assert tok.reformat_buffer(source) == "\n".join(aligned) + "\n"
    assert tok.reformat_lines(source.splitlines(), True) == [OFF, *aligned, ON]
    same = "x = 1\n" * 5000
    assert tok.reformat_buffer(same) == same


def test_one_statement_of_thousands_of_blocks_is_fenced_once(tok):
    # Entries of two patterns in turn, two lines each: every pair is a block
    # of its own, and all of them lie in one statement, which one fence holds.
    entries = []
    for i in range(10_000):
        if i % 2:
            entries += [f'    "k{i}": {i},', f'    "kk{i}": {i * 7},']
        else:
            entries += [f"    k{i}: f({i}),", f"    kk{i}: f({i}),"]
    source = "D = {\n" + "\n".join(entries) + "\n}\nafter = 1\n"
    out = tok.reformat(source, style="pep8", fence="statement", add_fmt_tag=True).split("\n")
    assert out[0] == OFF and out[1] == "D = {"
    assert out[-4:] == ["}", ON, "after = 1", ""]
    assert out.count(OFF) == out.count(ON) == 1
    assert out[2:4] == ["    k0:  f(0),", "    kk0: f(0),"]


@pytest.mark.parametrize("style", ["classic", "pep8"])
def test_blocks_after_thousands_of_lines_written_without_a_break(tok, style):
    # Lines that join no block and no blank line between them: the tokens of
    # the lines written pile up before each table, and every table, long or
    # short, must come out as it does alone.
    def run(text):
        return tok.reformat(text, style=style, fence="statement", add_fmt_tag=True)

    filler = "f(x)\ng[y]\n" * 1500
    short = "x = 1\nyyy = 22\nzz = 333\n"
    long = "".join(f"{'n' * (1 + i % 7)} = {i % 10}\n" for i in range(3000))
    pieces = [filler, short, filler, long, filler, short]
    assert run("".join(pieces)) == "".join(run(piece) for piece in pieces)
    assert run(short) != short and run(long) != long


@pytest.mark.parametrize("style", ["classic", "pep8"])
def test_megabytes_of_fenced_statements_come_out_as_each_copy_does(tok, style):
    # Fences planned over 185,000 lines: a module repeated to 3 MB
    # must come out as its copies do.
    module = (
        "import os\n"
        "x = 1\nyyy = 22\nzz = 333\n"
        "def f(a):\n"
        "    first = {'a': 1, 'bb': 22}\n"
        "    second = {'ccc': 333, 'd': 4}\n"
        "    if a: return first\n"
        "    return second\n"
        "print(f(0))\n"
    )
    copies = 3_000_000 // len(module) + 1

    def run(text):
        return tok.reformat(text, style=style, fence="statement", add_fmt_tag=True)

    one = run(module)
    assert OFF in one and one != module
    assert run(module * copies) == one * copies


def test_a_line_of_ten_million_bytes(tok):
    items = 3_333_331
    line = "x = [" + "1, " * items + "1]"
    assert len(line) >= 10_000_000
    tokens = tok.tokenize(line)
    assert len(tokens) == 4 + 2 * items + 1
    assert tokens[:5] == ["x", "=", "[", "1", ","] and tokens[-2:] == ["1", "]"]
    assert tok.join_tokens(tokens) == line
    assert tok.reformat_buffer(line) == line + "\n"
    # The same line in a block of two is padded in its first column only.
    out = tok.reformat_buffer(f"{line}\nyy = [{'2, ' * items}2]\n")
    assert out.startswith("x  = [1, 1") and out.count("\n") == 2
    assert out.split("\n")[1].startswith("yy = [2, 2")


@pytest.mark.parametrize(
    "line",
    [
        "a" * 10_000_000,  # one name
        "'" + "x" * 10_000_000 + "'",  # one literal
        "#" * 10_000_000,  # one comment
    ],
    ids=["name", "literal", "comment"],
)
def test_a_single_token_of_ten_million_bytes(tok, line):
    assert tok.tokenize(line) == [line]
    assert tok.reformat_buffer(line + "\n" + line) == line + "\n" + line + "\n"


@pytest.mark.parametrize("quote", ["'", '"'])
@pytest.mark.parametrize("count", [1, 2, 3, 4, 5, 6, 7, 100_000, 100_001])
def test_lines_of_only_quotes(tok, quote, count):
    line = quote * count
    tokens = tok.tokenize(line)
    assert "".join(tokens) == line
    # Literals, closed or left open; where the lines are outside any literal
    # they may be re-spaced, and nothing else changes.
    out = assert_stable(tok, f"{line}\n{line}\n{line}\n")
    assert [row.replace(" ", "") for row in out.splitlines()] == [line] * 3


@pytest.mark.parametrize("count", [1, 2, 100_000])
def test_lines_of_only_backslashes(tok, count):
    line = "\\" * count
    assert tok.tokenize(line) == ["\\"] * count
    assert tok.reformat_buffer(line) == line + "\n"
    # Two such lines match: they are re-spaced, one blank between tokens.
    out = assert_stable(tok, f"{line}\n{line}\n")
    assert out == (" ".join(["\\"] * count) + "\n") * 2


def test_lines_of_only_hashes(tok):
    line = "#" * 1_000_000
    assert tok.tokenize(line) == [line]
    source = f"{line}\n    {line}\n{line}\n"
    assert assert_stable(tok, source) == source


def test_deeply_nested_brackets(tok):
    depth = 100_000
    assert tok.tokenize("(" * depth) == ["("] * depth
    assert tok.reformat_buffer("(" * depth) == "(" * depth + "\n"
    nested = "(" * depth + "1" + ")" * depth
    line = "x = " + nested
    tokens = tok.tokenize(line)
    assert len(tokens) == 2 + 2 * depth + 1
    assert tok.join_tokens(tokens) == line
    out = assert_stable(tok, f"{line}\nyy = {nested}\n")
    assert out == f"x  = {nested}\nyy = {nested}\n"


def test_deeply_nested_replacement_fields(tok):
    depth = 20_000
    line = "s = " + "f'{" * depth + "x" + "}'" * depth
    assert tok.tokenize(line) == ["s", "=", line[4:]]
    # Left open, the fields hold the lines after them.
    source = "s = " + "f'{" * depth + "\nx  =  1\ny  =  2\n"
    assert assert_stable(tok, source) == source


def test_a_real_module_repeated(tok):
    # A valid module, big enough to cross many blocks: same AST, stable.
    module = (
        "import os\n"
        "DEFAULTS = {\n"
        "    'name': 'vornik',  # the tool\n"
        "    'width': 88,\n"
        "}\n"
        "def f(a=1, *, b: int = 2):\n"
        "    x = a\n"
        "    yy = b\n"
        "    return x + yy\n"
        "if DEFAULTS: value = f()\n"
    )
    source = module * 5_000
    out = assert_stable(tok, source)
    assert ast.dump(ast.parse(out)) == ast.dump(ast.parse(source))


def every_call(tok):
    """Every method, on its ordinary path and on each of its error paths."""
    tokens = ["x", "=", "f'{a!r}'", "# c"]
    return [
        lambda: tok.tokenize("x = f'{a!r}'  # c"),
        lambda: tok.format_tokens(tokens),
        lambda: tok.join_tokens(tokens, [3, 2, 9, 3], ["L", "R", "C", "l"]),
        lambda: tok.tokens_match(tokens, tokens),
        lambda: tok.is_oneline_statement(["if", "x", ":", "y"]),
        lambda: tok.reformat_buffer("a = 1\nbb = 2\n\nif x: y\n", True),
        lambda: tok.reformat_lines(["a = 1", "bb = 2", "s = '''", "'''"], True),
        lambda: tok.tokenize("\ud800"),  # TypeError
        lambda: tok.join_tokens(["a"], [1], ["LL"]),  # ValueError
        lambda: tok.reformat_buffer(b"x = \xff\n"),  # UnicodeDecodeError
        lambda: tok.reformat_lines([b"x", b"\xfe"]),  # UnicodeDecodeError
    ]


def run(calls, times):
    for _ in range(times):
        for call in calls:
            try:
                call()
            except (TypeError, ValueError):
                pass


def test_repeated_calls_keep_no_memory(tok):
    calls = every_call(tok)
    run(calls, 50)  # warm-up: caches of the interpreter and of pybind11
    tracemalloc.start()
    try:
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        run(calls, 3000)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # One object of 32 bytes kept per call would be about a megabyte.
    assert grown < 64 * 1024
