"""The `vornik` command, run as a user runs it: a subprocess in a scratch project."""

import importlib.metadata
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
import vornik

UNALIGNED = "x = 1\nyy = 2\n"
ALIGNED = "x  = 1\nyy = 2\n"
BROKEN = "x = (\n"
FENCE_OFF = "#             fmt: off\n"
FENCE_ON = "#             fmt: on\n"
EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
DATA = Path(__file__).resolve().parent / "data"


class Symlink(str):
    """A tree entry that is a symbolic link to the given target."""


def make_tree(root: Path, files: dict[str, str | bytes]) -> None:
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, Symlink):
            path.symlink_to(content)
        elif isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8", newline="")


def err(result) -> str:
    return result.stderr.decode()


def reported(result, verb: str = "reformatted") -> set[str]:
    """The paths a run reported with `verb`, written with "/"."""
    prefix = verb + " "
    return {
        line[len(prefix) :].replace(os.sep, "/")
        for line in err(result).splitlines()
        if line.startswith(prefix)
    }


def contents(root: Path) -> dict[str, bytes]:
    return {
        path.relative_to(root).as_posix(): path.read_bytes()
        for path in sorted(root.rglob("*"))
        if path.is_file() and not path.is_symlink() and ".git" not in path.parts
    }


# --- exit codes and the summary line -------------------------------------------------------


@pytest.mark.parametrize(
    ("files", "args", "code", "summary", "after"),
    [
        pytest.param({"a.py": UNALIGNED}, [], 0, "1 file reformatted", {"a.py": ALIGNED}, id="rewrites"),
        pytest.param(
            {"a.py": ALIGNED, "b.py": ALIGNED}, [], 0, "2 files left unchanged", {}, id="nothing-to-align"
        ),
        pytest.param(
            {"a.py": UNALIGNED, "b.py": ALIGNED},
            ["--check"],
            1,
            "1 file would be reformatted, 1 file would be left unchanged",
            {},
            id="check-finds-work",
        ),
        pytest.param(
            {"a.py": ALIGNED}, ["--check"], 0, "1 file would be left unchanged", {}, id="check-clean"
        ),
        pytest.param({"a.py": UNALIGNED}, ["--diff"], 0, "1 file would be reformatted", {}, id="diff-alone"),
        pytest.param(
            {"a.py": UNALIGNED}, ["--check", "--diff"], 1, "1 file would be reformatted", {}, id="check-diff"
        ),
        pytest.param(
            {"a.py": UNALIGNED, "bad.py": BROKEN},
            [],
            123,
            "1 file reformatted, 1 file failed to reformat",
            {"a.py": ALIGNED},
            id="one-file-fails",
        ),
        pytest.param(
            {"a.py": UNALIGNED, "bad.py": BROKEN},
            ["--check"],
            123,
            "1 file would be reformatted, 1 file would fail to reformat",
            {},
            id="failure-outranks-check",
        ),
        pytest.param(
            {"notes.txt": UNALIGNED}, [], 0, "no Python files found; nothing to do", {}, id="no-files"
        ),
    ],
)
def test_exit_code_and_summary(project, run, files, args, code, summary, after):
    make_tree(project, files)
    result = run(*args, ".")
    assert result.returncode == code, err(result)
    assert err(result).splitlines()[-1] == summary
    expected = {name: (after.get(name, text)).encode() for name, text in files.items()}
    assert contents(project) == expected
    assert bool(result.stdout) == ("--diff" in args)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ([], "no paths given"),
        (["missing.py"], "path does not exist: missing.py"),
        (["-", "a.py"], "- (standard input) cannot be combined with other paths"),
        (["--workers", "0", "a.py"], "--workers must be at least 1, not 0"),
        (["--exclude", "(", "a.py"], "--exclude is not a valid regular expression"),
        (["--include", "[", "a.py"], "--include is not a valid regular expression"),
        (["--config", "nowhere.toml", "a.py"], "--config: no such file: nowhere.toml"),
        (["-q", "-v", "a.py"], "not allowed with argument"),
        (["--line-length", "3", "a.py"], "unrecognized arguments: --line-length"),
        (["--workers", "many", "a.py"], "invalid int value: 'many'"),
    ],
)
def test_usage_errors(project, run, args, message):
    make_tree(project, {"a.py": UNALIGNED})
    result = run(*args)
    assert result.returncode == 2
    assert message in err(result)
    assert (project / "a.py").read_text() == UNALIGNED


@pytest.mark.parametrize("target", ["missing.py", "loop.py"], ids=["dangling", "loop"])
def test_a_named_link_that_leads_nowhere(project, run, target):
    (project / "loop.py").symlink_to("loop.py")
    (project / "link.py").symlink_to(target)
    result = run("link.py")
    assert result.returncode == 2
    assert "vornik: error: path is a symbolic link that leads to no file: link.py" in err(result)


def test_version_help_and_entry_points(run):
    version = run("--version")
    assert version.returncode == 0
    assert version.stdout.decode().strip() == f"vornik {vornik.__version__}"
    assert vornik.__version__ == importlib.metadata.version("vornik")
    help_text = run("--help").stdout.decode()
    for option in (
        "--check",
        "--diff",
        "--add-fmt-tag",
        "--fast",
        "--force-exclude",
        "--workers",
        "--no-cache",
    ):
        assert option in help_text
    script = Path(sys.executable).with_name("vornik")
    console = subprocess.run([script, "--version"], capture_output=True, text=True, check=True)
    assert console.stdout == version.stdout.decode()


# --- standard input -------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("data", "args", "code", "output"),
    [
        pytest.param(UNALIGNED.encode(), [], 0, ALIGNED.encode(), id="aligns"),
        pytest.param(ALIGNED.encode(), [], 0, ALIGNED.encode(), id="passes-through"),
        pytest.param(b"", [], 0, b"", id="empty"),
        pytest.param(b"x = 1\r\nyy = 2\r\n", [], 0, b"x  = 1\r\nyy = 2\r\n", id="crlf"),
        pytest.param(
            b"# coding: latin-1\nx = '\xe9'\nyy = 'ab'\n",
            [],
            0,
            b"# coding: latin-1\nx  = '\xe9'\nyy = 'ab'\n",
            id="latin-1",
        ),
        pytest.param(b"x = 1\nyy = 2", [], 0, b"x  = 1\nyy = 2", id="no-final-newline"),
        pytest.param(UNALIGNED.encode(), ["--check"], 1, b"", id="check"),
        pytest.param(ALIGNED.encode(), ["--check"], 0, b"", id="check-clean"),
        pytest.param(
            UNALIGNED.encode(),
            ["--diff"],
            0,
            b"--- STDIN\t(original)\n+++ STDIN\t(aligned)\n@@ -1,2 +1,2 @@\n-x = 1\n+x  = 1\n yy = 2\n",
            id="diff",
        ),
        pytest.param(BROKEN.encode(), [], 123, b"", id="invalid-python"),
        pytest.param(b"x = '\xff'\n", [], 123, b"", id="undecodable"),
    ],
)
def test_stdin(run, data, args, code, output):
    result = run(*args, "-", input=data)
    assert result.returncode == code, err(result)
    assert result.stdout == output
    if code == 123:
        assert "error: cannot format -: " in err(result)


