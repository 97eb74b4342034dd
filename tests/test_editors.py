"""The README's editor set-ups, run in the editors themselves.

Each editor reads the snippet exactly as the README gives it, starts
vornik-lsp from PATH, formats a document whole and a selection of it, and
saves; the file must then hold what the command writes. An editor that is
not installed skips its cases (Neovim 0.11 or newer, Helix with tmux to
drive it, Emacs 29 or newer for its built-in eglot).
"""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"

# Each document with the lines (from 1) of its selection and its project's
# settings. In the first the selection is the second block, which the first
# one's width must not reach, and non-ASCII text comes before the padding on
# its line; the second has CRLF line endings and fences to insert.
DOCUMENTS = [
    pytest.param(
        (
            """\
NAME = "vornik"
MAX_RETRIES = 5
TIMEOUT_SECONDS = 30.0

zz = "é😀"
wwwwwww = "ß"
register("é😀", timeout=5.0, retries=3)
register("billing", timeout=30.0, retries=1)
""",
            (5, 6),
            "",
        ),
        id="blocks",
    ),
    pytest.param(
        (
            'import os\r\nx = 1\r\nyy = 2\r\ndef f():\r\n    if a: b = 1\r\n    return "é"\r\n',
            (2, 3),
            "[tool.vornik]\nadd-fmt-tag = true\n",
        ),
        id="fenced-crlf",
    ),
]


def readme_snippet(editor: str, language: str) -> str:
    """The code block in `language` that follows the README's paragraph
    starting with `**editor**`."""
    text = README.read_text(encoding="utf-8")
    found = re.search(rf"^\*\*{editor}\*\*.*?^```{language}\n(.*?)^```", text, re.MULTILINE | re.DOTALL)
    assert found, f"the README has no {language} block for {editor}"
    return found.group(1)


def editor_env(home: Path) -> dict[str, str]:
    """An environment whose home and settings are `home`, with vornik's
    commands first on PATH."""
    (home / ".config").mkdir(parents=True)
    return {
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_STATE_HOME": str(home / ".local/state"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "PATH": os.pathsep.join([str(Path(sys.executable).parent), os.environ.get("PATH", "")]),
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
    }


@pytest.fixture(params=DOCUMENTS)
def workspace(request, tmp_path):
    """A project holding app.py, an environment whose home, settings and PATH
    (vornik-lsp first) are the test's own, and a function giving what the
    command writes for the file whole or for the selection."""
    text, selection, settings = request.param
    project = tmp_path / "project"
    project.mkdir()
    (project / "pyproject.toml").write_text(f'[project]\nname = "demo"\n{settings}')
    (project / "app.py").write_bytes(text.encode())
    home = tmp_path / "home"
    env = editor_env(home)

    def expected(whole: bool) -> bytes:
        ranges = [] if whole else ["--line-ranges", "{}-{}".format(*selection)]
        done = subprocess.run(
            [sys.executable, "-m", "vornik", "--no-cache", "--stdin-filename", "app.py", *ranges, "-"],
            cwd=project,
            input=text.encode(),
            capture_output=True,
            check=True,
        )
        assert done.stdout != text.encode()
        return done.stdout

    return project, home, env, selection, expected


def editor_version(command: list[str], pattern: str) -> tuple[int, ...] | None:
    if not shutil.which(command[0]):
        return None
    output = subprocess.run(command, capture_output=True, text=True, check=False).stdout
    found = re.search(pattern, output)
    return tuple(int(part) for part in found.groups()) if found else None


needs_neovim = pytest.mark.skipif(
    (editor_version(["nvim", "--version"], r"NVIM v(\d+)\.(\d+)") or (0,)) < (0, 11),
    reason="Neovim 0.11 or newer is not installed",
)
EMACS_29 = (editor_version(["emacs", "--version"], r"GNU Emacs (\d+)\.(\d+)") or (0,)) >= (29, 1)
needs_emacs = pytest.mark.skipif(not EMACS_29, reason="Emacs 29 or newer (eglot built in) is not installed")
needs_helix = pytest.mark.skipif(
    not (shutil.which("hx") and shutil.which("tmux")), reason="Helix, or tmux to drive it, is not installed"
)


def emacs_has(feature: str) -> bool:
    if not shutil.which("emacs"):
        return False
    probe = ["emacs", "--batch", "--eval", f"(kill-emacs (if (require '{feature} nil t) 0 1))"]
    return subprocess.run(probe, capture_output=True, check=False).returncode == 0


# Debian's vim is Neovim where both are installed; vim.basic is Vim.
VIM = shutil.which("vim.basic") or shutil.which("vim") or "vim"


