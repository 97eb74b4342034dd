"""Aligning one file: read, decode, align, check, and write or report.

This is the work a worker process does. It prints nothing; the caller prints
the returned result, so output from many processes never interleaves.
"""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass
from enum import Enum

from .align import AlignError, Settings, align
from .cache import Entry, entry_for
from .diff import unified_diff
from .source import DecodeError, decode, write_atomically


@dataclass(frozen=True)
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


@dataclass(frozen=True)
class FileResult:
    path: str  # as the user would write it
    status: Status
    error: str = ""  # why it failed
    diff: str = ""  # the unified diff, when asked for and changed
    cache_entry: Entry | None = None  # the file's state on disk, when it is now well aligned


@dataclass(frozen=True)
class TextResult:
    status: Status
    output: bytes = b""  # the aligned bytes (the input when unchanged or failed)
    error: str = ""
    diff: str = ""


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def align_bytes(data: bytes, path: str, options: Options) -> TextResult:
    """Align the bytes of one source file named `path` (for the diff)."""
    try:
        source = decode(data)
    except DecodeError as error:
        return TextResult(Status.FAILED, data, f"cannot decode: {error}")
    try:
        settings = options.settings
        if path.endswith(".pyi") != settings.pyi:
            settings = dataclasses.replace(settings, pyi=path.endswith(".pyi"))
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
    diff = unified_diff(source.text, aligned, path, colour=options.colour) if options.diff else ""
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
    except Exception as error:  # a bug must cost one file, not the run
        return FileResult(path, Status.FAILED, f"internal error: {type(error).__name__}: {error}")


def align_files_safely(paths: list[str], options: Options) -> list[FileResult]:
    """align_file_safely for each path, in order."""
    return [align_file_safely(path, options) for path in paths]
