"""Finding the files to align: explicit paths, directory walks, exclusions.

Patterns are regular expressions searched in a path written relative to the
project root with a leading "/" and, for a directory, a trailing "/", e.g.
"/src/gen/" or "/src/gen/table.py". `.gitignore` files (the root's and those
met on the way down) are honoured with git's own rules.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

from .config import ConfigError
from .records import record

TYPE_CHECKING = False

if TYPE_CHECKING:
    import pathspec

DEFAULT_INCLUDE = r"\.(pyi?|ipynb)$"
DEFAULT_EXCLUDE = r"/(\.git|\.hg|\.ipynb_checkpoints|\.mypy_cache|\.nox|\.tox|\.venv|venv|__pycache__|build|dist|node_modules)/"

NOTEBOOK_SUFFIX = ".ipynb"

GitIgnores = list[tuple[Path, "pathspec.PathSpec"]]  # (directory of a .gitignore, its patterns)


def is_notebook(path: str) -> bool:
    return path.endswith(NOTEBOOK_SUFFIX)


@record
class Filters:
    include: re.Pattern[str]  # files found in directories must match this
    exclude: re.Pattern[str]  # replaces DEFAULT_EXCLUDE when configured
    extend_exclude: re.Pattern[str] | None  # excluded in addition to `exclude`
    force_exclude: bool  # apply the exclusions to paths named explicitly too


class Found:
    """The files a search took, and those it left out or could not search."""

    def __init__(self) -> None:
        self.files: list[str] = []  # paths to align, as the user would write them
        self.ignored: list[tuple[str, str]] = []  # (path, why it was left out)
        self.errors: list[tuple[str, str]] = []  # (path, why it could not be searched)
        self._seen: set[str] = set()  # real paths of `files`, to drop repeats

    def add(self, path: str, real: str | None = None) -> None:
        """Take `path` unless it is a file already taken; `real` is its real path, if known."""
        if real is None:
            real = os.path.realpath(path)
        if real not in self._seen:
            self._seen.add(real)
            self.files.append(path)


def _read_gitignore(directory: Path) -> pathspec.PathSpec | None:
    path = directory / ".gitignore"
    try:
        data = path.read_bytes()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        return None
    except PermissionError as error:
        if not os.access(directory, os.X_OK):
            return None  # nor can the directory be listed, which the walk reports as its failure
        raise ConfigError(f"cannot read {path}: {error}") from None
    except OSError as error:
        raise ConfigError(f"cannot read {path}: {error}") from None
    # Read as git reads it: bytes, a line to each line feed, a UTF-8 byte
    # order mark left out. Bytes that are not UTF-8 are escaped as os.scandir
    # escapes them in names, so that such a pattern still matches its file.
    text = data.removeprefix(b"\xef\xbb\xbf").decode("utf-8", "surrogateescape")
    lines = [line.removesuffix("\r") for line in text.split("\n")]
    import pathspec  # imported here, so that a tree without .gitignore files is searched sooner

    try:
        return pathspec.GitIgnoreSpec.from_lines(lines)
    except ValueError:  # pathspec's pattern errors derive from ValueError
        # git passes over a line that is no pattern ("!" alone, a final "\").
        return pathspec.GitIgnoreSpec.from_lines([line for line in lines if _is_pattern(line)])


def _is_pattern(line: str) -> bool:
    import pathspec

    try:
        pathspec.GitIgnoreSpec.from_lines([line])
    except ValueError:
        return False
    return True


def _gitignores_down_to(root: Path, directory: Path) -> GitIgnores:
    """The .gitignore files from the root down to `directory`, both included."""
    if directory != root and root not in directory.parents:
        return []
    relative = directory.relative_to(root)
    chain: GitIgnores = []
    for current in (*reversed(relative.parents), relative):
        spec = _read_gitignore(root / current)
        if spec is not None:
            chain.append((root / current, spec))
    return chain


def _pattern_key(path: Path, base: Path, is_dir: bool) -> str:
    return "/" + path.relative_to(base).as_posix() + ("/" if is_dir else "")


def _exclusion(key: str, below: list[str], gitignores: GitIgnores, filters: Filters) -> str | None:
    """Why the path with pattern key `key` is excluded, or None. below[i] is
    the same path relative to the directory of gitignores[i], written the same
    way but without the leading "/"."""
    if filters.exclude.search(key):
        return "matches exclude"
    if filters.extend_exclude is not None and filters.extend_exclude.search(key):
        return "matches extend-exclude"
    # As in git, the nearest .gitignore with a pattern for the path decides, so
    # that its negation takes back what one further up ignores.
    for (directory, spec), relative in reversed(list(zip(gitignores, below, strict=True))):
        ignored = spec.check_file(relative).include
        if ignored is not None:
            return f"matches {directory / '.gitignore'}" if ignored else None
    return None


def _below(path: Path, gitignores: GitIgnores, tail: str) -> list[str]:
    """`path` relative to the directory of each of `gitignores`, + `tail`."""
    return [path.relative_to(directory).as_posix() + tail for directory, _ in gitignores]


def _with_own(path: Path, gitignores: GitIgnores, below: list[str]) -> tuple[GitIgnores, list[str]]:
    """`gitignores` and `below` for the directory `path`, extended by its own
    .gitignore when it has one."""
    own = _read_gitignore(path)
    if own is None:
        return gitignores, below
    return [*gitignores, (path, own)], [*below, ""]


@record
class _Directory:
    """A directory being searched, with everything its entries' names are
    joined to. Entries that are symbolic links are never followed, so the real
    path of an entry is the directory's real path joined with its name."""

    path: str  # absolute
    shown: str  # as the user would write it
    key: str  # pattern key without the trailing "/"; "" for the search's base
    real: str  # real path
    gitignores: GitIgnores  # those that apply, from the top down
    below: list[str]  # the directory relative to each of `gitignores`, with a trailing "/" ("" for its own)

    def shown_child(self, name: str) -> str:
        return name if self.shown == os.curdir else os.path.join(self.shown, name)

    def child(self, name: str) -> _Directory:
        """The subdirectory `name`, with its own .gitignore if it has one."""
        path = os.path.join(self.path, name)
        gitignores, below = _with_own(Path(path), self.gitignores, [relative + name + "/" for relative in self.below])
        return _Directory(
            path, self.shown_child(name), f"{self.key}/{name}", os.path.join(self.real, name), gitignores, below
        )


