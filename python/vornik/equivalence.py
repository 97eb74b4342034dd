"""Whether an aligned text is the same program as its source, without syntax trees.

The question is the one `ast.dump(ast.parse(source)) == ast.dump(ast.parse(result))`
answers, with both parsing. `Program` answers it exactly: in the common case
it parses only the source, with the compiler's symbol table (no Python
objects for the tree), and runs CPython's tokenizer over the lines around
each change, in both texts. Whenever that does not prove the two texts the
same program, it compares the syntax trees after all, so every verdict and
every error message is the tree comparison's. Nothing here relies on what
the aligner is meant to change: the check exists to catch its mistakes.

Why equal tokens mean equal trees
---------------------------------
CPython's parser reads nothing but its tokenizer's stream: each token's type
and text, with NEWLINE, INDENT and DEDENT read by type alone, and no
comments or line breaks inside brackets. Two texts with the same stream parse
alike, but for what the parser takes from the source text itself: the text
of an f-string's `{expr=}` field and the spacing around its `!` conversion,
so the raw text of every f-string is compared too. Positions differ, but
`ast.dump` leaves them out. `_tokenize.TokenizerIter` without its extra
tokens runs the parser's tokenizer; fed lines split at line feeds it reads
them as the parser reads a string, provided the text holds no carriage
return (which the parser takes for a line break) and no NUL, so texts with
either go to the trees. Equal streams also mean that the result parses,
since the source does.

Why the lines around each change suffice
----------------------------------------
Between two logical lines the tokenizer keeps nothing but its stack of
indentation columns: call such a point *clean*. Both texts are split into
the same lines except in *blocks*, runs of lines that differ (`_Block`,
paired as `vornik.pairing` walks them).
Around each block lies a *window*: from the last clean point of the source
at or before the block to the first at or after it. Outside the windows the
texts are the same line for line, so if both texts reach a window's start
in the same state and leave its end in the same state, their whole streams
are equal. Windows are compared in order:

- The source is read (`_Scan`) from a clean line above the window: the line
  of a `def` or `class` keyword that the symbol table names (no backslash
  line joins it to the line above), or the start of the text. Read on its
  own from a line indented by c, it gives the tokens the whole text gives,
  but for the INDENT and DEDENT tokens before a line indented less than c,
  where it either fails or meets the whole text again at column 0.
- The result's window is tokenized on its own. The tokens of both windows
  must be equal, after the INDENT and DEDENT tokens that open them.
- The first line of code in both windows, and each line that opens a deeper
  block, must have the same leading whitespace, with no backslash line
  between it and the logical line before: the columns pushed onto the stack,
  which the tokens do not show, are then the same in both texts.
- A window that starts indented must not close the block it starts in, so
  that each line of it is read on its own exactly as in the whole text.
- Every f-string in the windows must have the same raw text.

Then both texts enter a window in the same state (they had the same text
since the last window), and the result's window is read as the source's is:
the same tokens, a stack with the same columns, and an end at a NEWLINE,
since the tokenizer reports an error where a window would end inside a
string, a bracket or a backslash continuation, and no backslash line may
follow that NEWLINE in the window.
"""

from __future__ import annotations

import _symtable
import _tokenize
import bisect
import contextlib
import io
import itertools
import operator
import re
import token
import warnings
from collections.abc import Iterator

from .pairing import Run as _Block
from .pairing import changed_runs
from .records import record

_kind = operator.itemgetter(0)
_text_of = operator.itemgetter(1)

_NEWLINE, _INDENT, _DEDENT, _ENDMARKER = token.NEWLINE, token.INDENT, token.DEDENT, token.ENDMARKER
# Templates whose raw text the parser reads; t-strings join f-strings in 3.14.
_STRING_STARTS = frozenset(
    getattr(token, name) for name in ("FSTRING_START", "TSTRING_START") if hasattr(token, name)
)
_STRING_ENDS = frozenset(
    getattr(token, name) for name in ("FSTRING_END", "TSTRING_END") if hasattr(token, name)
)
_DEPTH_STEP = {_INDENT: 1, _DEDENT: -1}
_INDENTATION = " \t\f"  # what the tokenizer measures as indentation
_STATEMENT_KEYWORDS = ("def", "class", "async")
_CHUNK = 32  # tokens read at a time while looking for the end of a logical line
_TOKENS_PER_LINE = 8  # a guess, to read about as far as a row without many reads

