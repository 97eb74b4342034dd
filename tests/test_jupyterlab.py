"""The README's set-up for jupyterlab-code-formatter, in a real Jupyter server:
cells posted to the extension's endpoint come back as the command writes
them in the notebook file."""

import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

import nbformat
import pytest

README = Path(__file__).parents[1] / "README.md"
BIN = Path(sys.executable).parent
TOKEN = "vornik-test"

# A notebook's code cells: IPython lines, a block to fence, a cell that is
# not Python under a cell magic the extension passes on, and one that does
# not parse.
CELLS = [
    "%matplotlib inline\nimport numpy as np\n\nTIMEOUT = 30\nMAX_RETRIES = 5\n\n!ls data/",
    "x = 1\nyy = 2\n\nplot(x, yy);",
    "def f():\n    a = 1\n    bbb = (2,\n        3)\n    return a, bbb",
    "if ready:\n    x = (1",
]


def readme_config() -> str:
    match = re.search(r"```python\n(# jupyter_server_config\.py\n.*?)```", README.read_text(), re.DOTALL)
    assert match, "the README has no jupyter_server_config.py block"
    return match[1]


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def request(url: str, body: dict | None = None) -> dict:
    data = json.dumps(body).encode() if body is not None else None
    headers = {"Authorization": f"token {TOKEN}", "Content-Type": "application/json"}
    with urllib.request.urlopen(urllib.request.Request(url, data=data, headers=headers), timeout=60) as response:
        return json.loads(response.read())


@pytest.fixture
def jupyter(tmp_path):
    """A Jupyter server started with the README's configuration, in a
    project whose settings fence aligned blocks; its URL and root."""
    root = tmp_path / "project"
    root.mkdir()
    (root / "pyproject.toml").write_text("[tool.vornik]\nadd-fmt-tag = true\n")
    config = tmp_path / "jupyter_server_config.py"
    config.write_text(readme_config())
    port = free_port()
    env = dict(
        os.environ,
        PATH=f"{BIN}{os.pathsep}{os.environ.get('PATH', '')}",
        **{f"JUPYTER_{kind}_DIR": str(tmp_path / kind.lower()) for kind in ("CONFIG", "DATA", "RUNTIME")},
    )
    options = {
        "ServerApp.ip": "127.0.0.1",
        "ServerApp.port": port,
        "ServerApp.port_retries": 0,
        "ServerApp.open_browser": False,
        "ServerApp.allow_root": True,  # harmless where the tests do not run as root
        "ServerApp.root_dir": root,
        "IdentityProvider.token": TOKEN,
    }
    command = [sys.executable, "-m", "jupyter_server", f"--config={config}"]
    command += [f"--{name}={value}" for name, value in options.items()]
    log = tmp_path / "server.log"
    with log.open("w") as out:
        server = subprocess.Popen(command, cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
    url = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                request(f"{url}/api/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if server.poll() is not None or time.monotonic() > deadline:
                    pytest.fail(f"the Jupyter server did not start:\n{log.read_text()}")
                time.sleep(0.2)
        yield url, root
    finally:
        server.terminate()
        server.wait(timeout=30)


def test_cells_come_back_as_the_command_writes_them(jupyter):
    url, root = jupyter
    formatters = request(f"{url}/jupyterlab_code_formatter/formatters")["formatters"]
    assert formatters["vornik"]["enabled"], formatters

    path = root / "analysis.ipynb"
    nbformat.write(nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(cell) for cell in CELLS]), path)
    subprocess.run([str(BIN / "vornik"), "--quiet", str(path)], check=True)
    expected = [cell.source for cell in nbformat.read(path, as_version=4).cells]
    assert expected[0] != CELLS[0] and "fmt: off" in expected[0]  # the settings are the project's

    body = {"code": CELLS, "notebook": True, "formatter": "vornik", "options": {}}
    results = request(f"{url}/jupyterlab_code_formatter/format", body)["code"]
    assert [result.get("code") for result in results[:-1]] == expected[:-1]
    assert results[-1] == {"error": "Formatter `vornik` exited with status 123"}