# --- --stdin-filename -------------------------------------------------------------------------

NOTEBOOK_JSON = json.dumps(
    {
        "cells": [{"cell_type": "code", "execution_count": None, "metadata": {}, "outputs": [], "source": UNALIGNED}],
        "metadata": {},
        "nbformat": 4,
        "nbformat_minor": 5,
    },
    indent=1,
)
EXCLUDING = {"pyproject.toml": '[tool.vornik]\nextend-exclude = "/gen/"\n', ".gitignore": "scratch.py\n"}


@pytest.mark.parametrize(
    ("files", "args", "data", "code", "output", "message"),
    [
        pytest.param(
            {"sub/pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"},
            ["--stdin-filename", "sub/a.py", "-"],
            UNALIGNED,
            0,
            FENCE_OFF + ALIGNED + FENCE_ON,
            "reformatted sub/a.py",
            id="settings-of-that-path",
        ),
        pytest.param(
            {"sub/pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"},
            ["--stdin-filename", "a.py"],
            UNALIGNED,
            0,
            ALIGNED,
            "reformatted a.py",
            id="dash-implied",
        ),
        pytest.param({}, ["--stdin-filename", "stubs/a.pyi"], UNALIGNED, 0, ALIGNED, "reformatted stubs/a.pyi", id="pyi"),
        pytest.param(
            {},
            ["--stdin-filename", "nb.ipynb", "-"],
            NOTEBOOK_JSON,
            0,
            NOTEBOOK_JSON.replace('"x = 1', '"x  = 1'),
            "reformatted nb.ipynb",
            id="ipynb",
        ),
        pytest.param(
            {}, ["-"], NOTEBOOK_JSON, 0, NOTEBOOK_JSON, "1 file left unchanged", id="without-the-name-json-is-python"
        ),
        pytest.param(
            {},
            ["--stdin-filename", "pkg/a.py", "-"],
            BROKEN,
            123,
            "",
            "error: cannot format pkg/a.py: cannot parse: line 1, column 5: '(' was never closed",
            id="failure-names-it",
        ),
        pytest.param(
            {},
            ["--diff", "--stdin-filename", "pkg/a.py", "-"],
            UNALIGNED,
            0,
            "--- pkg/a.py\t(original)\n+++ pkg/a.py\t(aligned)\n@@ -1,2 +1,2 @@\n-x = 1\n+x  = 1\n yy = 2\n",
            "would reformat pkg/a.py",
            id="diff-names-it",
        ),
        pytest.param(
            EXCLUDING,
            ["--force-exclude", "--stdin-filename", "gen/a.py", "-"],
            UNALIGNED,
            0,
            UNALIGNED,
            "",
            id="force-exclude-echoes",
        ),
        pytest.param(
            EXCLUDING,
            ["-v", "--force-exclude", "--stdin-filename", "scratch.py", "-"],
            BROKEN,
            0,
            BROKEN,
            "ignored scratch.py: matches ",
            id="force-exclude-gitignored-echoes",
        ),
        pytest.param(
            EXCLUDING,
            ["--check", "--force-exclude", "--stdin-filename", "gen/a.py", "-"],
            UNALIGNED,
            0,
            "",
            "",
            id="force-exclude-check",
        ),
        pytest.param(
            EXCLUDING,
            ["--stdin-filename", "gen/a.py", "-"],
            UNALIGNED,
            0,
            ALIGNED,
            "reformatted gen/a.py",
            id="excluded-without-force-exclude",
        ),
    ],
)
def test_stdin_filename(project, run, files, args, data, code, output, message):
    make_tree(project, files)
    result = run(*args, input=data.encode())
    assert result.returncode == code, err(result)
    assert result.stdout.decode() == output
    assert message in err(result)


def test_stdin_filename_finds_its_project_from_elsewhere(project, run, tmp_path):
    make_tree(project, {"sub/pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"})
    name = str(project / "sub" / "new.py")  # need not exist
    result = run("-v", "--stdin-filename", name, "-", input=UNALIGNED.encode(), cwd=tmp_path)
    assert result.returncode == 0, err(result)
    assert result.stdout.decode() == FENCE_OFF + ALIGNED + FENCE_ON
    assert f"project root: {project / 'sub'} (pyproject.toml)" in err(result)
    assert f"reformatted {name}" in err(result)


# --- --line-ranges ----------------------------------------------------------------------------

# Three blocks, trailing blanks, an existing fence and a lone one-line statement:
# outside the ranges every byte stays.
RANGED = (
    "a = 1   \n"
    "bb = 2\n"
    "\n"
    "c = 1\n"
    "dd = 2\n"
    "\n"
    "#             fmt: off\n"
    "e  = 1\n"
    "ff = 2\n"
    "#             fmt: on\n"
    "if ready: go()\n"
)


@pytest.mark.parametrize(
    ("args", "changed"),
    [
        pytest.param(["--line-ranges", "4-4"], {3: "c  = 1\n"}, id="one-block"),
        pytest.param(["--line-ranges", "5-6"], {3: "c  = 1\n"}, id="touching-a-block-aligns-it-whole"),
        pytest.param(
            ["--line-ranges", "1-1", "--line-ranges", "5-5"], {0: "a  = 1\n", 3: "c  = 1\n"}, id="repeated"
        ),
        pytest.param(["--line-ranges", "3-3"], {}, id="blank-line"),
        pytest.param(
            ["--line-ranges", "11-11"],
            {10: "#             fmt: off\nif ready: go()\n#             fmt: on\n"},
            id="lone-statement-gets-its-fence",
        ),
        pytest.param(
            ["--add-fmt-tag", "--line-ranges", "4-4"],
            {3: "#             fmt: off\nc  = 1\n", 4: "dd = 2\n#             fmt: on\n"},
            id="fenced",
        ),
    ],
)
@pytest.mark.parametrize("via", ["stdin", "file"])
def test_line_ranges(project, run, args, changed, via):
    lines = RANGED.splitlines(keepends=True)
    expected = "".join(changed.get(number, line) for number, line in enumerate(lines))
    if via == "stdin":
        result = run(*args, "-", input=RANGED.encode())
        assert result.returncode == 0, err(result)
        assert result.stdout.decode() == expected
    else:
        make_tree(project, {"a.py": RANGED})
        result = run(*args, "a.py")
        assert result.returncode == 0, err(result)
        assert (project / "a.py").read_text() == expected
        assert run(*args, "--check", "a.py").returncode == 0  # stable under the same ranges


