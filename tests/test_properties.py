"""Properties over generated programs and arbitrary input, and the inputs that
fuzzing once found, kept as regression cases.

The everyday run is short and derandomized. `make fuzz` sets
VORNIK_PROPERTY_EXAMPLES to run every property that many times, randomized,
with failures kept in the Hypothesis database for the next run.
"""

import ast
import keyword
import os
import pathlib
import re
import warnings

import hypothesmith
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

REGRESSIONS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "regressions"
LONG_RUN_EXAMPLES = int(os.environ.get("VORNIK_PROPERTY_EXAMPLES", "0"))
BLANKS = " \t\n\v\f\r"  # the whitespace of the lexer, ASCII only
FENCES = ("#             fmt: off", "#             fmt: on")


def bounded(examples, *, slow_generator=False):
    return settings(
        max_examples=LONG_RUN_EXAMPLES or examples,
        deadline=None,
        derandomize=not LONG_RUN_EXAMPLES,
        database=settings.default.database if LONG_RUN_EXAMPLES else None,
        # hypothesmith compiles every candidate and throws most away; that
        # is its design, not a fault of the test.
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much]
        if slow_generator
        else [],
    )


def parsed(source):
    """ast.dump of the source, or None when it does not compile."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SyntaxWarning)
        try:
            return ast.dump(ast.parse(source))
        except (SyntaxError, ValueError):
            return None


def split_lines(code):
    """The lines reformat_buffer reads: only a line feed ends a line, and a
    final line feed opens no further line."""
    lines = code.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def without_blanks(text):
    return "".join(c for c in text if c not in BLANKS)


def has_backslash_before_trailing_blanks(lines):
    r"""A line ends in a backslash and blanks (the CR of a CRLF aside). It is
    written right-trimmed, so on a second run the backslash continues it:
    "'\ \nif x: y\n" is fenced once, and fenced again by a second run. Python
    rejects such a line, so the second run need not leave it alone."""
    return any(re.search(r"\\[ \t\v\f\r]+$", line.removesuffix("\r")) for line in lines)


def assert_reformat_sound(tok, source, add_fmt_tag):
    """The buffer form agrees with the list form, only whitespace changes and
    fences are added, a second run changes nothing (but see above), and a
    source that compiles keeps its AST."""
    out = tok.reformat_buffer(source, add_fmt_tag)
    lines = split_lines(source)
    out_lines = tok.reformat_lines(lines, add_fmt_tag)
    assert out == "".join(line + "\n" for line in out_lines)
    assert [without_blanks(line) for line in out_lines if line.strip(BLANKS) not in FENCES] == [
        without_blanks(line) for line in lines if line.strip(BLANKS) not in FENCES
    ]
    expected = parsed(source)
    if expected is not None or not has_backslash_before_trailing_blanks(lines):
        assert tok.reformat_buffer(out, add_fmt_tag) == out
    if expected is not None:
        assert parsed(out) == expected
    return out


# The layouts the command writes: pep8 spacing with fences between statements
# (its default), and pep8 with fences around blocks; stub files too.
LAYOUTS = [
    {"style": "pep8", "fence": "statement", "add_fmt_tag": False},
    {"style": "pep8", "fence": "statement", "add_fmt_tag": True},
    {"style": "pep8", "fence": "statement", "add_fmt_tag": True, "pyi": True},
    {"style": "pep8", "fence": "block", "add_fmt_tag": True},
]


def column_prefix(line):
    """The blanks that set a line's column for Python: a form feed among its
    leading blanks starts the count again."""
    lead = line[: len(line) - len(line.lstrip(BLANKS))]
    return lead.rpartition("\f")[2]


def assert_layouts_sound(tok, source):
    """Each layout changes only whitespace, adds fences and blank lines, is
    stable (but see above), and keeps the AST of a source that compiles. A
    "fmt: off" line stands at the column of the line after it (unless that
    is blank), where the formatters look for it."""
    lines = split_lines(source)
    expected = parsed(source)
    kept = [without_blanks(line) for line in lines if line.strip(BLANKS) not in FENCES]
    for options in LAYOUTS:
        out = tok.reformat(source, **options)
        out_lines = split_lines(out)
        assert [line for line in (without_blanks(o) for o in out_lines if o.strip(BLANKS) not in FENCES) if line] == [
            line for line in kept if line
        ], options
        for line, after in zip(out_lines, out_lines[1:]):
            if line.strip(BLANKS) == FENCES[0] and after.strip(BLANKS):
                assert column_prefix(line) == column_prefix(after), (options, line, after)
        if expected is not None or not has_backslash_before_trailing_blanks(lines):
            assert tok.reformat(out, **options) == out, options
        if expected is not None:
            assert parsed(out) == expected, options


@pytest.mark.parametrize("path", sorted(REGRESSIONS.iterdir()), ids=lambda path: path.name)
@pytest.mark.parametrize("add_fmt_tag", [False, True])
def test_fuzz_regressions(tok, path, add_fmt_tag):
    assert_reformat_sound(tok, path.read_bytes().decode(), add_fmt_tag)
    if add_fmt_tag:
        assert_layouts_sound(tok, path.read_bytes().decode())


# --- generated programs ---------------------------------------------------

NAMES = st.from_regex(r"[A-Za-z_][A-Za-z0-9_]{0,11}", fullmatch=True).filter(
    lambda name: not keyword.iskeyword(name) and not keyword.issoftkeyword(name)
)
GAPS = st.sampled_from(["", " ", "  ", "   ", "\t"])
TRAILING = st.sampled_from(["", " ", "   ", "\t "])
COMMENTS = st.sampled_from(["", "  # note", "# note", "  #", "  # fmt: skip", "  # a: b = c  "])
VALUES = st.one_of(
    st.integers(-(10**9), 10**9).map(str),
    st.floats(allow_nan=False, allow_infinity=False).map(repr),
    st.sampled_from(["0x1F", "1_000", "3j", ".5", "1.5e+10", "1e-5j", "...", "None", "-x", "not y"]),
    st.text(max_size=8).map(repr),
    st.binary(max_size=6).map(repr),
    NAMES.map(lambda name: f"f'{{{name}!r:>{{{name}}}}}'"),
    NAMES,
    st.lists(NAMES, max_size=3).map(lambda names: f"[{', '.join(names)}]"),
    st.tuples(NAMES, NAMES).map(lambda pair: f"{pair[0]}({pair[1]}, *{pair[1]})"),
)


@st.composite
def rows(draw):
    """One line of a run of similar lines, of a shape the aligner acts on."""
    name, other, value = draw(NAMES), draw(NAMES), draw(VALUES)
    g = [draw(GAPS) for _ in range(4)]
    shape = draw(st.integers(0, 7))
    if shape == 0:
        code = f"{name}{g[0]}={g[1]}{value}"
    elif shape == 1:
        code = f"{name}{g[0]}+={g[1]}{value}"
    elif shape == 2:
        code = f"{name}({g[0]}{value},{g[1]}{other}={value})"
    elif shape == 3:
        code = f"{name}.{other}{g[0]}={g[1]}{name}[{value}]"
    elif shape == 4:
        code = f"{name}:{g[0]}int{g[1]}={g[2]}{value}"
    elif shape == 5:
        code = f"{name},{g[0]}{other}{g[1]}={g[2]}{value},{g[3]}{value}"
    elif shape == 6:
        code = f"if {name}:{g[0]}{other}{g[1]}={g[2]}{value}"
    else:
        code = f"{name}{g[0]}={g[1]}lambda {other}={value}:{g[2]}{other}"
    return code + draw(COMMENTS) + draw(TRAILING)


@st.composite
def tables(draw):
    """Modules made of runs of similar lines, at various depths, in a dict
    literal, a docstring, a continued statement or a fmt: off region."""
    lines = []
    for _ in range(draw(st.integers(1, 5))):
        block = draw(st.lists(rows(), min_size=1, max_size=6))
        wrapper = draw(st.integers(0, 6))
        if wrapper == 0:
            lines += block
        elif wrapper == 1:
            indent = draw(st.sampled_from(["    ", "\t", "\f    ", "  \f  "]))
            lines += ["def f():"] + [indent + row for row in block]
        elif wrapper == 2:
            entries = [f"    {draw(VALUES)}:{draw(GAPS)}{draw(VALUES)},{draw(COMMENTS)}" for _ in block]
            lines += ["d = {"] + entries + ["}"]
        elif wrapper == 3:
            lines += ['"""', *block, '"""'] + block
        elif wrapper == 4:
            lines += ["total = 1 + \\", *("    " + value + " + \\" for value in draw(st.lists(VALUES, max_size=3))), "    2"]
            lines += block
        elif wrapper == 5:
            lines += ["# fmt: off", *block, "# fmt: on"] + block
        else:
            lines += block + [draw(st.sampled_from(["", "   ", "# comment", "pass"]))]
    end = draw(st.sampled_from(["\n", "\r\n"]))
    return end.join(lines) + end


@bounded(60)
@given(tables())
@example("x = 1  # c\nyy = 2  # c   \n")
def test_generated_tables_keep_their_meaning_and_are_stable(tok, source):
    if parsed(source) is None:  # a lambda default or name clash that Python rejects
        return
    for add_fmt_tag in (False, True):
        assert_reformat_sound(tok, source, add_fmt_tag)
    assert_layouts_sound(tok, source)


@bounded(40, slow_generator=True)
@given(hypothesmith.from_grammar() | hypothesmith.from_node())
def test_generated_modules_keep_their_meaning_and_are_stable(tok, source):
    for add_fmt_tag in (False, True):
        assert_reformat_sound(tok, source, add_fmt_tag)
    assert_layouts_sound(tok, source)


# --- arbitrary input ------------------------------------------------------
# Text of any code point (control characters, NUL, lone surrogates), the
# same as UTF-8 bytes (surrogates written with "surrogatepass", so not valid
# UTF-8), and arbitrary bytes. Each method returns, or raises one of the
# documented errors: TypeError for a str without a UTF-8 form, ValueError for
# a bad justification, UnicodeDecodeError for a result that is not UTF-8.

PYTHONISH = st.sampled_from(list("abfrtx_1 \t=+-*/()[]{}:;,.#'\"\\\n\r\f\x00\x0b") + ["'''", '"""', "fmt: off", "if "])
TEXT = st.lists(st.one_of(PYTHONISH, st.characters(exclude_categories=())), max_size=40).map("".join)
ARBITRARY = st.one_of(
    TEXT,
    TEXT.map(lambda text: text.encode("utf-8", "surrogatepass")),
    st.binary(max_size=40),
)
JUSTIFICATIONS = st.one_of(
    st.sampled_from(["L", "R", "C", "l", "r", "c", "x", "\xe9", "\x00"]),
    st.characters(exclude_categories=()),
    st.text(max_size=3),
    st.none(),
)