def _walk(directory: _Directory, filters: Filters, found: Found) -> None:
    try:
        entries = sorted(os.scandir(directory.path), key=lambda entry: entry.name)
    except OSError as error:
        found.errors.append((directory.shown, f"cannot list the directory: {error.strerror}"))
        return
    for entry in entries:
        name = entry.name
        shown = directory.shown_child(name)
        if entry.is_symlink():  # never followed, so a walk stays inside the tree and ends
            found.ignored.append((shown, "symbolic link"))
            continue
        is_dir = entry.is_dir()
        tail = name + ("/" if is_dir else "")
        key = f"{directory.key}/{tail}"
        reason = _exclusion(key, [relative + tail for relative in directory.below], directory.gitignores, filters)
        if reason is not None:
            found.ignored.append((shown + ("/" if is_dir else ""), reason))
        elif is_dir:
            _walk(directory.child(name), filters, found)
        elif entry.is_file() and filters.include.search(key):
            found.add(shown, os.path.join(directory.real, name))


def _search(path: Path, given: str, base: Path, gitignores: GitIgnores, filters: Filters, found: Found) -> None:
    """Search the directory `path`, named `given` by the user, for files;
    pattern keys are relative to `base`, and `gitignores` are those above it."""
    gitignores, below = _with_own(path, gitignores, _below(path, gitignores, "/"))
    key = "" if path == base else "/" + path.relative_to(base).as_posix()
    top = _Directory(str(path), str(Path(given)), key, os.path.realpath(path), gitignores, below)
    _walk(top, filters, found)


def exclusion_of(given: str, root: Path, filters: Filters) -> str | None:
    """Why the path `given` (which need not exist, e.g. the name given to
    standard input) is excluded by `filters` and the .gitignore files, or None."""
    path = Path(os.path.abspath(given))
    if path == root:
        return None
    is_dir = path.is_dir()
    gitignores = _gitignores_down_to(root, path.parent)
    below = _below(path, gitignores, "/" if is_dir else "")
    return _exclusion(_pattern_key(path, root, is_dir), below, gitignores, filters)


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
            if os.path.islink(given):  # dangling, or one of a loop
                raise ConfigError(f"path is a symbolic link that leads to no file: {given}")
            raise ConfigError(f"path does not exist: {given}")
        path = Path(os.path.abspath(given))
        is_dir = path.is_dir()
        if not is_dir and not filters.force_exclude:
            # Taken whatever its name: no pattern or .gitignore need be read.
            found.add(given)
            continue
        reason = exclusion_of(given, root, filters)
        if reason is not None and filters.force_exclude:
            found.ignored.append((given, reason))
        elif is_dir and reason is not None:
            _search(path, given, path, [], filters, found)
        elif is_dir:
            _search(path, given, root, _gitignores_down_to(root, path.parent), filters, found)
        else:
            found.add(given)
    return found