@pytest.mark.parametrize(
    ("source", "ranges", "expected"),
    [
        pytest.param("\f\n\f\n\f\n", "2-2", "\f\n\n\f\n", id="first-of-two-alike"),
        # the text's first line keeps its form feed, as black writes it there
        pytest.param("\f\n\f\nx = 1\n", "1-2", "\f\n\nx = 1\n", id="first-line"),
        pytest.param("x = 1\n\f\n\f\n", "2-2", "x = 1\n\n\f\n", id="after-code"),
    ],
)
def test_line_ranges_over_form_feed_lines(run, source, ranges, expected):
    """A line of a form feed alone comes back empty. The check that a second
    run, with the ranges carried over to the result, changes nothing pairs
    it with the line it became, not with a line alike further on."""
    result = run("--line-ranges", ranges, "-", input=source.encode())
    assert result.returncode == 0, err(result)
    assert result.stdout.decode() == expected


def test_line_ranges_leave_the_file_to_a_later_whole_run(project, run):
    """A file aligned in part is not remembered as done."""
    make_tree(project, {"a.py": RANGED})
    assert run("--line-ranges", "4-4", "a.py").returncode == 0
    result = run("-v", "a.py")
    assert result.returncode == 0, err(result)
    assert reported(result) == {"a.py"}
    assert (project / "a.py").read_text().startswith("a  = 1\nbb = 2\n")


# Fence lines of an earlier run of the other placement, which the range's
# run takes away: its check that a second run with the ranges carried over
# changes nothing must carry them to the lines they became, though fence
# lines, all alike, are added and dropped around them.
OFF, ON = "#             fmt: off\n", "#             fmt: on\n"
FENCED_BY_BLOCKS = {
    "a.py": (
        "x = [\n    " + OFF + "    ('a',    ['1']),\n    ('bbbb', ['2']),\n    " + ON + "]\n\n"
        "y = [\n    ('c', ['3']),\n    ('dd', ['4']),\n    ('e', ['5', '6']),\n]\n"
    ),
    "a.pyi": (
        "class K:\n    " + OFF + "    def a(self)   -> str: ...\n    def bbb(self) -> str: ...\n    " + ON
        + "    " + OFF + "    def cccccc(self) -> int: ...\n    def d(self)      -> int: ...\n    " + ON
        + "    " + OFF + "    def e(self)  -> int:  ...\n    def ff(self) -> bool: ...\n    " + ON
    ),
}


@pytest.mark.parametrize("name", FENCED_BY_BLOCKS)
def test_line_ranges_over_fences_of_the_other_placement(project, run, name):
    text = FENCED_BY_BLOCKS[name]
    lines = text.count("\n")
    for first in range(1, lines + 1):
        for last in range(first, lines + 1):
            make_tree(project, {name: text})
            result = run("--add-fmt-tag", "--line-ranges", f"{first}-{last}", name)
            assert result.returncode == 0, (first, last, err(result))


def test_line_ranges_keep_the_safety_check(project, run):
    make_tree(project, {"a.py": "x = 1\nyy = (2\n"})
    result = run("--line-ranges", "1-1", "a.py")
    assert result.returncode == 123
    assert "error: cannot format a.py: cannot parse: line 2" in err(result)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--line-ranges", "5-3", "a.py"], "--line-ranges 5-3: START is greater than END"),
        (["--line-ranges", "0-2", "a.py"], "--line-ranges 0-2: lines are numbered from 1"),
        (["--line-ranges", "4", "a.py"], "--line-ranges 4: expected START-END"),
        (["--line-ranges", "2-3", "a.py"], "--line-ranges 2-3 is past the end of a.py, which has 2 lines"),
        (["--line-ranges", "3-3", "-"], "--line-ranges 3-3 is past the end of STDIN, which has 2 lines"),
        (["--line-ranges", "1-1", "."], "--line-ranges applies to one file, not 3"),
        (["--line-ranges", "1-1", "nb.ipynb"], "--line-ranges cannot be used with a notebook: nb.ipynb"),
        (["--stdin-filename", "a.py", "b.py"], "--stdin-filename names standard input"),
    ],
)
def test_line_range_and_stdin_filename_usage_errors(project, run, args, message):
    make_tree(project, {"a.py": UNALIGNED, "b.py": UNALIGNED, "nb.ipynb": NOTEBOOK_JSON})
    result = run(*args, input=UNALIGNED.encode())
    assert result.returncode == 2, err(result)
    assert f"vornik: error: {message}" in err(result)
    assert result.stdout == b""
    assert (project / "a.py").read_text() == UNALIGNED


# --- diffs -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(UNALIGNED.encode(), id="plain"),
        pytest.param(b"import os\n\n\nx = 1\nyy = 2", id="no-final-newline"),
        pytest.param(b"a = 1\nbb = 2\n" + b"pass\n" * 12 + b"f(1)\nf(22)\n", id="two-hunks"),
        # the file's own line endings: patch applies no hunk whose lines end otherwise
        pytest.param(b"a = 1\r\nbb = 2\r\n" + b"pass\r\n" * 12 + b"f(1)\r\nf(22)\r\n", id="crlf"),
        pytest.param(b"import os\r\n\r\n\r\nx = 1\r\nyy = 2", id="crlf-no-final-newline"),
        # and its bytes: its BOM on the first line, its encoding on every line
        pytest.param(b"\xef\xbb\xbfx = 1\nyy = 2\n", id="bom"),
        pytest.param(b"# coding: latin-1\nx = '\xe9'\nyy = '\xe9\xe9'\n", id="latin-1"),
    ],
)
def test_diff_applies_with_patch(project, run, tmp_path, source):
    (project / "a.py").write_bytes(source)
    diff = run("--diff", "a.py")
    assert diff.returncode == 0, err(diff)
    assert diff.stdout.startswith(b"--- a.py\t(original)\n+++ a.py\t(aligned)\n@@ ")
    assert (project / "a.py").read_bytes() == source
    patched = tmp_path / "patched.py"
    patched.write_bytes(source)
    subprocess.run(["patch", "--quiet", str(patched)], input=diff.stdout, check=True)
    assert run("a.py").returncode == 0
    assert patched.read_bytes() == (project / "a.py").read_bytes()


