"""The settings that apply to a file, resolved from its path.

Whatever names the file, the command's paths, `--stdin-filename` or an
editor's document, its project root and `[tool.vornik]` table are found here,
so every front end aligns a file the same way.
"""

from __future__ import annotations

import re
from pathlib import Path

from .align import FENCES, STYLES, Settings
from .config import ConfigError, compile_pattern, find_project_root, read_config
from .files import DEFAULT_EXCLUDE, DEFAULT_INCLUDE, Filters
from .records import record

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any


@record
class Project:
    root: Path  # the project root
    marker: str  # what marks it: ".git directory", "pyproject.toml", ...
    config_path: Path | None  # the file the settings were read from, if any (it may have no table)
    config: dict[str, Any]  # its [tool.vornik] table, checked, keys in snake_case

    def settings(
        self,
        *,
        add_fmt_tag: bool | None = None,
        fence: str | None = None,
        style: str | None = None,
        line_ranges: tuple[tuple[int, int], ...] = (),
        pyi: bool = False,
    ) -> Settings:
        """The aligner's settings: the given values (from the command line)
        where not None, else the configuration's, else the defaults."""
        config = self.config
        return Settings(
            add_fmt_tag=add_fmt_tag if add_fmt_tag is not None else bool(config.get("add_fmt_tag", False)),
            fence=fence or str(config.get("fence", FENCES[0])),
            style=style or str(config.get("style", STYLES[0])),
            line_ranges=line_ranges,
            pyi=pyi,
        )

    def filters(
        self,
        *,
        include: str | None = None,
        exclude: str | None = None,
        extend_exclude: str | None = None,
        force_exclude: bool = False,
    ) -> Filters:
        """Which files are aligned: the given patterns where not None, else the
        configuration's, else the defaults."""
        return Filters(
            include=self._pattern(include, "include", DEFAULT_INCLUDE),
            exclude=self._pattern(exclude, "exclude", DEFAULT_EXCLUDE),
            extend_exclude=self._pattern(extend_exclude, "extend-exclude", None),
            force_exclude=force_exclude,
        )

    def _pattern(self, given: str | None, key: str, default: str | None) -> re.Pattern[str] | None:
        if given is not None:
            return compile_pattern(given, f"--{key}")
        value = self.config.get(key.replace("-", "_"), default)
        return None if value is None else compile_pattern(str(value), f"[tool.vornik] key '{key}'")


def resolve(paths: list[str], config_file: str | None = None) -> Project:
    """The project of `paths` (files or directories, which need not exist;
    none: the working directory) and its settings, read from `config_file` if
    given, else from the root's pyproject.toml. Raises ConfigError."""
    root, marker = find_project_root(paths)
    if config_file is not None:
        config_path: Path | None = Path(config_file)
        if not config_path.is_file():
            raise ConfigError(f"--config: no such file: {config_file}")
    else:
        config_path = root / "pyproject.toml"
        if not config_path.is_file():
            config_path = None
    config = read_config(config_path, named=config_file is not None) if config_path is not None else {}
    return Project(root, marker, config_path, config)