def has_surrogate(value):
    if isinstance(value, str):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in value)
    if isinstance(value, list):
        return any(has_surrogate(item) for item in value)
    return False


def is_invalid_utf8(value):
    if isinstance(value, bytes):
        try:
            value.decode()
        except UnicodeDecodeError:
            return True
        return False
    if isinstance(value, list):
        return any(is_invalid_utf8(item) for item in value)
    return False


def as_text(value):
    """The value with its bytes decoded: what the module sees in str form."""
    if isinstance(value, bytes):
        return value.decode()
    if isinstance(value, list):
        return [as_text(item) for item in value]
    return value


def bad_justification(justifications):
    """True when pybind11 rejects the list with ValueError: it reads the
    elements in order and stops at one without a UTF-8 form."""
    for j in justifications:
        if isinstance(j, str) and has_surrogate(j):
            return False
        if not isinstance(j, str) or len(j) != 1 or ord(j) > 0xFF:
            return True
    return False


def outcome(call, args, justifications=()):
    """Runs call() on args and returns its result, or the documented
    exception it raised. Anything else, or a result where an error is due,
    fails the test."""
    allowed = set()
    # pybind11 converts the arguments in order: tokens that have no UTF-8
    # form fail before the justifications are read.
    if has_surrogate(list(args)):
        allowed.add(TypeError)
    elif bad_justification(justifications):
        allowed.add(ValueError)
    elif has_surrogate(list(justifications)):
        allowed.add(TypeError)
    may_return = not allowed
    if may_return and is_invalid_utf8(list(args)):
        allowed.add(UnicodeDecodeError)
    try:
        result = call()
    except tuple(allowed) as error:
        return error
    assert may_return, f"expected one of {allowed}, got {result!r}"
    return result


