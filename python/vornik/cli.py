"""The `vornik` command: align Python files in place, or check or diff them."""

from __future__ import annotations

import argparse
import os
import re
import signal
import sys
from collections.abc import Iterator

from . import __version__
from .cache import Cache
from .align import FENCES, STYLES
from .config import ConfigError
from .files import DEFAULT_EXCLUDE, DEFAULT_INCLUDE, exclusion_of, find_files
from .project import Project, resolve
from .run import FileResult, Options, Status, align_bytes, align_file_safely, align_files_safely

# Exit codes.
EXIT_OK = 0
EXIT_WOULD_CHANGE = 1  # --check found files to align
EXIT_USAGE = 2  # bad command line or configuration
EXIT_FAILED = 123  # some file could not be aligned
EXIT_INTERRUPTED = 130
EXIT_TERMINATED = 143  # 128 + SIGTERM

STDIN_NAME = "STDIN"  # how standard input is named in diffs
BATCH_FILES = 32  # the most files a worker process is handed at once


def _terminal_columns() -> int:
    """The terminal's width as shutil.get_terminal_size finds it: $COLUMNS,
    else that of standard output, else 80."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns or 80


def _help_formatter(prog: str) -> argparse.HelpFormatter:
    """argparse's own formatter at the width it would choose. Left to find
    that width itself, it imports shutil, and with it the compression
    modules, for every argument added: a run that writes nothing needs
    neither."""
    return argparse.HelpFormatter(prog, width=_terminal_columns() - 2)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vornik",
        formatter_class=_help_formatter,
        description="Align runs of similar Python lines into columns. Files are rewritten in "
        "place when aligning changes them; nothing is written for a file that fails.",
        epilog="Exit status: 0 success, 1 files would change (--check), 2 bad usage or "
        "configuration, 123 some file failed, 130 interrupted, 143 terminated.",
    )
    parser.add_argument(
        "paths", nargs="*", metavar="PATH", help="file or directory to align; - for standard input"
    )
    mode = parser.add_argument_group("what to do")
    mode.add_argument("--check", action="store_true", help="write nothing; exit 1 if any file would change")
    mode.add_argument(
        "--diff", action="store_true", help="write nothing; print a unified diff per changed file"
    )
    mode.add_argument("--color", action=argparse.BooleanOptionalAction, default=False, help="colour the diff")
    mode.add_argument(
        "--add-fmt-tag",
        action=argparse.BooleanOptionalAction,
        default=None,
        help="fence aligned blocks with '# fmt: off' / '# fmt: on' lines so formatters leave them alone",
    )
    mode.add_argument(
        "--fence",
        choices=FENCES,
        help="where --add-fmt-tag puts its lines: 'statement' (default) between whole statements, "
        "where black and ruff both honour them; 'block' around each aligned block, also inside brackets "
        "(black only)",
    )
    mode.add_argument(
        "--style",
        choices=STYLES,
        help="'pep8' (default): spacing as black writes it, columns of cells; 'classic': the module's "
        "own spacing, a column per token",
    )
    mode.add_argument(
        "--fast", action="store_true", help="skip the check that the result has the same syntax tree"
    )
    mode.add_argument(
        "--line-ranges",
        action="append",
        default=[],
        metavar="START-END",
        help="align only the blocks that touch lines START to END (from 1, both included); "
        "may be repeated; one file or standard input only",
    )
    mode.add_argument(
        "--stdin-filename",
        metavar="PATH",
        help="the path that standard input stands for: it chooses the settings and the exclusions, "
        "is named in messages, and a .ipynb suffix reads a notebook",
    )
    files = parser.add_argument_group("which files")
    files.add_argument(
        "--include", metavar="REGEX", help=f"files to search for in directories (default: {DEFAULT_INCLUDE})"
    )
    files.add_argument("--exclude", metavar="REGEX", help=f"paths to leave out (default: {DEFAULT_EXCLUDE})")
    files.add_argument(
        "--extend-exclude", metavar="REGEX", help="paths to leave out in addition to --exclude"
    )
    files.add_argument(
        "--force-exclude", action="store_true", help="apply the exclusions to paths given explicitly"
    )
    files.add_argument(
        "--config", metavar="FILE", help="read [tool.vornik] from FILE instead of pyproject.toml"
    )
    run = parser.add_argument_group("how to run")
    run.add_argument("--no-cache", action="store_true", help="neither read nor write the cache")
    run.add_argument(
        "-W",
        "--workers",
        type=int,
        metavar="N",
        help="processes for many files (default: the number of CPUs)",
    )
    talk = run.add_mutually_exclusive_group()
    talk.add_argument("-q", "--quiet", action="store_true", help="report errors only")
    talk.add_argument("-v", "--verbose", action="store_true", help="also report unchanged and skipped files")
    parser.add_argument("--version", action="version", version=f"vornik {__version__}")
    return parser


class Report:
    """Counts files by outcome and tells the user about each, on standard error."""

    def __init__(self, *, would: bool, quiet: bool, verbose: bool) -> None:
        self.would = would  # nothing is written: speak of what would happen
        self.quiet = quiet  # errors only
        self.verbose = verbose  # also unchanged and ignored files
        self.changed = 0
        self.unchanged = 0
        self.failed = 0

    def note(self, message: str) -> None:
        if self.verbose:
            print(message, file=sys.stderr)

    def add(self, result: FileResult, *, cached: bool = False) -> None:
        if result.status is Status.CHANGED:
            self.changed += 1
            if not self.quiet:
                print(f"{'would reformat' if self.would else 'reformatted'} {result.path}", file=sys.stderr)
        elif result.status is Status.UNCHANGED:
            self.unchanged += 1
            self.note(f"unchanged {result.path}{' (cached)' if cached else ''}")
        else:
            self.failed += 1
            print(f"error: cannot format {result.path}: {result.error}", file=sys.stderr)

    def summary(self) -> str:
        def files(count: int) -> str:
            return f"{count} file{'' if count == 1 else 's'}"

        would = self.would
        parts = []
        if self.changed:
            parts.append(f"{files(self.changed)} {'would be reformatted' if would else 'reformatted'}")
        if self.unchanged:
            parts.append(
                f"{files(self.unchanged)} {'would be left unchanged' if would else 'left unchanged'}"
            )
        if self.failed:
            parts.append(
                f"{files(self.failed)} {'would fail to reformat' if would else 'failed to reformat'}"
            )
        return ", ".join(parts) or "no Python files found; nothing to do"

    def finish(self, *, check: bool) -> int:
        if not self.quiet:
            print(self.summary(), file=sys.stderr)
        if self.failed:
            return EXIT_FAILED
        return EXIT_WOULD_CHANGE if check and self.changed else EXIT_OK


class Terminated(BaseException):
    """SIGTERM arrived: the run stops as it does on Ctrl-C, the file in hand
    finished or left as it was, no temporary file left behind and no worker
    left running."""


def _terminate(signum: int, frame: object) -> None:
    # Once: a second SIGTERM would cut short the pool's shutdown.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Terminated


class _WorkerTerminated(BaseException):
    """SIGTERM in a worker that has files in hand."""


_in_task = False  # in a worker: whether it is aligning files


def _worker_started() -> None:
    """A worker of the pool ends at SIGTERM (as the pool itself sends it to
    the workers left when one has died), once the file in hand is written or
    its temporary file removed."""
    signal.signal(signal.SIGTERM, _worker_terminate)


def _worker_terminate(signum: int, frame: object) -> None:
    if not _in_task:
        os._exit(EXIT_TERMINATED)
    # Once: the pool sends SIGTERM again to the workers left when one has
    # ended, which would cut short the removal of a temporary file.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise _WorkerTerminated


def _align_in_worker(paths: list[str], options: Options) -> list[FileResult]:
    # The pool's worker loop hands any exception of a task back and goes on;
    # a worker told to end must leave that loop itself.
    global _in_task
    try:
        _in_task = True
        return align_files_safely(paths, options)
    except _WorkerTerminated:
        os._exit(EXIT_TERMINATED)
    finally:
        _in_task = False


def _write_stdout(data: bytes) -> None:
    if sys.stdout is None:  # started with standard output closed
        raise BrokenPipeError
    sys.stdout.flush()
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def _line_range(text: str) -> tuple[int, int]:
    """`START-END` (from 1, both included) as a pair."""
    match = re.fullmatch(r"(\d+)-(\d+)", text.strip())
    if match is None:
        raise ConfigError(f"--line-ranges {text}: expected START-END, two line numbers such as 10-20")
    first, last = int(match[1]), int(match[2])
    if first < 1:
        raise ConfigError(f"--line-ranges {text}: lines are numbered from 1")
    if first > last:
        raise ConfigError(f"--line-ranges {text}: START is greater than END")
    return first, last


def _results(paths: list[str], options: Options, workers: int) -> Iterator[FileResult]:
    """Align the files, in a pool of processes when there are several, and
    yield their results in the order of `paths`."""
    executor = None
    if workers > 1 and len(paths) > 1:
        # Imported only here: the process machinery takes longer to import
        # than a run over one file takes to align and check it.
        from concurrent.futures import ProcessPoolExecutor
        from concurrent.futures.process import BrokenProcessPool

        try:
            executor = ProcessPoolExecutor(max_workers=min(workers, len(paths)), initializer=_worker_started)
        except (OSError, NotImplementedError):  # no process support here: run in-process
            executor = None
    if executor is None:
        for path in paths:
            yield align_file_safely(path, options)
        return
    # A run that writes nothing hands the workers batches of files: one message
    # each way per batch rather than per file, and eight or more batches a
    # worker keep the loads even. A run that writes hands out one file at a
    # time, or a worker that died would have the files of its batch that it
    # had already rewritten reported as failed.
    size = 1 if options.write else max(1, min(BATCH_FILES, len(paths) // (workers * 8)))
    batches = [paths[start : start + size] for start in range(0, len(paths), size)]
    try:
        futures = [executor.submit(_align_in_worker, batch, options) for batch in batches]
        for batch, future in zip(batches, futures, strict=True):
            try:
                yield from future.result()
            except BrokenProcessPool:
                for path in batch:
                    yield FileResult(path, Status.FAILED, "the worker process aligning it died")
    finally:
        executor.shutdown(wait=True, cancel_futures=True)


def _align_stdin(args: argparse.Namespace, project: Project, options: Options, report: Report) -> int:
    data = sys.stdin.buffer.read()
    name = args.stdin_filename
    if name is not None and args.force_exclude:
        filters = project.filters(exclude=args.exclude, extend_exclude=args.extend_exclude)
        reason = exclusion_of(name, project.root, filters)
        if reason is not None:  # echoed back as it came, as an editor expects
            report.note(f"ignored {name}: {reason}")
            if options.write:
                _write_stdout(data)
            return report.finish(check=args.check)
    result = align_bytes(data, name or STDIN_NAME, options)
    report.add(FileResult(name or "-", result.status, result.error))
    if result.status is not Status.FAILED:
        if options.write:
            _write_stdout(result.output)
        elif result.diff:
            _write_stdout(result.diff.encode("utf-8", "surrogateescape"))
    return report.finish(check=args.check)


def _run(args: argparse.Namespace) -> int:
    if args.stdin_filename is not None and not args.paths:
        args.paths = ["-"]
    if not args.paths:
        raise ConfigError("no paths given: name files or directories, or - to read standard input")
    reading_stdin = "-" in args.paths
    if reading_stdin and len(args.paths) > 1:
        raise ConfigError("- (standard input) cannot be combined with other paths")
    if args.stdin_filename is not None and not reading_stdin:
        raise ConfigError("--stdin-filename names standard input: give - as the path, or no path")
    if args.workers is not None and args.workers < 1:
        raise ConfigError(f"--workers must be at least 1, not {args.workers}")
    line_ranges = tuple(_line_range(text) for text in args.line_ranges)
    report = Report(would=args.check or args.diff, quiet=args.quiet, verbose=args.verbose)

    if reading_stdin:
        named = [args.stdin_filename] if args.stdin_filename is not None else []
    else:
        named = args.paths
    project = resolve(named, args.config)
    report.note(f"project root: {project.root} ({project.marker})")
    report.note(f"configuration: {project.config_path if project.config else 'none, using the defaults'}")
    settings = project.settings(
        add_fmt_tag=args.add_fmt_tag, fence=args.fence, style=args.style, line_ranges=line_ranges
    )
    options = Options(
        settings=settings,
        fast=args.fast,
        write=not (args.check or args.diff),
        diff=args.diff,
        colour=args.color,
    )
    if reading_stdin:
        return _align_stdin(args, project, options, report)

    filters = project.filters(
        include=args.include,
        exclude=args.exclude,
        extend_exclude=args.extend_exclude,
        force_exclude=args.force_exclude,
    )
    found = find_files(args.paths, project.root, filters)
    if line_ranges and len(found.files) > 1:
        raise ConfigError(f"--line-ranges applies to one file, not {len(found.files)}")
    for path, reason in found.ignored:
        report.note(f"ignored {path}: {reason}")
    for path, error in found.errors:
        report.add(FileResult(path, Status.FAILED, error))

    # Under line ranges a file that comes back unchanged may still be unaligned elsewhere.
    # --fast refuses sources that the default run takes as they are (code
    # that parses but does not compile), so its verdicts are kept apart.
    cache = None if args.no_cache or line_ranges else Cache.for_options(
        project.root, add_fmt_tag=settings.add_fmt_tag, fence=settings.fence, style=settings.style, fast=args.fast
    )
    report.note(f"cache: {cache.path if cache else 'off'}")
    todo = []
    for path in found.files:
        if cache is not None and cache.is_done(path):
            report.add(FileResult(path, Status.UNCHANGED), cached=True)
        else:
            todo.append(path)

    workers = args.workers or os.process_cpu_count() or 1
    try:
        for result in _results(todo, options, workers):
            if result.diff:
                _write_stdout(result.diff.encode("utf-8", "surrogateescape"))
            report.add(result)
            if cache is not None and result.cache_entry is not None:
                cache.record(result.path, result.cache_entry)
    finally:
        if cache is not None:
            cache.save()
    return report.finish(check=args.check)


def main(argv: list[str] | None = None) -> int:
    """Run the command; return its exit status."""
    if sys.stderr is None:  # started with standard error closed: messages go nowhere, not into the output
        sys.stderr = open(os.devnull, "w")  # noqa: SIM115 (for the rest of the process)
    args = build_parser().parse_args(argv)
    try:
        previous = signal.signal(signal.SIGTERM, _terminate)
    except ValueError:  # called from another thread, which cannot take signals
        previous = None
    try:
        return _run(args)
    except ConfigError as error:
        print(f"vornik: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("vornik: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except Terminated:
        print("vornik: terminated", file=sys.stderr)
        return EXIT_TERMINATED
    except BrokenPipeError:  # e.g. `vornik --diff . | head`: stop quietly
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)  # so the interpreter's final flush does not fail again
        return EXIT_FAILED
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)