def test_colour_diff(project, run):
    make_tree(project, {"a.py": UNALIGNED})
    plain = run("--diff", "a.py").stdout.decode()
    coloured = run("--diff", "--color", "a.py").stdout.decode()
    assert "\033[31m-x = 1\033[0m\n" in coloured
    assert "\033[32m+x  = 1\033[0m\n" in coloured
    assert re.sub(r"\033\[\d+m", "", coloured) == plain
    assert "\033" not in run("--diff", "--no-color", "a.py").stdout.decode()


# --- encodings and line endings ------------------------------------------------------------


@pytest.mark.parametrize(
    ("before", "after"),
    [
        pytest.param(b"x = 1\nyy = 2\n", b"x  = 1\nyy = 2\n", id="lf"),
        pytest.param(b"x = 1\r\nyy = 2\r\n", b"x  = 1\r\nyy = 2\r\n", id="crlf"),
        pytest.param(b"x = 1\ryy = 2\r", b"x  = 1\ryy = 2\r", id="cr"),
        pytest.param(b"x = 1\r\nyy = 2\n", b"x  = 1\r\nyy = 2\r\n", id="mixed-first-line-decides"),
        pytest.param(b"x  = 1\r\nyy = 2\n", b"x  = 1\r\nyy = 2\n", id="mixed-untouched-when-aligned"),
        pytest.param(
            b"s = '''a\r\nb'''\r\nx = 1\r\nyy = 2\r\n",
            b"s = '''a\r\nb'''\r\nx  = 1\r\nyy = 2\r\n",
            id="crlf-in-string",
        ),
        pytest.param(b"x = 1\nyy = 2", b"x  = 1\nyy = 2", id="no-final-newline"),
        pytest.param(b"\xef\xbb\xbfx = 1\nyy = 2\n", b"\xef\xbb\xbfx  = 1\nyy = 2\n", id="utf-8-bom"),
        pytest.param("x = 'é'\nyy = 'ab'\n".encode(), "x  = 'é'\nyy = 'ab'\n".encode(), id="utf-8-non-ascii"),
        pytest.param(
            b"# -*- coding: latin-1 -*-\nx = '\xe9'\nyy = 'ab'\n",
            b"# -*- coding: latin-1 -*-\nx  = '\xe9'\nyy = 'ab'\n",
            id="latin-1-cookie",
        ),
        pytest.param(
            b"#!/usr/bin/env python\r\n# vim: set fileencoding=cp1252 :\r\nx = '\x80'\r\nyy = 'ab'\r\n",
            b"#!/usr/bin/env python\r\n# vim: set fileencoding=cp1252 :\r\nx  = '\x80'\r\nyy = 'ab'\r\n",
            id="cp1252-cookie-on-second-line-crlf",
        ),
        pytest.param(
            b"# coding: latin-1\rx = '\xe9'\ryy = 'ab'\r",
            b"# coding: latin-1\rx  = '\xe9'\ryy = 'ab'\r",
            id="latin-1-cookie-cr",
        ),
        pytest.param(
            b"#!/usr/bin/env python\r# coding: latin-1\nx = '\xe9'\nyy = 'ab'\n",
            b"#!/usr/bin/env python\r# coding: latin-1\rx  = '\xe9'\ryy = 'ab'\r",
            id="latin-1-cookie-on-second-line-after-cr",
        ),
    ],
)
def test_encoding_and_line_endings_kept(project, run, before, after):
    make_tree(project, {"a.py": before})
    result = run("a.py")
    assert result.returncode == 0, err(result)
    assert (project / "a.py").read_bytes() == after
    assert run("--check", "--no-cache", "a.py").returncode == 0


# --- files that cannot be aligned ---------------------------------------------------------


@pytest.mark.parametrize(
    ("data", "reason"),
    [
        pytest.param(
            b"x = 1\nyy = (2\n", "cannot parse: line 2, column 6: '(' was never closed", id="syntax-error"
        ),
        pytest.param(b"if x:\n  a = 1\n    b = 2\n", "cannot parse: line 3", id="bad-indentation"),
        pytest.param(
            b"x = 1\nyy = 2\0\n", "cannot parse: source code string cannot contain null bytes", id="nul"
        ),
        pytest.param(
            b"#!/bin/sh\necho hello > /dev/null\n",
            "cannot parse: line 2, column 6: invalid syntax",
            id="shell-script",
        ),
        pytest.param(
            b"x = 1\nyy = '\xff'\n",
            "cannot decode: not valid utf-8 on line 2: invalid start byte",
            id="bad-utf-8",
        ),
        pytest.param(
            b"\xff = 1\n",
            "cannot decode: not valid utf-8 on line 1: invalid start byte",
            id="bad-utf-8-first-line",
        ),
        pytest.param(
            b"# coding: ascii\nx = '\xe9'\nyy = 2\n",
            "cannot decode: not valid ascii on line 2: ordinal not in range(128)",
            id="bad-for-cookie",
        ),
        pytest.param(
            b"# coding: klingon\nx = 1\nyy = 2\n",
            "cannot decode: unknown encoding: klingon",
            id="unknown-cookie",
        ),
        pytest.param(
            b"\xef\xbb\xbf# coding: latin-1\nx = 1\nyy = 2\n",
            "cannot decode: encoding problem",
            id="bom-vs-cookie",
        ),
        pytest.param(
            b"# coding: rot13\nx = 1\nyy = 2\n",
            "cannot decode: 'rot13' is not a text encoding",
            id="codec-of-no-text",
        ),
        pytest.param(
            b"x = 1\ryy = '\xff'\r",
            "cannot decode: not valid utf-8 on line 2: invalid start byte",
            id="bad-utf-8-cr",
        ),
    ],
)
@pytest.mark.parametrize(
    "args", [[], ["--check"], ["--diff"], ["--fast"]], ids=["write", "check", "diff", "fast"]
)
def test_bad_file_is_reported_and_left_alone(project, run, data, reason, args):
    make_tree(project, {"bad.py": data, "good.py": UNALIGNED})
    result = run(*args, ".")
    assert result.returncode == 123
    assert f"error: cannot format bad.py: {reason}" in err(result)
    assert (project / "bad.py").read_bytes() == data
    assert b"bad.py" not in result.stdout
    assert reported(result, "would reformat" if args in (["--check"], ["--diff"]) else "reformatted") == {
        "good.py"
    }


