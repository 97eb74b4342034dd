"""Finding the project root and reading `[tool.vornik]` from pyproject.toml."""

from __future__ import annotations

import os
import re
from pathlib import Path

from .align import FENCES, STYLES

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

# Each key of [tool.vornik], with the type its value must have.
KEYS: dict[str, type] = {
    "add-fmt-tag": bool,
    "exclude": str,
    "extend-exclude": str,
    "fence": str,
    "include": str,
    "style": str,
}
CHOICES: dict[str, tuple[str, ...]] = {"fence": FENCES, "style": STYLES}  # keys with a fixed set of values
_TYPE_NAMES = {bool: "a boolean (true or false)", str: "a string"}
PATTERN_KEYS = ("exclude", "extend-exclude", "include")


class ConfigError(Exception):
    """Bad configuration or usage; str(error) names the problem."""


def _load_toml(path: Path, *, only_ours: bool = False) -> dict[str, Any]:
    """The document at `path`. With `only_ours`, a file that never names
    vornik, and so holds no table of ours, is taken as empty without being
    parsed: most pyproject.toml files configure other tools only, and
    importing tomllib took a fifth of a one-file run."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise ConfigError(f"cannot read {path}: {error.strerror}") from None
    if only_ours and b"vornik" not in data:
        return {}
    import tomllib  # imported here, so that a run without a table of ours starts sooner

    try:
        return tomllib.loads(data.decode("utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise ConfigError(f"{path} is not valid TOML: {error}") from None


def _vornik_table(document: dict[str, Any]) -> Any:
    tool = document.get("tool")
    return tool.get("vornik") if isinstance(tool, dict) else None


def find_project_root(paths: list[str]) -> tuple[Path, str]:
    """Return the project root of `paths` and what marks it.

    Starting at the common base of the paths and walking up, the root is the
    first directory holding a `.git` or `.hg`, or a pyproject.toml with a
    `[tool.vornik]` table; failing those, the file system root.
    """
    absolute = [os.path.abspath(path) for path in paths] or [os.getcwd()]
    base = Path(os.path.commonpath(absolute))
    if not base.is_dir():
        base = base.parent
    # os.path's tests, which take a directory that may not be searched for
    # one without the marker, where pathlib's raise.
    for directory in (base, *base.parents):
        if os.path.exists(directory / ".git"):
            return directory, ".git directory"
        if os.path.isdir(directory / ".hg"):
            return directory, ".hg directory"
        pyproject = directory / "pyproject.toml"
        if os.path.isfile(pyproject) and _vornik_table(_load_toml(pyproject, only_ours=True)) is not None:
            return directory, "pyproject.toml"
    return Path(base.anchor), "file system root"


def read_config(path: Path, *, named: bool = True) -> dict[str, Any]:
    """Return the `[tool.vornik]` table of a TOML file, checked, with keys in
    snake_case; an empty dict if the file has no such table. A file the user
    named (`named`) must be valid TOML, a pyproject.toml found only if it may
    hold the table."""
    table = _vornik_table(_load_toml(path, only_ours=not named))
    if table is None:
        return {}
    if not isinstance(table, dict):
        raise ConfigError(f"{path}: [tool.vornik] must be a table")
    config: dict[str, Any] = {}
    for key, value in table.items():
        if key not in KEYS:
            import difflib  # only for this error

            close = difflib.get_close_matches(key.replace("_", "-"), KEYS, n=1)
            hint = f" (did you mean '{close[0]}'?)" if close else f" (known keys: {', '.join(KEYS)})"
            raise ConfigError(f"{path}: unknown key '{key}' in [tool.vornik]{hint}")
        if type(value) is not KEYS[key]:
            raise ConfigError(
                f"{path}: [tool.vornik] key '{key}' must be {_TYPE_NAMES[KEYS[key]]}, "
                f"not {type(value).__name__}"
            )
        if key in PATTERN_KEYS:
            compile_pattern(value, f"{path}: [tool.vornik] key '{key}'")
        if key in CHOICES and value not in CHOICES[key]:
            names = ", ".join(repr(choice) for choice in CHOICES[key])
            raise ConfigError(f"{path}: [tool.vornik] key '{key}' must be one of {names}, not {value!r}")
        config[key.replace("-", "_")] = value
    return config


def compile_pattern(pattern: str, where: str) -> re.Pattern[str]:
    """Compile a path pattern; a pattern written over several lines is read
    in verbose mode, so it may hold comments and spaces."""
    try:
        return re.compile(pattern, re.VERBOSE if "\n" in pattern else 0)
    except re.error as error:
        raise ConfigError(f"{where} is not a valid regular expression: {error}") from None