def same_as_text(tok, name, *args):
    """Calls the method by outcome(); when the input has a text form, the
    call on that text gives the same result."""
    method = getattr(tok, name)
    result = outcome(lambda: method(*args), args)
    if not has_surrogate(list(args)) and not is_invalid_utf8(list(args)):
        assert result == method(*as_text(list(args)))
    return result


def assert_tokens_cover(line, tokens):
    """The tokens are the line's bytes in order, cut into non-empty pieces;
    nothing but whitespace between them is dropped."""
    at = 0
    for token in tokens:
        assert token
        while at < len(line) and line[at] in BLANKS:
            at += 1
        assert line.startswith(token, at)
        at += len(token)
    assert line[at:].strip(BLANKS) == ""


@bounded(150)
@given(ARBITRARY)
def test_tokenize_any_line(tok, line):
    tokens = same_as_text(tok, "tokenize", line)
    if isinstance(tokens, list):
        assert_tokens_cover(as_text(line), tokens)


@bounded(150)
@given(st.lists(ARBITRARY, max_size=8), st.lists(ARBITRARY, max_size=8))
def test_token_list_methods_on_any_tokens(tok, first, second):
    spaced = same_as_text(tok, "format_tokens", first)
    if isinstance(spaced, list):
        text = as_text(first)
        assert spaced[:1] == text[:1]
        assert all(s in (t, " " + t) for s, t in zip(spaced, text, strict=True))
        assert tok.join_tokens(text) == "".join(spaced).rstrip(BLANKS)
        assert tok.join_tokens(text, skip_formatting=True) == "".join(text).rstrip(BLANKS)

    match = same_as_text(tok, "tokens_match", first, second)
    if isinstance(match, bool):
        assert tok.tokens_match(first, first) and tok.tokens_match(second, second)
        assert tok.tokens_match(second, first) == match
        assert not match or len(first) == len(second)

    oneline = same_as_text(tok, "is_oneline_statement", first)
    if oneline is True:
        assert as_text(first[0]) in ("if", "elif", "else", "for", "while", "def", "class")
    else:
        assert oneline is False or isinstance(oneline, TypeError)


