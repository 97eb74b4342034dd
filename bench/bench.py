"""The vornik benchmark: every figure of one table measured in one run, on one
corpus, against the installed module, so that the ratios hold on a busy
machine. `make bench` runs it; `python bench/bench.py --help` lists the knobs.

Sizes are bytes of UTF-8 text and MB means 10**6 bytes."""

import argparse
import ast
import gc
import io
import json
import math
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import tokenize
import warnings

import _vornik
from vornik.equivalence import Program
from corpus import (
    aligned_line_pair,
    as_lines,
    long_line,
    many_block_statement,
    short_line_block,
    short_token_line,
    stdlib_paths,
    stdlib_root,
    stdlib_sources,
    synthetic_source,
    version_branch_stub,
)

HERE = pathlib.Path(__file__).resolve().parent
MB = 1_000_000
# The label of `reformat` with the command's default options.
PEP8 = 'reformat(style="pep8", fence="statement")'
SYNTHETIC_ROUNDS = 3  # times the repeats, for the synthetic file's throughput rows


def note(message):
    print(message, file=sys.stderr, flush=True)


def best_of_each(repeats, works):
    """The shortest wall time of each of `works`, with the cyclic garbage
    collector held off while the clock runs. The works take turns, round
    after round: a machine that slows down for a while slows every work of
    that round alike, so the ratios between them hold better than when each
    runs all its repeats in one go."""
    best = [math.inf] * len(works)
    for _ in range(repeats):
        for k, work in enumerate(works):
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            work()
            best[k] = min(best[k], time.perf_counter() - start)
            gc.enable()
    return best


def best_of(repeats, work):
    return best_of_each(repeats, [work])[0]


def split_rstrip_join(text):
    return b"\n".join([line.rstrip() for line in text.encode().split(b"\n")]).decode()


def python_tokens(text):
    try:
        for _ in tokenize.generate_tokens(io.StringIO(text).readline):
            pass
    except (tokenize.TokenError, SyntaxError):
        pass  # a test file that does not lex: the work up to the error counts


def command_reformat(tok, add_fmt_tag):
    """`reformat` with the options the `vornik` command uses by default."""
    return lambda text: tok.reformat(text, style="pep8", fence="statement", add_fmt_tag=add_fmt_tag)


def contenders(tok, texts, line_lists):
    """(label, work over the whole input) for the module and the baselines."""
    pep8, pep8_tagged = command_reformat(tok, False), command_reformat(tok, True)
    return [
        ("reformat_buffer(add_fmt_tag=False)", lambda: [tok.reformat_buffer(t, False) for t in texts]),
        ("reformat_buffer(add_fmt_tag=True)", lambda: [tok.reformat_buffer(t, True) for t in texts]),
        ("reformat_lines(add_fmt_tag=False)", lambda: [tok.reformat_lines(ls, False) for ls in line_lists]),
        (f"{PEP8}(add_fmt_tag=False)", lambda: [pep8(t) for t in texts]),
        (f"{PEP8}(add_fmt_tag=True)", lambda: [pep8_tagged(t) for t in texts]),
        ("(a) encode, split, rstrip, join, decode", lambda: [split_rstrip_join(t) for t in texts]),
        ("(b) tokenize.generate_tokens", lambda: [python_tokens(t) for t in texts]),
    ]


def throughput_target(name, label):
    """(target text, factor of baseline (a)) for a row, or None: the library
    through reformat_buffer, and the mostly aligned synthetic file through
    either style."""
    if name == "stdlib" and label.startswith("reformat_buffer"):
        return "≥ 1.5× (a)", 1.5
    if name == "synthetic" and label.startswith(("reformat_buffer", "reformat(")):
        return "≥ 1× (a)", 1.0
    return None


def throughput_rows(tok, name, texts, repeats):
    size = sum(len(t.encode()) for t in texts)
    line_lists = [as_lines(t) for t in texts]
    labels, works = zip(*contenders(tok, texts, line_lists))
    note(f"throughput: {len(works)} contenders on {name}, in turn")
    speeds = {label: size / MB / seconds for label, seconds in zip(labels, best_of_each(repeats, works))}
    base_a, base_b = speeds["(a) encode, split, rstrip, join, decode"], speeds["(b) tokenize.generate_tokens"]
    rows = []
    for label, speed in speeds.items():
        ratio = "" if label.startswith("(") else f"{speed / base_a:.2f}× (a), {speed / base_b:.1f}× (b)"
        target, factor = throughput_target(name, label) or ("", 0)
        met = verdict(speed >= factor * base_a) if target else ""
        rows.append((f"{label}, {name}", f"{speed:.1f} MB/s", ratio, target, met))
    return rows


