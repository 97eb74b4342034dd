"""A corpus of real projects' Python sources, the same on every machine.

Each project is a wheel from PyPI pinned to one version and checked against
the SHA-256 recorded below before anything is read from it. Only its `.py`
and `.pyi` files are extracted, one directory per project, under
`$VORNIK_REAL_PROJECTS_DIR` (default: `build/real-projects/` in the
checkout). A project whose directory is already complete is not downloaded
again.

    python tools/real_projects.py fetch            # download and extract what is missing
    python tools/real_projects.py list [--sample N]

From Python: `fetch()` then `files(sample=None)`, the sorted paths of every
file or of a fixed sample of them.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent
CACHE_VARIABLE = "VORNIK_REAL_PROJECTS_DIR"
DEFAULT_CACHE = CHECKOUT / "build" / "real-projects"
SOURCE_SUFFIXES = (".py", ".pyi")
COMPLETE_MARKER = ".complete"  # written last; holds the wheel's hash and the number of files
SAMPLE_SEED = 11  # the sample is a seeded choice, so every run takes the same files


@dataclass(frozen=True)
class Project:
    name: str  # the name on PyPI
    version: str
    wheel: str  # the wheel's file name
    sha256: str  # of the wheel file
    why: str  # what its code brings to the corpus

    @property
    def directory(self) -> str:
        return f"{self.name}-{self.version}"


PROJECTS = (
    Project(
        "django",
        "6.1.3",
        "django-6.1.3-py3-none-any.whl",
        "a0530e3fdac55d34ccc5893c36f6c57d7a7083064f3d414537e51473648b3290",
        "large and untyped: settings, dict and call tables, migrations, locale formats",
    ),
    Project(
        "attrs",
        "26.1.0",
        "attrs-26.1.0-py3-none-any.whl",
        "c647aa4a12dfbad9333ca4e71fe62ddc36f4e63b2d260a37a8b83d2f043ac309",
        "typed library code and hand-written .pyi stubs beside it",
    ),
    Project(
        "click",
        "8.5.1",
        "click-8.5.1-py3-none-any.whl",
        "8bb5376d2006950386f8c6427613334a2acadc5f559cb80e638d00b4df957e37",
        "typed, long signatures with defaults",
    ),
    Project(
        "httpx",
        "0.28.1",
        "httpx-0.28.1-py3-none-any.whl",
        "d909fcccc110f8c7faf814ca82a9a4d816bc5a6dbfea25d6591d6985b8ba59ad",
        "typed, status-code and header tables",
    ),
    Project(
        "rich",
        "15.0.0",
        "rich-15.0.0-py3-none-any.whl",
        "33bd4ef74232fb73fe9279a257718407f169c09b78a87ad3d296f548e27de0bb",
        "typed, large literal tables (colours, emoji, box drawing)",
    ),
    Project(
        "pydantic",
        "2.14.3",
        "pydantic-2.14.3-py3-none-any.whl",
        "3f7b347782ab7e4cf4c798496ae3a82787d9f21ec12676a9c564355eeef8daa8",
        "heavily typed: overloads, generics, annotated class bodies",
    ),
    Project(
        "pandas-stubs",
        "3.1.0.261029",
        "pandas_stubs-3.1.0.261029-py3-none-any.whl",
        "70f631f2d0781c4500b1cd5f84cab7d7279a3d114674d69655536a4a99a3a67f",
        ".pyi stubs only: multi-line overloads, where formatters treat blank lines differently",
    ),
    Project(
        "sympy",
        "1.14.0",
        "sympy-1.14.0-py3-none-any.whl",
        "e091cc3e99d2141a0ba2847328f5479b05d94a6635cb96148ccb3f34671bd8f5",
        "untyped scientific code: bodies that open with a blank line, long test tables",
    ),
    Project(
        "mypy",
        "1.14.0",
        "mypy-1.14.0-py3-none-any.whl",
        "2238d7f93fc4027ed1efc944507683df3ba406445a2b6c96e79666a045aadfab",
        "typeshed's stubs: version branches in class bodies, docstring bodies; dummy definitions in .py",
    ),
)


class FetchError(Exception):
    """A project could not be downloaded or did not check out; str(error) says why."""


def cache_dir() -> Path:
    return Path(os.environ.get(CACHE_VARIABLE) or DEFAULT_CACHE)


def _sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def _sources_below(directory: Path) -> list[Path]:
    return sorted(p for p in directory.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def is_complete(project: Project, root: Path) -> bool:
    """Whether the project's directory holds every file of the checked wheel."""
    directory = root / project.directory
    try:
        wheel_hash, count = (directory / COMPLETE_MARKER).read_text().split()
    except (OSError, ValueError):
        return False
    return wheel_hash == project.sha256 and int(count) == len(_sources_below(directory))


