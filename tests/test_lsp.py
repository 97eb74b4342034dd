"""vornik-lsp driven by a real LSP client over standard input and output."""

import asyncio
import re
import subprocess
import sys
from pathlib import Path

import nbformat
import pytest
import pytest_asyncio
from lsprotocol import types
from pytest_lsp import ClientServerConfig, LanguageClient

pytestmark = pytest.mark.asyncio(loop_scope="module")

FENCE_OFF = "#             fmt: off\n"
FENCE_ON = "#             fmt: on\n"
_LINE = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")

# Each way to start the server (the second with --stdio, as some clients
# start it), with the encodings its client offers and the one the server must
# choose.
SERVERS = [
    pytest.param(([str(Path(sys.executable).with_name("vornik-lsp"))], None, "utf-16"), id="script-utf16"),
    pytest.param(([sys.executable, "-m", "vornik.lsp", "--stdio"], ["utf-8", "utf-16"], "utf-8"), id="module-utf8"),
]


def apply_edits(text: str, edits: list[types.TextEdit], encoding: str) -> str:
    """`text` with `edits` applied, positions read in `encoding` code units;
    a position inside a character or past its line fails the test."""
    lines = _LINE.findall(text)
    width = {"utf-8": 1, "utf-16": 2}[encoding]

    def offset(position: types.Position) -> int:
        start = sum(len(line) for line in lines[: position.line])
        line = lines[position.line] if position.line < len(lines) else ""
        units = 0
        for index, char in enumerate(line.rstrip("\r\n") + "\0"):
            if units == position.character:
                return start + index
            units += len(char.encode(f"{encoding}-le" if width == 2 else encoding)) // width
        pytest.fail(f"position {position} is not at a character of line {line!r}")

    spans = sorted(((offset(edit.range.start), offset(edit.range.end), edit.new_text) for edit in edits), reverse=True)
    for (start, end, new_text), later in zip(spans, [None, *spans]):
        assert start <= end and (later is None or end <= later[0]), "edits overlap"
        text = text[:start] + new_text + text[end:]
    return text


def touched_lines(edits: list[types.TextEdit]) -> set[int]:
    """The lines whose text the edits change; an edit that ends at the start
    of a line leaves that line alone."""
    lines = set()
    for edit in edits:
        start, end = edit.range.start, edit.range.end
        last = end.line - 1 if end.character == 0 and end.line > start.line else end.line
        lines.update(range(start.line, last + 1))
    return lines


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "project"
    (root / "pkg").mkdir(parents=True)
    (root / "pyproject.toml").write_text("[tool.vornik]\n")
    return root


@pytest_asyncio.fixture(scope="module", loop_scope="module", params=SERVERS)
async def server(request):
    """A server and its client, for all the tests of one way to start it."""
    command, encodings, chosen = request.param
    client = await ClientServerConfig(server_command=command).start()
    general = types.GeneralClientCapabilities(position_encodings=encodings) if encodings else None
    result = await client.initialize_session(
        types.InitializeParams(capabilities=types.ClientCapabilities(general=general))
    )
    assert result.capabilities.position_encoding == chosen
    assert result.capabilities.document_formatting_provider
    assert result.capabilities.document_range_formatting_provider
    client.encoding = chosen
    client.sync_kind = result.capabilities.text_document_sync.change
    yield client
    await client.shutdown_session()
    assert client._server.returncode == 0
    await client.stop()


@pytest.fixture
def client(server):
    server.messages.clear()
    return server


def open_document(client: LanguageClient, path: Path, text: str) -> str:
    uri = path.as_uri()
    client.text_document_did_open(
        types.DidOpenTextDocumentParams(
            text_document=types.TextDocumentItem(uri=uri, language_id="python", version=1, text=text)
        )
    )
    return uri


async def format_document(client, uri, selection=None):
    options = types.FormattingOptions(tab_size=4, insert_spaces=True)
    document = types.TextDocumentIdentifier(uri=uri)
    if selection is None:
        return await client.text_document_formatting_async(
            types.DocumentFormattingParams(text_document=document, options=options)
        )
    (first, first_char), (last, last_char) = selection
    return await client.text_document_range_formatting_async(
        types.DocumentRangeFormattingParams(
            text_document=document,
            range=types.Range(start=types.Position(first, first_char), end=types.Position(last, last_char)),
            options=options,
        )
    )


