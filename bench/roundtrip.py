"""The formatter round trip on real projects, the way users meet it.

For each formatter (black, ruff format) a copy of the corpus of
`tools/real_projects.py` is formatted, aligned with `vornik --add-fmt-tag`
and formatted again, each tool run as its command with its cache off or in
the scratch directory. The table gives, per formatter:

- files: the files of the corpus (or of the sample) taken;
- fmt 1: files the first formatter run changed (the corpus as its users keep it);
- aligned: files vornik changed, and failed: files it refused;
- RUF028: `ruff check --select RUF028` findings (formatter suppression
  comments ruff format ignores) on the aligned tree, in the files that have
  more of them than before vornik ran (a project's own misplaced directives
  are not counted);
- partial: lone fences around a line that is not a whole statement;
- brackets: fences inside brackets (ruff format ignores them);
- fmt 2: files the second formatter run changed (0 when the two tools agree);
- check: the exit status of `vornik --add-fmt-tag --check` on the result
  (0 when vornik would not undo the formatter).

    python bench/roundtrip.py                        # both formatters, the whole corpus
    python bench/roundtrip.py --sample 100 -- --fence statement
    python bench/roundtrip.py --formatter ruff --json out.json --diffs 3

Arguments after `--` are passed to both vornik runs. Black and vornik use
a process per CPU, ruff its threads. On the whole corpus (3,922 files) a
black round trip took 496 s on 8 CPUs, its two black runs nearly all of
it, and a ruff one 16 s; before mypy joined it (2,901 files, 37 MB), 261 s
and 11 s. Before sympy joined the corpus, on 2 CPUs
while other work kept the load average between 3 and 7, the corpus (1,368
files, 11 MB) took 9 to 10 minutes and 1 to 2 minutes, and `--sample 120`
(the test's sample, then 650 kB) about 45 and 8 seconds. The first fetch
adds about 10 seconds.
"""

from __future__ import annotations

import argparse
import collections
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import asdict, dataclass, field
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(CHECKOUT / "tools"))

import fences  # noqa: E402 (found by the path above)
import real_projects  # noqa: E402

FORMATTERS = ("black", "ruff")
SAMPLE_SHOWN = 5  # findings and files listed in the table's notes
VORNIK_USAGE = 2  # vornik's exit status for a bad command line
VORNIK_FAILED = re.compile(r"^error: cannot format (.+?): ", re.MULTILINE)


class UsageError(Exception):
    """vornik refused the extra arguments."""


@dataclass
class Finding:
    path: str  # relative to the tree
    line: int
    what: str


@dataclass
class RoundTrip:
    formatter: str
    vornik_args: list[str]
    files: int = 0
    first_pass_changed: list[str] = field(default_factory=list)
    first_pass_exit: int = 0
    aligned: list[str] = field(default_factory=list)  # files vornik changed
    vornik_failed: list[str] = field(default_factory=list)
    vornik_exit: int = 0
    ruf028: list[Finding] = field(default_factory=list)
    lone_partial: list[Finding] = field(default_factory=list)  # lone fences around partial lines
    in_brackets: list[Finding] = field(default_factory=list)  # fences inside brackets
    second_pass_changed: list[str] = field(default_factory=list)
    second_pass_exit: int = 0
    check_exit: int = 0
    seconds: dict[str, float] = field(default_factory=dict)  # wall time of each step
    diffs: dict[str, str] = field(default_factory=dict, repr=False)  # what the second run changed, by file


def formatter_command(formatter: str, paths: list[str], scratch: Path) -> tuple[list[str], dict[str, str]]:
    """The formatter's command over `paths`, and its environment: default
    settings, cache in `scratch` (black) or off (ruff)."""
    env = dict(os.environ)
    if formatter == "black":
        config = scratch / "black.toml"
        config.write_text("[tool.black]\n")
        env["BLACK_CACHE_DIR"] = str(scratch / "black-cache")
        return [sys.executable, "-m", "black", "--quiet", "--config", str(config), *paths], env
    if formatter == "ruff":
        return [sys.executable, "-m", "ruff", "format", "--quiet", "--isolated", "--no-cache", *paths], env
    raise ValueError(f"unknown formatter {formatter!r}")


def vornik_command(paths: list[str], vornik_args: list[str], *, check: bool = False) -> list[str]:
    return [
        sys.executable,
        "-m",
        "vornik",
        "--add-fmt-tag",
        "--no-cache",
        "--quiet",
        *(["--check"] if check else []),
        *vornik_args,
        *paths,
    ]


def snapshot(tree: Path, relative: list[str]) -> dict[str, bytes]:
    return {name: (tree / name).read_bytes() for name in relative}


def changed(before: dict[str, bytes], after: dict[str, bytes]) -> list[str]:
    return sorted(name for name in before if before[name] != after[name])


