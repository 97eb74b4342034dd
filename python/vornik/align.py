"""Aligning one text with the native module, and the checks that make it safe."""

from __future__ import annotations

import _symtable
import bisect
import contextlib
import gc
import warnings
from collections.abc import Iterator

import _vornik

from .equivalence import Program
from .pairing import line_map
from .records import record

TYPE_CHECKING = False

if TYPE_CHECKING:
    import ast

FENCES = ("statement", "block")  # where directive lines go; the first is the default
STYLES = ("pep8", "classic")  # how lines are spaced and padded; the first is the default

_tokenizer: _vornik.PythonLineTokenizer | None = None  # one per process; the module is stateless


class AlignError(Exception):
    """The text cannot be aligned safely; str(error) says why."""


class SourceError(AlignError):
    """The text itself is refused: it does not parse (with `fast`: does not
    compile), so it is not Python, whatever the aligner would make of it."""


@record
class Settings:
    """What the aligned text looks like: the native module's options."""

    add_fmt_tag: bool = False  # fence aligned blocks with fmt: off / fmt: on lines
    fence: str = FENCES[0]  # "statement": between statements only; "block": around each block
    style: str = STYLES[0]  # "pep8": spacing as black writes it; "classic": the module's own
    line_ranges: tuple[tuple[int, int], ...] = ()  # (first, last), 1-based; () for the whole text
    pyi: bool = False  # a stub file, whose formatters want a blank line before a fence after a def


def _reformat(text: str, settings: Settings) -> str:
    global _tokenizer
    if _tokenizer is None:
        _tokenizer = _vornik.PythonLineTokenizer()
    try:
        result = _tokenizer.reformat(
            text,
            add_fmt_tag=settings.add_fmt_tag,
            fence=settings.fence,
            style=settings.style,
            line_ranges=list(settings.line_ranges),
            pyi=settings.pyi,
        )
    except (MemoryError, UnicodeError) as error:
        raise AlignError(f"the aligner failed: {type(error).__name__}: {error}") from None
    # The module ends every line with "\n"; a file that had no final newline
    # keeps not having one, so aligning changes nothing but alignment.
    if result.endswith("\n") and not text.endswith("\n"):
        result = result[:-1]
    return result


def _described(error: SyntaxError) -> str:
    where = f"line {error.lineno}, column {error.offset}: " if error.lineno else ""
    return f"{where}{error.msg}"


def _syntax_tree(text: str, what: str, refusal: type[AlignError] = AlignError) -> ast.Module:
    import ast  # only a refusal needs the tree: a run over one file is spared the import

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # e.g. SyntaxWarning for "\d" is the file's business
            return ast.parse(text)
    except SyntaxError as error:
        raise refusal(f"{what}: {_described(error)}") from None


def _unencodable(text: str, error: UnicodeEncodeError) -> str:
    """What a text that a file cannot hold is refused for: a character with
    no UTF-8 encoding (a lone surrogate), which only text from elsewhere,
    such as an editor's, may hold."""
    line = text.count("\n", 0, error.start) + 1
    column = error.start - (text.rfind("\n", 0, error.start) + 1) + 1
    return f"cannot encode: line {line}, column {column}: U+{ord(text[error.start]):04X} has no UTF-8 encoding"


def _check_compilable(text: str) -> None:
    """Refuse `text` unless the compiler would accept it, without building an AST.

    The symbol table is built with the same parser as ast.parse, but from the
    parser's own tree rather than Python objects: a little over half the time
    over the standard library, and no work for the garbage collector. It is
    stricter: it also refuses code that parses but cannot be compiled
    (duplicate argument names, `nonlocal` at module level, an unknown
    `from __future__` feature).
    """
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _symtable.symtable(text, "<unknown>", "exec")
    except UnicodeEncodeError as error:
        raise SourceError(_unencodable(text, error)) from None
    except (SyntaxError, RecursionError) as error:
        # Rare, so the source is parsed again: a parse error is reported in
        # the words of ast.parse, and only the compiler's own refusals differ.
        _syntax_tree(text, "cannot parse", SourceError)
        reason = _described(error) if isinstance(error, SyntaxError) else str(error)
        raise SourceError(f"cannot compile: {reason}") from None