@pytest.mark.parametrize(
    ("source", "reason"),
    [
        pytest.param(
            "def f(a, a):\n    x = 1\n    yy = 2\n",
            "cannot compile: line 1, column 10: duplicate argument 'a' in function definition",
            id="duplicate-argument",
        ),
        pytest.param(
            "x = 1\nyy = 2\nnonlocal z\n",
            "cannot compile: line 3, column 1: nonlocal declaration not allowed at module level",
            id="nonlocal-at-module-level",
        ),
        pytest.param(
            "from __future__ import braces\nx = 1\nyy = 2\n",
            "cannot compile: line 1, column 1: not a chance",
            id="unknown-future-feature",
        ),
    ],
)
@pytest.mark.parametrize("args", [["--fast"], ["--check", "--fast"]], ids=["fast", "check-fast"])
def test_fast_refuses_code_that_parses_but_cannot_compile(project, run, source, reason, args):
    make_tree(project, {"bad.py": source, "good.py": UNALIGNED})
    result = run(*args, ".")
    assert result.returncode == 123
    assert f"error: cannot format bad.py: {reason}" in err(result)
    assert (project / "bad.py").read_bytes() == source.encode()
    assert reported(result, "would reformat" if "--check" in args else "reformatted") == {"good.py"}


def test_full_check_aligns_code_that_parses_but_cannot_compile(project, run):
    """Without --fast the syntax trees are compared, and this one has a tree."""
    make_tree(project, {"a.py": "def f(a, a):\n    x = 1\n    yy = 2\n"})
    result = run(".")
    assert result.returncode == 0, err(result)
    assert (project / "a.py").read_text() == "def f(a, a):\n    x  = 1\n    yy = 2\n"


# --- configuration --------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("pyproject", "message"),
    [
        pytest.param(
            "[tool.vornik]\nadd_fmt_tag = true\n",
            "unknown key 'add_fmt_tag' in [tool.vornik] (did you mean 'add-fmt-tag'?)",
            id="misspelt-key",
        ),
        pytest.param(
            "[tool.vornik]\nline-length = 3\n",
            "unknown key 'line-length' in [tool.vornik] (known keys: add-fmt-tag, exclude, extend-exclude, fence, include, style)",
            id="unknown-key",
        ),
        pytest.param(
            '[tool.vornik]\nadd-fmt-tag = "yes"\n',
            "[tool.vornik] key 'add-fmt-tag' must be a boolean (true or false), not str",
            id="bool-as-string",
        ),
        pytest.param(
            '[tool.vornik]\nexclude = ["build"]\n',
            "[tool.vornik] key 'exclude' must be a string, not list",
            id="list-for-pattern",
        ),
        pytest.param(
            '[tool.vornik]\nextend-exclude = "(gen"\n',
            "[tool.vornik] key 'extend-exclude' is not a valid regular expression",
            id="bad-regex",
        ),
        pytest.param("[tool]\nvornik = 1\n", "[tool.vornik] must be a table", id="not-a-table"),
        pytest.param("[tool.vornik\nadd-fmt-tag = true\n", "is not valid TOML", id="bad-toml"),
    ],
)
def test_config_errors(project, run, pyproject, message):
    make_tree(project, {"pyproject.toml": pyproject, "src/a.py": UNALIGNED})
    result = run("src/a.py")
    assert result.returncode == 2
    assert err(result).startswith("vornik: error: ")
    assert str(project / "pyproject.toml") in err(result)
    assert message in err(result)
    assert (project / "src/a.py").read_text() == UNALIGNED


def test_a_pyproject_that_never_names_vornik_is_not_parsed(project, run):
    """It holds no table of ours, so a fault in it is the other tools' to
    report; a file named with --config must be valid TOML all the same."""
    broken = "[tool.black\nline-length = 88\n"
    make_tree(project, {"pyproject.toml": broken, "other.toml": broken, "src/a.py": UNALIGNED})
    result = run("src/a.py")
    assert result.returncode == 0, err(result)
    assert (project / "src/a.py").read_text() == ALIGNED
    named = run("--config", "other.toml", "--check", "src/a.py")
    assert named.returncode == 2 and "is not valid TOML" in err(named)


TAGGED = FENCE_OFF + ALIGNED + FENCE_ON


@pytest.mark.parametrize(
    ("files", "target", "args", "expected"),
    [
        pytest.param({}, "src/a.py", [], ALIGNED, id="defaults"),
        pytest.param(
            {"pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"}, "src/a.py", [], TAGGED, id="config"
        ),
        pytest.param(
            {"pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"},
            "src/a.py",
            ["--no-add-fmt-tag"],
            ALIGNED,
            id="command-line-wins",
        ),
        pytest.param(
            {"pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n", "src/pyproject.toml": "[tool.other]\n"},
            "src/a.py",
            [],
            TAGGED,
            id="skips-pyproject-without-table",
        ),
        pytest.param(
            {
                "pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n",
                "src/pyproject.toml": "[tool.vornik]\nadd-fmt-tag = false\n",
            },
            "src/a.py",
            [],
            ALIGNED,
            id="nearest-wins",
        ),
        pytest.param(
            {"src/.git/HEAD": "", "pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n"},
            "src/a.py",
            [],
            ALIGNED,
            id="stops-at-repository-root",
        ),
        pytest.param(
            {"other.toml": "[tool.vornik]\nadd-fmt-tag = true\n"},
            "src/a.py",
            ["--config", "other.toml"],
            TAGGED,
            id="config-option",
        ),
    ],
)
def test_config_discovery(project, run, files, target, args, expected):
    make_tree(project, {**files, target: UNALIGNED})
    result = run("-v", *args, target)
    assert result.returncode == 0, err(result)
    assert (project / target).read_text() == expected


