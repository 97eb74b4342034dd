"""No run may damage a file: faults injected into the aligner, the disk and the process.

Most tests run the command in-process (`vornik.cli.main`) so a fault can be
planted with monkeypatch; one file is always aligned in-process.
"""

import errno
import gc
import os
import signal
import stat
import subprocess
import sys
import time

import pytest
import vornik.align
import vornik.cli
import vornik.run
import vornik.source

UNALIGNED = "x = 1\nyy = 2\n"
ALIGNED = "x  = 1\nyy = 2\n"


@pytest.fixture
def project(tmp_path, monkeypatch):
    root = tmp_path / "project"
    (root / ".git").mkdir(parents=True)
    monkeypatch.chdir(root)
    monkeypatch.setenv("VORNIK_CACHE_DIR", str(tmp_path / "cache"))
    return root


class FakeTokenizer:
    """Stands in for the native aligner, answering with `reply(text)`."""

    def __init__(self, reply):
        self.reply = reply

    def reformat(self, text, **options):
        return self.reply(text)


def _raising(error):
    def reply(text):
        raise error

    return lambda: reply


def _appending():
    calls = []

    def reply(text):
        calls.append(text)
        return text.replace("x = 1", "x  = 1") + "#\n" * len(calls)

    return reply


# Each case makes a fresh reply function, since some keep count of their calls.
BAD_ALIGNERS = [
    pytest.param(
        lambda: lambda text: text.replace("1", "2"),
        "the aligned code is not equivalent to the source",
        id="changes-tree",
    ),
    pytest.param(
        lambda: lambda text: text.replace("x = 1", "x == 1 ="),
        "the aligned code does not parse: line 1",
        id="breaks-syntax",
    ),
    pytest.param(_appending, "the alignment is not stable: a second run changes it", id="unstable"),
    pytest.param(_raising(MemoryError()), "the aligner failed: MemoryError", id="memory-error"),
    pytest.param(
        _raising(UnicodeDecodeError("utf-8", b"\xc3", 0, 1, "unexpected end of data")),
        "the aligner failed: UnicodeDecodeError",
        id="unicode-error",
    ),
    pytest.param(
        _raising(RuntimeError("boom")), "internal error: RuntimeError: boom", id="unexpected-exception"
    ),
]


@pytest.mark.parametrize(("make_reply", "message"), BAD_ALIGNERS)
@pytest.mark.parametrize("args", [[], ["--check"], ["--diff"]], ids=["write", "check", "diff"])
def test_faulty_aligner_never_touches_the_file(project, monkeypatch, capsysbinary, make_reply, message, args):
    (project / "a.py").write_text(UNALIGNED)
    monkeypatch.setattr(vornik.align, "_tokenizer", FakeTokenizer(make_reply()))
    assert vornik.cli.main([*args, "a.py"]) == 123
    out, error = capsysbinary.readouterr()
    assert f"error: cannot format a.py: {message}" in error.decode()
    assert out == b""
    assert (project / "a.py").read_text() == UNALIGNED
    assert sorted(os.listdir(project)) == [".git", "a.py"]
    assert gc.isenabled()  # the check pauses the collector; a failure must not leave it off


def test_fast_skips_the_equivalence_check(project, monkeypatch):
    (project / "a.py").write_text(UNALIGNED)
    monkeypatch.setattr(vornik.align, "_tokenizer", FakeTokenizer(lambda text: text.replace("1", "2")))
    assert vornik.cli.main(["--fast", "a.py"]) == 0
    assert (project / "a.py").read_text() == "x = 2\nyy = 2\n"


def _fail_fsync(descriptor):
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def _fail_replace(source, target):
    raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))


def _fail_open(*args, **kwargs):
    raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))


@pytest.mark.parametrize(
    ("module", "name", "fault", "message"),
    [
        pytest.param(
            vornik.source.os, "fsync", _fail_fsync, "cannot write: No space left on device", id="disk-full"
        ),
        pytest.param(
            vornik.source.os,
            "replace",
            _fail_replace,
            "cannot write: Permission denied",
            id="replace-refused",
        ),
        pytest.param(vornik.run, "open", _fail_open, "cannot read: Permission denied", id="unreadable"),
        # Its mode keeps the user from writing it, though the directory would
        # let the file be replaced (root may write any file: the check is faked).
        pytest.param(
            vornik.source.os, "access", lambda path, mode: False, "cannot write: Permission denied", id="read-only"
        ),
    ],
)
def test_io_failure_leaves_the_file_and_no_debris(project, monkeypatch, capsys, module, name, fault, message):
    (project / "a.py").write_text(UNALIGNED)
    monkeypatch.setattr(module, name, fault, raising=False)
    assert vornik.cli.main(["a.py"]) == 123
    assert f"error: cannot format a.py: {message}" in capsys.readouterr().err
    assert (project / "a.py").read_text() == UNALIGNED
    assert sorted(os.listdir(project)) == [".git", "a.py"]