@contextlib.contextmanager
def _collector_paused() -> Iterator[None]:
    """Syntax trees hold no reference cycles, so the cyclic garbage collector
    finds nothing in them; paused, it spares walking their nodes again and
    again while they are built (`--check` over the standard library runs
    about a tenth faster)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def align(text: str, settings: Settings = Settings(), *, fast: bool = False) -> str:  # noqa: B008 (immutable)
    """Return `text` (LF line endings only) with runs of similar lines aligned.

    A text that does not parse is refused (SourceError). Unless `fast` is true, a changed
    result must parse to the same syntax tree as `text` and be stable (aligning
    it again changes nothing); otherwise AlignError is raised and the caller
    must keep the original. With `fast`, a text that parses but that the
    compiler refuses is refused too. With line ranges, only blocks that touch
    them change.
    """
    if fast:
        _check_compilable(text)
        return _reformat(text, settings)
    with _collector_paused():
        return _checked(text, settings)


# The module's own fence lines, less their indentation.
_FENCE_OFF, _FENCE_ON = "#             fmt: off", "#             fmt: on"


def _ranges_in_result(text: str, result: str, ranges: tuple[tuple[int, int], ...]) -> tuple[tuple[int, int], ...]:
    """The line ranges of `text` carried over to the lines of `result` that
    came from them: aligning changes lines and adds or drops fence lines, but
    never moves one line past another. The other lines are paired among
    themselves, since fence lines, all alike, may be paired with the wrong
    ones, and a fence line in a range stands for the lines it holds: the
    next line after a "fmt: off", the one before a "fmt: on". Lines are
    counted as the module counts them, split at line feeds only."""
    before, after = _lines(text), _lines(result)
    fences = (_FENCE_OFF, _FENCE_ON)
    kept_before = [k for k, line in enumerate(before) if line.strip() not in fences]
    kept_after = [k for k, line in enumerate(after) if line.strip() not in fences]
    if not kept_before or not kept_after:
        line_of = line_map(before, after)
        return tuple(
            (line_of[first - 1] + 1, line_of[min(last, len(before)) - 1] + 1)
            for first, last in ranges
            if first <= len(before)
        )
    kept_of = line_map([before[k] for k in kept_before], [after[k] for k in kept_after])

    def stands_for(line: int) -> int:
        """The index into kept_before of the line that 0-based `line` stands for."""
        at = bisect.bisect_left(kept_before, line)  # the first kept line from `line` on
        if at < len(kept_before) and kept_before[at] == line:
            return at
        if before[line].strip() == _FENCE_ON or at == len(kept_before):
            return max(at - 1, 0)
        return at

    carried = []
    for first, last in ranges:
        if first > len(before):
            continue
        held = [stands_for(line) for line in range(first - 1, min(last, len(before)))]
        carried.append((kept_after[kept_of[min(held)]] + 1, kept_after[kept_of[max(held)]] + 1))
    return tuple(carried)


def _lines(text: str) -> list[str]:
    """The lines the module reads: a final line feed opens no further line."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def _checked(text: str, settings: Settings) -> str:
    try:
        source = Program(text)
    except SyntaxError as error:
        raise SourceError(f"cannot parse: {_described(error)}") from None
    except UnicodeEncodeError as error:
        raise SourceError(_unencodable(text, error)) from None
    result = _reformat(text, settings)
    if result == text:
        return result
    try:
        equivalent = source.same_as(result)
    except SyntaxError as error:
        raise AlignError(f"the aligned code does not parse: {_described(error)}") from None
    if not equivalent:
        raise AlignError(
            "the aligned code is not equivalent to the source (a bug in vornik; please report it)"
        )
    again = settings
    if settings.line_ranges:
        again = settings._replace(line_ranges=_ranges_in_result(text, result, settings.line_ranges))
    if _reformat(result, again) != result:
        raise AlignError(
            "the alignment is not stable: a second run changes it (a bug in vornik; please report it)"
        )
    return result
