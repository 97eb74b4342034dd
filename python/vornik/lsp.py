"""vornik-lsp: the aligner as a language server, over standard input and output.

It answers `textDocument/formatting` and `textDocument/rangeFormatting` for
Python documents. The settings are those of the `pyproject.toml` that the
document's path finds, resolved afresh for every request, so an edited
configuration applies from the next request on. The text goes through the
same `align` call as a file on the command line, safety checks included; a
document that does not parse, or that the checks refuse, gets no edits and a
`window/showMessage` warning saying why. The edits cover the changed lines
only, trimmed to the characters that differ, with positions counted in the
encoding negotiated with the client: pygls takes the first the client offers
of UTF-8, UTF-16 and UTF-32, and UTF-16 if it offers none.

A notebook's code cells, synced as a notebook or sent as documents of their
own under VS Code's cell URIs, are aligned as the command aligns them in the
file, with the settings of the notebook's path; a cell whose cell magic says
it is not Python is left alone without a message.

Needs pygls: `pip install 'vornik[lsp]'`.
"""

from __future__ import annotations

import argparse
import bisect
import difflib
import os
import sys
from collections.abc import Callable, Iterator

from . import __version__, ipython
from .align import AlignError, align
from .config import ConfigError
from .files import is_notebook
from .notebook import align_cell
from .pairing import opcodes
from .project import resolve
from .source import LINE, split_newlines

try:
    from lsprotocol import types
    from pygls.lsp.server import LanguageServer
    from pygls.uris import to_fs_path
except ImportError as error:  # the optional dependency is not installed
    _missing: ImportError | None = error
else:
    _missing = None

Units = Callable[[str], int]  # the length of a text in the client's position units
LineRanges = tuple[tuple[int, int], ...]

_VSCODE_CELL = "vscode-notebook-cell:"  # the scheme of a cell's URI in VS Code


class FormatRefused(Exception):
    """The document is left as it is; str(error) is the message for the editor."""


def aligned_text(text: str, path: str | None, line_ranges: LineRanges = (), *, cell: bool = False) -> str:
    """The document `text` aligned with the settings its `path` finds (the
    working directory's when it has none), or FormatRefused. A `cell` of a
    notebook at `path` is aligned as the command aligns the notebook's code
    cells, its IPython lines kept as they are."""
    # A byte order mark that the editor leaves in the text is no part of
    # the code, as it is none of a file's: it stays where it is.
    bom = "\ufeff" if text.startswith("\ufeff") else ""
    lf_text, newline = split_newlines(text[len(bom) :])
    try:
        settings = resolve([path] if path else []).settings(
            line_ranges=line_ranges, pyi=bool(path and path.endswith(".pyi"))
        )
        aligned = align_cell(lf_text, settings) if cell else align(lf_text, settings)
    except (AlignError, ConfigError) as error:
        raise FormatRefused(str(error)) from None
    if aligned == lf_text:
        return text
    return bom + (aligned.replace("\n", newline) if newline != "\n" else aligned)


def _common_prefix(a: str, b: str) -> int:
    return len(os.path.commonprefix([a, b]))


# Stretches of changed lines, with the runs of at most _EQUAL_BETWEEN
# unchanged lines between them, are diffed again line by line up to
# _FINER_LINES lines in all (the diff takes time quadratic in their length).
_EQUAL_BETWEEN = 3
_FINER_LINES = 2000

_Opcode = tuple[str, int, int, int, int]


def _finer(codes: list[_Opcode], old_lines: list[str], new_lines: list[str]) -> Iterator[_Opcode]:
    """The opcodes, with each stretch of changes diffed again line by line.
    The aligner's pairing follows lines that change in place; where fences
    move (a fence of an earlier run taken away here and laid anew there) it
    pairs one fence line with another, and its runs of changed lines then
    hold lines that stay as they were."""
    stretch: list[_Opcode] = []
    for code in codes:
        tag, i1, i2, _, _ = code
        if tag == "equal" and (not stretch or i2 - i1 > _EQUAL_BETWEEN):
            yield from _rediffed(stretch, old_lines, new_lines)
            stretch = []
            yield code
        else:
            stretch.append(code)
    yield from _rediffed(stretch, old_lines, new_lines)


def _rediffed(stretch: list[_Opcode], old_lines: list[str], new_lines: list[str]) -> Iterator[_Opcode]:
    if not stretch:
        return
    i1, j1, i2, j2 = stretch[0][1], stretch[0][3], stretch[-1][2], stretch[-1][4]
    if (len(stretch) == 1 and stretch[0][0] != "replace") or (i2 - i1) + (j2 - j1) > _FINER_LINES:
        yield from stretch
        return
    matcher = difflib.SequenceMatcher(None, old_lines[i1:i2], new_lines[j1:j2], autojunk=False)
    for tag, a1, a2, b1, b2 in matcher.get_opcodes():
        yield tag, i1 + a1, i1 + a2, j1 + b1, j1 + b2