# Documents, what formatting makes of them, and the lines (from 0) that the
# edits may touch. The non-ASCII cases put the changed characters after text
# whose length differs in each encoding.
DOCUMENTS = [
    pytest.param(
        "import os\n\nx = 1\nyy = 2\n\nprint(os)\n",
        "import os\n\nx  = 1\nyy = 2\n\nprint(os)\n",
        {2},
        id="one-line-changes",
    ),
    pytest.param(
        'f("😀😀é", a, 1)\nf("😀😀é", bb, 2)\n',
        'f("😀😀é", a,  1)\nf("😀😀é", bb, 2)\n',
        {0},
        id="non-ascii-before-the-edit",
    ),
    pytest.param(
        'x = "😀"\nif ready: go("😀")',
        'x = "😀"\n' + FENCE_OFF + 'if ready: go("😀")\n' + FENCE_ON.rstrip("\n"),
        {1},
        id="fence-at-the-end-without-final-newline",
    ),
    pytest.param(
        "a = 1\r\nbb = 2\r\nprint(a)\r\n",
        "a  = 1\r\nbb = 2\r\nprint(a)\r\n",
        {0},
        id="crlf-kept",
    ),
    pytest.param(
        "a = 1\rbb = 2\r\nprint(a)\rc = 3\r\n",
        "a  = 1\rbb = 2\rprint(a)\rc = 3\r",
        {0, 1, 3},
        id="mixed-endings-first-line-decides",
    ),
    pytest.param(
        "a = 1\nbb = 2\nprint(a)\r\nc = 3\n",
        "a  = 1\nbb = 2\nprint(a)\nc = 3\n",
        {0, 2},
        id="crlf-line-in-lf-text",
    ),
    pytest.param("x  = 1\nyy = 2\n", "x  = 1\nyy = 2\n", set(), id="already-aligned"),
    pytest.param("\ufeffx = 1\nyy = 2\n", "\ufeffx  = 1\nyy = 2\n", {0}, id="byte-order-mark-kept"),
]


@pytest.mark.parametrize(("text", "expected", "touched"), DOCUMENTS)
async def test_formatting(client, project, text, expected, touched):
    uri = open_document(client, project / "pkg" / "a.py", text)
    edits = await format_document(client, uri)
    assert apply_edits(text, edits or [], client.encoding) == expected
    assert touched_lines(edits or []) <= touched
    assert not client.messages


BLOCKS = "a = 1\nbb = 2\n\nc = 1\ndd = 2\n\ne = 1\nff = 2\n"


@pytest.mark.parametrize(
    ("selection", "expected"),
    [
        pytest.param(((3, 0), (3, 0)), "a = 1\nbb = 2\n\nc  = 1\ndd = 2\n\ne = 1\nff = 2\n", id="caret-in-block"),
        pytest.param(((4, 2), (6, 0)), "a = 1\nbb = 2\n\nc  = 1\ndd = 2\n\ne = 1\nff = 2\n", id="ends-at-line-start"),
        pytest.param(((1, 3), (6, 1)), "a  = 1\nbb = 2\n\nc  = 1\ndd = 2\n\ne  = 1\nff = 2\n", id="three-blocks"),
        pytest.param(((2, 0), (2, 0)), BLOCKS, id="blank-line"),
        pytest.param(((4, 0), (0, 0)), "a  = 1\nbb = 2\n\nc  = 1\ndd = 2\n\ne = 1\nff = 2\n", id="end-first"),
    ],
)
async def test_range_formatting(client, project, selection, expected):
    uri = open_document(client, project / "a.py", BLOCKS)
    edits = await format_document(client, uri, selection)
    assert apply_edits(BLOCKS, edits or [], client.encoding) == expected


@pytest.mark.parametrize(
    ("text", "reason"),
    [
        pytest.param("x = 1\nyy = (2\n", "cannot parse: line 2, column 6: '(' was never closed", id="syntax-error"),
        pytest.param("x = 1\nyy = 2\0\n", "cannot parse: source code string cannot contain null bytes", id="nul"),
        pytest.param(
            'x = 1\nyy = "\ud800"\n', "cannot encode: line 2, column 7: U+D800 has no UTF-8 encoding", id="lone-surrogate"
        ),
    ],
)
async def test_broken_document_gets_a_message_and_the_server_goes_on(client, project, text, reason):
    path = project / "bad.py"
    edits = await format_document(client, open_document(client, path, text))
    assert not edits
    [message] = client.messages
    assert message.type == types.MessageType.Warning
    assert message.message == f"vornik: cannot format {path}: {reason}"
    good = open_document(client, project / "good.py", "x = 1\nyy = 2\n")
    assert apply_edits("x = 1\nyy = 2\n", await format_document(client, good), client.encoding) == "x  = 1\nyy = 2\n"


