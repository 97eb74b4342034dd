"""Properties over generated programs and arbitrary input, and the inputs that
fuzzing once found, kept as regression cases."""

import ast
import pathlib
import warnings

import pytest

REGRESSIONS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "regressions"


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


def assert_reformat_sound(tok, source, add_fmt_tag):
    """Same AST when the source compiles, a second run changes nothing, and
    the buffer form agrees with the list form."""
    out = tok.reformat_buffer(source, add_fmt_tag)
    assert tok.reformat_buffer(out, add_fmt_tag) == out
    assert out == "".join(line + "\n" for line in tok.reformat_lines(split_lines(source), add_fmt_tag))
    expected = parsed(source)
    if expected is not None:
        assert parsed(out) == expected
    return out


@pytest.mark.parametrize("path", sorted(REGRESSIONS.iterdir()), ids=lambda path: path.name)
@pytest.mark.parametrize("add_fmt_tag", [False, True])
def test_fuzz_regressions(tok, path, add_fmt_tag):
    assert_reformat_sound(tok, path.read_bytes().decode(), add_fmt_tag)
