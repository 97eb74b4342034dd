"""The pre-commit set-up the README shows settles in one run: a formatter
first, then `vornik --add-fmt-tag`. The hooks are the same commands as the
published ones, declared as local hooks so that no network is needed; the
files are the shipped example and a few files of real projects."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(CHECKOUT / "tools")]

import real_projects  # noqa: E402

BIN = Path(sys.executable).parent
# The commands that run before vornik: a formatter, and with ruff also its
# import sorting (the I rules, isort's), as many projects run both.
FORMATTER_HOOKS = {
    "black": [f"{BIN / 'black'}"],
    "ruff": [f"{BIN / 'ruff'} format"],
    "ruff-and-import-sorting": [f"{BIN / 'ruff'} check --select I --fix", f"{BIN / 'ruff'} format"],
}
TOOL_HOOK = """\
      - id: tool{number}
        name: tool{number}
        entry: {entry}
        language: system
        types_or: [python, pyi]
"""
CONFIG = """\
repos:
  - repo: local
    hooks:
{tools}      - id: vornik
        name: vornik
        entry: {vornik} --add-fmt-tag --force-exclude
        language: system
        types_or: [python, pyi]
        require_serial: true
"""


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
    (repo / ".pre-commit-config.yaml").write_text(
        CONFIG.format(
            tools="".join(TOOL_HOOK.format(number=k, entry=e) for k, e in enumerate(FORMATTER_HOOKS[formatter])),
            vornik=BIN / "vornik",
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
