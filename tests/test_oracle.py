"""The pep8 style against black itself, on real projects' code: formatted by
black, then aligned, every line of an aligned block, written without its
padding, must be the line black wrote (`bench/pep8_oracle.py` runs the same
over any tree and lists what differs)."""

import sys
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(CHECKOUT / "tools"), str(CHECKOUT / "bench")]

import pep8_oracle  # noqa: E402
import real_projects  # noqa: E402

# Files of the corpus, the same every run: enough that their padded blocks
# hold some 3,000 lines.
SAMPLE = 320
REQUIRED = 0.995  # of the lines in aligned blocks


def test_aligned_lines_are_spaced_as_black_writes_them():
    try:
        root = real_projects.fetch()
    except real_projects.FetchError as error:
        pytest.fail(f"the real-project corpus cannot be fetched: {error}", pytrace=False)
    total, wrong = 0, []
    for path in real_projects.files(SAMPLE, root):
        _, count, bad = pep8_oracle.check_file(str(path))
        total += count
        wrong += [(path.relative_to(root), *item) for item in bad]
    assert total > 2000, "too few aligned lines for the share to mean anything"
    shown = "\n".join(f"{path}:{number}: black {black!r}, vornik {ours!r}" for path, number, black, ours in wrong[:20])
    assert 1 - len(wrong) / total >= REQUIRED, f"{len(wrong)} of {total} aligned lines differ:\n{shown}"