def test_config_found_from_elsewhere(project, run, tmp_path):
    """The configuration belongs to the files, not to the working directory."""
    make_tree(
        project,
        {
            "pyproject.toml": "[tool.vornik]\nadd-fmt-tag = true\n",
            "pkg/a.py": UNALIGNED,
            "pkg/b.py": UNALIGNED,
        },
    )
    result = run("-v", str(project / "pkg/a.py"), str(project / "pkg/b.py"), cwd=tmp_path)
    assert result.returncode == 0, err(result)
    assert f"configuration: {project / 'pyproject.toml'}" in err(result)
    assert (project / "pkg/a.py").read_text() == TAGGED
    assert (project / "pkg/b.py").read_text() == TAGGED


# --- which files are found -----------------------------------------------------------------

TREE = {
    "a.py": UNALIGNED,
    "pkg/b.pyi": UNALIGNED,
    "pkg/notes.txt": UNALIGNED,
    "pkg/__pycache__/c.py": UNALIGNED,
    "gen/d.py": UNALIGNED,
    "pkg/gen/e.py": UNALIGNED,
    "build/f.py": UNALIGNED,
    ".venv/lib/g.py": UNALIGNED,
    "node_modules/h.py": UNALIGNED,
    "link.py": Symlink("a.py"),
    "linked": Symlink("pkg"),
}
FOUND_BY_DEFAULT = {"a.py", "pkg/b.pyi", "gen/d.py", "pkg/gen/e.py"}


@pytest.mark.parametrize(
    ("extra", "args", "expected"),
    [
        pytest.param({}, ["."], FOUND_BY_DEFAULT, id="defaults"),
        pytest.param({".gitignore": "gen/\n"}, ["."], {"a.py", "pkg/b.pyi"}, id="gitignore"),
        pytest.param(
            {".gitignore": "/gen/\n"}, ["."], {"a.py", "pkg/b.pyi", "pkg/gen/e.py"}, id="gitignore-anchored"
        ),
        pytest.param(
            {"pkg/.gitignore": "*.pyi\n"}, ["."], {"a.py", "gen/d.py", "pkg/gen/e.py"}, id="nested-gitignore"
        ),
        pytest.param({".gitignore": "*.py\n!a.py\n"}, ["."], {"a.py", "pkg/b.pyi"}, id="gitignore-negation"),
        # The nearest .gitignore with a pattern for a path decides, as in git.
        pytest.param(
            {".gitignore": "*.py\n", "pkg/.gitignore": "!e.py\n"},
            ["."],
            {"pkg/b.pyi", "pkg/gen/e.py"},
            id="nested-negation",
        ),
        # Lines git passes over ("!" alone, a final backslash), a byte order
        # mark and bytes that are not UTF-8 are read as git reads them.
        pytest.param(
            {".gitignore": b"\xef\xbb\xbfgen/\n!\ncaf\xe9.py\nnone\\\n"},
            ["."],
            {"a.py", "pkg/b.pyi"},
            id="gitignore-read-as-git-reads-it",
        ),
        pytest.param({}, ["--extend-exclude", "/gen/", "."], {"a.py", "pkg/b.pyi"}, id="extend-exclude"),
        pytest.param(
            {},
            ["--exclude", "^/pkg/gen/", "."],
            {
                "a.py",
                "pkg/b.pyi",
                "gen/d.py",
                "pkg/__pycache__/c.py",
                "build/f.py",
                ".venv/lib/g.py",
                "node_modules/h.py",
            },
            id="exclude-replaces-defaults",
        ),
        pytest.param({}, ["--include", r"\.pyi$", "."], {"pkg/b.pyi"}, id="include"),
        pytest.param(
            {"pyproject.toml": '[tool.vornik]\nextend-exclude = "/gen/"\n'},
            ["."],
            {"a.py", "pkg/b.pyi"},
            id="config-extend-exclude",
        ),
        pytest.param(
            {
                "pyproject.toml": '[tool.vornik]\nextend-exclude = """\n  /gen/   # generated code\n  | ^/a\\\\.py$\n"""\n'
            },
            ["."],
            {"pkg/b.pyi"},
            id="config-verbose-regex",
        ),
        pytest.param(
            {"pyproject.toml": '[tool.vornik]\ninclude = "\\\\.pyi$"\n'},
            ["--include", r"\.py$", "."],
            {"a.py", "gen/d.py", "pkg/gen/e.py"},
            id="command-line-include-wins",
        ),
        pytest.param(
            {}, ["build/f.py", "pkg/notes.txt"], {"build/f.py", "pkg/notes.txt"}, id="explicit-files-always"
        ),
        pytest.param({}, ["--force-exclude", "build/f.py", "a.py"], {"a.py"}, id="force-exclude-file"),
        pytest.param(
            {".gitignore": "a.py\n"},
            ["--force-exclude", "a.py", "gen/d.py"],
            {"gen/d.py"},
            id="force-exclude-gitignored",
        ),
        pytest.param({}, ["build"], {"build/f.py"}, id="explicit-excluded-directory"),
        pytest.param({}, ["--force-exclude", "build", "gen"], {"gen/d.py"}, id="force-exclude-directory"),
        pytest.param(
            {},
            ["pkg", "a.py", "pkg/b.pyi", "link.py"],
            {"a.py", "pkg/b.pyi", "pkg/gen/e.py"},
            id="each-file-once",
        ),
    ],
)
def test_file_discovery(project, run, extra, args, expected):
    make_tree(project, {**TREE, **extra})
    before = contents(project)
    result = run(*args)
    assert result.returncode == 0, err(result)
    assert reported(result) == expected
    after = contents(project)
    assert {name for name in before if before[name] != after[name]} == expected


def test_gitignore_of_a_parent_project_applies_to_subdirectory(project, run):
    make_tree(
        project, {".gitignore": "generated_*.py\n", "pkg/generated_a.py": UNALIGNED, "pkg/b.py": UNALIGNED}
    )
    result = run("pkg")
    assert reported(result) == {"pkg/b.py"}


NESTED_GITIGNORES = {
    "a/.gitignore": "ia.py\n",
    "a/b/.gitignore": "ib.py\n",
    "a/b/c/.gitignore": "ic.py\n",
    **{f"a/b/c/{name}.py": UNALIGNED for name in ("ia", "ib", "ic", "ok")},
}


