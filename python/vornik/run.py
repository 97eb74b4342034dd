"""Aligning one file: read, decode, align, check, and write or report.

This is the work a worker process does. It prints nothing; the caller prints
the returned result, so output from many processes never interleaves.
"""

from __future__ import annotations

import os
from enum import Enum

from .align import AlignError, Settings, align
from .cache import Entry, entry_for
from .config import ConfigError
from .files import is_notebook
from .records import record
from .source import DecodeError, Source, decode, write_atomically


@record
class Options:
    settings: Settings  # what the aligned text looks like
    fast: bool  # skip the equivalence and stability checks
    write: bool  # rewrite changed files (false under --check and --diff)
    diff: bool  # return a unified diff of each changed file
    colour: bool  # colour that diff


class Status(Enum):
    CHANGED = "changed"
    UNCHANGED = "unchanged"
    FAILED = "failed"


@record
class FileResult:
    path: str  # as the user would write it
    status: Status
    error: str = ""  # why it failed
    diff: str = ""  # the unified diff, when asked for and changed
    cache_entry: Entry | None = None  # the file's state on disk, when it is now well aligned


@record
class TextResult:
    status: Status
    output: bytes = b""  # the aligned bytes (the input when unchanged or failed)
    error: str = ""
    diff: str = ""


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def _check_line_ranges(text: str, path: str, settings: Settings) -> None:
    """Refuse line ranges that reach past the end of the text, as bad usage."""
    count = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
    for first, last in settings.line_ranges:
        if last > count:
            lines = f"{count} line{'' if count == 1 else 's'}"
            raise ConfigError(f"--line-ranges {first}-{last} is past the end of {path}, which has {lines}")


def _align_notebook_bytes(data: bytes, path: str, options: Options) -> TextResult:
    if options.settings.line_ranges:
        raise ConfigError(f"--line-ranges cannot be used with a notebook: {path}")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        return TextResult(Status.FAILED, data, f"cannot decode: not valid utf-8 on line {line}: {error.reason}")
    # Imported here: most runs read no notebook.
    from .notebook import NotebookError, align_notebook

    try:
        aligned, cells = align_notebook(text, options.settings, fast=options.fast)
    except (NotebookError, AlignError) as error:
        return TextResult(Status.FAILED, data, str(error))
    if not cells:
        return TextResult(Status.UNCHANGED, data)
    diff = ""
    if options.diff:
        diff = "".join(
            _unified_diff(cell.before, cell.after, f"{path}:cell {cell.number}", options.colour)
            for cell in cells
        )
    return TextResult(Status.CHANGED, aligned.encode("utf-8"), diff=diff)


def _unified_diff(before: str, after: str, path: str, colour: bool, newline: str = "\n") -> str:
    # Imported here: a run that shows no diff need not import difflib.
    from .diff import unified_diff

    return unified_diff(before, after, path, colour=colour, newline=newline)


def _as_in_file(text: str, source: Source) -> str:
    """`text` as the file holds it, for a diff that is written out as UTF-8
    (with surrogateescape): behind the file's BOM, and in its encoding, so
    that the diff's lines are the file's bytes and `patch` applies it."""
    if source.encoding == "utf-8-sig":
        return "\ufeff" + text
    if source.encoding in ("utf-8", "utf8"):
        return text
    return text.encode(source.encoding).decode("utf-8", "surrogateescape")


def align_bytes(data: bytes, path: str, options: Options) -> TextResult:
    """Align the bytes of one file named `path`: its suffix tells a notebook
    from a Python source, and the diff names it. Line ranges reaching past the
    end raise ConfigError."""
    if is_notebook(path):
        return _align_notebook_bytes(data, path, options)
    try:
        source = decode(data)
    except DecodeError as error:
        return TextResult(Status.FAILED, data, f"cannot decode: {error}")
    _check_line_ranges(source.text, path, options.settings)
    try:
        settings = options.settings
        if path.endswith(".pyi") != settings.pyi:
            settings = settings._replace(pyi=path.endswith(".pyi"))
        aligned = align(source.text, settings, fast=options.fast)
    except AlignError as error:
        return TextResult(Status.FAILED, data, str(error))
    if aligned == source.text:
        return TextResult(Status.UNCHANGED, data)
    try:
        output = source.encode(aligned)
    except UnicodeEncodeError as error:
        return TextResult(
            Status.FAILED, data, f"cannot encode the result as {source.encoding}: {error.reason}"
        )
    diff = ""
    if options.diff:
        before, after = _as_in_file(source.text, source), _as_in_file(aligned, source)
        diff = _unified_diff(before, after, path, options.colour, source.newline)
    return TextResult(Status.CHANGED, output, diff=diff)


def align_file(path: str, options: Options) -> FileResult:
    """Align one file on disk; it changes only if everything succeeded."""
    try:
        with open(path, "rb") as stream:
            status = os.fstat(stream.fileno())
            data = stream.read()
    except OSError as error:
        return FileResult(path, Status.FAILED, f"cannot read: {_reason(error)}")
    result = align_bytes(data, path, options)
    if result.status is Status.FAILED:
        return FileResult(path, Status.FAILED, result.error)
    if result.status is Status.UNCHANGED:
        return FileResult(path, Status.UNCHANGED, cache_entry=entry_for(status, data))
    entry = None
    if options.write:
        try:
            entry = entry_for(write_atomically(path, result.output, status), result.output)
        except OSError as error:
            return FileResult(path, Status.FAILED, f"cannot write: {_reason(error)}")
    return FileResult(path, Status.CHANGED, diff=result.diff, cache_entry=entry)


def align_file_safely(path: str, options: Options) -> FileResult:
    """align_file, with any unforeseen exception reported as a failure of that file."""
    try:
        return align_file(path, options)
    except ConfigError:  # bad usage, such as a line range past the end: stops the run
        raise
    except Exception as error:  # a bug must cost one file, not the run
        return FileResult(path, Status.FAILED, f"internal error: {type(error).__name__}: {error}")


def align_files_safely(paths: list[str], options: Options) -> list[FileResult]:
    """align_file_safely for each path, in order."""
    return [align_file_safely(path, options) for path in paths]
