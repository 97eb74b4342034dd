"""Differential run of the default check: the equivalence check that vornik
uses (`vornik.equivalence.Program`) against the plain syntax-tree comparison,
`ast.dump(ast.parse(source)) == ast.dump(ast.parse(result))`, over every .py
file of the standard library and of this interpreter's site-packages.

For each file the pairs are the source with vornik's result, with and
without fence lines, and with each result after a few faults planted at
seeded random places (tokens run together, blanks added inside strings and
f-string fields, indentation changed, backslashes lost, lines dropped,
duplicated or swapped, comments turned into code and code into comments,
fence lines inserted, tabs, form feeds, carriage returns, string prefixes
moved off their quotes, a byte order mark). Both checks must reach the same
verdict, in the same words, on every pair. Prints the counts and lists every
disagreement; exits 1 if there is one.

    python bench/check_differential.py [--faults N] [--seed S] [--workers W] [--limit N]
"""

import argparse
import ast
import multiprocessing
import os
import pathlib
import random
import re
import sys
import sysconfig
import time
import warnings

from vornik.align import AlignError, Settings, _described, _reformat
from vornik.equivalence import Program, _same_tokens
from vornik.source import DecodeError, decode

FENCE = "#             fmt: off"
STRING_PREFIX = re.compile(r"(?<![\w'\"])([rRbBfFuU]{1,2})(?=['\"])")
DEBUG_FIELD = re.compile(r"=\s*[}!:]")


def corpus():
    """Every .py file of the standard library and of site-packages, once."""
    paths = sysconfig.get_paths()
    roots = {pathlib.Path(paths["stdlib"]), pathlib.Path(paths["purelib"]), pathlib.Path(paths["platlib"])}
    found = set()
    for root in roots:
        found.update(p.resolve() for p in root.rglob("*.py") if p.is_file())
    return sorted(str(p) for p in found)


# Each fault takes (random, lines) and returns the new lines, or None where
# it has no place to go in this text.


def _code_lines(lines):
    return [i for i, line in enumerate(lines) if line.strip() and not line.lstrip().startswith("#")]


def _pick(rng, indices):
    return rng.choice(indices) if indices else None


def _indentation(line):
    return line[: len(line) - len(line.lstrip(" \t\f"))]


def join_tokens(rng, lines):
    choices = [(i, m) for i in _code_lines(lines) for m in re.finditer(r"(?<=\S) +(?=\S)", lines[i])]
    if not choices:
        return None
    i, m = rng.choice(choices)
    lines[i] = lines[i][: m.start()] + lines[i][m.end() :]
    return lines


def add_blank(rng, lines):
    i = _pick(rng, _code_lines(lines))
    if i is None:
        return None
    start = len(_indentation(lines[i]))
    at = rng.randint(start, len(lines[i]))
    lines[i] = lines[i][:at] + " " + lines[i][at:]
    return lines


def blank_in_string(rng, lines):
    choices = [
        (i, m) for i, line in enumerate(lines) for m in re.finditer(r"['\"][^'\"]*? [^'\"]*?['\"]", line)
    ]
    if not choices:
        return None
    i, m = rng.choice(choices)
    space = m.group().index(" ") + m.start()
    lines[i] = lines[i][:space] + "  " + lines[i][space + 1 :]
    return lines


def debug_field(rng, lines):
    choices = [(i, m) for i, line in enumerate(lines) if "f" in line for m in DEBUG_FIELD.finditer(line)]
    if not choices:
        return None
    i, m = rng.choice(choices)
    lines[i] = lines[i][: m.start() + 1] + " " + lines[i][m.start() + 1 :]
    return lines


def reindent_line(rng, lines):
    i = _pick(rng, _code_lines(lines))
    if i is None:
        return None
    width = len(_indentation(lines[i]))
    new = max(0, width + rng.choice([-4, -2, -1, 1, 2, 4]))
    lines[i] = " " * new + lines[i].lstrip(" \t\f")
    return lines


def reindent_block(rng, lines):
    i = _pick(rng, _code_lines(lines))
    if i is None:
        return None
    width = _indentation(lines[i])
    end = i
    while end + 1 < len(lines) and (
        not lines[end + 1].strip() or _indentation(lines[end + 1]).startswith(width)
    ):
        end += 1
    shift = rng.choice([2, 4])
    for j in range(i, end + 1):
        if lines[j].strip():
            lines[j] = " " * shift + lines[j]
    return lines


