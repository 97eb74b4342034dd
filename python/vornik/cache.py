"""Remembering files that need no work, so a second run skips them.

A file is skipped when its size and modification time, or failing the time its
content hash, are what they were after a successful run of the same vornik
build with the same options. The cache lives in $VORNIK_CACHE_DIR, else
$XDG_CACHE_HOME/vornik/VERSION, else ~/.cache/vornik/VERSION: one JSON file per
project root and set of options, so that a run reads the entries of its own
project only. The build is the version and the bytes of the code that writes
the result, so that a rebuilt or upgraded vornik whose version number stayed
the same does not trust what an older build found. A cache that cannot be read
or written is simply not used.
"""

from __future__ import annotations

import contextlib
import json
import os
from pathlib import Path

from . import __version__

try:
    # hashlib's own BLAKE2: importing hashlib loads OpenSSL's library first,
    # which took a tenth of a one-file run's time
    from _blake2 import blake2b
except ImportError:  # an interpreter built without it
    from hashlib import blake2b

Entry = tuple[int, int, str]  # (mtime in ns, size in bytes, BLAKE2b digest of the content)


def cache_directory() -> Path | None:
    """Where the cache lives; None if there is nowhere to keep it."""
    if explicit := os.environ.get("VORNIK_CACHE_DIR"):
        return Path(explicit)
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    if os.path.isabs(xdg):
        base = Path(xdg)
    else:
        try:
            base = Path.home() / ".cache"
        except RuntimeError:  # no home directory
            return None
    return base / "vornik" / __version__


def build_digest() -> str:
    """A digest of the code whose output the entries vouch for: the native
    module and this package's Python sources, which choose what is written.
    Reading them takes about a millisecond."""
    import _vornik  # loaded already by whatever aligns the files

    package = os.path.dirname(__file__)
    try:
        names = sorted(name for name in os.listdir(package) if name.endswith(".py"))
    except OSError:  # not a directory (a zip archive, say): the native module alone
        names = []
    paths = [os.path.join(package, name) for name in names]
    native = getattr(_vornik, "__file__", None)  # None: built into the interpreter
    digest = blake2b(digest_size=16)
    for path in [native, *paths] if native else paths:
        digest.update(os.path.basename(path).encode() + b"\0")
        try:
            with open(path, "rb") as stream:
                digest.update(stream.read())
        except OSError:
            digest.update(b"\0unreadable")
    return digest.hexdigest()


def content_hash(data: bytes) -> str:
    return blake2b(data, digest_size=32).hexdigest()


def entry_for(status: os.stat_result, data: bytes) -> Entry:
    return (status.st_mtime_ns, status.st_size, content_hash(data))


def _key(path: str) -> str:
    """The name of a file's entry: its real path, and the suffix of the name
    it was given where that differs, since the suffix says how the file is
    read (a link `view.pyi` makes `real.py` a stub)."""
    real = os.path.realpath(path)
    given = os.path.splitext(path)[1]
    return real if os.path.splitext(real)[1] == given else f"{real}\0{given}"


class Cache:
    def __init__(self, path: Path) -> None:
        self.path = path  # the JSON file for one set of options
        self.entries: dict[str, Entry] = {}  # _key of a file -> its state when it was last done
        self.changed = False  # whether entries differ from the file
        try:
            with open(path, encoding="utf-8") as stream:
                files = json.load(stream)["files"]
            self.entries = {name: (int(m), int(s), str(h)) for name, (m, s, h) in files.items()}
        except (OSError, ValueError, KeyError, TypeError, AttributeError, RecursionError, OverflowError):
            pass  # missing or damaged (an infinite number too): start empty

    @classmethod
    def for_options(cls, root: Path, **options: object) -> Cache | None:
        """The cache for runs in the project at `root` with these options, or
        None if there is no cache directory."""
        directory = cache_directory()
        if directory is None:
            return None
        # Every run reads its whole cache file: one file for all projects
        # would make a one-file run pay for every file ever aligned anywhere.
        scope = {"root": os.fspath(root), "build": build_digest(), **options}
        key = blake2b(json.dumps(scope, sort_keys=True).encode(), digest_size=8).hexdigest()
        return cls(directory / f"cache.{key}.json")

    def is_done(self, path: str) -> bool:
        """Whether the file at path is as it was when last found well aligned."""
        entry = self.entries.get(_key(path))
        if entry is None:
            return False
        try:
            status = os.stat(path)
            if status.st_size != entry[1]:
                return False
            if status.st_mtime_ns == entry[0]:
                return True
            with open(path, "rb") as stream:
                data = stream.read()
        except OSError:
            return False
        if content_hash(data) != entry[2]:
            return False
        self.record(path, entry_for(status, data))  # touched but not changed
        return True

    def record(self, path: str, entry: Entry) -> None:
        self.entries[_key(path)] = entry
        self.changed = True

    def save(self) -> None:
        if not self.changed:
            return
        import tempfile  # only when saving: a run whose files are all cached saves nothing

        temporary = None
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            descriptor, temporary = tempfile.mkstemp(dir=self.path.parent, prefix=".cache.", suffix=".tmp")
            with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
                json.dump({"files": self.entries}, stream)
            os.replace(temporary, self.path)
        except OSError:
            if temporary is not None:
                with contextlib.suppress(OSError):
                    os.unlink(temporary)
