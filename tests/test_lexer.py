"""Line lexing, token classes, wildcard matching and one-line statements."""

import pytest

TQ = "'" * 3

TOKENIZE = [
    ("", []),
    (" \t  ", []),
    ("    x = 1  # note  ", ["x", "=", "1", "# note  "]),
    ("def f(a, b=2):", ["def", "f", "(", "a", ",", "b", "=", "2", ")", ":"]),
    # strings and their prefixes
    ("s = f'{x}' + F'y'", ["s", "=", "f'{x}'", "+", "F'y'"]),
    ("r'raw' b'x' rb'z' fr'q'", ["r'raw'", "b'x'", "rb'z'", "fr'q'"]),
    ('Rb"x" BR"y" u"z" t"w" Tr"v"', ['Rb"x"', 'BR"y"', 'u"z"', 't"w"', 'Tr"v"']),
    ("ur'x'", ["ur", "'x'"]),
    ("abc'x' bf'y'", ["abc", "'x'", "bf", "'y'"]),
    (r"'a\'b' c", [r"'a\'b'", "c"]),
    (r"'a\\' b", [r"'a\\'", "b"]),
    (r"'a\' b", [r"'a\' b"]),
    (r"r'\'' z", [r"r'\''", "z"]),
    (r"b'\\' + '\\'", [r"b'\\'", "+", r"'\\'"]),
    ("'#' + x", ["'#'", "+", "x"]),
    ("x # it's", ["x", "# it's"]),
    ("'abc", ["'abc"]),
    (TQ + "open", [TQ + "open"]),
    (TQ + "a''", [TQ + "a''"]),
    (TQ + "a" + TQ + " b", [TQ + "a" + TQ, "b"]),
    ("''", ["''"]),
    ("'", ["'"]),
    ("f'", ["f'"]),
    ("''''", ["''''"]),
    ("x = 'a\\", ["x", "=", "'a\\"]),
    ("x = 1 \\", ["x", "=", "1", "\\"]),
    # numbers
    ("0x1F 1_000 3j .5 1.5e+10 1E-3", ["0x1F", "1_000", "3j", ".5", "1.5e+10", "1E-3"]),
    ("3.34305_75583e+4 1e-5j", ["3.34305_75583e+4", "1e-5j"]),
    ("x = 1-2", ["x", "=", "1", "-", "2"]),
    ("10-x", ["10", "-", "x"]),
    ("x-1", ["x", "-", "1"]),
    ("0x1e+5", ["0x1e", "+", "5"]),
    ("1e+x 1e+", ["1e", "+", "x", "1e", "+"]),
    ("1.26 - 3.14j", ["1.26", "-", "3.14j"]),
    ("1.26-3.14j", ["1.26", "-", "3.14j"]),
    ("x.y 1.0.hex() 1.5e9.real 1..imag", ["x", ".", "y", "1.0", ".", "hex", "(", ")", "1.5e9", ".", "real", "1.", ".", "imag"]),
    ("0x1.real 12_34.5_6e-7_8J", ["0x1", ".", "real", "12_34.5_6e-7_8J"]),
    # operators: the longest that fits wins
    ("a**=2", ["a", "**=", "2"]),
    ("b//=3 c>>=1 d<<=4 e@=f", ["b", "//=", "3", "c", ">>=", "1", "d", "<<=", "4", "e", "@=", "f"]),
    ("e:=1", ["e", ":=", "1"]),
    ("....", ["...", "."]),
    ("a->b != c", ["a", "->", "b", "!=", "c"]),
    ("@dec", ["@", "dec"]),
    ("a[1:-1]", ["a", "[", "1", ":", "-", "1", "]"]),
    ("x |= 1 ^ ~y", ["x", "|=", "1", "^", "~", "y"]),
    ("$?`\x00\x01", ["$", "?", "`", "\x00", "\x01"]),
    # non-ASCII names stay whole
    ("café = 1", ["café", "=", "1"]),
    ("π=3.14", ["π", "=", "3.14"]),
    ("x = 'é' # ü", ["x", "=", "'é'", "# ü"]),
    # quotes inside f-string replacement fields
    ('x = f"{d["a"]}" + 1', ["x", "=", 'f"{d["a"]}"', "+", "1"]),
    ("f\"{x:'^10}\"", ["f\"{x:'^10}\""]),
    ('f"{{"a" b', ['f"{{"', "a", '" b']),
    ('f"{x:{w}.{p}}" y', ['f"{x:{w}.{p}}"', "y"]),
    ('f"{ {"k": 1}["k"] }" z', ['f"{ {"k": 1}["k"] }"', "z"]),
    ('f"{f"{1}"}" + rf"\\{x}"', ['f"{f"{1}"}"', "+", 'rf"\\{x}"']),
    ('f"{x!r:>{"w"}}" q', ['f"{x!r:>{"w"}}"', "q"]),
    ("'{' + \"}\"", ["'{'", "+", '"}"']),
]


