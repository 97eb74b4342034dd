"""Jupyter notebooks through the command: written by nbformat, checked by it afterwards."""

import copy
import json

import nbformat
import pytest
from nbformat.v4 import new_code_cell, new_markdown_cell, new_notebook, new_output, new_raw_cell

UNALIGNED = "x = 1\nyy = 2"
ALIGNED = "x  = 1\nyy = 2"
FENCE_OFF = "#             fmt: off\n"
FENCE_ON = "#             fmt: on\n"

# Code cells and what aligning makes of them: IPython lines stay as they are
# and join no block, the Python around them is aligned.
CELLS = [
    (UNALIGNED, ALIGNED),
    (
        "%matplotlib inline\nx = 1\nyy = 2\n%time f()\nzz = 3\nw = 4",
        "%matplotlib inline\nx  = 1\nyy = 2\n%time f()\nzz = 3\nw  = 4",
    ),
    ("x = 1\n%time f()\nyy = 2", "x = 1\n%time f()\nyy = 2"),  # not joined across the magic
    ("x = 1\n!ls -l\nyy = 2\n!!pwd", "x = 1\n!ls -l\nyy = 2\n!!pwd"),
    (
        "files = !ls\nn = 1\nnnn = 2\nhome = %env HOME",
        "files = !ls\nn   = 1\nnnn = 2\nhome = %env HOME",
    ),
    ("os.path?\n?os\nos.sep??\na = 1\nbb = 2", "os.path?\n?os\nos.sep??\na  = 1\nbb = 2"),
    (
        "for i in range(2):\n    %time f(i)\n    a = 1\n    bbb = 2",
        "for i in range(2):\n    %time f(i)\n    a   = 1\n    bbb = 2",
    ),
    ("%time f(1, \\\n    2)\nx = 1\nyy = 2", "%time f(1, \\\n    2)\n" + ALIGNED),
    ("%%time\nx = 1\nyy = 2\n", "%%time\nx  = 1\nyy = 2\n"),
    ("%%bash\nx = 1\nyy = 2", "%%bash\nx = 1\nyy = 2"),  # not Python: left alone
    ("%%writefile a.py\nx = 1\nyy = 2", "%%writefile a.py\nx = 1\nyy = 2"),
    ("\n%%bash\nx = 1\nyy = 2", "\n%%bash\nx = 1\nyy = 2"),
    ("%%\nx = 1\nyy = 2", "%%\nx = 1\nyy = 2"),  # a cell magic of no name: not Python either
    ("x = (\nyy = 2", "x = (\nyy = 2"),  # does not parse, masked or not
    ('s = """\n%not a magic\n"""\nx = 1\nyy = 2', 's = """\n%not a magic\n"""\n' + ALIGNED),
    ("# café 😀\nx = 1\nyy = 2", "# café 😀\n" + ALIGNED),
    ("if ready: go()", FENCE_OFF + "if ready: go()\n" + FENCE_ON.rstrip("\n")),
    ("", ""),
]


def notebook(sources, *, language="python"):
    """A notebook holding markdown, raw and code cells with outputs."""
    nb = new_notebook()
    nb.metadata["kernelspec"] = {"name": "k", "display_name": "K", "language": language}
    nb.cells.append(new_markdown_cell("# Tïtle\n\n" + UNALIGNED))
    for number, source in enumerate(sources, start=1):
        outputs = [
            new_output("stream", name="stdout", text="héllo\n"),
            new_output("execute_result", data={"text/plain": "x = 1\nyy = 2"}, execution_count=number),
        ]
        nb.cells.append(new_code_cell(source, execution_count=number, outputs=outputs))
    nb.cells.append(new_raw_cell(UNALIGNED))
    return nb


def with_sources(nb, sources):
    nb = copy.deepcopy(nb)
    for cell, source in zip([c for c in nb.cells if c.cell_type == "code"], sources, strict=True):
        cell.source = source
    return nb