_TokenizeErrors = (SyntaxError, UnicodeError, ValueError, RecursionError, MemoryError)


@contextlib.contextmanager
def _quiet() -> Iterator[None]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # e.g. SyntaxWarning for "\d" is the file's business
        yield


def _tree(text: str) -> str:
    import ast  # only where the token comparison cannot decide: most runs never get here

    with _quiet():
        return ast.dump(ast.parse(text))


class Program:
    """A source text that parses, to compare its rewrites with.

    Raises SyntaxError, as ast.parse does, if `source` does not parse.
    """

    def __init__(self, source: str) -> None:
        self.source = source
        self._tree: str | None = None
        self._scopes = None
        try:
            with _quiet():
                self._scopes = _symtable.symtable(source, "<unknown>", "exec")
        except Exception:  # anything unusual: the trees decide, and word any error
            self._tree = _tree(source)

    def same_as(self, result: str) -> bool:
        """True if `result` parses to the same syntax tree as the source;
        raises SyntaxError, as ast.parse does, if it does not parse."""
        if self._scopes is not None and _same_tokens(self.source, result, self._scopes):
            return True
        if self._tree is None:
            self._tree = _tree(self.source)
        return _tree(result) == self._tree


def _same_tokens(source: str, result: str, scopes) -> bool:
    """True only if the two texts are proven to tokenize alike (see the module
    docstring); False means not proven."""
    if "\r" in source or "\0" in source or "\r" in result or "\0" in result:
        return False
    s_lines, r_lines = source.split("\n"), result.split("\n")
    blocks = changed_runs(s_lines, r_lines)
    cuts = _clean_lines(scopes, s_lines)
    text = _Source(source, s_lines)
    with _quiet():
        return all(_same_scan(text, r_lines, cut, group) for cut, group in _scans(s_lines, cuts, blocks))


def _same_scan(text: _Source, r_lines: list[str], cut: int, blocks: list[_Block]) -> bool:
    """Whether the blocks read from line `cut` on are proven alike; if not,
    the same for all of them taken as one block, in case they were paired
    badly."""
    whole = _Block(blocks[0].s_start, blocks[-1].s_end, blocks[0].r_start, blocks[-1].r_end)
    for attempt in (blocks, [whole]) if len(blocks) > 1 else ([whole],):
        try:
            if _same_windows(text, r_lines, cut, attempt):
                return True
        except _TokenizeErrors:
            pass
    return False


def _clean_lines(scopes, lines: list[str]) -> list[int]:
    """Sorted indices of the lines that hold the keyword of a def or class
    statement, as the symbol table names them, and that no backslash joins to
    the line above. Lambdas and generator expressions have scopes too: a
    lambda is named "lambda", and a generator expression's only parameter is
    ".0", which no def can have."""
    found = []
    pending = [scopes]
    while pending:
        for child in pending.pop().children:
            pending.append(child)
            if child.type == _symtable.TYPE_CLASS or (
                child.type == _symtable.TYPE_FUNCTION
                and child.name != "lambda"
                and ".0" not in child.varnames
            ):
                index = child.lineno - 1
                if (
                    0 < index < len(lines)
                    and lines[index].lstrip(_INDENTATION).startswith(_STATEMENT_KEYWORDS)
                    and not _continued(lines, index)
                ):
                    found.append(index)
    found.sort()
    return found


def _continued(lines: list[str], index: int) -> bool:
    """Whether a backslash may join line `index` to a line above it: the
    nearest line above that holds more than blanks or a comment begins with
    one (a backslash line takes the blank and comment lines after it along)."""
    for above in range(index - 1, -1, -1):
        code = lines[above].lstrip(_INDENTATION)
        if code and code[0] != "#":
            return code[0] == "\\"
    return False


