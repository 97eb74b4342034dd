"""The column reformatter: records, grouping, alignment, buffers, and the rules
that keep the program's meaning and make a second run change nothing."""

import ast

import pytest

OFF = "#             fmt: off"
ON = "#             fmt: on"
TQ = '"' * 3


def assert_sound(tok, source, add_fmt_tag):
    """Same AST as the source (when it parses) and a fixed point."""
    out = tok.reformat_buffer(source, add_fmt_tag)
    try:
        expected = ast.dump(ast.parse(source))
    except SyntaxError:
        expected = None
    if expected is not None:
        assert ast.dump(ast.parse(out)) == expected
    assert tok.reformat_buffer(out, add_fmt_tag) == out
    return out


# (input lines, add_fmt_tag, output lines)
LINES = [
    ([], False, []),
    (["x = 1", "", "y = 2"], False, ["x = 1", "", "y = 2"]),
    ([" \t", "", "x = 1"], False, ["", "", "x = 1"]),
    (["a = 1", "bb = 22"], False, ["a  = 1", "bb = 22"]),
    (["    x = 1", "    foo = 22"], False, ["    x   = 1", "    foo = 22"]),
    (["    x = 1", "    foo = 22"], True, ["    " + OFF, "    x   = 1", "    foo = 22", "    " + ON]),
    (["    x = 1", "\tx = 1"], False, ["    x = 1", "\tx = 1"]),
    (["x=1", "y=2"], False, ["x = 1", "y = 2"]),
    (["x=1"], False, ["x=1"]),
    (["    y  =  2   "], False, ["    y  =  2"]),
    (["x = 1  # one", "y = 2  # two"], False, ["x = 1  # one", "y = 2  # two"]),
    (["x = 1  # same", "yy = 2  # same"], False, ["x  = 1 # same", "yy = 2 # same"]),
    (["# note", "# note"], False, ["# note", "# note"]),
    (["# a   ", "x = 1"], False, ["# a", "x = 1"]),
    (["print(a)", "len(bb)"], False, ["print(a )", "len  (bb)"]),
    (["print(a)", "len(bbbbb)"], False, ["print(a    )", "len  (bbbbb)"]),
    (["f(a)", "len(bbbbb)"], False, ["f  (a    )", "len(bbbbb)"]),
    (["x = 'a'", "x = 1"], False, ["x = 'a'", "x = 1"]),
    (["return x", "yield x"], False, ["return x", "yield x"]),
    (["d = {", "    'a': 1,", "    'bcd': 22,", "}"], False,
     ["d = {", "    'a'  : 1 ,", "    'bcd': 22,", "}"]),
    # lengths are compared with the block's first line, as written
    (["a = 1", "abcdef = 1", "abcdefghijk = 1", "abcdefghijkl = 1"], False,
     ["a           = 1", "abcdef      = 1", "abcdefghijk = 1", "abcdefghijkl = 1"]),
    (["a=1", "bb      =      2"], False, ["a  = 1", "bb = 2"]),
    # lone one-line statements are fenced; inside a block only with tags
    (["    if x: return y"], False, ["    " + OFF, "    if x: return y", "    " + ON]),
    (["    for i in x:"], False, ["    for i in x:"]),
    (["if a: b", "if c: d"], False, ["if a: b", "if c: d"]),
    (["if a: b", "if c: d"], True, [OFF, "if a: b", "if c: d", ON]),
    # a block that a blank line closes is fenced too
    (["a = 1", "bb = 2", ""], True, [OFF, "a  = 1", "bb = 2", ON, ""]),
    (["a = 1", "bb = 2", ""], False, ["a  = 1", "bb = 2", ""]),
    # lines with no tokens that are not blank
    (["\r", "\r"], False, ["", ""]),
    (["  \f", "  \f"], False, ["", ""]),
    (["a = 1", "\r", "b = 2"], True, ["a = 1", "", "b = 2"]),
    (["\fx = 1", "\fy = 2"], False, ["x = 1", "y = 2"]),
    # non-ASCII names match only themselves; columns are sized in bytes
    (["é = 1", "ab = 2"], False, ["é = 1", "ab = 2"]),
    (["é = 1", "é  =  22"], False, ["é = 1", "é = 22"]),
    (["s = 'éé', 1", "t = 'abc', 2"], False, ["s = 'éé', 1", "t = 'abc' , 2"]),
]


@pytest.mark.parametrize("lines, add_fmt_tag, expected", LINES)
def test_reformat_lines(tok, lines, add_fmt_tag, expected):
    assert tok.reformat_lines(lines, add_fmt_tag) == expected
    buffer = "".join(line + "\n" for line in lines)
    assert tok.reformat_buffer(buffer, add_fmt_tag) == "".join(line + "\n" for line in expected)
    assert_sound(tok, buffer, add_fmt_tag)