def text_edits(old: str, new: str, units: Units) -> list[types.TextEdit]:
    """Edits that turn `old` into `new`: one per run of changed lines, trimmed
    to the characters that differ, never splitting a "\\r\\n"."""
    old_lines, new_lines = LINE.findall(old), LINE.findall(new)  # LSP ends lines at CRLF, CR and LF alike
    offsets = [0]  # where each line of `old` starts, then its end
    for line in old_lines:
        offsets.append(offsets[-1] + len(line))
    # The end is the start of a line after a final line break (or in an empty text).
    last_line = len(old_lines) if not old or old.endswith(("\n", "\r")) else len(old_lines) - 1

    def position(offset: int) -> types.Position:
        line = min(bisect.bisect_right(offsets, offset) - 1, last_line)
        return types.Position(line=line, character=units(old[offsets[line] : offset]))

    def splits_crlf(text: str, at: int) -> bool:
        return 0 < at < len(text) and text[at - 1 : at + 1] == "\r\n"

    edits = []
    for tag, i1, i2, j1, j2 in _finer(opcodes(old_lines, new_lines), old_lines, new_lines):
        if tag == "equal":
            continue
        before, after = "".join(old_lines[i1:i2]), "".join(new_lines[j1:j2])
        prefix = _common_prefix(before, after)
        if splits_crlf(before, prefix):
            prefix -= 1
        suffix = _common_prefix(before[prefix:][::-1], after[prefix:][::-1])
        if splits_crlf(before, len(before) - suffix):
            suffix -= 1
        start, end = offsets[i1] + prefix, offsets[i1] + len(before) - suffix
        edits.append(
            types.TextEdit(
                range=types.Range(start=position(start), end=position(end)),
                new_text=after[prefix : len(after) - suffix],
            )
        )
    return edits


def _first_and_last_line(selection: types.Range) -> tuple[int, int]:
    """The lines (from 1) a selection covers; one that ends at the start of a
    line does not take that line. A selection may come with its end first."""
    start, end = selection.start, selection.end
    if (end.line, end.character) < (start.line, start.character):
        start, end = end, start
    first, last = start.line + 1, end.line + 1
    if end.character == 0 and last > first:
        last -= 1
    return first, last


def _fs_path(uri: str) -> str | None:
    return to_fs_path(uri) if uri.startswith("file:") else None


def _cell_of(server: LanguageServer, uri: str) -> tuple[str | None, str] | None:
    """For a notebook cell, the notebook's path (None if it is no file) and
    the cell's name for messages; None for a document of its own. A client
    that syncs notebooks says which notebook a cell is in; VS Code, when it
    sends cells as plain documents, puts the notebook's path in their URIs."""
    notebook = server.workspace.get_notebook_document(cell_uri=uri)
    if notebook is not None:
        path = _fs_path(notebook.uri)
        numbers = [number for number, cell in enumerate(notebook.cells, start=1) if cell.document == uri]
        place = f"cell {numbers[0]} of" if numbers else "a cell of"
        return path, f"{place} {path or notebook.uri}"
    if uri.startswith(_VSCODE_CELL):
        path = _fs_path("file:" + uri[len(_VSCODE_CELL) :].partition("#")[0])
        return path, f"a cell of {path or uri}"
    return None


def _warn(server: LanguageServer, message: str) -> None:
    server.window_show_message(types.ShowMessageParams(type=types.MessageType.Warning, message=message))


def _format(server: LanguageServer, uri: str, line_ranges: LineRanges) -> list[types.TextEdit] | None:
    document = server.workspace.get_text_document(uri)
    cell = _cell_of(server, uri)
    # A document the client has not opened would be read from disk, without
    # its coding or its line endings: edits to it are the editor's to ask
    # for once it holds the text.
    if document.version is None:
        name = (cell[1] if cell else None) or _fs_path(uri) or uri
        _warn(server, f"vornik: cannot format {name}: the document is not open")
        return None
    if cell is not None:
        path, name = cell
        if document.language_id not in (None, "python") or ipython.is_foreign(document.source):
            return None
    else:
        path = _fs_path(uri)
        name = path or uri
        if path is not None and is_notebook(path):
            return None
    try:
        new = aligned_text(document.source, path, line_ranges, cell=cell is not None)
    except FormatRefused as error:
        _warn(server, f"vornik: cannot format {name}: {error}")
        return None
    return text_edits(document.source, new, server.workspace.position_codec.client_num_units)


def create_server() -> LanguageServer:
    # The whole text with every change: pygls applies a partial change by
    # str.splitlines lines, which also end at form feeds and U+2028, so an
    # edit below such a character would land on the wrong line.
    # Notebooks are synced so that a cell's settings come from its notebook's
    # path; the client still asks for each cell's formatting on its own.
    notebooks = types.NotebookDocumentSyncOptions(
        notebook_selector=[
            types.NotebookDocumentFilterWithCells(
                notebook="*", cells=[types.NotebookCellLanguage(language="python")]
            )
        ]
    )
    server = LanguageServer(
        "vornik-lsp",
        __version__,
        text_document_sync_kind=types.TextDocumentSyncKind.Full,
        notebook_document_sync=notebooks,
    )

    @server.feature(types.TEXT_DOCUMENT_FORMATTING)
    def formatting(server: LanguageServer, params: types.DocumentFormattingParams) -> list[types.TextEdit] | None:
        return _format(server, params.text_document.uri, ())

    @server.feature(types.TEXT_DOCUMENT_RANGE_FORMATTING)
    def range_formatting(
        server: LanguageServer, params: types.DocumentRangeFormattingParams
    ) -> list[types.TextEdit] | None:
        return _format(server, params.text_document.uri, (_first_and_last_line(params.range),))

    return server


def main(argv: list[str] | None = None) -> int:
    """Serve over standard input and output until the client says exit."""
    parser = argparse.ArgumentParser(
        prog="vornik-lsp",
        description="vornik's language server: an editor starts it and speaks LSP to it "
        "over standard input and output.",
    )
    parser.add_argument("--version", action="version", version=f"vornik-lsp {__version__}")
    # Some clients pass --stdio to say how they talk, as many servers expect;
    # that is the only way this one does.
    parser.add_argument("--stdio", action="store_true", help="talk over standard input and output (the default)")
    parser.parse_args(argv)
    if _missing is not None:
        name = _missing.name or "pygls"
        print(f"vornik-lsp: cannot import {name}; it comes with: pip install 'vornik[lsp]'", file=sys.stderr)
        return 2
    create_server().start_io()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
