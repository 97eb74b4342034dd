"""Find the `fmt: off` / `fmt: on` fences in a Python source and judge where they stand.

A fence is a comment line `#             fmt: off` (a number sign, thirteen
spaces, the words), the lines after it, and the first `#             fmt: on`
line at the same indentation. Only real comments count: text that looks like
a fence inside a string is not one.

Two questions are asked of the fences that vornik writes:

- `lone_fences_around_partial_lines`: the fences that hold exactly one line
  when that line is not a whole statement (say the header
  `def f(x: int) -> None:` alone, its body below the fence);
- `fences_off_statement_boundary`: the fences whose first or last fenced
  line is not at a statement boundary, i.e. a fence inside brackets, which
  ruff format ignores.

Both the round-trip test and `bench/roundtrip.py` import this module, and
`python tools/fences.py FILE...` prints what it finds.
"""

from __future__ import annotations

import ast
import io
import re
import sys
import tokenize
from dataclasses import dataclass

FENCE_OFF = "#             fmt: off"
FENCE_ON = "#             fmt: on"

# Keywords that open a clause of a compound statement: their line is no
# statement node of its own, yet `else: pass` is a whole line of code.
CLAUSE_KEYWORDS = frozenset({"elif", "else", "except", "finally", "case"})
FIRST_WORD = re.compile(r"\s*(\w+)")
LINE_BREAK = re.compile(r"\r\n|\r|\n")  # the line ends Python counts, unlike str.splitlines
BRACKETS = {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}


@dataclass(frozen=True)
class Fence:
    off_line: int  # 1-based number of the fmt: off line
    on_line: int  # 1-based number of its fmt: on line
    indent: str  # the indentation both lines share
    in_brackets: bool  # either line is a comment inside (), [] or {}

    @property
    def fenced(self) -> range:
        """Numbers of the lines between the two directive lines."""
        return range(self.off_line + 1, self.on_line)


@dataclass(frozen=True)
class _Comment:
    line: int  # 1-based line number
    indent: str  # the whitespace before the number sign
    directive: str  # FENCE_OFF, FENCE_ON, or "" for any other comment
    depth: int  # brackets open around it


def _comment_lines(text: str) -> list[_Comment]:
    """Every comment that stands alone on its line, with the bracket depth there."""
    comments, depth = [], 0
    for token in tokenize.generate_tokens(io.StringIO(text).readline):
        if token.type == tokenize.OP and token.string in BRACKETS:
            depth += BRACKETS[token.string]
        elif token.type == tokenize.COMMENT:
            indent = token.line[: token.start[1]]
            if not indent.strip():
                directive = token.string if token.string in (FENCE_OFF, FENCE_ON) else ""
                comments.append(_Comment(token.start[0], indent, directive, depth))
    return comments


def find_fences(text: str) -> list[Fence]:
    """Every fence of `text`, in order. A fmt: off line left without a
    matching fmt: on (it then holds the rest of its block) is no fence here.

    Raises SyntaxError (or tokenize.TokenError) when `text` does not lex.
    """
    fences, open_off = [], None
    for comment in _comment_lines(text):
        if open_off is None:
            if comment.directive == FENCE_OFF:
                open_off = comment
        elif comment.directive == FENCE_ON and comment.indent == open_off.indent:
            in_brackets = bool(open_off.depth or comment.depth)
            fences.append(Fence(open_off.line, comment.line, open_off.indent, in_brackets))
            open_off = None
    return fences


def _statement_lines(tree: ast.Module) -> dict[int, list[ast.stmt]]:
    """Statement nodes by the line they start on."""
    starting: dict[int, list[ast.stmt]] = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.stmt):
            starting.setdefault(node.lineno, []).append(node)
    return starting


def _first_clause_end(node: ast.stmt) -> int:
    """The last line of a statement's first clause: for `if x: y` followed
    by `else: z` that is the `if` line, for a simple statement its last line."""
    body = getattr(node, "body", None)
    if isinstance(body, list) and body and isinstance(body[-1], ast.stmt):
        return body[-1].end_lineno or node.lineno
    return node.end_lineno or node.lineno


def is_whole_line(line: str, starting: list[ast.stmt]) -> bool:
    """Whether a source line holds whole statements only: it starts a
    statement or a clause (`else: pass`, `if x: y` before its `else:`), and
    everything that starts on it, header and body, ends on it. `starting`
    are the statement nodes that start on the line."""
    if not starting or any(_first_clause_end(node) != node.lineno for node in starting):
        return False
    first_column = len(line) - len(line.lstrip())
    if any(node.col_offset == first_column for node in starting):
        return True
    first_word = FIRST_WORD.match(line)
    return first_word is not None and first_word[1] in CLAUSE_KEYWORDS


def lone_fences_around_partial_lines(text: str, found: list[Fence] | None = None) -> list[Fence]:
    """The fences that hold exactly one line which is not a whole statement.
    `found` are the text's fences when the caller has them already."""
    fences = [fence for fence in (find_fences(text) if found is None else found) if len(fence.fenced) == 1]
    if not fences:
        return []
    starting = _statement_lines(ast.parse(text))
    lines = LINE_BREAK.split(text)
    return [
        fence
        for fence in fences
        if not is_whole_line(lines[fence.off_line], starting.get(fence.off_line + 1, []))
    ]


def fences_off_statement_boundary(text: str, found: list[Fence] | None = None) -> list[Fence]:
    """The fences whose first or last fenced line is not at a statement
    boundary: a directive line inside brackets. Outside brackets a comment
    line always stands between two logical lines (a backslash continuation
    cannot be followed by one), so the bracket depth decides."""
    return [fence for fence in (find_fences(text) if found is None else found) if fence.in_brackets]


def main(paths: list[str]) -> int:
    """Print each fence that holds one partial line or stands inside brackets."""
    problems = 0
    for path in paths:
        with tokenize.open(path) as stream:
            text = stream.read()
        found = find_fences(text)
        for fence in lone_fences_around_partial_lines(text, found):
            print(f"{path}:{fence.off_line}: lone fence around a partial line")
            problems += 1
        for fence in fences_off_statement_boundary(text, found):
            print(f"{path}:{fence.off_line}: fence inside brackets")
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