def padded(cell, width, justification):
    blanks = width - len(cell.encode())
    if blanks <= 0 or justification not in "LRClrc":
        return cell
    if justification in "Ll":
        return cell + " " * blanks
    if justification in "Rr":
        return " " * blanks + cell
    return " " * (blanks // 2) + cell + " " * (blanks - blanks // 2)


@bounded(150)
@given(
    st.lists(ARBITRARY, max_size=6),
    st.lists(st.integers(-(2**31), 80), max_size=6),
    st.lists(JUSTIFICATIONS, max_size=6),
    st.booleans(),
)
@example(["\ud800"], [], ["\u0100"], False)  # the tokens fail first: TypeError
@example([b"\xc2", b"\x80"], [], [], True)  # no token is UTF-8, but joined they are
def test_join_tokens_with_any_widths(tok, tokens, widths, justifications, skip_formatting):
    joined = outcome(
        lambda: tok.join_tokens(tokens, widths, justifications, skip_formatting),
        [tokens],
        justifications,
    )
    if not isinstance(joined, str):
        return
    if is_invalid_utf8(tokens):  # the bytes of the tokens, end to end, decode
        if skip_formatting and not (len(widths) == len(justifications) == len(tokens)):
            data = b"".join(t if isinstance(t, bytes) else t.encode() for t in tokens)
            assert joined.encode() == data.rstrip(BLANKS.encode())
        return
    # Padding applies when there is exactly one width and one letter per token.
    text = as_text(tokens)
    cells = text if skip_formatting else tok.format_tokens(text)
    if len(widths) == len(justifications) == len(cells):
        cells = [padded(*cell) for cell in zip(cells, widths, justifications)]
    assert joined == "".join(cells).rstrip(BLANKS)


@bounded(150)
@given(ARBITRARY, st.booleans())
@example("'\\ \nif x: y\n", False)
def test_reformat_buffer_any_input(tok, code, add_fmt_tag):
    out = same_as_text(tok, "reformat_buffer", code, add_fmt_tag)
    if isinstance(out, str):
        assert_reformat_sound(tok, as_text(code), add_fmt_tag)
        assert_layouts_sound(tok, as_text(code))


@bounded(150)
@given(st.lists(ARBITRARY, max_size=10), st.booleans())
def test_reformat_lines_any_lines(tok, lines, add_fmt_tag):
    out = same_as_text(tok, "reformat_lines", lines, add_fmt_tag)
    if not isinstance(out, list):
        return
    text = as_text(lines)
    if not any("\n" in line for line in text):
        buffer = "".join(line + "\n" for line in text)
        assert tok.reformat_buffer(buffer, add_fmt_tag) == "".join(line + "\n" for line in out)


@bounded(200)
@given(st.lists(rows(), min_size=2, max_size=2))
def test_matching_lines_are_spaced_alike(tok, pair):
    # A line that matches a block's first line joins it with the first line's
    # delimiters: the spacing must depend on nothing that matching leaves free.
    first, second = (tok.tokenize(row.rstrip(BLANKS)) for row in pair)
    if not tok.tokens_match(first, second):
        return
    blanks = [[token.startswith(" ") for token in tok.format_tokens(tokens)] for tokens in (first, second)]
    assert blanks[0] == blanks[1]


@bounded(100)
@given(st.lists(rows(), min_size=2, max_size=2))
def test_pep8_block_lines_are_spaced_as_alone(tok, pair):
    # A line of a pep8 block is spaced as in a block of its own, whichever
    # line heads the block; a line that joins no block comes back as it was.
    def spaced(*lines):
        out = tok.reformat("\n".join(lines) + "\n", style="pep8", align_columns=False).split("\n")
        return [line for line in out if line not in FENCES][: len(lines)]

    for line, row in zip(spaced(*pair), pair, strict=True):
        assert line in (spaced(row, row)[0], row.rstrip(BLANKS))