@pytest.mark.parametrize(
    "args",
    [
        pytest.param(["a"], id="top"),
        pytest.param(["a/b"], id="below-one"),
        pytest.param(["a/b/c"], id="below-two"),
        pytest.param(["--force-exclude", *(f"a/b/c/{name}.py" for name in ("ia", "ib", "ic", "ok"))], id="named-files"),
    ],
)
def test_every_gitignore_above_a_named_path_applies(project, run, args):
    make_tree(project, NESTED_GITIGNORES)
    result = run(*args)
    assert result.returncode == 0, err(result)
    assert reported(result) == {"a/b/c/ok.py"}


# --- idempotence ----------------------------------------------------------------------------


@pytest.mark.parametrize("source", [EXAMPLES / "constants.py", DATA / "mixed.py"], ids=lambda path: path.name)
@pytest.mark.parametrize("args", [[], ["--add-fmt-tag"]], ids=["plain", "tagged"])
def test_second_run_changes_nothing(project, run, source, args):
    make_tree(project, {"a.py": source.read_bytes()})
    first = run(*args, "a.py")
    assert first.returncode == 0, err(first)
    assert reported(first) == {"a.py"}
    aligned = (project / "a.py").read_bytes()
    second = run(*args, "--check", "--no-cache", "a.py")
    assert second.returncode == 0, err(second)
    assert (project / "a.py").read_bytes() == aligned


# --- the cache ------------------------------------------------------------------------------


def _touch(path: Path) -> None:
    status = path.stat()
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 10**9))


@pytest.mark.parametrize(
    ("between", "args", "cached"),
    [
        pytest.param(lambda root, cache: None, [], True, id="unchanged"),
        pytest.param(lambda root, cache: _touch(root / "a.py"), [], True, id="touched-same-content"),
        pytest.param(
            lambda root, cache: (root / "a.py").write_text("x  = 2\nyy = 1\n"),
            [],
            False,
            id="edited-same-size",
        ),
        pytest.param(lambda root, cache: None, ["--add-fmt-tag"], False, id="other-options"),
        pytest.param(lambda root, cache: None, ["--no-cache"], False, id="no-cache"),
        pytest.param(
            lambda root, cache: [path.write_text("{not json") for path in cache.glob("cache.*.json")],
            [],
            False,
            id="damaged-cache",
        ),
        pytest.param(
            lambda root, cache: [path.write_text("[" * 10**5 + "]" * 10**5) for path in cache.glob("cache.*.json")],
            [],
            False,
            id="too-deep-to-read",
        ),
        pytest.param(
            lambda root, cache: [
                path.write_text('{"files": {"x": [Infinity, 1, "h"], "y": [1e999, 1, "h"]}}')
                for path in cache.glob("cache.*.json")
            ],
            [],
            False,
            id="infinite-numbers",
        ),
    ],
)
def test_cache(project, run, tmp_path, between, args, cached):
    make_tree(project, {"a.py": UNALIGNED, "b.py": UNALIGNED})
    assert reported(run("a.py", "b.py")) == {"a.py", "b.py"}
    between(project, tmp_path / "cache")
    result = run("-v", *args, "a.py")
    assert result.returncode == 0, err(result)
    assert ("unchanged a.py (cached)" in err(result)) == cached
    if not cached:
        assert reported(result) | reported(result, "unchanged") == {"a.py"}


@pytest.mark.parametrize("changed", ["vornik/align.py", "native"])
def test_another_build_of_the_same_version_trusts_no_entry(project, run, tmp_path, vornik_env, changed):
    """A rebuilt or upgraded vornik that kept its version number may write
    other results, so the files an older build found done are done anew."""
    import shutil

    import _vornik

    make_tree(project, {"a.py": ALIGNED})
    assert run("a.py").returncode == 0
    assert "unchanged a.py (cached)" in err(run("-v", "a.py"))
    other = tmp_path / "other"
    if changed == "native":
        other.mkdir()
        native = other / Path(_vornik.__file__).name
        shutil.copyfile(_vornik.__file__, native)
        with open(native, "ab") as stream:
            stream.write(b"\0")
    else:
        shutil.copytree(Path(vornik.__file__).parent, other / "vornik")
        with open(other / changed, "a") as stream:
            stream.write("# rebuilt\n")
    env = {**vornik_env, "PYTHONPATH": str(other)}
    probe = subprocess.run(
        [sys.executable, "-c", "import _vornik, vornik; print(_vornik.__file__); print(vornik.__file__)"],
        env=env, capture_output=True, text=True, check=True,
    )
    assert str(other) in probe.stdout  # the other build is the one that runs
    first = run("-v", "a.py", env=env)
    assert first.returncode == 0, err(first)
    assert "unchanged a.py" in err(first) and "(cached)" not in err(first)
    assert "unchanged a.py (cached)" in err(run("-v", "a.py", env=env))
    assert "unchanged a.py (cached)" in err(run("-v", "a.py"))  # each build keeps its own entries


def test_a_link_of_another_suffix_has_an_entry_of_its_own(project, run):
    """A stub is aligned otherwise than the module it links to: the module's
    entry does not vouch for the stub, nor the stub's for the module."""
    make_tree(project, {"real.py": "class A:\n    def f(self): ...\n    x = 1\n    yy = 2\n"})
    (project / "view.pyi").symlink_to("real.py")
    assert run("--add-fmt-tag", "view.pyi").returncode == 0
    check = run("-v", "--add-fmt-tag", "--check", "real.py")
    assert check.returncode == 1, err(check)
    assert "would reformat real.py" in err(check)


def test_fast_runs_trust_no_verdict_of_the_default_runs(project, run):
    """--fast refuses code that parses but does not compile, which the
    default run leaves as it is: its verdict on such a file is not --fast's."""
    make_tree(project, {"a.py": "def f(x, x):\n    pass\n"})
    assert run("--check", "a.py").returncode == 0
    fast = run("--fast", "--check", "a.py")
    assert fast.returncode == 123, err(fast)
    assert "cannot compile: line 1" in err(fast)


def test_check_does_not_cache_files_it_would_change(project, run):
    make_tree(project, {"a.py": UNALIGNED})
    assert run("--check", "a.py").returncode == 1
    assert run("--check", "a.py").returncode == 1
    assert reported(run("a.py")) == {"a.py"}


def test_cache_location_follows_xdg(project, run, tmp_path, vornik_env):
    make_tree(project, {"a.py": ALIGNED})
    env = {key: value for key, value in vornik_env.items() if key != "VORNIK_CACHE_DIR"}
    env["XDG_CACHE_HOME"] = str(tmp_path / "xdg")
    assert run("a.py", env=env).returncode == 0
    [cache_file] = (tmp_path / "xdg" / "vornik" / vornik.__version__).glob("cache.*.json")
    assert str(project / "a.py") in json.loads(cache_file.read_text())["files"]


