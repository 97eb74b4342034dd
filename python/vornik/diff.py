"""Unified diffs of aligned files, optionally in colour."""

from __future__ import annotations

import difflib
import re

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


def unified_diff(before: str, after: str, path: str, *, colour: bool = False) -> str:
    """A diff from `before` to `after` (LF texts) that `patch` applies."""
    lines = []
    for line in difflib.unified_diff(
        _LINE.findall(before), _LINE.findall(after), f"{path}\t(original)", f"{path}\t(aligned)"
    ):
        if not line.endswith("\n"):
            line += "\n" + _NO_NEWLINE
        lines.append(_coloured(line) if colour else line)
    return "".join(lines)


def _coloured(line: str) -> str:
    for prefix, code in _COLOURS:
        if line.startswith(prefix):
            body, newline, rest = line.partition("\n")
            return f"{code}{body}{_RESET}{newline}{rest}"
    return line
