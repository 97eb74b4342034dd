"""Jupyter notebooks: each code cell aligned as its own text.

The file is never dumped anew: only the JSON strings of the source lines that
changed are replaced in the original text, so indentation, key order, escapes,
outputs and the final newline stay as they were, and a diff of the file shows
the changed source lines alone. The new text must load to the old notebook
with the new sources, or nothing is written.
"""

from __future__ import annotations

import bisect
import itertools
import json
import re
from json.decoder import scanstring

from . import ipython
from .align import AlignError, Settings, SourceError, align
from .pairing import opcodes
from .records import record
from .source import LINE, LINE_ENDING, split_newlines

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

_WHITESPACE = re.compile(r"[ \t\n\r]*")
_SEPARATOR = re.compile(r",[ \t\n\r]*")
_SEPARATOR_AFTER = re.compile(r"[ \t\n\r]*(,[ \t\n\r]*)")
_decoder = json.JSONDecoder()


class NotebookError(Exception):
    """The file is not a notebook vornik can read; str(error) says why."""


@record
class Source:
    """Where a code cell's source lies in the file's text."""

    number: int  # the cell's place in the notebook, from 1, all cell types counted
    start: int  # the JSON value: a string, or a list of strings
    end: int
    items: list[tuple[int, int]] | None  # each string of a list; None for a single string


@record
class ChangedCell:
    number: int  # as in Source
    before: str  # the cell's text, "\n" line endings
    after: str  # the same, aligned


# --- finding the sources in the text ---------------------------------------------------------


def _skip(text: str, at: int) -> int:
    match = _WHITESPACE.match(text, at)
    assert match is not None  # the pattern matches the empty string
    return match.end()


def _value_end(text: str, at: int) -> int:
    return _decoder.raw_decode(text, at)[1]


def _members(text: str, at: int, walk: dict[str, Any]) -> int:
    """Walk the object starting at text[at] ("{"): each member whose key is
    in `walk` goes to walk[key](start) which returns the end of its value;
    other values are skipped. Returns the end of the object."""
    at = _skip(text, at + 1)
    while text[at] != "}":
        key, at = scanstring(text, at + 1)
        start = _skip(text, _skip(text, at) + 1)  # past the ":"
        at = _skip(text, walk[key](start) if key in walk else _value_end(text, start))
        if text[at] == ",":
            at = _skip(text, at + 1)
    return at + 1


def _elements(text: str, at: int) -> tuple[list[tuple[int, int]], int]:
    """The spans of the elements of the array starting at text[at] ("["),
    and the end of the array."""
    spans = []
    at = _skip(text, at + 1)
    while text[at] != "]":
        end = _value_end(text, at)
        spans.append((at, end))
        at = _skip(text, end)
        if text[at] == ",":
            at = _skip(text, at + 1)
    return spans, at + 1


def _sources(text: str, cells: list[dict[str, Any]]) -> list[Source]:
    """The code cells' sources, found in the text that `cells` was loaded from."""
    cell_spans: list[tuple[int, int]] = []

    def walk_cells(start: int) -> int:
        spans, end = _elements(text, start)
        cell_spans[:] = spans  # for a repeated key the last counts, as in json.loads
        return end

    _members(text, _skip(text, 0), {"cells": walk_cells})
    found = []
    for number, ((start, _), cell) in enumerate(zip(cell_spans, cells, strict=True), start=1):
        if cell["cell_type"] != "code":
            continue
        value: list[int] = []

        def take_source(value_start: int) -> int:
            value[:] = [value_start, _value_end(text, value_start)]
            return value[1]

        _members(text, start, {"source": take_source})
        items = _elements(text, value[0])[0] if isinstance(cell["source"], list) else None
        found.append(Source(number, value[0], value[1], items))
    return found


# --- reading and checking ---------------------------------------------------------------------


