"""The command's records: named tuples that keep their methods, defaults and
docstrings, and travel to worker processes by pickle."""

import pickle

import pytest

from vornik.align import Settings
from vornik.records import record
from vornik.run import FileResult, Status
from vornik.source import Source


def test_a_record_is_a_named_tuple_with_defaults_methods_and_its_docstring():
    source = Source("a\nb\n", "utf-8", "\r\n")
    assert source == ("a\nb\n", "utf-8", "\r\n")
    assert source.encode("x\n") == b"x\r\n"
    changed = source._replace(text="y\n")
    assert type(changed) is Source and changed.encode(changed.text) == b"y\r\n"
    assert Settings() == Settings(False, "statement", "pep8", (), False)
    assert Settings.__doc__.startswith("What the aligned text looks like")
    assert FileResult("p", Status.CHANGED)._fields == ("path", "status", "error", "diff", "cache_entry")


@pytest.mark.parametrize(
    "value",
    [Settings(add_fmt_tag=True, line_ranges=((1, 2),)), FileResult("p", Status.FAILED, "why"), Source("t", "latin-1", "\n")],
)
def test_a_record_pickles_as_its_own_class(value):
    copy = pickle.loads(pickle.dumps(value))
    assert copy == value and type(copy) is type(value)


def test_a_field_without_default_after_one_with_is_refused():
    with pytest.raises(TypeError, match="'b' without a default follows one with a default"):

        @record
        class Broken:
            a: int = 0
            b: int
