"""Which lines of an aligned text came from which lines of its source, in linear time.

Aligning never moves a line past another: it changes lines in place, mostly
in their blanks, and inserts lines (the directive lines, a blank line before
one). So both texts are walked at once: equal lines pair; inside a run of
differing lines, a line pairs with the line of the other text that is the
same but for blanks, and a line that pairs with one a little further on in
the other text counts as inserted there; the run ends at the next line that
both texts have alike. Any pairing makes a valid diff, since the lines it calls equal are
equal; this one follows the aligner's rewrites, and a poor one (of texts
that are not such a rewrite) only makes the runs of changed lines longer.

difflib.SequenceMatcher looks for the longest matching runs instead, which
takes quadratic time where many short runs of equal lines lie between
changed ones, as in a long aligned table: 16,000 such lines took it 16 s.
"""

from __future__ import annotations

import itertools
import operator
from collections.abc import Iterator

from .records import record

_LOOKAHEAD = 3  # lines inserted or dropped in a row that the pairing follows


@record
class Run:
    """Lines that differ, [start, end) in the source and in the result; the
    lines between two runs are the same in both."""

    s_start: int
    s_end: int
    r_start: int
    r_end: int


def changed_runs(source: list[str], result: list[str]) -> list[Run]:
    """The runs of differing lines, in order."""
    runs = []
    start = None
    for kind, s_at, r_at, _, _ in _walk(source, result):
        if kind == _STEP and start is None:
            start = (s_at, r_at)
        elif kind == _CLOSE and start is not None:
            runs.append(Run(start[0], s_at, start[1], r_at))
            start = None
    return runs


def opcodes(source: list[str], result: list[str]) -> list[tuple[str, int, int, int, int]]:
    """The runs as difflib.SequenceMatcher.get_opcodes() gives them: "equal",
    "replace", "delete" and "insert" spans that cover both texts."""
    codes = []
    s_at = r_at = 0
    for run in changed_runs(source, result):
        if run.s_start > s_at:
            codes.append(("equal", s_at, run.s_start, r_at, run.r_start))
        if run.s_start == run.s_end:
            tag = "insert"
        else:
            tag = "delete" if run.r_start == run.r_end else "replace"
        codes.append((tag, *run))
        s_at, r_at = run.s_end, run.r_end
    if s_at < len(source):
        codes.append(("equal", s_at, len(source), r_at, len(result)))
    return codes


def line_map(source: list[str], result: list[str]) -> list[int]:
    """For each line of `source`, the line of `result` it became; a line that
    was dropped maps to the line that follows in `result` (the last, at its
    end)."""
    mapping: list[int] = []
    last = max(len(result) - 1, 0)
    for _, s_at, r_at, s_step, r_step in _walk(source, result):
        if s_step == r_step:  # equal or paired lines
            mapping.extend(range(r_at, r_at + s_step))
        elif r_step == 0:
            mapping.extend(itertools.repeat(min(r_at, last), s_step))
    return mapping


_EQUAL, _STEP, _CLOSE = range(3)


def _walk(source: list[str], result: list[str]) -> Iterator[tuple[int, int, int, int, int]]:
    """(kind, source line, result line, lines taken from each) for every step,
    in order: _EQUAL for a run of equal lines, then _STEP for each step of
    the run of differing lines after it (a pair, (1, 1), or lines of one
    text only, (n, 0) or (0, n)), and _CLOSE, taking no lines, where that
    run ends."""
    s_keys, r_keys = _Keys(source), _Keys(result)
    s_at = r_at = 0
    while True:
        same = _same_run(source, s_at, result, r_at)
        if same:
            yield _EQUAL, s_at, r_at, same, same
            s_at, r_at = s_at + same, r_at + same
        if s_at == len(source) and r_at == len(result):
            return
        while s_at < len(source) or r_at < len(result):
            if s_at < len(source) and r_at < len(result) and source[s_at] == result[r_at]:
                break
            s_step, r_step = _pairing_step(s_keys, s_at, r_keys, r_at)
            yield _STEP, s_at, r_at, s_step, r_step
            s_at, r_at = s_at + s_step, r_at + r_step
        yield _CLOSE, s_at, r_at, 0, 0


class _Keys:
    """The lines of a text without their blanks (spaces, tabs and form feeds,
    which the aligner writes anew), made as they are asked for."""

    def __init__(self, lines: list[str]) -> None:
        self.lines = lines
        self.keys: dict[int, str] = {}

    def __len__(self) -> int:
        return len(self.lines)

    def __getitem__(self, index: int) -> str:
        key = self.keys.get(index)
        if key is None:
            key = self.keys[index] = self.lines[index].replace(" ", "").replace("\t", "").replace("\f", "")
        return key


def _pairing_step(s_keys: _Keys, s_at: int, r_keys: _Keys, r_at: int) -> tuple[int, int]:
    """How many lines of each text to take into the run: (1, 1) for a pair,
    (0, n) or (n, 0) for lines inserted in one of them."""
    if s_at == len(s_keys):
        return 0, 1
    if r_at == len(r_keys):
        return 1, 0
    s_key, r_key = s_keys[s_at], r_keys[r_at]
    if s_key == r_key:
        return 1, 1
    for ahead in range(1, _LOOKAHEAD + 1):
        if r_at + ahead < len(r_keys) and r_keys[r_at + ahead] == s_key:
            return 0, ahead
        if s_at + ahead < len(s_keys) and s_keys[s_at + ahead] == r_key:
            return ahead, 0
    return 1, 1


def _same_run(source: list[str], s_at: int, result: list[str], r_at: int) -> int:
    """How many lines from `s_at` and `r_at` on are the same."""
    left, right = iter(source), iter(result)
    left.__setstate__(s_at)  # list and tuple iterators start there at once
    right.__setstate__(r_at)
    most = min(len(source) - s_at, len(result) - r_at)
    return next(itertools.compress(itertools.count(), map(operator.ne, left, right)), most)
