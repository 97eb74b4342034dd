"""Token spacing and joining under column widths and justifications."""

import pytest

JOINED = [
    (["x", "=", "-", "1"], "x = - 1"),
    (["print", "(", "a", "+", "b", ")"], "print(a + b)"),
    (["print", "(", "f", "(", "a", "+", "b", ")", ")"], "print(f(a+b))"),
    (["f", "(", "-", "1", ")"], "f( - 1)"),
    (["f", "(", "g", "(", "-", "1", ")", ")"], "f(g(-1))"),
    (["x", "=", "[", "-", "1", "]"], "x = [ - 1]"),
    (["f", "(", "a", "=", "1", ")"], "f(a = 1)"),
    (["def", "f", "(", "a", ",", "b", "=", "1", ")", "->", "int", ":"], "def f(a, b=1) -> int:"),
    (["def", "f", "(", "a", "=", "(", "1", ")", ",", "b", "=", "2", ")", ":"], "def f(a=(1), b=2):"),
    (["def", "f", "(", "a", ":", "int", "=", "1", ")", ":"], "def f(a: int=1):"),
    (["async", "def", "f", "(", "a", "=", "1", ")", ":"], "async def f(a = 1):"),
    (["def", "f", "(", "a", ",", "*", ",", "b", ")", ":"], "def f(a, * , b):"),
    (["lambda", "x", "=", "1", ":", "x", "+", "1"], "lambda x=1: x + 1"),
    (["y", "=", "lambda", "x", "=", "1", ":", "x"], "y = lambda x = 1: x"),
    (["foo", "(", "*", "args", ",", "**", "kw", ")"], "foo( * args, ** kw)"),
    (["class", "A", "(", "B", ")", ":"], "class A(B):"),
    (["if", "(", "a", ")", ":"], "if (a):"),
    (["print", "(", "a", "if", "b", "else", "c", ")"], "print(a if b else c)"),
    (["x", "=", "a", "(", ")", "(", ")"], "x = a() ()"),
    (["s", "=", "f'{x}'", "(", ")"], "s = f'{x}'()"),
    (["s", "=", "rb'x'", "(", ")"], "s = rb'x'()"),
    (["x", "[", "1", ":", "2", "]"], "x [1: 2]"),
    (["self", ".", "x", "=", "1"], "self . x = 1"),
    (["d", "=", "{", "'a'", ":", "1", ",", "'b'", ":", "2", "}"], "d = {'a': 1, 'b': 2}"),
    (["a", ";", "b"], "a; b"),
    (["x", "=", "1", "# note"], "x = 1 # note"),
    (["foo", "(", "# note"], "foo(# note"),
    (["x", "|=", "1"], "x |= 1"),
    (["(", "n", ":=", "f", "(", ")", ")"], "(n := f())"),
    (["a", "**=", "2"], "a **= 2"),
    (["f", "(", "x", ")", ")", "+", "(", "(", "y"], "f(x)) + ((y"),
    (["café", "(", "x", ")"], "café (x)"),
]


@pytest.mark.parametrize("tokens, line", JOINED, ids=[c[1] for c in JOINED])
def test_format_tokens(tok, tokens, line):
    spaced = tok.format_tokens(tokens)
    assert len(spaced) == len(tokens)
    assert spaced[0] == tokens[0]
    assert all(s in (t, " " + t) for s, t in zip(spaced[1:], tokens[1:]))
    assert "".join(spaced) == line
    assert tok.join_tokens(tokens) == line


@pytest.mark.parametrize(
    "tokens, spaced",
    [
        ([], []),
        (["("], ["("]),
        (["x", "=", "1"], ["x", " =", " 1"]),
        (["x", " =", " 1"], ["x", "  =", "  1"]),  # not idempotent
        (["x", "", "(", ""], ["x", " ", " (", ""]),
    ],
)
def test_format_tokens_lists(tok, tokens, spaced):
    assert tok.format_tokens(tokens) == spaced


# Spaces made visible as "." in the expected lines.
JOIN = [
    (["x", "=", "1"], [3, 3, 4], ["L", "C", "R"], False, "x...=....1"),
    (["abc", "=", "1"], [1, 3, 5], ["L", "c", "r"], False, "abc.=.....1"),
    (["x", "=", "1"], [3, 3], ["L", "L", "L"], False, "x.=.1"),
    (["x", "=", "1"], [3, 3, 3], [], False, "x.=.1"),
    (["x", "=", "1"], [], ["L", "L", "L"], False, "x.=.1"),
    (["x", "=", "1"], [5, 5, 5], ["L", "L", "L"], False, "x.....=....1"),
    (["a", "b"], [0, -3], ["R", "R"], False, "a.b"),
    (["x", "=", "1"], [5, 5, 5], ["X", "R", "R"], False, "x....=....1"),
    (["x", "=", "1"], [2, 4, 4], ["C", "c", "C"], False, "x...=...1"),
    (["x", "=", "1"], [], [], True, "x=1"),
    ([" x"], [], [], True, ".x"),
    ([" x"], [4], ["R"], True, "...x"),
    ([], [3], ["L"], False, ""),
    (["x", "# note  \t"], [], [], False, "x.#.note"),
    (["é", "b"], [3, 1], ["L", "L"], True, "é.b"),  # two bytes count two
]


@pytest.mark.parametrize("tokens, widths, justifications, skip, expected", JOIN)
def test_join_tokens(tok, tokens, widths, justifications, skip, expected):
    line = tok.join_tokens(tokens, widths, justifications, skip)
    assert line.replace(" ", ".") == expected