@pytest.mark.parametrize("line, tokens", TOKENIZE, ids=[repr(c[0]) for c in TOKENIZE])
def test_tokenize(tok, line, tokens):
    assert tok.tokenize(line) == tokens


@pytest.mark.parametrize(
    "line",
    ["\\" * 101, "x = (1, 'a') " * 10_000, "'" * 1000, '"' * 999, "#" * 500, "(" * 5000, "\x00" * 64, "f'{" * 3000, 'x = "\\'],
)
def test_tokenize_odd_lines_keep_every_byte(tok, line):
    tokens = tok.tokenize(line)
    assert all(tokens)
    assert "".join(tokens) == line.replace(" ", "")


def test_tokenize_never_cuts_utf8(tok):
    line = "ä = ö(ü, 'ß') + ñ # ç"
    assert "".join(tok.tokenize(line)) == line.replace(" ", "").replace("#ç", "# ç")


@pytest.mark.parametrize("offset", range(18))
def test_string_end_found_anywhere_in_a_word(tok, offset):
    # Plain text of a literal is passed over eight bytes at a time: the byte
    # that ends, escapes or opens a field must be seen at any offset.
    pad = "é" * (offset // 2) + "a" * (offset % 2)
    assert tok.tokenize(f"'{pad}' + x") == [f"'{pad}'", "+", "x"]
    assert tok.tokenize(f"'{pad}\\'' x") == [f"'{pad}\\''", "x"]
    fstring = "f'" + pad + '{x + "}"}' + "'"
    assert tok.tokenize(fstring + " y") == [fstring, "y"]
    assert tok.tokenize(f'x = "{pad}') == ["x", "=", f'"{pad}']


MATCH = [
    ([], [], True),
    ([], ["x"], False),
    (["x", "=", "1"], ["total", "=", "42"], True),
    (["x", "=", "1"], ["x", "+=", "1"], False),
    (["if", "x"], ["while", "x"], False),
    (["x"], ["if"], False),
    (["True"], ["False"], False),
    (["None"], ["none"], False),
    (["match"], ["foo"], True),
    (["_"], ["print"], True),
    (["'a'"], ["f'b'"], True),
    (["'abc"], ["'x'"], True),
    (["r'x'"], ["'y'"], True),
    (["r'x'"], ['rb"z"'], True),
    (["Rb'x'"], ["u'y'"], True),
    (["ur"], ["'x'"], False),
    (["1"], ["2.5e-3"], True),
    (["1"], ["1abc"], True),
    (["1"], ["x"], False),
    (["."], ["1"], False),
    (["a.b"], ["a.b"], True),
    (["a.b"], ["c.d"], False),
    ([""], [""], True),
    ([""], ["x"], False),
    (["# one"], ["# two"], False),
    (["café"], ["cafe"], False),
    (["café"], ["café"], True),
]


@pytest.mark.parametrize("first, second, expected", MATCH)
def test_tokens_match(tok, first, second, expected):
    assert tok.tokens_match(first, second) is expected
    assert tok.tokens_match(second, first) is expected


ONELINE = [
    ([], False),
    (["if"], False),
    (["if", "x", ":"], False),
    (["if", "x", ":", "y"], True),
    (["elif", "x", ":", "y"], True),
    (["while", "x", ":", "y"], True),
    (["else", ":", "pass"], True),
    (["class", "A", ":", "pass"], True),
    (["if", "x", ":", "# note"], False),
    (["for", "i", "in", "r", ":", "print", "(", "i", ")"], True),
    (["def", "f", "(", "x", ":", "int", ")", ":"], True),
    (["if", "d", "[", "k", ":", "]", ":"], True),
    (["x", "=", "1"], False),
    (["try", ":", "x"], False),
    (["with", "a", ":", "b"], False),
    (["lambda", ":", "0"], False),
    (["If", "x", ":", "y"], False),
    (["if", "x", "::", "y"], False),
    (["if", "x", ":", ""], True),
]


@pytest.mark.parametrize("tokens, expected", ONELINE)
def test_is_oneline_statement(tok, tokens, expected):
    assert tok.is_oneline_statement(tokens) is expected
    assert tok.is_oneline_statement(tokens=tokens) is expected