@pytest.mark.parametrize(
    "code, expected",
    [
        ("", ""),
        ("\n", "\n"),
        ("x = 1", "x = 1\n"),
        ("x = 1\n", "x = 1\n"),
        ("x = 1\n\n\n", "x = 1\n\n\n"),
        ("   \n", "\n"),
        ("a = 1\r\nbb = 2\r\n", "a  = 1\nbb = 2\n"),
        ("a = 1\r\n\r\nb  =  2\r\n", "a = 1\n\nb  =  2\n"),
        ("a\x0cb = 1\n", "a\x0cb = 1\n"),
    ],
)
def test_reformat_buffer(tok, code, expected):
    assert tok.reformat_buffer(code) == expected


def test_debug_trace(tok, capfd):
    assert tok.reformat_lines([], True, True) == []
    assert tok.reformat_buffer("", debug=True) == ""
    assert capfd.readouterr().out == ""
    tok.reformat_lines(["a = 1", "  b = 2", ""], debug=True)
    assert capfd.readouterr().out == "reformat 0a = 1\nreformat 1  b = 2\nreformat 2\n"


STRING_CASES = [
    # docstrings and the lines inside them are written back exactly
    (["def f():", f"    {TQ}Doc.", "    >>> thread.start()", "       x  =  1   ", f"    {TQ}", "    a = 1",
      "    bb = 2"],
     ["def f():", f"    {TQ}Doc.", "    >>> thread.start()", "       x  =  1   ", f"    {TQ}", "    a  = 1",
      "    bb = 2"]),
    # a line that leaves a literal open is not re-spaced and closes the block
    (["a = 1", "bb = 2", f"s  =  {TQ}text   ", f"more{TQ}", "c = 3"],
     ["a  = 1", "bb = 2", f"s  =  {TQ}text   ", f"more{TQ}", "c = 3"]),
    # a single-quoted literal continued by a backslash
    (["s  =  'abc\\", "  x  =  1'", "t = 2"], ["s  =  'abc\\", "  x  =  1'", "t = 2"]),
    # a replacement field that spans lines
    (['msg = f"{', "  1  +  2", '}"', "u = 1"], ['msg = f"{', "  1  +  2", '}"', "u = 1"]),
    # raw, byte and template prefixes open literals as well
    ([f"p = rb{TQ}", "   x  =  1 ", f"{TQ}"], [f"p = rb{TQ}", "   x  =  1 ", f"{TQ}"]),
]


@pytest.mark.parametrize("lines, expected", STRING_CASES)
@pytest.mark.parametrize("add_fmt_tag", [False, True])
def test_text_inside_literals_is_untouched(tok, lines, expected, add_fmt_tag):
    out = tok.reformat_lines(lines, add_fmt_tag)
    assert [line for line in out if line.strip() not in (OFF, ON)] == expected
    assert_sound(tok, "\n".join(lines) + "\n", add_fmt_tag)


@pytest.mark.parametrize("inner", ["(", "[", "{"])
@pytest.mark.parametrize("reformat", [
    lambda tok, text: tok.reformat_buffer(text, True),
    lambda tok, text: tok.reformat(text, style="pep8", fence="statement", add_fmt_tag=True),
], ids=["buffer", "command"])
def test_a_literal_line_that_reads_as_code_opens_nothing(tok, reformat, inner):
    # A line inside a literal that is one bracket byte must leave the
    # statements after it as they are after any other text: the one-line
    # statement is fenced on its own, and the block after it too.
    def source(line):
        return f"s = {TQ}\n{line}\n{TQ}\nif x: y\nx = 1\nyy = 2\n"

    assert reformat(tok, source(inner)) == reformat(tok, source("text")).replace("\ntext\n", f"\n{inner}\n")


@pytest.mark.parametrize("before, still_open", [
    (")\n", False),                   # a closing bracket with none open closes nothing
    ("(\n)\n)\n", False),
    ("f(a, (b\n)) ]\n", False),       # the stray "]" after the two that close
    ("x = [(\n]] + [\n", True),       # "]]" closes both; "[" opens another
    ('d = {\n  "a": [1,\n}\n', True),  # "}" closes the "[" only
    ("x = (1 +\n 2)\n", False),
])
def test_the_one_line_statement_after_stray_brackets(tok, before, still_open):
    # Inside brackets "if x: y" is no statement and is never fenced; after
    # them it is, wherever closing brackets outnumber the open ones.
    out = tok.reformat_buffer(before + "if x: y\n", False)
    assert out == before + ("if x: y\n" if still_open else f"{OFF}\nif x: y\n{ON}\n")


def test_no_directive_inside_a_literal(tok):
    lines = ["x = 1", "yy = 2", f'doc = {TQ}', "a = 1", "b = 2", f'{TQ}']
    out = tok.reformat_lines(lines, True)
    assert out == [OFF, "x  = 1", "yy = 2", ON, *lines[2:]]


REGION = [
    "a  =  1   ",
    "# fmt: off",
    "x  =  1   ",
    "yy =  2",
    "   ",
    "if x: y",
    "#fmt:on",
    "b  =  2",
]


def test_fmt_off_region_is_left_alone(tok):
    out = tok.reformat_lines(REGION, True)
    assert out == ["a  =  1", *REGION[1:7], "b  =  2"]