def _continues(line: str) -> bool:
    """Whether `line`, which holds no token, joins the next line to the
    logical line it starts: a backslash after the indentation (and, to be
    safe, anything else that begins with one)."""
    return line.lstrip(_INDENTATION).startswith("\\")


def _scans(s_lines: list[str], cuts: list[int], blocks: list[_Block]) -> list[tuple[int, list[_Block]]]:
    """[(clean line to read the source from, the blocks read in that scan)].
    A block is read from the last clean line above it that is indented no
    deeper than the code lines up to the block's end; a block that would be
    read from above the end of the one before joins that one's scan."""
    scans: list[tuple[int, list[_Block]]] = []
    floor = 0  # the least indentation of code from the last scan's start to its last block's end
    for block in blocks:
        if scans:
            cut, group = scans[-1]
            nearest = (
                cuts[bisect.bisect_right(cuts, block.s_start) - 1] if cuts and cuts[0] <= block.s_start else 0
            )
            if nearest < group[-1].s_end:  # no clean line since the last block: read on
                floor = min(floor, _least_indentation(s_lines[group[-1].s_end : block.s_end]))
                if _indentation_width(s_lines[cut]) <= floor:
                    group.append(block)
                    continue
        group = [block]
        cut = _scan_start(s_lines, cuts, block.s_start, block.s_end)
        while scans and cut < scans[-1][1][-1].s_end:
            group = scans.pop()[1] + group
            cut = _scan_start(s_lines, cuts, group[0].s_start, block.s_end)
        scans.append((cut, group))
        floor = _least_indentation(s_lines[cut + 1 : block.s_end])
    return scans


def _scan_start(s_lines: list[str], cuts: list[int], before: int, end: int) -> int:
    """The last clean line at or above line `before` from which the source
    can be read on its own as far as line `end`: one indented no deeper
    than the lines between that hold code (0, the start of the text, always
    can). The lines' leading whitespace, which strings can hold too, only
    guides the choice: reading from the wrong line is refused later, by the
    tokenizer or by the window's depth test."""
    at = bisect.bisect_right(cuts, before) - 1
    floor = None
    while at >= 0:
        cut = cuts[at]
        width = _indentation_width(s_lines[cut])
        if width == 0:
            return cut
        below = _least_indentation(s_lines[cut + 1 : end if floor is None else cuts[at + 1] + 1])
        floor = below if floor is None else min(floor, below)
        if width <= floor:
            return cut
        at -= 1
    return 0


def _indentation_width(line: str) -> int:
    return len(line) - len(line.lstrip(_INDENTATION))


_CODE_INDENTATION = re.compile(r"^[ \t\f]*(?=[^ \t\f#\n])", re.MULTILINE)  # of a line holding code


def _least_indentation(lines: list[str]) -> int:
    """The least indentation of the lines that hold more than a comment."""
    return min(map(len, _CODE_INDENTATION.findall("\n".join(lines))), default=1 << 30)


class _Source:
    """The source text, to be tokenized from any line on."""

    def __init__(self, text: str, lines: list[str]) -> None:
        self.lines = lines
        self._stream = io.StringIO(text)
        self._ends = list(
            itertools.accumulate(map(len, lines))
        )  # where each line's text ends, less line feeds

    def tokens_from(self, line: int) -> Iterator[tuple]:
        self._stream.seek(self._ends[line - 1] + line if line else 0)
        return _tokenize.TokenizerIter(self._stream.readline, extra_tokens=False)


@record
class _Window:
    """Rows of a scan, (start, end], between two clean points: the source's
    lines cut + start to cut + end - 1, and the blocks they hold."""

    start: int
    end: int | None  # None: to the end of the text
    first: _Block
    last: _Block


