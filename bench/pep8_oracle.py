"""The pep8 style against black itself: on code that black formatted, every
line that vornik aligns, written in the style's spacing with its padding left
out, must be the line black wrote.

    python bench/pep8_oracle.py [PATH ...] [--show N] [--kinds]

Each PATH is a file or a directory of .py/.pyi files (default: the venv's
site-packages). Every file is first formatted with black (in-process), then
reformatted with style="pep8" twice: with block fences, to learn which lines
vornik pads into columns (the command fences no block that padding leaves as
it is), and with align_columns=False, to get those lines without padding.
Prints the share of those lines that equal black's, and the ones that do
not.
"""

from __future__ import annotations

import argparse
import collections
import os
import pathlib
import sys
import sysconfig
from concurrent.futures import ProcessPoolExecutor

import black

import _vornik

FENCES = ("#             fmt: off", "#             fmt: on")


def without_fences(lines: list[str]) -> list[str]:
    return [line for line in lines if line.lstrip(" \t") not in FENCES]


def aligned_lines(tok, text: str) -> set[int]:
    """Indices of the input lines that vornik pads in blocks of two or more."""
    lines = text.split("\n")
    out = tok.reformat(text, style="pep8", add_fmt_tag=True, fence="block").split("\n")
    inside, members, index, aligned = False, [], 0, set()
    for line in out:
        stripped = line.lstrip(" \t")
        if not line and index < len(lines) and lines[index]:
            continue  # a blank line that black wants before a fence, which vornik adds
        if stripped == FENCES[0]:
            inside, members = True, []
        elif stripped == FENCES[1]:
            inside = False
            if len(members) > 1:
                aligned.update(members)
        else:
            if inside:
                members.append(index)
            index += 1
    return aligned


def formatted(path: str) -> str | None:
    try:
        source = pathlib.Path(path).read_text(encoding="utf-8")
        mode = black.Mode(is_pyi=path.endswith(".pyi"))
        return black.format_str(source, mode=mode)
    except Exception:  # not Python black can read: not part of the oracle
        return None


def check_file(path: str) -> tuple[str, int, list[tuple[int, str, str]]]:
    text = formatted(path)
    if text is None:
        return path, 0, []
    tok = _vornik.PythonLineTokenizer()
    lines = text.split("\n")
    aligned = aligned_lines(tok, text)
    plain = without_fences(tok.reformat(text, style="pep8", fence="block", align_columns=False).split("\n"))
    wrong = [(i + 1, lines[i], plain[i]) for i in sorted(aligned) if plain[i] != lines[i]]
    return path, len(aligned), wrong


def sources(paths: list[str]) -> list[str]:
    found = []
    for given in paths:
        p = pathlib.Path(given)
        if p.is_file():
            found.append(str(p))
        else:
            found += sorted(str(f) for f in p.rglob("*.py*") if f.suffix in (".py", ".pyi"))
    return found


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", default=[sysconfig.get_paths()["purelib"]])
    parser.add_argument("--show", type=int, default=20, help="how many wrong lines to print")
    args = parser.parse_args(argv)
    files = sources(args.paths)
    total, wrong = 0, []
    with ProcessPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for path, count, bad in pool.map(check_file, files, chunksize=8):
            total += count
            wrong += [(path, *item) for item in bad]
    share = 100 * (1 - len(wrong) / total) if total else 100.0
    print(f"{len(files)} files, {total} aligned lines, {len(wrong)} differ from black: {share:.3f} % equal")
    for path, number, expected, got in wrong[: args.show]:
        print(f"{path}:{number}\n  black:  {expected!r}\n  vornik: {got!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