def test_each_project_has_its_own_cache(project, run, tmp_path):
    other = tmp_path / "other"
    (other / ".git").mkdir(parents=True)
    make_tree(project, {"a.py": ALIGNED})
    make_tree(other, {"b.py": ALIGNED})
    assert run("a.py").returncode == 0
    assert run("b.py", cwd=other).returncode == 0
    files = [json.loads(path.read_text())["files"] for path in (tmp_path / "cache").glob("cache.*.json")]
    assert sorted(map(sorted, files)) == sorted([[str(project / "a.py")], [str(other / "b.py")]])
    # each run still finds its own entries
    for name, cwd in (("a.py", project), ("b.py", other)):
        assert f"unchanged {name} (cached)" in err(run("-v", name, cwd=cwd))


# --- many files -----------------------------------------------------------------------------


def test_workers_give_the_same_result_in_order(project, run, tmp_path):
    files = {f"m{index:02}.py": f"v{index} = 1\nvalue{index} = 2\n" for index in range(12)}
    files["m05.py"] = BROKEN
    make_tree(project, files)
    diffs = [run("--diff", "--no-cache", "-W", workers, ".") for workers in ("1", "2")]
    assert diffs[0].stdout == diffs[1].stdout
    assert diffs[0].stderr == diffs[1].stderr
    headers = re.findall(rb"^--- (\S+)", diffs[0].stdout, re.MULTILINE)
    assert headers == [name.encode() for name in sorted(files) if name != "m05.py"]
    result = run("-W", "2", ".")
    assert result.returncode == 123
    assert len(reported(result)) == 11
    assert (project / "m05.py").read_text() == BROKEN


# --- what is said ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("args", "present", "absent"),
    [
        pytest.param(
            ["-q"],
            ["error: cannot format bad.py: cannot parse"],
            ["reformatted", "left unchanged", "failed to reformat"],
            id="quiet",
        ),
        pytest.param(
            [],
            ["reformatted a.py", "error: cannot format bad.py", "1 file left unchanged"],
            ["unchanged b.py", "ignored"],
            id="normal",
        ),
        pytest.param(
            ["-v"],
            [
                "reformatted a.py",
                "unchanged b.py",
                "ignored build/: matches exclude",
                "project root: ",
                "configuration: none, using the defaults",
                "cache: ",
            ],
            [],
            id="verbose",
        ),
    ],
)
def test_verbosity(project, run, args, present, absent):
    make_tree(project, {"a.py": UNALIGNED, "b.py": ALIGNED, "bad.py": BROKEN, "build/c.py": UNALIGNED})
    result = run(*args, ".")
    assert result.returncode == 123
    for text in present:
        assert text in err(result)
    for text in absent:
        assert text not in err(result)


def test_closed_stdout_stops_quietly(project, vornik_env):
    """`vornik --diff . | head` ends without a traceback and leaves the files alone."""
    body = "".join(f"name_{index} = {index}\nn{index} = {index}\n" for index in range(200))
    make_tree(project, {f"m{index:02}.py": body for index in range(20)})
    with subprocess.Popen(
        [sys.executable, "-m", "vornik", "--diff", "-W", "1", "."],
        cwd=project,
        env=vornik_env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    ) as process:
        assert process.stdout.read(100).startswith(b"--- m00.py")
        process.stdout.close()
        error = process.stderr.read().decode()
        assert process.wait(timeout=60) == 123
    assert "Traceback" not in error
    assert all(path.read_text() == body for path in project.glob("*.py"))


@pytest.mark.parametrize(
    ("closed", "code", "output"),
    [
        pytest.param(2, 0, ALIGNED.encode(), id="stderr"),  # the report goes nowhere, not into the code
        pytest.param(1, 123, None, id="stdout"),  # the aligned code cannot be handed back
    ],
)
def test_stdin_with_a_standard_stream_closed(vornik_env, closed, code, output):
    process = subprocess.run(
        [sys.executable, "-m", "vornik", "-"],
        input=UNALIGNED.encode(),
        stdout=subprocess.PIPE if closed != 1 else None,
        stderr=subprocess.PIPE if closed != 2 else None,
        env=vornik_env,
        preexec_fn=lambda: os.close(closed),
        timeout=60,
    )
    assert process.returncode == code
    if output is not None:
        assert process.stdout == output
    else:
        assert b"Traceback" not in process.stderr


def test_diff_names_a_file_whose_name_is_not_utf8(project, run):
    name = os.fsdecode(b"caf\xe9.py")
    make_tree(project, {name: UNALIGNED})
    diff = run("--diff", ".")
    assert diff.returncode == 0, err(diff)
    assert diff.stdout.startswith(b"--- caf\xe9.py\t(original)\n+++ caf\xe9.py\t(aligned)\n@@ ")


def test_a_check_of_named_files_imports_only_what_it_needs(project):
    """What pre-commit and editors run: each of these modules takes a
    noticeable share of the command's start. A named file is taken whatever
    its name, so neither its .gitignore nor pathspec is read; difflib is
    needed only to show a diff, the notebook reader only for a notebook,
    syntax trees only where the token comparison cannot decide, tokenize's
    reading of a coding declaration only where there may be one, tomllib only
    for a pyproject.toml that names vornik, and the cache's hashes do not
    load OpenSSL, as hashlib does."""
    files = {".gitignore": "*.py\n", "pyproject.toml": "[tool.black]\n", "a.py": "x = 1\nyy = 2\n", "b.py": "x = 1\n"}
    make_tree(project, files)
    modules = ("pathspec", "difflib", "dataclasses", "ast", "vornik.notebook", "_hashlib", "tokenize", "tomllib")
    code = (
        "import sys\nfrom vornik.cli import main\n"
        "print(main(sys.argv[1:]))\n"
        f"print(sorted(m for m in {modules!r} if m in sys.modules))\n"
    )
    env = {**os.environ, "VORNIK_CACHE_DIR": str(project / "cache")}
    for args in (["--no-cache", "a.py"], ["a.py", "b.py"]):
        result = subprocess.run(
            [sys.executable, "-c", code, "--check", *args], cwd=project, env=env, capture_output=True, text=True, check=True
        )
        assert result.stdout.splitlines()[-2:] == ["1", "[]"]
    # The second run kept b.py, which needs no change, with its digest.
    assert list((project / "cache").glob("cache.*.json"))
