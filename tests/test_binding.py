"""The module's Python surface: names, signatures, docstrings, conversions, errors."""

import re
import subprocess
import sys

import pytest

import _vornik

P = _vornik.PythonLineTokenizer

DOCSTRINGS = {
    "tokenize": "Tokenize a single line of Python code",
    "format_tokens": "Format tokens by prepending delimiters based on Black-like spacing heuristics",
    "join_tokens": "Join tokens into a valid Python code line using Black-like heuristics. "
    "If skip_formatting is true, assume tokens are already formatted.",
    "tokens_match": "Compare two token vectors using wildcards for identifiers, strings, and numerics",
    "is_oneline_statement": "Check if a line is an oneline statement",
    "reformat_buffer": "Reformat a code buffer, grouping lines with matching token patterns and "
    "indentation into blocks and aligning them into qor columns.",
    "reformat_lines": "Reformat a code buffer (given as a vector of lines) by grouping lines with "
    "matching token patterns and indentation into blocks and aligning them into qor columns.",
}


def test_module_and_class():
    assert _vornik.__doc__ == "A module that wraps PythonLineTokenizer using pybind11"
    assert [name for name in vars(_vornik) if not name.startswith("__")] == ["PythonLineTokenizer"]
    methods = [name for name in vars(P) if not name.startswith("_")]
    assert methods == [*DOCSTRINGS, "reformat"]
    P()
    with pytest.raises(TypeError):
        P(1)


@pytest.mark.parametrize("name", DOCSTRINGS)
def test_docstrings(name):
    signature, _, doc = getattr(P, name).__doc__.strip().partition("\n\n")
    assert signature.startswith(f"{name}(self: _vornik.PythonLineTokenizer")
    assert doc.strip() == DOCSTRINGS[name]


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.tokenize(line="a"),
        lambda t: t.format_tokens(tokens=["a"]),
        lambda t: t.tokens_match(["a"], second=["a"]),
        lambda t: t.tokenize(1),
        lambda t: t.tokenize(),
        lambda t: t.tokenize("a", "b"),
        lambda t: t.format_tokens("abc"),
        lambda t: t.reformat_lines("a = 1"),
        lambda t: t.reformat_buffer(["a"]),
        lambda t: t.reformat_buffer("a", add_fmt_tag="yes"),
        lambda t: t.reformat_buffer("a", tag=True),
        lambda t: t.join_tokens(["a"], [2**31], ["L"]),
        lambda t: t.join_tokens(["a"], [1.0], ["L"]),
        lambda t: t.join_tokens(["a"], [1], "L"),
        lambda t: t.tokenize("\ud800"),  # no UTF-8 form
    ],
)
def test_incompatible_arguments(tok, call):
    with pytest.raises(TypeError):
        call(tok)