def drop_backslash(rng, lines):
    i = _pick(rng, [i for i, line in enumerate(lines) if line.endswith("\\")])
    if i is None:
        return None
    lines[i] = lines[i][:-1].rstrip()
    return lines


def add_backslash(rng, lines):
    i = _pick(rng, _code_lines(lines))
    if i is None:
        return None
    lines[i] += " \\"
    return lines


def drop_line(rng, lines):
    if not lines:
        return None
    del lines[rng.randrange(len(lines))]
    return lines


def duplicate_line(rng, lines):
    if not lines:
        return None
    i = rng.randrange(len(lines))
    lines.insert(i, lines[i])
    return lines


def swap_lines(rng, lines):
    if len(lines) < 2:
        return None
    i = rng.randrange(len(lines) - 1)
    lines[i], lines[i + 1] = lines[i + 1], lines[i]
    return lines


def uncomment(rng, lines):
    i = _pick(rng, [i for i, line in enumerate(lines) if line.lstrip().startswith("#")])
    if i is None:
        return None
    at = lines[i].index("#")
    lines[i] = lines[i][:at] + lines[i][at + 1 :].lstrip()
    return lines


def comment_out(rng, lines):
    i = _pick(rng, _code_lines(lines))
    if i is None:
        return None
    width = len(_indentation(lines[i]))
    lines[i] = lines[i][:width] + "# " + lines[i][width:]
    return lines


def insert_fence(rng, lines):
    i = rng.randrange(len(lines) + 1)
    neighbour = lines[i] if i < len(lines) else ""
    lines.insert(i, _indentation(neighbour) + FENCE)
    return lines


