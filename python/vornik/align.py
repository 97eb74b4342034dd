"""Aligning one text with the native module, and the checks that make it safe."""

from __future__ import annotations

import ast
import contextlib
import gc
import symtable
import warnings
from collections.abc import Iterator

import _vornik

from .equivalence import Program

_tokenizer: _vornik.PythonLineTokenizer | None = None  # one per process; the module is stateless


class AlignError(Exception):
    """The text cannot be aligned safely; str(error) says why."""


def _reformat(text: str, add_fmt_tag: bool) -> str:
    global _tokenizer
    if _tokenizer is None:
        _tokenizer = _vornik.PythonLineTokenizer()
    try:
        result = _tokenizer.reformat_buffer(text, add_fmt_tag)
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


def _syntax_tree(text: str, what: str) -> ast.Module:
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # e.g. SyntaxWarning for "\d" is the file's business
            return ast.parse(text)
    except SyntaxError as error:
        raise AlignError(f"{what}: {_described(error)}") from None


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
            symtable.symtable(text, "<unknown>", "exec")
    except (SyntaxError, RecursionError) as error:
        # Rare, so the source is parsed again: a parse error is reported in
        # the words of ast.parse, and only the compiler's own refusals differ.
        _syntax_tree(text, "cannot parse")
        reason = _described(error) if isinstance(error, SyntaxError) else str(error)
        raise AlignError(f"cannot compile: {reason}") from None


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


def align(text: str, *, add_fmt_tag: bool = False, fast: bool = False) -> str:
    """Return `text` (LF line endings only) with runs of similar lines aligned.

    A text that does not parse is refused. Unless `fast` is true, a changed
    result must parse to the same syntax tree as `text` and be stable (aligning
    it again changes nothing); otherwise AlignError is raised and the caller
    must keep the original. With `fast`, a text that parses but that the
    compiler refuses is refused too.
    """
    if fast:
        _check_compilable(text)
        return _reformat(text, add_fmt_tag)
    with _collector_paused():
        return _checked(text, add_fmt_tag)


def _checked(text: str, add_fmt_tag: bool) -> str:
    try:
        source = Program(text)
    except SyntaxError as error:
        raise AlignError(f"cannot parse: {_described(error)}") from None
    result = _reformat(text, add_fmt_tag)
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
    if _reformat(result, add_fmt_tag) != result:
        raise AlignError(
            "the alignment is not stable: a second run changes it (a bug in vornik; please report it)"
        )
    return result