@pytest.mark.skipif(not hasattr(signal, "pthread_sigmask"), reason="signals cannot be held here")
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "sigterm"])
def test_stop_as_the_temporary_file_is_made_leaves_no_debris(project, monkeypatch, capsys, signum):
    """The signal comes the moment the temporary file exists, before the
    writer could know its name: the run stops, and neither it nor the file
    is left behind."""
    import tempfile

    made = tempfile.mkstemp

    def mkstemp(*args, **kwargs):
        descriptor_and_name = made(*args, **kwargs)
        os.kill(os.getpid(), signum)
        return descriptor_and_name

    monkeypatch.setattr(tempfile, "mkstemp", mkstemp)
    (project / "a.py").write_text(UNALIGNED)
    expected = (130, "vornik: interrupted") if signum == signal.SIGINT else (143, "vornik: terminated")
    assert vornik.cli.main(["a.py"]) == expected[0]
    assert capsys.readouterr().err.endswith(expected[1] + "\n")
    assert (project / "a.py").read_text() == UNALIGNED
    assert sorted(os.listdir(project)) == [".git", "a.py"]


def test_edit_during_alignment_wins(project, monkeypatch, capsys):
    """A file saved by someone else while it is being aligned is not overwritten."""
    path = project / "a.py"
    path.write_text(UNALIGNED)
    edited = "x = 1\nyy = 2\nzzz = 3\n"

    def edit_then_align(text):
        path.write_text(edited)
        return ALIGNED

    monkeypatch.setattr(vornik.align, "_tokenizer", FakeTokenizer(edit_then_align))
    assert vornik.cli.main(["--fast", "a.py"]) == 123
    assert "cannot write: a.py changed on disk while it was being aligned" in capsys.readouterr().err
    assert path.read_text() == edited
    assert sorted(os.listdir(project)) == [".git", "a.py"]


@pytest.mark.parametrize("mode", [0o644, 0o600, 0o755, 0o4750], ids=oct)
def test_permission_bits_kept(project, mode):
    path = project / "a.py"
    path.write_text(UNALIGNED)
    path.chmod(mode)
    inode = path.stat().st_ino
    assert vornik.cli.main(["a.py"]) == 0
    assert path.read_text() == ALIGNED
    assert stat.S_IMODE(path.stat().st_mode) == mode
    assert path.stat().st_ino != inode  # replaced, not rewritten in place


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may hand a file to another owner")
def test_owner_and_set_id_bits_kept_when_root_aligns_another_users_file(project):
    path = project / "a.py"
    path.write_text(UNALIGNED)
    os.chown(path, 65534, 65534)
    path.chmod(0o6755)  # handing a file over clears these bits: they go on after the owner
    assert vornik.cli.main(["a.py"]) == 0
    assert path.read_text() == ALIGNED
    assert (path.stat().st_uid, path.stat().st_gid, stat.S_IMODE(path.stat().st_mode)) == (65534, 65534, 0o6755)


def test_a_name_as_long_as_the_file_system_allows(project):
    name = "m" * 252 + ".py"  # 255 bytes: the temporary file beside it needs a shorter name
    (project / name).write_text(UNALIGNED)
    assert vornik.cli.main([name]) == 0
    assert (project / name).read_text() == ALIGNED
    assert sorted(os.listdir(project)) == [".git", name]


def test_symlink_target_is_aligned_and_link_kept(project):
    (project / "real.py").write_text(UNALIGNED)
    (project / "link.py").symlink_to("real.py")
    assert vornik.cli.main(["link.py"]) == 0
    assert (project / "link.py").is_symlink()
    assert (project / "real.py").read_text() == ALIGNED