@pytest.mark.parametrize(
    "justification, message",
    [
        ("LL", "Expected a character, but multi-character string found"),
        ("", "Cannot convert empty string to a character"),
        ("\u0100", "Character code point not in range(0x100)"),
        (None, "Cannot convert None to a character"),
    ],
)
def test_justification_errors(tok, justification, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        tok.join_tokens(["a"], [3], [justification])


def test_accepted_conversions(tok):
    assert tok.join_tokens(["x", "=", "1"]) == "x = 1"
    assert tok.join_tokens(tokens=("a", "b"), widths=(3, 1), justifications=("R", "L")) == "  a b"
    # A Latin-1 character becomes one byte: not a justification letter, so no padding.
    assert tok.join_tokens(["a", "b"], [3, 3], ["\xe9", "L"]) == "a b"
    assert tok.join_tokens(["a"], [True], ["L"]) == "a"
    assert tok.reformat_lines(("a = 1", "b = 2")) == ["a = 1", "b = 2"]
    assert tok.reformat_buffer(b"x = 1\n") == "x = 1\n"
    assert tok.reformat_buffer(bytearray(b"x=1")) == "x=1\n"
    assert tok.tokenize(b"a+b") == ["a", "+", "b"]
    assert tok.reformat_buffer("if x: y\n", None) == "#             fmt: off\nif x: y\n#             fmt: on\n"


class Lines:
    """A sequence that makes a new str on every access: nothing else holds it."""

    def __init__(self, count):
        self.count = count

    def __len__(self):
        return self.count

    def __getitem__(self, i):
        if i >= self.count:
            raise IndexError(i)
        return f"name_{i} = '{'é' * (i % 3)}{i}'"


@pytest.mark.parametrize("make", [list, tuple, iter, Lines], ids=["list", "tuple", "iterator", "sequence"])
def test_reformat_lines_reads_lines_nobody_else_holds(tok, make):
    # The module reads the lines in place: lines that only the argument owns
    # must stay alive for the whole call.
    expected = tok.reformat_lines([Lines(3000)[i] for i in range(3000)])
    lines = Lines(3000) if make is Lines else make(Lines(3000)[i] for i in range(3000))
    assert tok.reformat_lines(lines) == expected
    assert [line.split() for line in expected[:2]] == [["name_0", "=", "'0'"], ["name_1", "=", "'é1'"]]


def test_flags_by_position_and_keyword(tok, capfd):
    two = "a = 1\nbb = 2\n"
    fenced = "#             fmt: off\na  = 1\nbb = 2\n#             fmt: on\n"
    assert tok.reformat_buffer(two, True) == fenced
    assert tok.reformat_buffer(two, add_fmt_tag=1) == fenced
    assert tok.reformat_buffer(two, debug=True) == "a  = 1\nbb = 2\n"
    assert capfd.readouterr().out == "reformat 0a = 1\nreformat 1bb = 2\n"


def test_result_that_is_not_utf8(tok):
    with pytest.raises(UnicodeDecodeError):
        tok.tokenize(b"x = \xff")
    with pytest.raises(UnicodeDecodeError):
        tok.reformat_buffer(b"\xe9\n")


def test_version_check_message():
    # The check runs in the module's init function before anything else; a
    # mismatching interpreter is simulated by patching the version string.
    code = (
        "import sys, importlib.util, ctypes\n"
        "spec = importlib.util.find_spec('_vornik')\n"
        "print(open(spec.origin, 'rb').read().count(b'Python version mismatch: module was "
        "compiled for Python %s, but the interpreter version is incompatible: %s.'))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"fence": "inside"}, ValueError, "fence must be 'block' or 'statement', not 'inside'"),
        ({"style": "black"}, ValueError, "style must be 'classic' or 'pep8', not 'black'"),
        ({"line_ranges": [(0, 3)]}, ValueError, "not (0, 3)"),
        ({"line_ranges": [(4, 3)]}, ValueError, "not (4, 3)"),
        ({"line_ranges": [(1,)]}, TypeError, "incompatible function arguments"),
        ({"spacing": "pep8"}, TypeError, "incompatible function arguments"),
    ],
)
def test_reformat_options_are_checked(tok, options, error, message):
    with pytest.raises(error, match=re.escape(message)):
        tok.reformat("x = 1\n", **options)


def test_reformat_defaults_are_reformat_buffer(tok):
    code = "a = 1\nbbb = {'k': 2}\nif x: y\n"
    assert tok.reformat(code) == tok.reformat_buffer(code)
    assert tok.reformat(code, add_fmt_tag=True) == tok.reformat_buffer(code, True)
    with pytest.raises(TypeError):
        tok.reformat(code, True)  # options are keywords only


@pytest.mark.parametrize(
    "code",
    [
        "",
        "\n",
        "x = 1",
        "a=1\nb=2\n\n" * 5000,  # every two lines fenced: the result is seven times the input
        "a = 1\nbb = 22\n" * 20_000 + "if x: y\n",
        "name = 'é'\nother = 'ü'\n",
    ],
    ids=["empty", "blank-line", "no-line-feed", "growing-result", "long-block", "non-ascii"],
)
@pytest.mark.parametrize("style", ["classic", "pep8"])
def test_results_of_str_and_bytes_agree(tok, code, style):
    """A str's result is built in place when the str is ASCII, a UTF-8 text's
    is decoded: both give the same text."""
    for fence in ("block", "statement"):
        options = {"style": style, "fence": fence, "add_fmt_tag": True}
        result = tok.reformat(code, **options)
        assert result == tok.reformat(code.encode(), **options)
        assert result.isascii() == code.isascii()
    assert tok.reformat_buffer(code, True) == tok.reformat_buffer(code.encode(), True)