def verdict(ok):
    return "yes" if ok else "**no**"


def calls_to_time(work, data, least=0.25):
    """How many calls of `work(data)` in a row take `least` seconds: a call
    that takes only a few milliseconds is timed over that many, so that the
    clock's resolution and the scheduler's noise do not decide a ratio."""
    return max(1, math.ceil(least / max(best_of(1, lambda: work(data)), 1e-6)))


def kernel_share(works):
    """`works` wrapped so that each adds up the processor time it takes, as
    [user, system] seconds in the list returned with them."""
    spent = [[0.0, 0.0] for _ in works]

    def counted(k, work):
        def run():
            before = os.times()
            work()
            after = os.times()
            spent[k][0] += after.user - before.user
            spent[k][1] += after.system - before.system
        return run

    return [counted(k, work) for k, work in enumerate(works)], spent


def doubling_rows(label, inputs, work, repeats, target=True):
    """Times of `work` on inputs that double in size, taking turns, and the
    ratio of each time to the one before; with `target`, the verdict on the
    worst of them. Each row also gives the kernel's share of the processor
    time the calls took: the pages of memory a call is the first to touch,
    which the kernel must find and zero, are paid for there."""
    note(f"scaling: {label}")
    calls = [calls_to_time(work, data) for _, data in inputs]
    works = [lambda data=data, count=count: [work(data) for _ in range(count)] for (_, data), count in zip(inputs, calls)]
    works, spent = kernel_share(works)
    per_call = [best / count for best, count in zip(best_of_each(repeats, works), calls)]
    rows, previous, worst = [], None, 0.0
    for (name, _), seconds, (user, system) in zip(inputs, per_call, spent):
        ratios = [] if previous is None else [f"{seconds / previous:.2f} per doubling"]
        ratios.append(f"kernel {100 * system / max(user + system, 1e-9):.0f} % of CPU")
        if previous is not None:
            worst = max(worst, seconds / previous)
        rows.append((f"{label} {name}", f"{seconds:.3f} s", "; ".join(ratios), "", ""))
        previous = seconds
    if target:
        rows[-1] = rows[-1][:3] + ("≤ 2.2 per doubling", verdict(worst <= 2.2))
    return rows


# Inputs of 1, 2, 4 and 8 MB: (label, its name at k MB, maker of k MB).
SCALING_CASES = [
    ("one line of ordinary tokens", lambda k: f"{k} MB", long_line),
    ("one line of a, a, a, …", lambda k: f"{k} MB", short_token_line),
    ("two aligned lines", lambda k: f"{k} MB", aligned_line_pair),
    ("one block of short lines,", lambda k: f"{len(short_line_block(k * MB).splitlines()):,} lines ({k} MB)",
     short_line_block),
    ("one statement of many blocks", lambda k: f"{k} MB", many_block_statement),
]


def scaling_rows(tok, texts, repeats):
    big = "".join(t if t.endswith("\n") else t + "\n" for t in texts)
    size = len(big.encode())
    buffers = [(f"{k}× ({k * size / MB:.0f} MB)", big * k) for k in (1, 2, 4)]
    rows = doubling_rows("one buffer, stdlib", buffers, tok.reformat_buffer, repeats)
    entry_points = [("reformat_buffer", tok.reformat_buffer), (PEP8, command_reformat(tok, True))]
    for label, name, make in SCALING_CASES:
        inputs = [(name(k), make(k * MB)) for k in (1, 2, 4, 8)]
        for entry, work in entry_points:
            rows += doubling_rows(f"{entry}: {label}", inputs, work, repeats)
    # The stub rules of the fences look back over suites: their walks must
    # stay within the suite at hand.
    stubs = [(f"{k} MB", version_branch_stub(k * MB)) for k in (1, 2, 4, 8)]
    stub_reformat = lambda text: tok.reformat(text, style="pep8", fence="statement", add_fmt_tag=True, pyi=True)
    rows += doubling_rows(f"{PEP8[:-1]}, pyi=True): a stub class of version branches", stubs, stub_reformat, repeats)
    return rows


