"""The pre-commit set-up the README shows settles in one run: a formatter
first, then `vornik --add-fmt-tag`. The hooks run the same commands on the
same files as the published ones (vornik's as `.pre-commit-hooks.yaml`
declares it), declared as local hooks so that no network is needed; the
files are the shipped example, a notebook and a few files of real projects."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import nbformat
import pytest
import yaml
from nbformat.v4 import new_code_cell, new_markdown_cell, new_notebook

CHECKOUT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(CHECKOUT / "tools")]

import real_projects  # noqa: E402

BIN = Path(sys.executable).parent
# The commands that run before vornik: a formatter, and with ruff also its
# import sorting (the I rules, isort's), as many projects run both; ruff's
# published hooks take notebooks too, black's plain hook does not.
FORMATTER_HOOKS = {
    "black": [f"{BIN / 'black'}"],
    "ruff": [f"{BIN / 'ruff'} format"],
    "ruff-and-import-sorting": [f"{BIN / 'ruff'} check --select I --fix", f"{BIN / 'ruff'} format"],
}
FORMATTER_TYPES = {"black": "[python, pyi]", "ruff": "[python, pyi, jupyter]"}
TOOL_HOOK = """\
      - id: tool{number}
        name: tool{number}
        entry: {entry}
        language: system
        types_or: {types}
"""
CONFIG = """\
repos:
  - repo: local
    hooks:
{tools}      - id: vornik
        name: vornik
        entry: {vornik} --add-fmt-tag --force-exclude
        language: system
        types_or: {types}
        require_serial: {serial}
"""
[PUBLISHED] = yaml.safe_load((CHECKOUT / ".pre-commit-hooks.yaml").read_text())


def git(repo, *args):
    subprocess.run(["git", *args], cwd=repo, check=True, capture_output=True)


@pytest.mark.parametrize("formatter", FORMATTER_HOOKS)
def test_formatter_then_vornik_settles_in_one_run(tmp_path, formatter):
    repo = tmp_path / "repo"
    repo.mkdir()
    shutil.copy(CHECKOUT / "examples" / "constants.py", repo)
    try:
        root = real_projects.fetch()
    except real_projects.FetchError as error:
        pytest.fail(f"the real-project corpus cannot be fetched: {error}", pytrace=False)
    for k, source in enumerate(real_projects.files(12, root)):
        shutil.copy(source, repo / f"f{k}{source.suffix}")
    notebook = new_notebook(
        cells=[new_markdown_cell("# Settings"), new_code_cell("import os\n\nx = 1\nyy = 2\nprint(os.sep, x, yy)")],
        metadata={"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
    )
    nbformat.write(notebook, repo / "settings.ipynb")
    formatter_types = FORMATTER_TYPES[formatter.partition("-")[0]]
    tools = [
        TOOL_HOOK.format(number=k, entry=entry, types=formatter_types)
        for k, entry in enumerate(FORMATTER_HOOKS[formatter])
    ]
    (repo / ".pre-commit-config.yaml").write_text(
        CONFIG.format(
            tools="".join(tools),
            vornik=BIN / PUBLISHED["entry"],
            types=f"[{', '.join(PUBLISHED['types_or'])}]",
            serial=str(PUBLISHED["require_serial"]).lower(),
        )
    )
    git(repo, "init", "-q")
    git(repo, "add", ".")
    env = {"PRE_COMMIT_HOME": str(tmp_path / "pre-commit"), "VORNIK_CACHE_DIR": str(tmp_path / "cache")}

    def run():
        return subprocess.run(
            [BIN / "pre-commit", "run", "--all-files"],
            cwd=repo,
            capture_output=True,
            text=True,
            env={**os.environ, **env},
        )

    first = run()
    assert first.returncode == 1, first.stdout  # the hooks changed files
    assert "vornik" in first.stdout and "files were modified by this hook" in first.stdout
    git(repo, "add", ".")
    second = run()
    assert second.returncode == 0, second.stdout
    assert "#             fmt: off" in (repo / "constants.py").read_text()
    [_, cell] = nbformat.read(repo / "settings.ipynb", as_version=4).cells
    fenced = "#             fmt: off\nx  = 1\nyy = 2\n#             fmt: on\n"
    assert cell.source == f"import os\n\n{fenced}print(os.sep, x, yy)"