@pytest.mark.parametrize("args", [[], ["--check"]], ids=["write", "check"])
def test_worker_that_dies_fails_its_files_and_no_others(project, monkeypatch, capsys, args):
    """A worker's death is reported for each file whose result it took with
    it, and only for those; the other files are aligned as usual."""
    names = [f"m{index:02}.py" for index in range(80)]  # enough for batches of several files
    for name in names:
        (project / name).write_text(UNALIGNED)
    align_file = vornik.run.align_file

    def align_or_die(path, options):
        if path == "m23.py":
            os._exit(1)
        return align_file(path, options)

    monkeypatch.setattr(vornik.run, "align_file", align_or_die)  # the forked workers inherit it
    assert vornik.cli.main([*args, "-W", "2", "."]) == 123
    lines = capsys.readouterr().err.splitlines()
    died = [line.split()[3][:-1] for line in lines if line.endswith(": the worker process aligning it died")]
    done = [line.split()[-1] for line in lines if line.startswith(("reformatted ", "would reformat "))]
    assert "m23.py" in died
    assert sorted(died + done) == names
    verb = "would be reformatted" if args else "reformatted"
    fail = "would fail to reformat" if args else "failed to reformat"
    assert lines[-1] == f"{len(done)} files {verb}, {len(died)} files {fail}"
    on_disk = {name: (project / name).read_text() for name in names}
    assert all(on_disk[name] == (UNALIGNED if args else ALIGNED) for name in done)
    assert on_disk["m23.py"] == UNALIGNED
    # The pool is stopped when a worker dies, so the other worker's file in
    # hand is reported too, whether or not it was written yet.
    assert sum(on_disk[name] == ALIGNED for name in died) <= 1


def _started_on(project, env, body, stderr):
    """The command aligning every file of `project` with two workers, in a
    session of its own, once it has rewritten the first file (each holds `body`)."""
    process = subprocess.Popen(
        [sys.executable, "-m", "vornik", "-q", "--no-cache", "-W", "2", "."],
        cwd=project,
        env=env,
        stderr=stderr,
        start_new_session=True,
    )
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (project / "m000.py").read_text() == body and process.poll() is None:
        time.sleep(0.005)
    return process


@pytest.mark.parametrize("group", [False, True], ids=["to-the-command", "to-its-process-group"])
def test_terminated_run_stops_its_workers_and_leaves_no_debris(project, tmp_path, group):
    """SIGTERM, as a service manager or `kill` sends it, stops the run as
    Ctrl-C does: the workers stop with it, write nothing after it has ended,
    and leave no temporary file; each file is whole, old or new."""
    body = "".join(f"name_{index} = {index}\nn{index} = {index * 7}\n" for index in range(400))
    names = [f"m{index:03}.py" for index in range(120)]
    for name in names:
        (project / name).write_text(body)
    env = {**os.environ, "VORNIK_CACHE_DIR": str(tmp_path / "cache")}
    process = _started_on(project, env, body, subprocess.PIPE)
    if group:
        os.killpg(process.pid, signal.SIGTERM)
    else:
        process.send_signal(signal.SIGTERM)
    _, error = process.communicate(timeout=60)
    assert process.returncode == 143, error.decode()
    assert error.decode().endswith("vornik: terminated\n")
    with pytest.raises(ProcessLookupError):  # no worker outlives the command
        for _ in range(200):
            os.killpg(process.pid, 0)
            time.sleep(0.01)
    states = [(project / name).read_text() for name in names]
    assert sorted(os.listdir(project)) == sorted([".git", *names])
    assert body in states and len(set(states)) == 2


def test_killed_run_leaves_every_file_old_or_new(project, tmp_path):
    """Kill the command mid-run: each file is whole, before or after, never half-written."""
    count = 300
    body = "".join(f"name_{index} = {index}\nn{index} = {index * 7}\n" for index in range(200))
    for index in range(count):
        (project / f"m{index:03}.py").write_text(body)
    reference = tmp_path / "reference"
    (reference / ".git").mkdir(parents=True)
    (reference / "m.py").write_text(body)
    env = {**os.environ, "VORNIK_CACHE_DIR": str(tmp_path / "cache")}
    subprocess.run(
        [sys.executable, "-m", "vornik", "-q", "--no-cache", "m.py"], cwd=reference, env=env, check=True
    )
    aligned = (reference / "m.py").read_text()
    assert aligned != body

    process = _started_on(project, env, body, subprocess.DEVNULL)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    states = {(project / f"m{index:03}.py").read_text() for index in range(count)}
    assert states <= {body, aligned}
    assert aligned in states