def _same_windows(text: _Source, r_lines: list[str], cut: int, blocks: list[_Block]) -> bool:
    """Read the source from line `cut` (row 1 of the scan) and compare the
    window around each block with the result's."""
    scan = _Scan(text.tokens_from(cut), _Rows(text.lines, cut - 1))
    windows: list[_Window] = []
    for block in blocks:
        if windows and (windows[-1].end is None or block.s_end - cut <= windows[-1].end):
            # Inside the window before, as the blocks of one long statement
            # are: its clean points would be that window's own.
            windows[-1] = windows[-1]._replace(last=block)
            continue
        start = scan.clean_point_before(block.s_start - cut)
        end = scan.clean_point_after(block.s_end - cut)
        if windows and start < windows[-1].end:
            windows[-1] = windows[-1]._replace(end=end, last=block)
        else:
            windows.append(_Window(start, end, block, block))
    depths = list(itertools.accumulate(map(_DEPTH_STEP.get, scan.kinds, itertools.repeat(0))))
    windows = _within_blocks(scan, windows, depths)
    return all(_same_window(scan, text.lines, cut, r_lines, window) for window in windows)


def _within_blocks(scan: _Scan, windows: list[_Window], depths: list[int]) -> list[_Window]:
    """The windows, each started early enough not to leave the indented
    block its first line of code is in; one that would have to start inside
    the window before it joins that one."""
    kept: list[_Window] = []
    for window in windows:
        while True:
            first, stop = scan.span(window.start, window.end)
            if stop <= first:  # no tokens
                kept.append(window)
                break
            floor = min(depths[first:stop])
            limit = kept[-1].end if kept else 0
            start = window.start
            while start > limit and _level_at(scan.kinds, depths, first) > floor:
                start = scan.clean_point_before(start - 1) if start > 0 else 0
                first = scan.span(start, window.end)[0]
            if start < limit:
                start, first = limit, scan.span(limit, window.end)[0]
            if kept and _level_at(scan.kinds, depths, first) > floor:
                window = kept.pop()._replace(end=window.end, last=window.last)
                continue
            kept.append(window._replace(start=start))
            break
    return kept


def _same_window(scan: _Scan, s_lines: list[str], cut: int, r_lines: list[str], window: _Window) -> bool:
    first, stop = scan.span(window.start, window.end)
    s_part = scan.tokens[first:stop]
    r_start = cut + window.start + window.first.r_start - window.first.s_start
    if window.end is None:
        r_end = len(r_lines)
    else:
        r_end = cut + window.end + window.last.r_end - window.last.s_end
    r_window = r_lines[r_start:r_end]
    r_tokens = list(_tokens(r_window, r_end == len(r_lines)))
    r_kinds = list(map(_kind, r_tokens))
    r_first = 1 if r_kinds and r_kinds[0] == _INDENT else 0
    r_part = r_tokens[r_first : _layout_tail(r_kinds)]
    s_part = s_part[_layout_head(s_part) :]
    kinds = list(map(_kind, r_part))
    if list(map(_kind, s_part)) != kinds or _texts(s_part, kinds) != _texts(r_part, kinds):
        return False
    if not r_part:
        return True
    # Nothing after the window's last NEWLINE may join the line after it.
    r_last_row = r_part[-1][2][0]
    if any(_continues(line) for line in r_window[r_last_row:]):
        return False
    if (
        r_first
        and _DEDENT in kinds
        and min(itertools.accumulate(map(_DEPTH_STEP.get, kinds, itertools.repeat(0)))) < 0
    ):
        return False  # the window leaves the block it starts in
    s_rows, r_rows = _Rows(s_lines, cut - 1), _Rows(r_window, -1)
    # The first line of code, then each line that opens a block, must be
    # indented alike.
    openers = [(0, window.start, 0)]
    openers += [
        (index + 1, s_part[index - 1][2][0], r_part[index - 1][2][0])
        for index in itertools.compress(itertools.count(), map(_INDENT.__eq__, kinds))
    ]
    for index, s_previous, r_previous in openers:
        s_indentation = s_rows.indentation(s_previous, s_part[index])
        if s_indentation is None or s_indentation != r_rows.indentation(r_previous, r_part[index]):
            return False
    return _same_template_texts(kinds, s_part, s_rows, r_part, r_rows)