def copy_corpus(sources: list[Path], root: Path, tree: Path) -> list[str]:
    """Copy the sources below `tree`, keeping their paths relative to
    `root`; the tree is marked as a repository so that no tool reads
    settings from above it. Returns the relative paths."""
    relative = []
    for source in sources:
        name = source.relative_to(root).as_posix()
        target = tree / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        relative.append(name)
    (tree / ".git").mkdir()
    return relative


def ruf028_findings(tree: Path, paths: list[str]) -> list[Finding]:
    command = [
        sys.executable,
        "-m",
        "ruff",
        "check",
        "--isolated",
        "--no-cache",
        "--select",
        "RUF028",
        "--output-format",
        "json",
        "--exit-zero",
        *paths,
    ]
    result = subprocess.run(command, capture_output=True, text=True, cwd=tree)
    if result.returncode != 0:
        raise RuntimeError(f"ruff check failed: {result.stderr.strip()}")
    return [
        Finding(Path(item["filename"]).relative_to(tree).as_posix(), item["location"]["row"], item["message"])
        for item in json.loads(result.stdout or "[]")
    ]


def _fences_of(item: tuple[str, bytes]) -> tuple[list[Finding], list[Finding]]:
    name, data = item
    text = data.decode("utf-8", errors="surrogateescape")
    if fences.FENCE_OFF not in text:
        return [], []
    try:
        found = fences.find_fences(text)
        lone = fences.lone_fences_around_partial_lines(text, found)
        bracketed = fences.fences_off_statement_boundary(text, found)
    except (SyntaxError, ValueError) as error:
        return [Finding(name, 0, f"does not parse: {error}")], []
    return (
        [Finding(name, fence.off_line, "lone fence around a partial line") for fence in lone],
        [Finding(name, fence.off_line, "fence inside brackets") for fence in bracketed],
    )


def fence_findings(files: dict[str, bytes]) -> tuple[list[Finding], list[Finding]]:
    """Lone fences around partial lines, and fences inside brackets, the
    files shared among a pool of processes (the tokenizer is the cost)."""
    partial, in_brackets = [], []
    with ProcessPoolExecutor() as pool:
        for lone, bracketed in pool.map(_fences_of, files.items(), chunksize=16):
            partial += lone
            in_brackets += bracketed
    return partial, in_brackets


def _diff(name: str, before: bytes, after: bytes) -> str:
    lines = difflib.unified_diff(
        before.decode(errors="replace").splitlines(keepends=True),
        after.decode(errors="replace").splitlines(keepends=True),
        f"aligned/{name}",
        f"reformatted/{name}",
        n=2,
    )
    return "".join(lines)


def round_trip(
    formatter: str, sources: list[Path], root: Path, vornik_args: list[str], scratch: Path
) -> RoundTrip:
    """Format, align and format again a copy of `sources` (below `root`) in `scratch`."""
    outcome = RoundTrip(formatter, list(vornik_args))
    tree = scratch / "tree"
    relative = copy_corpus(sources, root, tree)
    outcome.files = len(relative)

    def timed(
        step: str, command: list[str], env: dict[str, str] | None = None
    ) -> subprocess.CompletedProcess:
        start = time.perf_counter()
        result = subprocess.run(command, capture_output=True, text=True, cwd=tree, env=env)
        outcome.seconds[step] = round(time.perf_counter() - start, 2)
        return result

    command, env = formatter_command(formatter, relative, scratch)
    original = snapshot(tree, relative)
    outcome.first_pass_exit = timed("format", command, env).returncode
    formatted = snapshot(tree, relative)
    outcome.first_pass_changed = changed(original, formatted)

    # Suppression comments the projects wrote themselves are not vornik's: only
    # files with more findings after aligning than before count.
    before = collections.Counter(finding.path for finding in ruf028_findings(tree, relative))
    aligning = timed("vornik", vornik_command(relative, vornik_args))
    if aligning.returncode == VORNIK_USAGE:
        raise UsageError(f"vornik {' '.join(vornik_args)}: {aligning.stderr.strip()}")
    outcome.vornik_exit = aligning.returncode
    outcome.vornik_failed = sorted(VORNIK_FAILED.findall(aligning.stderr))
    aligned = snapshot(tree, relative)
    outcome.aligned = changed(formatted, aligned)

    start = time.perf_counter()
    after = ruf028_findings(tree, relative)
    counts = collections.Counter(finding.path for finding in after)
    outcome.ruf028 = [finding for finding in after if counts[finding.path] > before[finding.path]]
    outcome.lone_partial, outcome.in_brackets = fence_findings(aligned)
    outcome.seconds["findings"] = round(time.perf_counter() - start, 2)

    outcome.second_pass_exit = timed("format again", command, env).returncode
    reformatted = snapshot(tree, relative)
    outcome.second_pass_changed = changed(aligned, reformatted)
    outcome.diffs = {
        name: _diff(name, aligned[name], reformatted[name]) for name in outcome.second_pass_changed
    }

    outcome.check_exit = timed("vornik --check", vornik_command(relative, vornik_args, check=True)).returncode
    return outcome