def vim_has_ale() -> bool:
    if (editor_version([VIM, "--version"], r"VIM - Vi IMproved (\d+)\.(\d+)") or (0,)) < (9, 0):
        return False
    probe = [VIM, "-Nu", "NONE", "-es", "-c", "packloadall", "-c", "if !exists(':ALEFix') | cquit 1 | endif", "-c", "qa!"]
    return subprocess.run(probe, capture_output=True, check=False).returncode == 0


needs_lsp_mode = pytest.mark.skipif(
    not (EMACS_29 and emacs_has("lsp-mode")), reason="Emacs 29 or newer with lsp-mode is not installed"
)
needs_vim_ale = pytest.mark.skipif(not vim_has_ale(), reason="Vim 9 with ALE is not installed")


def write_config(home: Path, relative: str, text: str) -> Path:
    path = home / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def assert_saves(command: list[str], project: Path, env: dict[str, str], expected: bytes) -> None:
    """Runs an editor that edits, saves and exits by itself: it must exit 0
    with app.py holding `expected`."""
    done = subprocess.run(command, cwd=project, env=env, capture_output=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr.decode()
    assert (project / "app.py").read_bytes() == expected


NEOVIM_DRIVER = """\
vim.cmd("edit app.py")
local attached = vim.wait(20000, function()
  local client = vim.lsp.get_clients({ bufnr = 0 })[1]
  return client ~= nil and client.initialized
end, 20)
if not attached then
  io.stderr:write("vornik-lsp did not attach\\n")
  vim.cmd("cquit 3")
end
if WHOLE then
  vim.lsp.buf.format({ async = false, timeout_ms = 20000 })
else
  vim.cmd("normal! %dGV%dGgq")
  vim.wait(20000, function() return vim.bo.modified end, 20)
end
vim.cmd("write")
vim.cmd("quitall!")
"""


@needs_neovim
@pytest.mark.parametrize("whole", [True, False], ids=["format", "gq-selection"])
def test_neovim(workspace, whole):
    project, home, env, selection, expected = workspace
    write_config(home, ".config/nvim/init.lua", readme_snippet("Neovim", "lua"))
    driver = write_config(home, "driver.lua", f"WHOLE = {str(whole).lower()}\n" + NEOVIM_DRIVER % selection)
    assert_saves(["nvim", "--headless", "-c", f"luafile {driver}"], project, env, expected(whole))


NEOVIM_WITH_RUFF = """\
vim.lsp.config("ruff", { cmd = { "ruff", "server" }, filetypes = { "python" }, root_markers = { "pyproject.toml" } })
vim.lsp.enable("ruff")
vim.cmd("edit app.py")
local ready = vim.wait(20000, function()
  local clients = vim.lsp.get_clients({ bufnr = 0 })
  return #clients == 2 and clients[1].initialized and clients[2].initialized
end, 20)
if not ready then
  io.stderr:write("ruff's server and vornik-lsp did not both attach\\n")
  vim.cmd("cquit 3")
end
vim.cmd("Format")
vim.cmd("write")
vim.cmd("quitall!")
"""


# Not yet formatted: ruff adds the blank lines before the def that a fence
# written first would stand in for.
UNFORMATTED = """\
import os
MAX_RETRIES=5
TIMEOUT_SECONDS=30.0
def f(a,b):
    register("é😀", timeout=5.0, retries=3)
    register("billing", timeout=30.0, retries=1)
    return {'a':1,'bbb':2}
"""


@needs_neovim
def test_neovim_after_ruff(tmp_path):
    """Both servers attached, the README's :Format saves what ruff format and
    then vornik write."""
    project, home = tmp_path / "project", tmp_path / "home"
    project.mkdir()
    (project / "pyproject.toml").write_text('[project]\nname = "demo"\n[tool.vornik]\nadd-fmt-tag = true\n')
    (project / "app.py").write_text(UNFORMATTED)
    env = editor_env(home)
    init = readme_snippet("Neovim", "lua") + readme_snippet("Neovim next to a formatter's server", "lua")
    write_config(home, ".config/nvim/init.lua", init)
    driver = write_config(home, "driver.lua", NEOVIM_WITH_RUFF)
    ruff = Path(sys.executable).with_name("ruff")
    text = (project / "app.py").read_bytes()
    formatted = subprocess.run([ruff, "format", "-"], input=text, cwd=project, capture_output=True, check=True).stdout
    expected = subprocess.run(
        [sys.executable, "-m", "vornik", "--no-cache", "--stdin-filename", "app.py", "-"],
        input=formatted,
        cwd=project,
        capture_output=True,
        check=True,
    ).stdout
    assert formatted != text and expected != formatted
    assert_saves(["nvim", "--headless", "-c", f"luafile {driver}"], project, env, expected)


# Each Emacs client's start, then the same formatting, in a buffer or on the
# region of the selected lines, and the save.
EGLOT_START = """\
(require 'eglot)
(find-file "app.py")
(python-mode)
;; M-x eglot, without its prompt; eglot-ensure would wait for the command
;; loop, which batch mode never runs.
(apply #'eglot (eglot--guess-contact))
(unless (eglot-current-server) (error "vornik-lsp did not start"))
"""
LSP_MODE_START = """\
(require 'lsp-mode)
;; Only this server, whatever other Python servers are installed; and its
;; root given, where M-x lsp would ask for it.
(setq lsp-enabled-clients '(vornik))
(find-file "app.py")
(python-mode)
(lsp-workspace-folders-add default-directory)
(lsp)
(let ((deadline (+ (float-time) 20)))
  (while (and (not (seq-some (lambda (w) (eq (lsp--workspace-status w) 'initialized)) (lsp-workspaces)))
              (< (float-time) deadline))
    (accept-process-output nil 0.05)))
(unless (lsp-workspaces) (error "vornik-lsp did not start"))
"""
EMACS_FORMAT = """\
(if {whole}
    ({prefix}-format-buffer)
  (goto-char (point-min))
  (forward-line {skip})
  (let ((start (point)))
    (forward-line {lines})
    ({region} start (point))))
(save-buffer)
(kill-emacs 0)
"""


def assert_emacs_saves(workspace, whole: bool, snippet: str, start: str, prefix: str, region: str) -> None:
    project, home, env, (first, last), expected = workspace
    init = write_config(home, ".emacs.d/init.el", readme_snippet(snippet, "elisp"))
    steps = EMACS_FORMAT.format(
        whole="t" if whole else "nil", prefix=prefix, skip=first - 1, lines=last - first + 1, region=region
    )
    driver = write_config(home, "driver.el", start + steps)
    assert_saves(["emacs", "--batch", "-l", str(init), "-l", str(driver)], project, env, expected(whole))


@needs_emacs
@pytest.mark.parametrize("whole", [True, False], ids=["eglot-format-buffer", "eglot-format-region"])
def test_emacs(workspace, whole):
    assert_emacs_saves(workspace, whole, "Emacs", EGLOT_START, "eglot", "eglot-format")


@needs_lsp_mode
@pytest.mark.parametrize("whole", [True, False], ids=["lsp-format-buffer", "lsp-format-region"])
def test_emacs_lsp_mode(workspace, whole):
    assert_emacs_saves(workspace, whole, "Emacs with lsp-mode", LSP_MODE_START, "lsp", "lsp-format-region")


@needs_helix
@pytest.mark.parametrize("whole", [True, False], ids=["format", "equals-selection"])
def test_helix(workspace, whole):
    project, home, env, selection, expected = workspace
    # The README names pylsp beside vornik; Helix goes on without it.
    write_config(home, ".config/helix/languages.toml", readme_snippet("Helix", "toml"))
    first, last = selection
    keys = [[":format", "Enter"]] if whole else [[f"{first}gg"], ["x"] * (last - first + 1), ["="]]
    tmux = ["tmux", "-L", f"vornik-{os.getpid()}"]
    subprocess.run([*tmux, "new-session", "-d", "-x", "120", "-y", "30", "hx app.py"], cwd=project, env=env, check=True)
    try:
        expected_text = expected(whole)
        deadline = time.monotonic() + 30
        # Helix refuses to format until the server has started, and the edits
        # arrive when it answers: ask again and write until they are in.
        while time.monotonic() < deadline:
            for key in [*keys, [":write", "Enter"]]:
                subprocess.run([*tmux, "send-keys", *key], env=env, check=True)
            time.sleep(0.5)
            if (project / "app.py").read_bytes() == expected_text:
                break
        assert (project / "app.py").read_bytes() == expected_text
    finally:
        subprocess.run([*tmux, "kill-server"], env=env, capture_output=True, check=False)


# :ALEFix, then a wait for its end (ALE runs the fixer as a job), and a save.
VIM_DRIVER = """\
autocmd User ALEFixPost let g:fixed = 1
ALEFix
let s:start = reltime()
while !exists('g:fixed') && reltimefloat(reltime(s:start)) < 20
  sleep 20m
endwhile
if !exists('g:fixed')
  cquit 3
endif
write
quitall!
"""


def vim_command(home: Path) -> list[str]:
    write_config(home, ".vimrc", readme_snippet("Vim", "vim"))
    driver = write_config(home, "driver.vim", VIM_DRIVER)
    return [VIM, "--not-a-term", "-c", f"source {driver}", "app.py"]


@needs_vim_ale
def test_vim_ale(workspace):
    project, home, env, _, expected = workspace
    assert_saves(vim_command(home), project, env, expected(True))


@needs_vim_ale
def test_vim_ale_keeps_a_file_that_does_not_parse(tmp_path):
    project, home = tmp_path / "project", tmp_path / "home"
    project.mkdir()
    text = b"x = 1\nyy = (2\n"
    (project / "app.py").write_bytes(text)
    env = editor_env(home)
    assert_saves(vim_command(home), project, env, text)