def test_cells_aligned_and_notebook_still_valid(project, run):
    nb = notebook([before for before, _ in CELLS])
    path = project / "nb.ipynb"
    nbformat.write(nb, path)
    result = run("nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    assert "reformatted nb.ipynb" in result.stderr.decode()
    written = nbformat.read(path, as_version=4)
    nbformat.validate(written)
    expected = with_sources(nb, [after for _, after in CELLS])
    assert [cell.source for cell in written.cells] == [cell.source for cell in expected.cells]
    # Outputs, counts, metadata and layout untouched: the file is what nbformat
    # itself writes for the aligned notebook, byte for byte.
    assert path.read_text(encoding="utf-8") == nbformat.writes(expected) + "\n"
    again = run("--check", "--no-cache", "nb.ipynb")
    assert again.returncode == 0, again.stderr.decode()


@pytest.mark.parametrize(
    "layout",
    [
        pytest.param({"indent": 2}, id="indent-2-unsorted-keys"),
        pytest.param({"indent": 4, "ensure_ascii": True, "final_newline": False}, id="ascii-escapes-no-newline"),
        pytest.param({"indent": 1, "sort_keys": True, "string_sources": True}, id="string-sources"),
        pytest.param({"indent": None, "separators": (",", ":")}, id="one-line"),
        pytest.param({"indent": None}, id="one-line-with-blanks"),
        pytest.param({"indent": 1, "newline": "\r\n"}, id="crlf-json"),
        pytest.param({"indent": 1, "source_newline": "\r"}, id="cr-sources"),
        pytest.param({"indent": None, "source_newline": "\r\n"}, id="crlf-sources-one-line"),
    ],
)
def test_written_in_the_layout_it_had(project, run, layout):
    layout = dict(layout)
    final_newline = layout.pop("final_newline", True)
    string_sources = layout.pop("string_sources", False)
    newline = layout.pop("newline", "\n")
    source_newline = layout.pop("source_newline", "\n")
    layout.setdefault("ensure_ascii", False)

    def dumps(nb):
        data = json.loads(nbformat.writes(nb))
        for cell in data["cells"]:
            cell["source"] = [line.replace("\n", source_newline) for line in cell["source"]]
            if string_sources:
                cell["source"] = "".join(cell["source"])
        # Keys in an order other than sorted, unless the layout sorts them.
        data = {key: data[key] for key in ("nbformat_minor", "metadata", "cells", "nbformat")}
        text = json.dumps(data, **layout) + ("\n" if final_newline else "")
        return text.replace("\n", newline)

    # The last cell, one line, gains the lines of its fences.
    sources = [UNALIGNED, "# é 😀\n%time f()\nx = 1\nyy = 2\n", "y = 1", "if ready: go()"]
    nb = notebook(sources)
    path = project / "nb.ipynb"
    path.write_bytes(dumps(nb).encode("utf-8"))
    result = run("nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    fenced = FENCE_OFF + "if ready: go()\n" + FENCE_ON.rstrip("\n")
    expected = with_sources(nb, [ALIGNED, "# é 😀\n%time f()\n" + ALIGNED + "\n", "y = 1", fenced])
    assert path.read_bytes() == dumps(expected).encode("utf-8")


@pytest.mark.parametrize(
    "unchanged",
    [
        pytest.param(["# page\x0c", "break\n", "p = 1\n", "qq.x(2)"], id="nbformat-splits-at-form-feeds"),
        pytest.param(["p = 1\nqq.x(2)\n", "# end"], id="strings-of-several-lines"),
        pytest.param(["p = (1,\n", "     2)\n", "", "# a", " b\n"], id="strings-of-part-lines"),
    ],
)
def test_strings_of_unchanged_lines_stay_as_they_are(project, run, unchanged):
    data = json.loads(nbformat.writes(notebook([""])))
    data["cells"][1]["source"] = ["x = 1\n", "yy = 2\n", "\n", *unchanged]
    path = project / "nb.ipynb"
    path.write_text(json.dumps(data, indent=1, ensure_ascii=False))
    result = run("nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    written = json.loads(path.read_text())["cells"][1]["source"]
    assert written == ["x  = 1\n", "yy = 2\n", "\n", *unchanged]


TAGGED = FENCE_OFF + ALIGNED + "\n" + FENCE_ON.rstrip("\n")


def test_block_before_an_ipython_line_is_fenced(project, run):
    """An IPython line after a block is no statement that a formatter would
    take as its own after the fence: the block is fenced as before Python."""
    path = project / "nb.ipynb"
    nb = notebook([UNALIGNED + "\n!ls data/", "%matplotlib inline\n" + UNALIGNED + "\nnp.sum?"])
    nbformat.write(nb, path)
    result = run("--add-fmt-tag", "nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    written = [cell.source for cell in nbformat.read(path, as_version=4).cells if cell.cell_type == "code"]
    assert written == [TAGGED + "\n!ls data/", "%matplotlib inline\n" + TAGGED + "\nnp.sum?"]


@pytest.mark.parametrize(
    ("nb", "args"),
    [
        pytest.param(notebook([ALIGNED, "%time f()\n" + ALIGNED, "%%bash\nx = 1\nyy = 2"]), [], id="aligned"),
        pytest.param(notebook([TAGGED, "%time f()\n!ls\n" + TAGGED]), ["--add-fmt-tag"], id="aligned-and-fenced"),
        pytest.param(notebook([TAGGED + "\n!ls data/"]), ["--add-fmt-tag"], id="fenced-before-a-shell-line"),
        pytest.param(notebook([UNALIGNED], language="R"), [], id="other-language"),
        pytest.param(notebook([]), [], id="no-code-cells"),
    ],
)
def test_unchanged_notebook_stays_byte_identical(project, run, nb, args):
    data = nbformat.writes(nb).replace('\n "', '\n  "').encode()  # a layout nbformat would not write
    path = project / "nb.ipynb"
    path.write_bytes(data)
    before = path.stat()
    result = run(*args, "nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    assert "1 file left unchanged" in result.stderr.decode()
    assert path.read_bytes() == data
    assert path.stat().st_mtime_ns == before.st_mtime_ns


def test_diff_names_the_cell(project, run):
    nbformat.write(notebook(["print(1)", UNALIGNED]), project / "nb.ipynb")
    result = run("--diff", "nb.ipynb")
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == (
        "--- nb.ipynb:cell 3\t(original)\n+++ nb.ipynb:cell 3\t(aligned)\n"
        "@@ -1,2 +1,2 @@\n-x = 1\n+x  = 1\n yy = 2\n\\ No newline at end of file\n"
    )


@pytest.mark.parametrize(
    ("data", "reason"),
    [
        pytest.param(b'{"cells": [', "not valid JSON: line 1, column 12: Expecting value", id="truncated"),
        pytest.param(b"x = 1\nyy = 2\n", "not valid JSON: line 1, column 1: Expecting value", id="python-source"),
        pytest.param(b"[1, 2]", "not a notebook: the JSON has no list of cells", id="json-list"),
        pytest.param(b'{"nbformat": 4, "metadata": {}}', "not a notebook: the JSON has no list of cells", id="no-cells"),
        pytest.param(
            b'{"nbformat": 3, "nbformat_minor": 0, "metadata": {}, "worksheets": [{"cells": []}]}',
            "not a notebook of format 4 (nbformat is 3)",
            id="format-3",
        ),
        pytest.param(
            b'{"nbformat": 4, "cells": [{"cell_type": "code", "source": 1}]}',
            "not a notebook: cell 1 has no source string or list of strings",
            id="bad-source",
        ),
        pytest.param(b'{"cells": "\xff"}', "cannot decode: not valid utf-8 on line 1: invalid start byte", id="bad-utf-8"),
    ],
)
def test_not_a_notebook_fails_and_is_not_written(project, run, data, reason):
    (project / "bad.ipynb").write_bytes(data)
    nbformat.write(notebook([UNALIGNED]), project / "good.ipynb")
    result = run(".")
    assert result.returncode == 123
    assert f"error: cannot format bad.ipynb: {reason}" in result.stderr.decode()
    assert "1 file reformatted, 1 file failed to reformat" in result.stderr.decode()
    assert (project / "bad.ipynb").read_bytes() == data


def test_notebooks_found_in_directories(project, run):
    for name in ("a.ipynb", "sub/b.ipynb", ".ipynb_checkpoints/a-checkpoint.ipynb"):
        (project / name).parent.mkdir(parents=True, exist_ok=True)
        nbformat.write(notebook([UNALIGNED]), project / name)
    (project / "c.py").write_text(UNALIGNED)
    result = run(".")
    assert result.returncode == 0, result.stderr.decode()
    assert "3 files reformatted" in result.stderr.decode()
    assert nbformat.read(project / "sub/b.ipynb", as_version=4).cells[1].source == ALIGNED
    assert nbformat.read(project / ".ipynb_checkpoints/a-checkpoint.ipynb", as_version=4).cells[1].source == UNALIGNED
