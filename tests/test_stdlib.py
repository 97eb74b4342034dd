"""Every module of the running interpreter's standard library keeps its meaning
and is a fixed point after one run, in both styles, with and without
directive lines, fenced around blocks or between statements; and the lexer
reads its lines as Python's own tokenizer does."""

import ast
import collections
import io
import os
import pathlib
import sysconfig
import tokenize
from concurrent.futures import ProcessPoolExecutor

import pytest

import _vornik


def stdlib_files():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    return sorted(str(p) for p in root.rglob("*.py") if "site-packages" not in p.parts)


def read_source(path):
    """The decoded source, or None when Python itself cannot compile it."""
    try:
        with tokenize.open(path) as f:  # decoded by its coding cookie, as Python does
            source = f.read()
        return source, ast.dump(ast.parse(source))
    except (UnicodeError, SyntaxError, ValueError):
        return None, None


# (name, options of `reformat`); the first is reformat_buffer's, which
# check_file also runs with its fences.
CONFIGS = [
    ("classic", {"style": "classic", "fence": "block", "add_fmt_tag": False}),
    ("classic-tagged", {"style": "classic", "fence": "block", "add_fmt_tag": True}),
    ("pep8", {"style": "pep8", "fence": "statement", "add_fmt_tag": False}),
    ("pep8-tagged", {"style": "pep8", "fence": "statement", "add_fmt_tag": True}),
    ("pep8-block-tagged", {"style": "pep8", "fence": "block", "add_fmt_tag": True}),
    ("classic-statement-tagged", {"style": "classic", "fence": "statement", "add_fmt_tag": True}),
]


def check_file(path):
    source, expected = read_source(path)
    if source is None:
        return path, "skipped"
    tok = _vornik.PythonLineTokenizer()
    problems = []
    for name, options in CONFIGS:
        try:
            out = tok.reformat(source, **options)
            # The command's block fences leave out the blocks black would
            # reformat around; without fences the two are the same.
            if name == "classic":
                assert out == tok.reformat_buffer(source)
            if out != source and ast.dump(ast.parse(out)) != expected:
                problems.append(f"{name}: different AST")
            if tok.reformat(out, **options) != out:
                problems.append(f"{name}: changed by a second run")
        except Exception as error:  # a syntax error in the output, or a module failure
            problems.append(f"{name}: {error!r}")
    try:
        out = tok.reformat_buffer(source, True)
        if out != source and ast.dump(ast.parse(out)) != expected:
            problems.append("buffer-tagged: different AST")
        if tok.reformat_buffer(out, True) != out:
            problems.append("buffer-tagged: changed by a second run")
    except Exception as error:
        problems.append(f"buffer-tagged: {error!r}")
    return path, problems


def test_stdlib_keeps_meaning_and_is_stable():
    files = stdlib_files()
    assert len(files) > 1000
    with ProcessPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        results = list(pool.map(check_file, files, chunksize=16))
    checked = [problems for _, problems in results if problems != "skipped"]
    failures = {path: problems for path, problems in results if problems and problems != "skipped"}
    assert len(checked) > 1000
    assert failures == {}


# Token types that carry no text of a line.
LAYOUT = {tokenize.NEWLINE, tokenize.NL, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER}


def python_tokens_by_line(source):
    """Python's tokens of every line that holds whole tokens only, with each
    f-string as one token, as {line number: [token text]}."""
    lines = source.splitlines()
    by_line = collections.defaultdict(list)
    spanning = set()
    fstring_starts = []
    for tk in tokenize.generate_tokens(io.StringIO(source).readline):
        if tk.type in LAYOUT:
            continue
        if tk.type == tokenize.FSTRING_START:
            fstring_starts.append(tk)
            continue
        if fstring_starts:
            if tk.type == tokenize.FSTRING_END:
                start = fstring_starts.pop()
                if not fstring_starts:
                    if start.start[0] == tk.end[0]:
                        text = lines[start.start[0] - 1][start.start[1] : tk.end[1]]
                        by_line[start.start[0]].append(text)
                    else:
                        spanning.update(range(start.start[0], tk.end[0] + 1))
            continue
        if tk.start[0] != tk.end[0]:
            spanning.update(range(tk.start[0], tk.end[0] + 1))
            continue
        by_line[tk.start[0]].append(tk.string)
    return lines, {n: toks for n, toks in by_line.items() if n not in spanning}


def test_lexer_reads_lines_as_python_does(tok):
    compared = 0
    mismatches = []
    for path in stdlib_files()[::4]:
        source, _ = read_source(path)
        if source is None:
            continue
        lines, expected = python_tokens_by_line(source)
        for number, tokens in expected.items():
            ours = tok.tokenize(lines[number - 1])
            if ours[-1:] == ["\\"]:  # a continuation backslash is a token of ours
                ours = ours[:-1]
            compared += 1
            if ours != tokens:
                mismatches.append((path, number, lines[number - 1]))
    assert compared > 100_000
    assert mismatches == []
