"""Finding the files to align: explicit paths, directory walks, exclusions.

Patterns are regular expressions searched in a path written relative to the
project root with a leading "/" and, for a directory, a trailing "/", e.g.
"/src/gen/" or "/src/gen/table.py". `.gitignore` files (the root's and those
met on the way down) are honoured with git's own rules.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field
from pathlib import Path

import pathspec

from .config import ConfigError

DEFAULT_INCLUDE = r"\.pyi?$"
DEFAULT_EXCLUDE = r"/(\.git|\.hg|\.mypy_cache|\.nox|\.tox|\.venv|venv|__pycache__|build|dist|node_modules)/"

GitIgnores = list[tuple[Path, pathspec.PathSpec]]  # (directory of a .gitignore, its patterns)


@dataclass(frozen=True)
class Filters:
    include: re.Pattern[str]  # files found in directories must match this
    exclude: re.Pattern[str]  # replaces DEFAULT_EXCLUDE when configured
    extend_exclude: re.Pattern[str] | None  # excluded in addition to `exclude`
    force_exclude: bool  # apply the exclusions to paths named explicitly too


@dataclass
class Found:
    files: list[str] = field(default_factory=list)  # paths to align, as the user would write them
    ignored: list[tuple[str, str]] = field(default_factory=list)  # (path, why it was left out)
    errors: list[tuple[str, str]] = field(default_factory=list)  # (path, why it could not be searched)
    _seen: set[str] = field(default_factory=set)  # real paths of `files`, to drop repeats

    def add(self, path: str) -> None:
        real = os.path.realpath(path)
        if real not in self._seen:
            self._seen.add(real)
            self.files.append(path)


def _read_gitignore(directory: Path) -> pathspec.PathSpec | None:
    path = directory / ".gitignore"
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        return None
    except (OSError, UnicodeDecodeError) as error:
        raise ConfigError(f"cannot read {path}: {error}") from None
    try:
        return pathspec.GitIgnoreSpec.from_lines(lines)
    except ValueError as error:  # pathspec's pattern errors derive from ValueError
        raise ConfigError(f"{path}: invalid pattern: {error}") from None


def _gitignores_down_to(root: Path, directory: Path) -> GitIgnores:
    """The .gitignore files from the root down to `directory`, both included."""
    if directory != root and root not in directory.parents:
        return []
    chain: GitIgnores = []
    for current in (*reversed(directory.relative_to(root).parents), Path(".")):
        spec = _read_gitignore(root / current)
        if spec is not None:
            chain.append((root / current, spec))
    return chain


def _pattern_key(path: Path, base: Path, is_dir: bool) -> str:
    return "/" + path.relative_to(base).as_posix() + ("/" if is_dir else "")


def _exclusion(path: Path, is_dir: bool, base: Path, gitignores: GitIgnores, filters: Filters) -> str | None:
    """Why `path` is excluded, or None."""
    key = _pattern_key(path, base, is_dir)
    if filters.exclude.search(key):
        return "matches exclude"
    if filters.extend_exclude is not None and filters.extend_exclude.search(key):
        return "matches extend-exclude"
    for directory, spec in gitignores:
        if spec.match_file(path.relative_to(directory).as_posix() + ("/" if is_dir else "")):
            return f"matches {directory / '.gitignore'}"
    return None


def _walk(
    directory: Path, shown: Path, base: Path, gitignores: GitIgnores, filters: Filters, found: Found
) -> None:
    own = _read_gitignore(directory)
    if own is not None:
        gitignores = [*gitignores, (directory, own)]
    try:
        entries = sorted(os.scandir(directory), key=lambda entry: entry.name)
    except OSError as error:
        found.errors.append((str(shown), f"cannot list the directory: {error.strerror}"))
        return
    for entry in entries:
        path, shown_path = directory / entry.name, shown / entry.name
        if entry.is_symlink():  # never followed, so a walk stays inside the tree and ends
            found.ignored.append((str(shown_path), "symbolic link"))
            continue
        is_dir = entry.is_dir()
        reason = _exclusion(path, is_dir, base, gitignores, filters)
        if reason is not None:
            found.ignored.append((str(shown_path) + ("/" if is_dir else ""), reason))
        elif is_dir:
            _walk(path, shown_path, base, gitignores, filters, found)
        elif entry.is_file() and filters.include.search(_pattern_key(path, base, False)):
            found.add(str(shown_path))


def find_files(paths: list[str], root: Path, filters: Filters) -> Found:
    """Expand the paths given on the command line into files to align.

    A file named explicitly is taken whatever its name, a directory is searched
    for files matching `include`; the exclusions apply to what a search finds,
    and to the named paths themselves only with `force_exclude`. Searching a
    directory that is itself excluded (named explicitly, say `build/`) applies
    the exclusions below it only.
    """
    found = Found()
    for given in paths:
        if not os.path.exists(given):
            raise ConfigError(f"path does not exist: {given}")
        path = Path(os.path.abspath(given))
        is_dir = path.is_dir()
        gitignores = _gitignores_down_to(root, path.parent)
        reason = None if path == root else _exclusion(path, is_dir, root, gitignores, filters)
        if reason is not None and filters.force_exclude:
            found.ignored.append((given, reason))
        elif is_dir and reason is not None:
            _walk(path, Path(given), path, [], filters, found)
        elif is_dir:
            _walk(path, Path(given), root, gitignores, filters, found)
        else:
            found.add(given)
    return found