async def test_document_not_open_is_left_to_the_editor(client, project):
    """A document the client never opened is not read from disk, where its
    line endings and coding would be lost on the way."""
    path = project / "closed.py"
    path.write_bytes(b"x = 1\r\nyy = 2\r\n")
    assert not await format_document(client, path.as_uri())
    [message] = client.messages
    assert message.message == f"vornik: cannot format {path}: the document is not open"


# Fences of an earlier run that move: the edits leave the lines between
# them alone, and the lines that stay where they were.
MOVED_FENCES = [
    pytest.param(
        'fence = "block"\n',
        "a.py",
        FENCE_OFF + 'r = (\n    ("a",  "s"),\n    ("bb", "q"),\n)\n' + FENCE_ON,
        'r = (\n    ' + FENCE_OFF + '    ("a",  "s"),\n    ("bb", "q"),\n    ' + FENCE_ON + ")\n",
        {0, 2, 4, 5},
        id="into-brackets",
    ),
    pytest.param(
        "",
        "a.pyi",
        FENCE_OFF + "def f(a:  int) -> int: ...\ndef gg(a: int) -> int: ...\n" + FENCE_ON
        + FENCE_OFF + "def h(a:  int) -> int: ...\ndef ii(a: int) -> int: ...\n" + FENCE_ON
        + "def j(a: int, b: int) -> int: ...\ndef k(\n    a: int | None,\n    bb: str | None,\n) -> bytes: ...\n",
        FENCE_OFF + "def f(a:  int) -> int: ...\ndef gg(a: int) -> int: ...\n"
        + "def h(a:  int) -> int: ...\ndef ii(a: int) -> int: ...\n" + FENCE_ON
        + "def j(a: int, b: int) -> int: ...\n\n" + FENCE_OFF
        + "def k(\n    a:  int | None,\n    bb: str | None,\n) -> bytes: ...\n" + FENCE_ON,
        {3, 4, 7, 9, 10, 13},
        id="merged-and-laid-anew",
    ),
]


@pytest.mark.parametrize(("settings", "name", "text", "expected", "touched"), MOVED_FENCES)
async def test_moved_fences_leave_the_lines_between_alone(client, project, settings, name, text, expected, touched):
    (project / "pyproject.toml").write_text("[tool.vornik]\nadd-fmt-tag = true\n" + settings)
    uri = open_document(client, project / name, text)
    edits = await format_document(client, uri)
    assert apply_edits(text, edits, client.encoding) == expected
    assert touched_lines(edits) <= touched


async def test_configuration_is_read_again_when_it_changes(client, project):
    text = "x = 1\nyy = 2\n"
    uri = open_document(client, project / "pkg" / "a.py", text)
    assert apply_edits(text, await format_document(client, uri), client.encoding) == "x  = 1\nyy = 2\n"

    (project / "pyproject.toml").write_text("[tool.vornik]\nadd-fmt-tag = true\n")
    tagged = FENCE_OFF + "x  = 1\nyy = 2\n" + FENCE_ON
    assert apply_edits(text, await format_document(client, uri), client.encoding) == tagged

    # A nearer pyproject.toml with a [tool.vornik] table is the document's project.
    (project / "pkg" / "pyproject.toml").write_text("[tool.vornik]\nadd-fmt-tag = false\n")
    assert apply_edits(text, await format_document(client, uri), client.encoding) == "x  = 1\nyy = 2\n"

    (project / "pkg" / "pyproject.toml").write_text("[tool.vornik]\nadd_fmt_tag = true\n")
    assert not await format_document(client, uri)
    [message] = client.messages
    assert message.message == (
        f"vornik: cannot format {project / 'pkg' / 'a.py'}: {project / 'pkg' / 'pyproject.toml'}: "
        "unknown key 'add_fmt_tag' in [tool.vornik] (did you mean 'add-fmt-tag'?)"
    )


async def test_edits_follow_changes_to_the_document(client, project):
    """Formatting works on the text as the editor has it, not as it is on disk,
    and counts lines as LSP does: a form feed or U+2028 ends no line."""
    path = project / "a.py"
    path.write_text("unrelated = 0\n")
    top = "# one\x0ctwo\u2028three\n"
    uri = open_document(client, path, top + "x = 1  # é😀\n")
    after = top + "x = 1  # é😀\nyy = 2  # é😀\n"
    if client.sync_kind == types.TextDocumentSyncKind.Full:
        change = types.TextDocumentContentChangeWholeDocument(text=after)
    else:
        end = types.Position(2, 0)
        change = types.TextDocumentContentChangePartial(range=types.Range(start=end, end=end), text="yy = 2  # é😀\n")
    client.text_document_did_change(
        types.DidChangeTextDocumentParams(
            text_document=types.VersionedTextDocumentIdentifier(uri=uri, version=2), content_changes=[change]
        )
    )
    edits = await format_document(client, uri)
    assert apply_edits(after, edits, client.encoding) == top + "x  = 1  # é😀\nyy = 2  # é😀\n"
    assert touched_lines(edits) == {1}