def _download(project: Project, into: Path) -> Path:
    """Download the project's wheel with pip into `into`; return its path."""
    command = [
        sys.executable,
        "-m",
        "pip",
        "download",
        "--no-deps",
        "--only-binary=:all:",
        # the pure wheel, also of a project that publishes compiled ones
        "--platform=any",
        "--python-version=3.13",
        "--disable-pip-version-check",
        "--retries=2",
        "--timeout=30",
        f"--dest={into}",
        f"{project.name}=={project.version}",
    ]
    result = subprocess.run(command, capture_output=True, text=True)
    wheel = into / project.wheel
    if result.returncode != 0 or not wheel.is_file():
        said = "\n".join((result.stderr or result.stdout).strip().splitlines()[-5:])
        raise FetchError(
            f"cannot download {project.name}=={project.version} ({project.wheel}) from PyPI; "
            f"is the network reachable? pip said:\n{said}"
        )
    return wheel


def _extract_sources(wheel: Path, into: Path) -> int:
    """Extract the wheel's .py and .pyi files below `into`; return how many."""
    count = 0
    with zipfile.ZipFile(wheel) as archive:
        for member in archive.infolist():
            name = member.filename
            if member.is_dir() or not name.endswith(SOURCE_SUFFIXES):
                continue
            if name.startswith("/") or ".." in name.split("/"):
                raise FetchError(f"{wheel.name}: refusing the member path {name!r}")
            target = into / name
            target.parent.mkdir(parents=True, exist_ok=True)
            with archive.open(member) as source, open(target, "wb") as sink:
                shutil.copyfileobj(source, sink)
            count += 1
    return count


def fetch_project(project: Project, root: Path) -> None:
    """Download, check and extract one project, replacing any partial copy."""
    root.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=root, prefix=".fetch-") as scratch:
        wheel = _download(project, Path(scratch))
        actual = _sha256(wheel)
        if actual != project.sha256:
            raise FetchError(
                f"{project.wheel}: SHA-256 {actual} is not the recorded {project.sha256}; nothing extracted"
            )
        extracted = Path(scratch) / "tree"
        count = _extract_sources(wheel, extracted)
        (extracted / COMPLETE_MARKER).write_text(f"{project.sha256} {count}\n")
        target = root / project.directory
        if target.exists():
            shutil.rmtree(target)
        extracted.rename(target)


def fetch(projects: tuple[Project, ...] = PROJECTS, root: Path | None = None, *, say=None) -> Path:
    """Make every project's sources present under `root` (default: the cache
    directory); return `root`. Raises FetchError if one cannot be had."""
    root = root or cache_dir()
    for project in projects:
        if is_complete(project, root):
            continue
        if say:
            say(f"fetching {project.name} {project.version}")
        fetch_project(project, root)
    return root


def _sample(paths: list[Path], count: int) -> list[Path]:
    return sorted(random.Random(SAMPLE_SEED).sample(paths, min(count, len(paths))))


def files(
    sample: int | None = None, root: Path | None = None, projects: tuple[Project, ...] = PROJECTS
) -> list[Path]:
    """The sorted paths of the corpus's source files (call `fetch` first).

    With `sample`, about that many files, the same ones on every run: a
    seeded choice from each project in proportion to its size, at least one
    from each, so that the stubs and the small typed projects are not
    drowned by Django.
    """
    root = root or cache_dir()
    missing = [p.directory for p in projects if not is_complete(p, root)]
    if missing:
        raise FileNotFoundError(
            f"not fetched under {root}: {', '.join(missing)}; run `python tools/real_projects.py fetch`"
        )
    by_project = [_sources_below(root / p.directory) for p in projects]
    if sample is None:
        return sorted(path for paths in by_project for path in paths)
    total = sum(len(paths) for paths in by_project)
    chosen = []
    for paths in by_project:
        chosen += _sample(paths, max(1, round(sample * len(paths) / total)))
    return sorted(chosen)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("fetch", help="download and extract the projects that are missing")
    listing = commands.add_parser("list", help="print the corpus's file paths (fetching first)")
    listing.add_argument("--sample", type=int, metavar="N", help="about N files, the same every run")
    args = parser.parse_args(argv)

    def say(message: str) -> None:
        print(message, file=sys.stderr, flush=True)

    try:
        root = fetch(say=say)
    except FetchError as error:
        say(f"real_projects: error: {error}")
        return 1
    if args.command == "fetch":
        for project in PROJECTS:
            count = len(_sources_below(root / project.directory))
            print(f"{project.name:14} {project.version:14} {count:5} files  {project.why}")
        print(f"in {root}")
    else:
        for path in files(args.sample, root):
            print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