def tab_indentation(rng, lines):
    i = _pick(rng, [i for i, line in enumerate(lines) if line.startswith("    ")])
    if i is None:
        return None
    width = len(_indentation(lines[i]))
    lines[i] = "\t" * (width // 8) + " " * (width % 8) + lines[i].lstrip(" \t\f")
    return lines


def form_feed(rng, lines):
    i = _pick(rng, [i for i, line in enumerate(lines) if line])
    if i is None:
        return None
    at = rng.choice([0, len(_indentation(lines[i])), rng.randint(0, len(lines[i]))])
    lines[i] = lines[i][:at] + "\f" + lines[i][at:]
    return lines


def carriage_return(rng, lines):
    if len(lines) < 2:
        return None
    i = rng.randrange(len(lines) - 1)
    lines[i : i + 2] = [lines[i] + rng.choice(["\r", "\r\n"]) + lines[i + 1]]
    return lines


def prefix_apart(rng, lines):
    choices = [(i, m) for i, line in enumerate(lines) for m in STRING_PREFIX.finditer(line)]
    if not choices:
        return None
    i, m = rng.choice(choices)
    lines[i] = lines[i][: m.end()] + " " + lines[i][m.end() :]
    return lines


def byte_order_mark(rng, lines):
    lines[0] = "\ufeff" + lines[0]
    return lines


FAULTS = [
    join_tokens, add_blank, blank_in_string, debug_field, reindent_line, reindent_block, drop_backslash,
    add_backslash, drop_line, duplicate_line, swap_lines, uncomment, comment_out, insert_fence,
    tab_indentation, form_feed, carriage_return, prefix_apart, byte_order_mark,
]  # fmt: skip


def planted(rng, text):
    """(name, text with one fault) for a fault that has a place in `text`."""
    for fault in rng.sample(FAULTS, len(FAULTS)):
        lines = fault(rng, text.split("\n"))
        if lines is not None:
            changed = "\n".join(lines)
            if changed != text:
                return fault.__name__, changed
    return None


def tree_verdict(source, result):
    """The plain comparison, worded as vornik words it."""
    try:
        expected = ast.dump(ast.parse(source))
    except SyntaxError as error:
        return f"cannot parse: {_described(error)}"
    try:
        got = ast.dump(ast.parse(result))
    except SyntaxError as error:
        return f"the aligned code does not parse: {_described(error)}"
    return "same" if got == expected else "different"


def check_verdict(program, result):
    try:
        return "same" if program.same_as(result) else "different"
    except SyntaxError as error:
        return f"the aligned code does not parse: {_described(error)}"


def run_file(job):
    path, faults, seed = job
    warnings.simplefilter("ignore")
    counts = {"pairs": 0, "real": 0, "mutated": 0, "agree": 0, "by tokens": 0}
    disagreements = []
    try:
        with open(path, "rb") as stream:
            source = decode(stream.read()).text
    except (OSError, DecodeError):
        return path, None, []
    rng = random.Random(f"{seed}:{os.path.basename(path)}:{len(source)}")
    pairs = []
    for add_fmt_tag in (False, True):
        try:
            result = _reformat(source, Settings(add_fmt_tag=add_fmt_tag))
        except AlignError:  # the aligner's own failure is not this check's business
            counts["aligner failed"] = counts.get("aligner failed", 0) + 1
            continue
        pairs.append((f"aligned, add_fmt_tag={add_fmt_tag}", result))
        for _ in range(faults):
            fault = planted(rng, result)
            if fault is not None:
                pairs.append((f"{fault[0]}, add_fmt_tag={add_fmt_tag}", fault[1]))
    try:
        program = Program(source)
    except SyntaxError as error:
        program, refusal = None, f"cannot parse: {_described(error)}"
    for label, result in pairs:
        counts["pairs"] += 1
        counts["real" if label.startswith("aligned") else "mutated"] += 1
        expected = tree_verdict(source, result)
        kind = label.split(",")[0]
        if program is None:
            got = refusal
        else:
            got = check_verdict(program, result)
            if program._scopes is not None and _same_tokens(source, result, program._scopes):
                counts["by tokens"] += 1
                counts[(kind, "by tokens")] = counts.get((kind, "by tokens"), 0) + 1
        verdict = expected if expected in ("same", "different") else expected.split(":")[0]
        counts[(kind, verdict)] = counts.get((kind, verdict), 0) + 1
        if got == expected:
            counts["agree"] += 1
        else:
            disagreements.append((path, label, f"check: {got!r}; trees: {expected!r}"))
    return path, counts, disagreements


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--faults", type=int, default=3, help="faulty results per file and fence setting")
    parser.add_argument("--seed", default="vornik", help="seed of the fault placement")
    parser.add_argument("--workers", type=int, default=os.cpu_count(), help="processes")
    parser.add_argument("--limit", type=int, default=0, help="only the first N files (0: all)")
    args = parser.parse_args()
    paths = corpus()
    if args.limit:
        paths = paths[: args.limit]
    start = time.perf_counter()
    totals = {"files": 0, "undecodable": 0}
    disagreements = []
    jobs = [(path, args.faults, args.seed) for path in paths]
    with multiprocessing.Pool(args.workers) as pool:
        for done, (path, counts, found) in enumerate(pool.imap_unordered(run_file, jobs, chunksize=8), 1):
            if done % 250 == 0:
                print(f"{done} of {len(jobs)} files", file=sys.stderr, flush=True)
            disagreements += found
            if counts is None:
                totals["undecodable"] += 1
                continue
            totals["files"] += 1
            for key, value in counts.items():
                totals[key] = totals.get(key, 0) + value
    kinds = sorted({key[0] for key in totals if isinstance(key, tuple)})
    columns = ["same", "different", "the aligned code does not parse", "cannot parse", "by tokens"]
    print(
        f"{'pair':<20}"
        + "".join(f"{c.replace('the aligned code does not parse', 'unparsable'):>14}" for c in columns)
    )
    for kind in kinds:
        print(f"{kind:<20}" + "".join(f"{totals.get((kind, c), 0):>14}" for c in columns))
    for path, label, detail in sorted(disagreements):
        print(f"DISAGREE {path} [{label}]: {detail}")
    print(
        f"{totals['files']} files ({totals['undecodable']} undecodable, left out); "
        f"{totals.get('pairs', 0)} pairs ({totals.get('real', 0)} aligned, {totals.get('mutated', 0)} with a fault): "
        f"{totals.get('agree', 0)} agree, {len(disagreements)} disagree; "
        f"{totals.get('by tokens', 0)} proven by tokens, the rest by the trees; "
        f"{time.perf_counter() - start:.0f} s"
    )
    sys.exit(1 if disagreements else 0)


if __name__ == "__main__":
    main()