def _load(text: str) -> dict[str, Any]:
    """The notebook in `text`, checked as far as aligning it needs."""
    try:
        # NaN and Infinity stay strings, so that the loaded notebook equals itself.
        data = json.loads(text, parse_constant=str)
    except json.JSONDecodeError as error:
        raise NotebookError(f"not valid JSON: line {error.lineno}, column {error.colno}: {error.msg}") from None
    # Notebooks of earlier formats keep their cells in worksheets: the format
    # says more than the missing list does.
    if isinstance(data, dict) and "nbformat" in data and data["nbformat"] != 4:
        raise NotebookError(f"not a notebook of format 4 (nbformat is {data['nbformat']!r})")
    if not isinstance(data, dict) or not isinstance(data.get("cells"), list):
        raise NotebookError("not a notebook: the JSON has no list of cells")
    if data.get("nbformat") != 4:
        raise NotebookError(f"not a notebook of format 4 (nbformat is {data.get('nbformat')!r})")
    for number, cell in enumerate(data["cells"], start=1):
        if not isinstance(cell, dict) or not isinstance(cell.get("cell_type"), str):
            raise NotebookError(f"not a notebook: cell {number} has no cell_type")
        source = cell.get("source")
        is_lines = isinstance(source, list) and all(isinstance(line, str) for line in source)
        if cell["cell_type"] == "code" and not (isinstance(source, str) or is_lines):
            raise NotebookError(f"not a notebook: cell {number} has no source string or list of strings")
    return data


def _is_python(data: dict[str, Any]) -> bool:
    """Whether the notebook's kernel runs Python, as far as its metadata says."""
    metadata = data.get("metadata")
    if not isinstance(metadata, dict):
        return True
    for key, field in (("kernelspec", "language"), ("language_info", "name")):
        table = metadata.get(key)
        if isinstance(table, dict) and isinstance(table.get(field), str):
            return table[field].lower() == "python"
    return True


# --- aligning ----------------------------------------------------------------------------------


def align_cell(text: str, settings: Settings, *, fast: bool = False) -> str:
    """A code cell's text (line endings "\\n") aligned, as it is or with its
    IPython lines masked. Raises SourceError if it is Python neither way (the
    error of the masked text where it has IPython lines), and AlignError if
    the safety checks refuse it."""
    try:
        return align(text, settings, fast=fast)
    except SourceError:
        masked = ipython.mask(text)
        if masked is None:
            raise
    aligned = align(masked.text, settings, fast=fast)
    try:
        return ipython.unmask(aligned, masked)
    except ipython.RestoreError as error:
        raise AlignError(f"{error} (a bug in vornik; please report it)") from None


def _align_cell(text: str, settings: Settings, fast: bool) -> str:
    """The cell aligned; the text itself if it is not Python."""
    try:
        return align_cell(text, settings, fast=fast)
    except SourceError:
        return text


def _notebook_newline(cells: list[dict[str, Any]]) -> str:
    """How the first line of the notebook's code that has an end ends: "\n"
    if none has."""
    for cell in cells:
        if cell["cell_type"] == "code":
            source = cell["source"] if isinstance(cell["source"], str) else "".join(cell["source"])
            if match := LINE_ENDING.search(source):
                return match.group()
    return "\n"


def _member_separator(text: str, source: Source) -> str:
    """What stands between the members of the cell that `source` belongs
    to, next to its "source" key: a comma and the blanks after it (", " in
    a file that json.dumps wrote on one line); "," where none can be read."""
    at = source.start - 1
    for _ in range(2):  # back over the ":" after the key, to the key's closing quote
        while at > 0 and text[at] in " \t\n\r":
            at -= 1
        at -= 1
    key_start = text.rfind('"', 0, at + 1)
    comma = text.rfind(",", 0, key_start) if key_start > 0 else -1
    if comma >= 0 and _SEPARATOR.fullmatch(text, comma, key_start):
        separator = text[comma:key_start]
    elif after := _SEPARATOR_AFTER.match(text, source.end):
        separator = after.group(1)
    else:
        separator = ","
    return separator if "\n" not in separator else ", "  # a list on one line stays on one


