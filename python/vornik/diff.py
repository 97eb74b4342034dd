"""Unified diffs of aligned files, optionally in colour."""

from __future__ import annotations

import difflib
import re
from collections.abc import Iterator

from .pairing import opcodes

_LINE = re.compile(r"[^\n]*\n|[^\n]+\Z")  # a line with its "\n"; the last may lack it
_NO_NEWLINE = "\\ No newline at end of file\n"
_COLOURS = (
    ("--- ", "\033[1m"),
    ("+++ ", "\033[1m"),
    ("@@", "\033[36m"),
    ("+", "\033[32m"),
    ("-", "\033[31m"),
)
_RESET = "\033[0m"


class PairedLines(difflib.SequenceMatcher):
    """A SequenceMatcher over a source's lines and its aligned lines whose
    opcodes come from the aligner's pairing (pairing.opcodes), so that
    difflib's grouping of them into hunks (get_grouped_opcodes) takes linear
    time too."""

    def __init__(self, source: list[str], result: list[str]) -> None:
        super().__init__(None, (), (), autojunk=False)
        self.a, self.b = source, result
        self.opcodes = opcodes(source, result)

    def get_opcodes(self) -> list[tuple[str, int, int, int, int]]:
        return self.opcodes


def unified_diff(before: str, after: str, path: str, *, colour: bool = False, newline: str = "\n") -> str:
    """A diff from `before` to `after` (LF texts) that `patch` applies, in the
    form difflib.unified_diff writes, with three lines of context. The lines
    of the texts end in `newline`, the line ending of the file they stand
    for, so that the diff applies to it; its own lines end in "\n"."""
    lines = []
    for line, content in _diff_lines(_LINE.findall(before), _LINE.findall(after), path):
        if not line.endswith("\n"):
            line += "\n" + _NO_NEWLINE
        elif content and newline != "\n":
            line = line[:-1] + newline
        lines.append(_coloured(line) if colour else line)
    return "".join(lines)


def _diff_lines(old: list[str], new: list[str], path: str) -> Iterator[tuple[str, bool]]:
    """difflib.unified_diff's lines over the hunks of the aligner's pairing,
    which takes linear time where difflib's own matching may not; each with
    whether it is a line of one of the texts."""
    for number, group in enumerate(PairedLines(old, new).get_grouped_opcodes(3)):
        if number == 0:
            yield f"--- {path}\t(original)\n", False
            yield f"+++ {path}\t(aligned)\n", False
        (_, i1, _, j1, _), (_, _, i2, _, j2) = group[0], group[-1]
        yield f"@@ -{_hunk_range(i1, i2)} +{_hunk_range(j1, j2)} @@\n", False
        for tag, a1, a2, b1, b2 in group:
            if tag == "equal":
                yield from ((" " + line, True) for line in old[a1:a2])
                continue
            yield from (("-" + line, True) for line in old[a1:a2])
            yield from (("+" + line, True) for line in new[b1:b2])


def _hunk_range(start: int, stop: int) -> str:
    """A hunk's lines as unified diffs give them: "first,count", 1-based; the
    line before an empty hunk, and no count when it is one."""
    length = stop - start
    first = start + 1 if length else start
    return str(first) if length == 1 else f"{first},{length}"


def _coloured(line: str) -> str:
    for prefix, code in _COLOURS:
        if line.startswith(prefix):
            body, newline, rest = line.partition("\n")
            return f"{code}{body}{_RESET}{newline}{rest}"
    return line
