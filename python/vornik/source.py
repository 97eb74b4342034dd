"""Reading and writing Python source files without losing a byte.

A file is decoded the way Python decodes it (BOM, PEP 263 cookie, else UTF-8),
its line endings are turned into "\\n" for the aligner, and on the way back the
same encoding and the line ending of its first line are restored.
"""

from __future__ import annotations

import errno
import itertools
import os
import re
import stat

from .records import record

# The first line ending in a file decides the ending of every line written back.
LINE_ENDING = re.compile(r"\r\n|\r|\n")
# A line with its ending, "\r\n", "\r" or "\n" alike; the last may lack one.
LINE = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")


class DecodeError(Exception):
    """The bytes are not text Python would read; str(error) says why."""


class FileChangedError(OSError):
    """The file changed on disk between reading it and replacing it."""


@record
class Source:
    text: str  # the decoded text, every line ending turned into "\n"
    encoding: str  # codec that gives the original bytes back; "utf-8-sig" keeps a BOM
    newline: str  # "\n", "\r\n" or "\r": the ending of the file's first line

    def encode(self, text: str) -> bytes:
        """Encode LF text the way the original file was encoded."""
        if self.newline != "\n":
            text = text.replace("\n", self.newline)
        return text.encode(self.encoding)


# The same for bytes: the interpreter ends a line at any of the three.
_BYTES_LINE_ENDING = re.compile(rb"\r\n|\r|\n")
_BYTES_LINE = re.compile(rb"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")


def _undecodable(data: bytes, encoding: str, error: UnicodeDecodeError) -> DecodeError:
    line = len(_BYTES_LINE_ENDING.findall(data, 0, error.start)) + 1
    return DecodeError(f"not valid {encoding} on line {line}: {error.reason}")


def _declared_encoding(data: bytes) -> str:
    """The encoding the interpreter reads `data` in. A declaration can only
    be a comment that names a "coding" in the first two lines, or a BOM;
    without either it is UTF-8, known without importing tokenize. The lines
    end at a carriage return too, as the interpreter reads them, where
    tokenize's reader ends them at line feeds only."""
    lines = [match.group() for match in itertools.islice(_BYTES_LINE.finditer(data), 2)]
    if not data.startswith(b"\xef\xbb\xbf") and not any(b"coding" in line for line in lines):
        return "utf-8"
    import tokenize

    ends = iter([line.rstrip(b"\r\n") + b"\n" if line.endswith((b"\r", b"\n")) else line for line in lines])
    return tokenize.detect_encoding(lambda: next(ends, b""))[0]


def decode(data: bytes) -> Source:
    """Decode source bytes as the interpreter would, or raise DecodeError."""
    try:
        encoding = _declared_encoding(data)
    except SyntaxError as error:  # unknown codec, bad cookie, cookie contradicting a BOM
        if error.msg.startswith("invalid or missing encoding declaration"):
            try:
                data.decode("utf-8")
            except UnicodeDecodeError as utf8_error:
                raise _undecodable(data, "utf-8", utf8_error) from None
        raise DecodeError(error.msg) from None
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError as error:
        raise _undecodable(data, encoding, error) from None
    except LookupError as error:  # a codec that is not one of text ("rot13"), as the interpreter says
        raise DecodeError(str(error)) from None
    # Some codecs map several byte sequences to one character; such a file could
    # not be written back unchanged outside the aligned lines.
    if text.encode(encoding) != data:
        raise DecodeError(f"the bytes do not survive a round trip through {encoding}")
    text, newline = split_newlines(text)
    return Source(text, encoding, newline)


def split_newlines(text: str) -> tuple[str, str]:
    """`text` with every line ending turned into "\n", and the ending of its
    first line ("\n" if it has none), which is the one to write back."""
    match = LINE_ENDING.search(text)
    newline = match.group() if match else "\n"
    if "\r" in text:
        text = text.replace("\r\n", "\n").replace("\r", "\n")
    return text, newline


# The bytes of a name that the temporary file's name takes, which adds 21
# to them and must stay within the 255 that file systems allow.
_TEMPORARY_NAME_BYTES = 200


def _shortened(name: str) -> str:
    while len(os.fsencode(name)) > _TEMPORARY_NAME_BYTES:
        name = name[:-1]
    return name


def _hold_stops() -> object:
    """Holds back SIGINT and SIGTERM in the calling thread; returns what
    _release_stops needs, None where signals cannot be held."""
    import signal

    if not hasattr(signal, "pthread_sigmask"):
        return None
    return signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})


def _release_stops(held: object) -> None:
    """Restores the signal mask of _hold_stops; a signal that came meanwhile
    is handled now (its handler may raise here)."""
    if held is not None:
        import signal

        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def write_atomically(path: str, data: bytes, original: os.stat_result) -> os.stat_result:
    """Replace the file at path by data in one step and return its new status.

    The bytes go to a temporary file beside the target, which takes the original
    permission bits (and owner, where allowed) and then replaces the target with
    os.replace, so a reader or a crash sees the old file or the new one, never a
    mix. A symbolic link is followed: the file it points to is replaced. A file
    the user may not write raises PermissionError. If the
    file changed since `original` was taken, nothing is written and
    FileChangedError is raised.
    """
    import tempfile  # here, not at the top: a run that writes nothing need not import it

    target = os.path.realpath(path)
    # Replacing the file takes only a writable directory: a file its mode
    # keeps from being written is left as it is, as an editor would leave it.
    if not os.access(target, os.W_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
    directory, name = os.path.split(target)
    # Ctrl-C or SIGTERM after the temporary file is made but before the try
    # below would leave it behind: they wait until the try can remove it.
    stops = _hold_stops()
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=f".{_shortened(name)}.", suffix=".vornik-tmp", dir=directory)
    except BaseException:
        _release_stops(stops)
        raise
    try:
        _release_stops(stops)  # one that came meanwhile is raised here
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        written = os.stat(temporary)
        if (written.st_uid, written.st_gid) != (original.st_uid, original.st_gid):
            try:
                os.chown(temporary, original.st_uid, original.st_gid)
            except PermissionError:
                pass  # only the owner's group or root may hand a file over
        # After the owner: handing a file over clears its set-user-ID and
        # set-group-ID bits.
        os.chmod(temporary, stat.S_IMODE(original.st_mode))
        current = os.stat(target)
        if (current.st_mtime_ns, current.st_size) != (original.st_mtime_ns, original.st_size):
            raise FileChangedError(f"{path} changed on disk while it was being aligned")
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    return os.stat(target)