def _new_value(text: str, source: Source, old_items: list[str], new: str, ascii_only: bool) -> tuple[str, Any]:
    """The JSON text of the source `new`, in the form the file has, and the
    value it holds: a string, or a list whose strings of unchanged lines are
    kept byte for byte. A string of the list may hold more lines than one, or
    part of one (nbformat ends its strings at form feeds too); one whose
    lines all stay is kept whole, the parts of the others are written anew."""
    if source.items is None:
        return json.dumps(new, ensure_ascii=ascii_only), new
    items = source.items
    starts = list(itertools.accumulate(map(len, old_items), initial=0))  # where each string starts
    old_lines, new_lines = LINE.findall("".join(old_items)), LINE.findall(new)
    line_starts = list(itertools.accumulate(map(len, old_lines), initial=0))
    pieces: list[tuple[str, str]] = []  # (JSON text, string)
    for tag, i1, i2, j1, j2 in opcodes(old_lines, new_lines):
        if tag != "equal":
            pieces.extend((json.dumps(line, ensure_ascii=ascii_only), line) for line in new_lines[j1:j2])
            continue
        a, b = line_starts[i1], line_starts[i2]  # the unchanged characters
        first = bisect.bisect_right(starts, a, hi=len(old_items)) - 1  # the string that holds a
        for k in range(max(first, 0), len(old_items)):
            start, end = starts[k], starts[k + 1]
            if start >= b:
                break
            if a <= start and end <= b:
                pieces.append((text[items[k][0] : items[k][1]], old_items[k]))
            elif end > a:
                part = old_items[k][max(a, start) - start : min(b, end) - start]
                pieces.append((json.dumps(part, ensure_ascii=ascii_only), part))
    # Between two strings: what the file has there, e.g. ",\n    "; after a lone
    # string, a comma and what comes before it, or on one line what the
    # file puts between the cell's members.
    if len(items) > 1:
        separator = text[items[0][1] : items[1][0]]
    elif "\n" in (lead := text[source.start + 1 : items[0][0]]):
        separator = "," + lead
    else:
        separator = _member_separator(text, source)
    value = text[source.start : items[0][0]] + separator.join(json_text for json_text, _ in pieces)
    return value + text[items[-1][1] : source.end], [string for _, string in pieces]


def align_notebook(text: str, settings: Settings, *, fast: bool = False) -> tuple[str, list[ChangedCell]]:
    """The notebook in `text` with its code cells aligned, and the cells that
    changed (none: `text` comes back as it is).

    Raises NotebookError if `text` is not a notebook, and AlignError naming the
    cell if the safety checks refuse one; cells that are not Python are left
    as they are.
    """
    data = _load(text)
    if not _is_python(data):
        return text, []
    cells = data["cells"]
    changed: list[ChangedCell] = []
    replacements: list[tuple[Source, str]] = []
    for source in _sources(text, cells):
        cell = cells[source.number - 1]
        old = cell["source"] if isinstance(cell["source"], str) else "".join(cell["source"])
        before, newline = split_newlines(old)
        try:
            after = _align_cell(before, settings, fast)
        except AlignError as error:
            raise AlignError(f"cell {source.number}: {error}") from None
        if after == before:
            continue
        changed.append(ChangedCell(source.number, before, after))
        if not LINE_ENDING.search(old):  # a cell of one line: the lines it gains end as the notebook's
            newline = _notebook_newline(cells)
        new = after.replace("\n", newline) if newline != "\n" else after
        old_items = cell["source"] if isinstance(cell["source"], list) else []
        value, cell["source"] = _new_value(text, source, old_items, new, text.isascii())
        replacements.append((source, value))
    if not changed:
        return text, []
    pieces, at = [], 0
    for source, value in replacements:
        pieces += [text[at : source.start], value]
        at = source.end
    result = "".join(pieces) + text[at:]
    if json.loads(result, parse_constant=str) != data:
        raise NotebookError("the rewritten notebook does not load as the aligned one (a bug in vornik; please report it)")
    return result, changed