# What black or ruff reads as "fmt: off": ruff allows blanks after the colon,
# black a directive among comments, and both take yapf's word for it.
OFF_SPELLINGS = ["# fmt: off", "#fmt:off", "    #   fmt: off  ", OFF, "# fmt:  off", "# fmt:\toff",
                 "# noqa # fmt: off", "# yapf: disable", "#yapf:disable", "# yapf:  disable", "# x # yapf: disable"]


@pytest.mark.parametrize("directive", OFF_SPELLINGS)
def test_fmt_off_region_runs_to_the_end(tok, directive):
    lines = [directive, "x = 1", "yy =  2", "if a: b", ""]
    assert tok.reformat_lines(lines, True) == lines


@pytest.mark.parametrize(
    ("closing", "closes"),
    [
        ("# fmt: on", True),
        ("#fmt:on", True),
        ("# yapf: enable", True),
        ("#  yapf: enable  ", True),
        # each of these ends the region for one formatter only
        ("# fmt:  on", False),
        ("# yapf:enable", False),
        ("# fmt: on # note", False),
        ("# fmt: off", False),
    ],
)
def test_fmt_off_region_ends_where_both_formatters_end_it(tok, closing, closes):
    lines = ["# yapf: disable", "x  = 1", closing, "a = 1", "bb  =  2"]
    aligned = ["a  = 1", "bb = 2"]
    assert tok.reformat_lines(lines) == lines[:3] + (aligned if closes else lines[3:])


# A "fmt: on" with no region open is a comment like any other to Python, and
# identical comment lines match; but a fence of ours around them would end
# at the first, and a second run would not take that fence for its own.
@pytest.mark.parametrize("closing", ["# fmt: on", "#fmt:on", "    # yapf: enable"])
@pytest.mark.parametrize("count", [2, 3])
def test_stray_fmt_on_lines_are_never_fenced(tok, closing, count):
    text = f"{closing}\n" * count + "x = 1\nbb = 2\n"
    aligned = tok.reformat_buffer(text, True)
    assert aligned.startswith(f"{closing}\n" * count + OFF)
    assert tok.reformat_buffer(aligned, True) == aligned


@pytest.mark.parametrize("comment", ["# fmt: skip", "#fmt:skip", "# noqa # fmt: skip"])
def test_fmt_skip_line(tok, comment):
    lines = ["a = 1", f"bb  =  2  {comment}  ", "ccc = 3"]
    assert tok.reformat_lines(lines) == ["a = 1", lines[1], "ccc = 3"]


# black and ruff leave a whole statement alone when its last line says
# "fmt: skip": a table laid out by hand, here with a blank line between two
# blocks, of which the first is written before the directive is read.
# (The blank line before it keeps a fence of the table before it apart.)
SKIPPED_STATEMENT = '\ntable = {\n    "a":1,\n    "bb":22,\n\n    "ccc":3,\n    "d":4,\n}  # fmt: skip\n'
ALIGNED_BEFORE_IT = 'x = {\n    "a":1,\n    "bb":22,\n}\n'

ENTRY_POINTS = {
    "reformat_buffer": lambda tok, text: tok.reformat_buffer(text, False),
    "reformat_buffer-tags": lambda tok, text: tok.reformat_buffer(text, True),
    "reformat_lines": lambda tok, text: "".join(f"{line}\n" for line in tok.reformat_lines(text.splitlines())),
    "command": lambda tok, text: tok.reformat(text, style="pep8", fence="statement"),
    "command-tags": lambda tok, text: tok.reformat(text, style="pep8", fence="statement", add_fmt_tag=True),
    "classic-block-tags": lambda tok, text: tok.reformat(text, fence="block", add_fmt_tag=True),
}


@pytest.mark.parametrize("call", ENTRY_POINTS.values(), ids=ENTRY_POINTS.keys())
def test_fmt_skip_holds_its_whole_statement(tok, call):
    out = call(tok, ALIGNED_BEFORE_IT + SKIPPED_STATEMENT)
    assert out.endswith(SKIPPED_STATEMENT)
    # the same table without the directive is aligned
    assert call(tok, ALIGNED_BEFORE_IT) not in (ALIGNED_BEFORE_IT, "")
    assert out == call(tok, ALIGNED_BEFORE_IT) + SKIPPED_STATEMENT


def test_stable_on_fenced_output(tok):
    source = "a = 1\nbb = 2\n\nif x: y\nccc = 3\nd = 4\n"
    once = tok.reformat_buffer(source, True)
    assert once.count(OFF) == 3
    assert tok.reformat_buffer(once, True) == once
    assert tok.reformat_buffer(once, False) == once


CONTINUED = [
    # a block that follows a continuation backslash and ends in one
    "total = 1 + \\\n        2 + \\\n        3 + \\\n        4\n",
    # a lone one-line statement that ends in one
    "if x: y = 1 + \\\n    2\n",
    # a block right after one
    "x = \\\n    a\nb\n",
]


@pytest.mark.parametrize("source", CONTINUED)
def test_no_directive_next_to_a_continuation(tok, source):
    out = assert_sound(tok, source, True)
    assert OFF not in out and ON not in out
