"""The pairing of a source's lines with its aligned lines, which the line
ranges, the diffs, the editor's edits and the notebook writer share."""

import difflib
import shutil
import subprocess

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from vornik import pairing
from vornik.diff import unified_diff

OFF = "#             fmt: off"
ON = "#             fmt: on"

# Lines that differ, or are the same but for blanks, or repeat.
LINES = st.lists(st.sampled_from(["a = 1", "a  = 1", "bb = 2", "", "}", OFF, ON, "x=f( 1)", "x = f(1)"]), max_size=12)


@settings(max_examples=300, deadline=None, derandomize=True)
@given(LINES, LINES)
def test_any_two_texts_are_covered_in_order(old, new):
    codes = pairing.opcodes(old, new)
    rebuilt, s_at, r_at = [], 0, 0
    for tag, i1, i2, j1, j2 in codes:
        assert (i1, j1) == (s_at, r_at)  # contiguous, in order, on both sides
        if tag == "equal":
            assert old[i1:i2] == new[j1:j2]
        rebuilt += new[j1:j2]
        s_at, r_at = i2, j2
    assert (s_at, r_at) == (len(old), len(new))
    assert rebuilt == new
    mapping = pairing.line_map(old, new)
    assert len(mapping) == len(old)
    assert mapping == sorted(mapping)
    assert all(0 <= j < max(len(new), 1) for j in mapping)


@pytest.mark.parametrize(
    ("old", "new", "codes", "mapping"),
    [
        pytest.param(
            ["x = 1", "a = 1", "bb = 2", "y = 3"],
            ["x = 1", OFF, "a  = 1", "bb = 2", ON, "y = 3"],
            [("equal", 0, 1, 0, 1), ("replace", 1, 2, 1, 3), ("equal", 2, 3, 3, 4), ("insert", 3, 3, 4, 5),
             ("equal", 3, 4, 5, 6)],
            [0, 2, 3, 5],
            id="fenced-block",
        ),
        pytest.param(
            ["import os", "a = 1", "bb = 2"],
            ["import os", "", OFF, "a  = 1", "bb = 2", ON],
            [("equal", 0, 1, 0, 1), ("replace", 1, 2, 1, 4), ("equal", 2, 3, 4, 5), ("insert", 3, 3, 5, 6)],
            [0, 3, 4],
            id="blank-line-before-fence",
        ),
        pytest.param(["a = 1", "   ", "b = 2"], ["a = 1", "", "b = 2"], [("equal", 0, 1, 0, 1),
                     ("replace", 1, 2, 1, 2), ("equal", 2, 3, 2, 3)], [0, 1, 2], id="blank-line-emptied"),
        pytest.param(["a", "b", "c"], ["x"], [("replace", 0, 3, 0, 1)], [0, 0, 0], id="unrelated"),
        pytest.param([], ["a"], [("insert", 0, 0, 0, 1)], [], id="from-nothing"),
        pytest.param(["a"], [], [("delete", 0, 1, 0, 0)], [0], id="to-nothing"),
    ],
)
def test_aligned_rewrites_pair_line_by_line(old, new, codes, mapping):
    assert pairing.opcodes(old, new) == codes
    assert pairing.line_map(old, new) == mapping


def test_diff_of_an_aligned_text_is_difflibs_and_applies(tmp_path):
    old = "".join(f"value_{k} = {k}\nv{k} = {k * 7}\n\ndef f{k}():\n    return {k}\n\n" for k in range(40))
    new = old.replace("v3 = 21", "v3      = 21").replace("value_30 = 30\nv30", f"{OFF}\nvalue_30 = 30\nv30     ")
    diff = unified_diff(old, new, "m.py")
    lines = (old.splitlines(keepends=True), new.splitlines(keepends=True))
    assert diff == "".join(difflib.unified_diff(*lines, "m.py\t(original)", "m.py\t(aligned)"))
    assert diff.count("@@ ") == 2
    if shutil.which("patch") is None:
        pytest.skip("no patch command")
    (tmp_path / "m.py").write_text(old)
    subprocess.run(["patch", "-s", str(tmp_path / "m.py")], input=diff, text=True, check=True)
    assert (tmp_path / "m.py").read_text() == new


def test_a_long_table_pairs_line_by_line():
    # Every second pair of lines changed: difflib's matcher takes quadratic
    # time on such texts, the walk pairs each line with its rewrite.
    old = [f"    k{k}: f({k})," if k % 2 else f'    "k{k}": {k},' for k in range(40_000)]
    new = [line.replace(": ", ":  ") if k % 4 < 2 else line for k, line in enumerate(old)]
    codes = pairing.opcodes(old, new)
    assert len(codes) == 20_000
    assert {tag for tag, *_ in codes} == {"equal", "replace"}
    assert pairing.line_map(old, new) == list(range(40_000))