def _texts(tokens: list[tuple], kinds: list[int]) -> list[str]:
    """The tokens' texts, but a NEWLINE's: the parser reads only its type, and
    after a comment the tokenizer gives it the comment's text."""
    return list(itertools.compress(map(_text_of, tokens), map(_NEWLINE.__ne__, kinds)))


def _tokens(lines: list[str], ends_text: bool) -> Iterator[tuple]:
    """CPython's tokenizer over `lines` as a text of their own: the parser's
    tokens, without comments or line breaks inside brackets."""
    text = "\n".join(lines) if ends_text else "\n".join(lines) + "\n"
    return _tokenize.TokenizerIter(io.StringIO(text).readline, extra_tokens=False)


class _Scan:
    """The tokens of a text, read a chunk at a time as far as they are needed.

    A tokenizer error past the tokens needed does not matter: the text is
    read on its own from some line, and may dedent below that line's
    indentation further on. The tokens before an error are the tokenizer's
    all the same, since it yields each one before it reads the next line.
    """

    def __init__(self, stream: Iterator[tuple], lines: _Rows) -> None:
        self.stream = stream
        self.lines = lines  # the text's lines by row
        self.tokens: list[tuple] = []
        self.kinds: list[int] = []
        self.newlines: list[int] = []  # indices of the NEWLINE tokens, in order
        self.done = False  # the stream is exhausted or failed
        self.error: Exception | None = None  # why it failed

    def read(self, count: int = _CHUNK) -> None:
        """Read `count` more tokens, or what is left."""
        if self.done:
            if self.error is not None:
                raise self.error  # tokens past the error are wanted
            return
        read = len(self.tokens)
        try:
            self.tokens.extend(itertools.islice(self.stream, count))  # keeps what was read before an error
        except _TokenizeErrors as error:
            self.error = error
            self.done = True
        self.kinds.extend(map(_kind, self.tokens[read:]))
        self.newlines.extend(itertools.compress(itertools.count(read), map(_NEWLINE.__eq__, self.kinds[read:])))
        if len(self.tokens) == read:
            self.done = True

    def read_past(self, row: int) -> None:
        """Read every token that starts on or before `row` (rows are 1-based),
        a few tokens for each line still to go at a time."""
        while not self._past(row):
            if self.done:
                self.read()  # raises the error, if any
                return
            last = self.tokens[-1][2][0] if self.tokens else 0
            self.read(_TOKENS_PER_LINE * max(1, row - last) + _TOKENS_PER_LINE)

    def _past(self, row: int) -> bool:
        """Whether every token on or before `row` has been read: a later one
        has, or a NEWLINE on it, the last token of its line, or the
        tokenizer failed on a later line."""
        failed_on = getattr(self.error, "lineno", None)
        if failed_on is not None and failed_on > row:
            return True
        if not self.tokens:
            return False
        last = self.tokens[-1][2][0]
        return last > row or (last == row and self.kinds[-1] == _NEWLINE)

    def upto(self, row: int) -> int:
        """The index of the first token that starts after `row`."""
        self.read_past(row)
        return bisect.bisect_right(self.tokens, row, key=_start_row)

    def span(self, start: int, end: int | None) -> tuple[int, int]:
        """The indices [first, stop) of the tokens on rows (start, end]; of a
        window that runs to the end of the text, all but the closing DEDENT
        and ENDMARKER tokens."""
        if end is None:
            self.read_all()
            return self.upto(start), _layout_tail(self.kinds)
        stop = self.upto(end)
        if self.done and self.error is None:  # the closing tokens may count as on the last row
            stop = min(stop, _layout_tail(self.kinds))
        return min(self.upto(start), stop), stop

    def read_all(self) -> None:
        while not self.done:
            self.read()
        self.read()  # raises the error, if any

    def is_clean(self, row: int) -> bool:
        """Whether the point after `row` (0: the start) lies between logical
        lines: the last token before it ends one, and no line after that
        token continues with a backslash."""
        index = self.upto(row)
        if index and self.kinds[index - 1] != _NEWLINE:
            return False
        after = self.tokens[index - 1][2][0] if index else 0
        return not any(_continues(self.lines[between]) for between in range(after + 1, row + 1))

    def clean_point_before(self, row: int) -> int:
        """The last clean point at or before the point after `row`."""
        if self.is_clean(row):
            return row
        # A statement of many lines holds many rows to ask about: the NEWLINE
        # tokens are found by bisection, not by walking its tokens each time.
        at = bisect.bisect_left(self.newlines, self.upto(row))
        return self.tokens[self.newlines[at - 1]][2][0] if at else 0

    def clean_point_after(self, row: int) -> int | None:
        """The first clean point at or after the point after `row`; None if
        the text ends first."""
        if self.is_clean(row):
            return row
        index = self.upto(row)
        while True:
            at = bisect.bisect_left(self.newlines, index)
            if at < len(self.newlines):
                return self.tokens[self.newlines[at]][2][0]
            if self.done:
                self.read()  # raises the error, if any
                return None
            self.read()