def corpus(sample: int | None, say) -> tuple[list[Path], Path]:
    root = real_projects.fetch(say=say)
    return real_projects.files(sample, root), root


TABLE_COLUMNS = (
    "formatter",
    "files",
    "fmt 1",
    "aligned",
    "failed",
    "RUF028",
    "partial",
    "brackets",
    "fmt 2",
    "check",
    "seconds",
)


def table(outcomes: list[RoundTrip]) -> str:
    rows = [TABLE_COLUMNS]
    for o in outcomes:
        rows.append(
            (
                o.formatter,
                str(o.files),
                str(len(o.first_pass_changed)),
                str(len(o.aligned)),
                str(len(o.vornik_failed)),
                str(len(o.ruf028)),
                str(len(o.lone_partial)),
                str(len(o.in_brackets)),
                str(len(o.second_pass_changed)),
                str(o.check_exit),
                f"{sum(o.seconds.values()):.0f}",
            )
        )
    widths = [max(len(row[k]) for row in rows) for k in range(len(TABLE_COLUMNS))]
    lines = ["  ".join(cell.rjust(width) for cell, width in zip(row, widths, strict=True)) for row in rows]
    return "\n".join(lines)


def notes(outcome: RoundTrip) -> list[str]:
    """A few examples of each kind of finding."""
    out = []

    def listed(title: str, items: list) -> None:
        if items:
            shown = ", ".join(
                f"{item.path}:{item.line}" if isinstance(item, Finding) else item
                for item in items[:SAMPLE_SHOWN]
            )
            more = f" (and {len(items) - SAMPLE_SHOWN} more)" if len(items) > SAMPLE_SHOWN else ""
            out.append(f"  {title}: {shown}{more}")

    if outcome.vornik_exit:
        out.append(f"  vornik --add-fmt-tag exit status: {outcome.vornik_exit}")
    listed("vornik failed on", outcome.vornik_failed)
    listed("RUF028 at", outcome.ruf028)
    listed("lone fences around partial lines at", outcome.lone_partial)
    listed("fences inside brackets at", outcome.in_brackets)
    listed(f"{outcome.formatter} changed again", outcome.second_pass_changed)
    if outcome.first_pass_exit or outcome.second_pass_exit:
        out.append(
            f"  {outcome.formatter} exit status: {outcome.first_pass_exit}, then {outcome.second_pass_exit}"
        )
    if out:
        out.insert(
            0, f"{outcome.formatter} (vornik {' '.join(outcome.vornik_args) or 'without extra arguments'}):"
        )
    return out


def tool_versions() -> dict[str, str]:
    def version(*command: str) -> str:
        result = subprocess.run([sys.executable, *command, "--version"], capture_output=True, text=True)
        return (result.stdout or result.stderr).strip().splitlines()[0]

    return {"black": version("-m", "black"), "ruff": version("-m", "ruff"), "vornik": version("-m", "vornik")}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Format, align with vornik --add-fmt-tag, format again, on real projects.",
        epilog="Arguments after -- go to both vornik runs, e.g. -- --fence statement.",
    )
    parser.add_argument("--formatter", action="append", choices=FORMATTERS, help="default: both")
    parser.add_argument(
        "--sample", type=int, metavar="N", help="about N files of the corpus, the same every run"
    )
    parser.add_argument("--json", metavar="FILE", help="also write every finding to FILE as JSON")
    parser.add_argument(
        "--diffs", type=int, default=0, metavar="N", help="print what fmt 2 changed in N files"
    )
    parser.add_argument("vornik_args", nargs="*", metavar="-- VORNIK_ARG", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    def say(message: str) -> None:
        print(message, file=sys.stderr, flush=True)

    try:
        sources, root = corpus(args.sample, say)
    except real_projects.FetchError as error:
        say(f"roundtrip: error: {error}")
        return 2
    versions = tool_versions()
    say(", ".join(versions.values()))
    outcomes = []
    for formatter in args.formatter or FORMATTERS:
        say(f"{formatter}: format, vornik --add-fmt-tag {' '.join(args.vornik_args)}, format again")
        with tempfile.TemporaryDirectory(prefix=f"roundtrip-{formatter}-") as scratch:
            try:
                outcomes.append(round_trip(formatter, sources, root, args.vornik_args, Path(scratch)))
            except UsageError as error:
                say(f"roundtrip: error: {error}")
                return 2
    print(table(outcomes))
    for outcome in outcomes:
        for line in notes(outcome):
            print(line)
        for name in outcome.second_pass_changed[: args.diffs]:
            print(outcome.diffs[name], end="")
    if args.json:
        report = {"versions": versions, "round_trips": [asdict(o) for o in outcomes]}
        Path(args.json).write_text(json.dumps(report, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
