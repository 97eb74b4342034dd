import os
import subprocess
import sys
from pathlib import Path

import pytest

import _vornik


@pytest.fixture(scope="session")
def tok():
    return _vornik.PythonLineTokenizer()


@pytest.fixture
def project(tmp_path):
    """An empty project: a directory marked as a repository root."""
    root = tmp_path / "project"
    (root / ".git").mkdir(parents=True)
    return root


@pytest.fixture
def vornik_env(tmp_path):
    return {**os.environ, "VORNIK_CACHE_DIR": str(tmp_path / "cache")}


@pytest.fixture
def run(project, vornik_env):
    """Run the vornik command as a user would, by default in `project`."""

    def run(*args: str, input: bytes | None = None, cwd: Path = project, env=None):
        return subprocess.run(
            [sys.executable, "-m", "vornik", *args],
            cwd=cwd,
            input=input if input is not None else b"",
            capture_output=True,
            env=env or vornik_env,
            timeout=120,
        )

    return run