class _Rows:
    """Lines by the rows a tokenizer counts: row r is lines[base + r]."""

    def __init__(self, lines: list[str], base: int) -> None:
        self.lines = lines
        self.base = base

    def __getitem__(self, row: int) -> str:
        return self.lines[self.base + row]

    def indentation(self, previous_row: int, first: tuple) -> str | None:
        """The leading whitespace of the line that token `first` begins; None if a
        line between it and `previous_row` (where the logical line before ends)
        continues with a backslash, which would make that line's indentation count."""
        row, column = first[2]
        if any(_continues(self[between]) for between in range(previous_row + 1, row)):
            return None
        return self[row][:column]

    def text(self, start: tuple[int, int], end: tuple[int, int]) -> str:
        """The text from `start` to `end`, (row, column) positions."""
        (first_row, first_column), (last_row, last_column) = start, end
        if first_row == last_row:
            return self[first_row][first_column:last_column]
        middle = [self[row] for row in range(first_row + 1, last_row)]
        return "\n".join([self[first_row][first_column:], *middle, self[last_row][:last_column]])


def _start_row(item: tuple) -> int:
    return item[2][0]


def _level_at(kinds: list[int], depths: list[int], index: int) -> int:
    """The block depth of the first line of code from token `index` on."""
    while index < len(kinds) and kinds[index] in (_INDENT, _DEDENT):
        index += 1
    return depths[index] if index < len(depths) else 0


def _layout_head(tokens: list[tuple]) -> int:
    """How many INDENT and DEDENT tokens open `tokens`."""
    count = 0
    while count < len(tokens) and tokens[count][0] in (_INDENT, _DEDENT):
        count += 1
    return count


def _layout_tail(kinds: list[int]) -> int:
    """The index where the DEDENT and ENDMARKER tokens that close a text begin."""
    end = len(kinds)
    while end and kinds[end - 1] in (_DEDENT, _ENDMARKER):
        end -= 1
    return end


def _same_template_texts(
    kinds: list[int], s_part: list[tuple], s_rows: _Rows, r_part: list[tuple], r_rows: _Rows
) -> bool:
    """Whether every outermost f-string has the same raw text in both."""
    end = -1
    for start in itertools.compress(itertools.count(), map(_STRING_STARTS.__contains__, kinds)):
        if start <= end:
            continue  # nested in the last one
        depth, end = 0, start
        while True:
            depth += (kinds[end] in _STRING_STARTS) - (kinds[end] in _STRING_ENDS)
            if depth == 0:
                break
            end += 1
        if s_rows.text(s_part[start][2], s_part[end][3]) != r_rows.text(r_part[start][2], r_part[end][3]):
            return False
    return True