def copy_speed(mib, repeats):
    """GB/s of copying an array of `mib` MiB into another made beforehand,
    over calls enough to take about a quarter of a second."""
    source, target = bytearray(b"x" * (mib << 20)), bytearray(mib << 20)
    with memoryview(target) as view:
        calls = max(1, (256 << 20) // len(source))

        def copy():
            for _ in range(calls):
                view[:] = source

        return len(source) * calls / best_of(repeats, copy) / 1e9


def bandwidth_rows(repeats):
    """How fast this machine copies arrays of 4 to 64 MiB. A copy reads and
    writes memory and does nothing else, so the size from which it slows
    down is where its two arrays stop fitting in the cache: a scaling case
    whose arrays grow past it pays that on the doubling that does."""
    note("memory: copying arrays")
    sizes = (4, 8, 16, 32, 64)
    speeds = [copy_speed(mib, repeats) for mib in sizes]
    return [
        (f"memory copy, {mib} MiB array to another", f"{speed:.1f} GB/s",
         "" if mib == sizes[0] else f"{speed / speeds[0]:.2f}× the {sizes[0]} MiB speed", "", "")
        for mib, speed in zip(sizes, speeds)
    ]


def safe_scaling_rows(repeats):
    """The default mode as the command runs it (the alignment, the check and
    the second run), with fences, on one statement that holds many blocks,
    of 0.5, 1 and 2 MB: each block of it is compared where it stands."""
    from vornik.align import Settings, align

    settings = Settings(add_fmt_tag=True)
    inputs = [(f"{k / 2:g} MB", many_block_statement(k * MB // 2)) for k in (1, 2, 4)]
    return doubling_rows("align(add_fmt_tag=True), default mode: one statement of many blocks",
                         inputs, lambda text: align(text, settings), max(2, repeats // 2), target=False)


def memory_row(texts):
    """Peak resident memory of a fresh process reformatting the 4× buffer,
    less its resident memory just before the call."""
    big = "".join(t if t.endswith("\n") else t + "\n" for t in texts) * 4
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".py", delete=False) as f:
        f.write(big)
    del big
    try:
        note("memory: fresh process on the 4× buffer")
        out = subprocess.run(
            [sys.executable, str(HERE / "memory_probe.py"), f.name], capture_output=True, text=True, check=True
        )
    finally:
        os.unlink(f.name)
    m = json.loads(out.stdout)
    extra = m["peak"] - m["before"]
    of_utf8, of_object = extra / m["input_utf8"], extra / m["input_object"]
    value = f"{extra / MB:.0f} MB"
    ratio = (
        f"{of_utf8:.2f}× UTF-8 input ({m['input_utf8'] / MB:.0f} MB), "
        f"{of_object:.2f}× input str ({m['input_object'] / MB:.0f} MB)"
    )
    if not m["peak_reset"]:
        ratio += "; peak not resettable, includes reading the file"
    # The input is a str, stored at up to 4 bytes a character: measured
    # against its UTF-8 bytes, the result str alone can exceed the target.
    met = f"{verdict(of_object <= 4)} of the str, {verdict(of_utf8 <= 4)} of UTF-8"
    return [("peak extra memory, 4× buffer", value, ratio, "≤ 4× input", met)]


def copy_tree(destination):
    """The standard library's .py files, in their directories, under
    `destination`."""
    root = stdlib_root()
    for path in stdlib_paths():
        target = destination / path.relative_to(root)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)
    return destination


def tool(name):
    """The command from this interpreter's environment, else from PATH."""
    local = pathlib.Path(sys.executable).parent / name
    return str(local) if local.exists() else shutil.which(name)


def timed_run(argv, env):
    start = time.perf_counter()
    done = subprocess.run(argv, check=False, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - start, done.returncode, done.stderr


def tree_commands(tree, caches):
    """(label, argv, extra environment, exit statuses of a complete run):
    every tool with its cache off, or pointed at a fresh empty directory. A
    tree with files that do not parse makes black and vornik exit 123 and
    ruff 2, after checking all the others."""
    return [
        ("vornik --check", [tool("vornik"), "--check", "--no-cache", str(tree)], {}, (0, 1, 123)),
        ("vornik --check --fast", [tool("vornik"), "--check", "--fast", "--no-cache", str(tree)], {}, (0, 1, 123)),
        (
            "black --check",
            [tool("black"), "--check", str(tree)],
            {"BLACK_CACHE_DIR": str(caches / "black")},
            (0, 1, 123),
        ),
        (
            "ruff format --check",
            [tool("ruff"), "format", "--check", "--no-cache", "--isolated", str(tree)],
            {},
            (0, 1, 2),
        ),
    ]


def run_tree_commands(tree, caches):
    """{label: (seconds, exit status, error text)}; seconds is None for a
    command that is missing or did not run to the end."""
    results = {}
    for label, argv, extra, complete in tree_commands(tree, caches):
        if argv[0] is None:
            results[label] = (None, None, "not installed")
            continue
        env = dict(os.environ, XDG_CACHE_HOME=str(caches / "xdg"), **extra)
        note(f"whole tree: {label}")
        seconds, status, error = timed_run(argv, env)
        results[label] = (seconds if status in complete else None, status, (error.strip().splitlines() or [""])[-1])
    return results


def tree_cell(result):
    seconds, status, error = result
    if seconds is None:
        return "skipped", f"{'exit ' + str(status) + ': ' if status is not None else ''}{error}"[:120]
    return f"{seconds:.2f} s", f"exit {status}"


def tree_rows(files):
    with tempfile.TemporaryDirectory(prefix="vornik-bench-") as temp:
        temp = pathlib.Path(temp)
        note("whole tree: copying the standard library")
        tree = copy_tree(temp / "stdlib")
        results = run_tree_commands(tree, temp / "caches")
    seconds = {label: result[0] for label, result in results.items()}
    rows = []
    for label, result in results.items():
        value, status = tree_cell(result)
        ratios, targets, met = [status], [], []
        for other, target, judge, words in TREE_TARGETS.get(label, []):
            targets.append(target)
            if seconds[label] and seconds[other]:
                ratios.append(words(seconds[label], seconds[other]))
                met.append(verdict(judge(seconds[label], seconds[other])))
            else:
                met.append("not measured")
        rows.append((f"{label}, {files} files", value, "; ".join(ratios), "; ".join(targets), "; ".join(met)))
    return rows


def one_file_rows(repeats):
    """Wall time of a run over one small file, the way pre-commit and an
    editor's save hook run it: most of it is the interpreter starting and
    the command importing what it needs. Best of turns taken with ruff's run
    on the same file and an interpreter that does nothing."""
    sample = HERE.parent / "examples" / "constants.py"
    runs = [
        ("vornik --check, one file", [tool("vornik"), "--check", "--no-cache", str(sample)]),
        ("ruff format --check, one file", [tool("ruff"), "format", "--check", "--no-cache", "--isolated", str(sample)]),
        ("python -c pass", [sys.executable, "-c", "pass"]),
    ]
    runs = [(label, argv) for label, argv in runs if argv[0] is not None]
    note("one file: " + ", ".join(label for label, _ in runs))

    def run(argv):
        return lambda: subprocess.run(argv, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    seconds = dict(zip([label for label, _ in runs], best_of_each(4 * repeats, [run(argv) for _, argv in runs])))
    ruff = seconds.get("ruff format --check, one file")
    return [
        (label, f"{1000 * value:.0f} ms", f"{value / ruff:.1f}× ruff's time" if ruff and label.startswith("vornik") else "", "", "")
        for label, value in seconds.items()
    ]


def other_takes(name):
    return lambda own, other: f"{name} takes {other / own:.2f}× as long"


# label: [(the command it is measured against, target, whether its time and
# the other's meet it, the ratio in words)]
TREE_TARGETS = {
    "vornik --check": [
        ("black --check", "≥ 10× faster than black", lambda own, other: other >= 10 * own, other_takes("black")),
        (
            "ruff format --check",
            "within 2× of ruff",
            lambda own, other: own <= 2 * other,
            lambda own, other: f"{own / other:.2f}× ruff's time",
        ),
    ],
    "vornik --check --fast": [
        ("ruff format --check", "faster than ruff", lambda own, other: own < other, other_takes("ruff"))
    ],
}


def tree_comparison(source, result):
    """The equivalence check as it was: both texts parsed and dumped."""
    expected = ast.dump(ast.parse(source))
    return result == source or ast.dump(ast.parse(result)) == expected


def vornik_check(source, result):
    """The equivalence check of the default mode, without the alignment."""
    program = Program(source)
    return result == source or program.same_as(result)


def check_rows(tok, texts):
    """CPU time of the default mode's equivalence check alone over the
    library in memory (each source against its aligned text, computed
    beforehand), and of the syntax-tree comparison it replaced, with the
    cyclic collector paused as align() pauses it."""
    pairs = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for text in texts:
            try:
                ast.parse(text)
            except SyntaxError:
                continue  # refused before either check compares anything
            result = tok.reformat_buffer(text, False)
            if result.endswith("\n") and not text.endswith("\n"):
                result = result[:-1]
            pairs.append((text, result))
        times = {}
        for label, check in (("vornik", vornik_check), ("trees", tree_comparison)):
            note(f"equivalence check: {label}")
            gc.collect()
            gc.disable()
            start = time.process_time()
            verdicts = [check(source, result) for source, result in pairs]
            times[label] = time.process_time() - start
            gc.enable()
            if not all(verdicts):
                raise SystemExit(f"{label}: {verdicts.count(False)} aligned files judged not equivalent")
    changed = sum(source != result for source, result in pairs)
    ratio = f"{times['trees'] / times['vornik']:.2f}× faster than ast.dump of both ({times['trees']:.2f} s)"
    label = f"default-mode equivalence check, CPU, stdlib in memory ({len(pairs)} files, {changed} aligned)"
    return [(label, f"{times['vornik']:.2f} s", ratio, "", "")]


def proc_field(path, name):
    with open(path) as f:
        return next((line.split(":", 1)[1].strip() for line in f if line.startswith(name)), "")


def machine():
    cpu = proc_field("/proc/cpuinfo", "model name") or platform.processor()
    memory_kib = int(proc_field("/proc/meminfo", "MemTotal").split()[0])
    return f"{os.cpu_count()} CPUs ({cpu}), {memory_kib / 2**20:.1f} GiB memory, Python {platform.python_version()}"


def print_table(rows, sources, synthetic, repeats, loads):
    size = sum(len(t.encode()) for _, t in sources)
    print(f"vornik benchmark: {machine()}")
    print(
        f"corpus: {len(sources)} stdlib files, {size / MB:.1f} MB; synthetic file {len(synthetic.encode()) / MB:.1f} MB;"
        f" best of {repeats} ({SYNTHETIC_ROUNDS * repeats} for the synthetic file's throughput);"
        f" load average {loads[0]:.2f} at start, {loads[1]:.2f} at end"
    )
    print()
    print("| measurement | value | ratio | target | met |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="runs per throughput and scaling figure")
    parser.add_argument("--no-tree", action="store_true", help="leave out the whole-tree commands")
    parser.add_argument("--no-check", action="store_true", help="leave out the equivalence check in memory")
    args = parser.parse_args()
    load_start = os.getloadavg()[0]
    tok = _vornik.PythonLineTokenizer()
    note("reading the corpus")
    sources = stdlib_sources()
    texts = [text for _, text in sources]
    synthetic = synthetic_source()
    rows = throughput_rows(tok, "stdlib", texts, args.repeats)
    # A round over the synthetic file takes seconds, not the library's
    # minute: more rounds give each contender more chances at a quiet spell.
    rows += throughput_rows(tok, "synthetic", [synthetic], SYNTHETIC_ROUNDS * args.repeats)
    rows += bandwidth_rows(args.repeats)
    rows += scaling_rows(tok, texts, args.repeats)
    rows += safe_scaling_rows(args.repeats)
    rows += memory_row(texts)
    if not args.no_check:
        rows += check_rows(tok, texts)
    if not args.no_tree:
        rows += tree_rows(len(stdlib_paths()))
        rows += one_file_rows(args.repeats)
    print_table(rows, sources, synthetic, args.repeats, (load_start, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