@pytest.mark.parametrize(
    "args, code, output",
    [
        (["--version"], 0, "vornik-lsp 0.1.0\n"),
        (["--tcp"], 2, "vornik-lsp: error: unrecognized arguments: --tcp\n"),
    ],
    ids=["version", "unknown-option"],
)
async def test_command_line(args, code, output):
    """The server takes no options but --version, --help and --stdio (which
    some clients pass): a mistyped editor set-up fails at once instead of
    waiting for LSP on standard input."""
    process = await asyncio.create_subprocess_exec(
        str(Path(sys.executable).with_name("vornik-lsp")),
        *args,
        stdin=asyncio.subprocess.DEVNULL,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.STDOUT,
    )
    stdout, _ = await asyncio.wait_for(process.communicate(), timeout=30)
    assert process.returncode == code
    assert stdout.decode().endswith(output)


# A notebook's code cells; the markdown cell counts in the cells' numbers.
CELLS = [
    ("code", "%matplotlib inline\nTIMEOUT = 30\nMAX_RETRIES = 5\n!ls data/\nBACKOFF_FACTOR = 0.5\nJITTER = 0.1"),
    ("markdown", "# x = 1\nyy = 2"),
    ("code", "%%bash\necho a = 1\necho bb = 2"),
    ("code", "x = 1\nyy = 2\n\nplot(x, yy);"),
    ("code", "if ready:\n    x = (1\n"),
]


def command_aligned(path: Path) -> list[str]:
    """The notebook's cells as the command writes them."""
    subprocess.run([str(Path(sys.executable).with_name("vornik")), "--quiet", str(path)], check=True)
    return [cell.source for cell in nbformat.read(path, as_version=4).cells]


@pytest.mark.parametrize("synced", [True, False], ids=["notebook-synced", "cells-as-documents"])
async def test_notebook_cells(client, project, synced):
    """Each code cell is aligned as the command aligns it in the file, with
    the settings of the notebook's project; a cell that is not Python gets no
    edits, and a message only if it is meant to be."""
    (project / "pyproject.toml").write_text("[tool.vornik]\nadd-fmt-tag = true\n")
    path = project / "my notebooks" / "analysis.ipynb"
    path.parent.mkdir()
    make = {"code": nbformat.v4.new_code_cell, "markdown": nbformat.v4.new_markdown_cell}
    nbformat.write(nbformat.v4.new_notebook(cells=[make[kind](text) for kind, text in CELLS]), path)
    expected = command_aligned(path)
    assert expected[0] != CELLS[0][1] and FENCE_OFF in expected[3]  # the settings are the project's

    # VS Code's cell URIs: the notebook's URI in another scheme, the cell in the fragment.
    cell_uri = path.as_uri().replace("file://", "vscode-notebook-cell:", 1)
    uris = [f"{cell_uri}#W{n}sZmlsZQ%3D%3D" for n in range(len(CELLS))]
    items = [
        types.TextDocumentItem(uri=uri, language_id="python" if kind == "code" else "markdown", version=1, text=text)
        for uri, (kind, text) in zip(uris, CELLS)
    ]
    if synced:
        kinds = {"code": types.NotebookCellKind.Code, "markdown": types.NotebookCellKind.Markup}
        cells = [types.NotebookCell(kind=kinds[kind], document=uri) for uri, (kind, _) in zip(uris, CELLS)]
        notebook = types.NotebookDocument(uri=path.as_uri(), notebook_type="jupyter-notebook", version=1, cells=cells)
        client.notebook_document_did_open(
            types.DidOpenNotebookDocumentParams(notebook_document=notebook, cell_text_documents=items)
        )
    else:
        for item in items:
            if item.language_id == "python":
                client.text_document_did_open(types.DidOpenTextDocumentParams(text_document=item))

    for number, (uri, (kind, text), aligned) in enumerate(zip(uris, CELLS, expected), start=1):
        if kind == "code":
            edits = await format_document(client, uri)
            assert apply_edits(text, edits or [], client.encoding) == aligned, f"cell {number}"
    place = "cell 5 of" if synced else "a cell of"
    [message] = client.messages
    assert message.message == f"vornik: cannot format {place} {path}: cannot parse: line 2, column 9: '(' was never closed"
