"""IPython syntax in notebook cells, kept out of the aligner's way.

A cell may hold lines that are not Python: `%magic`, `%%cell magic`,
`!shell`, `?name`, `name?`, `x = !cmd`. Each such line is swapped for a
placeholder statement at its indentation that the aligner writes back as it
is and joins to no block (a `pass` with a comment that no other line holds);
the cell is aligned; then the placeholders are swapped back and the swap is
checked to undo exactly what was done:

    %time run(a)            pass  # vornik: IPython line 0
    x = 1             ->    x = 1
    yy = 2                  yy = 2
"""

from __future__ import annotations

import re

from .records import record

# Cell magics whose body is Python; a cell under any other (%%bash, %%html,
# %%writefile, ...) is not Python and is left alone.
PYTHON_CELL_MAGICS = frozenset({"capture", "debug", "prun", "pypy", "python", "python3", "time", "timeit"})

_MARK = "vornik: IPython line"
_CELL_MAGIC = re.compile(r"%%(\w*)")  # a cell magic of no name is no Python either
# A line IPython reads as its own syntax; none of these is a Python statement.
_IPYTHON_LINE = re.compile(
    r"""(?P<indent>[ \t]*)(?:
        [%!]                            # %magic, %%cell magic, !shell, !!shell
      | \?                              # ?name, ??name
      | [\w.]+\?\??[ \t]*$              # name?, name??
      | [\w.]+[ \t]*=[ \t]*[%!]         # x = %magic, x = !shell
    )""",
    re.VERBOSE,
)


class RestoreError(Exception):
    """The aligned cell does not give its IPython lines back exactly."""


@record
class Masked:
    text: str  # the cell with each IPython line replaced by its placeholder
    originals: dict[str, str]  # placeholder line -> the line it stands for


def is_foreign(text: str) -> bool:
    """Whether the cell `text` starts with a cell magic that says its body is
    not Python (%%bash, %%html, ...)."""
    magic = _CELL_MAGIC.match(text.lstrip())  # IPython drops blank lines before a cell magic
    return magic is not None and magic[1] not in PYTHON_CELL_MAGICS


def mask(text: str) -> Masked | None:
    """The cell `text` with its IPython lines masked; None if it holds none,
    or if a cell magic says that its body is not Python (%%bash, say).
    Whether the rest is Python, the aligner's parse decides."""
    lines = text.split("\n")
    if is_foreign(text) or _MARK in text:
        return None
    originals: dict[str, str] = {}
    indent: str | None = None  # set while a masked line goes on after a backslash
    for number, line in enumerate(lines):
        match = _IPYTHON_LINE.match(line)
        if indent is None and match is None:
            continue
        if indent is None and match is not None:
            indent = match["indent"]
        placeholder = f"{indent}pass  # {_MARK} {len(originals)}"
        originals[placeholder] = line
        lines[number] = placeholder
        indent = indent if line.endswith("\\") else None
    return Masked("\n".join(lines), originals) if originals else None


def unmask(aligned: str, masked: Masked) -> str:
    """Put the IPython lines back into the aligned masked cell; RestoreError
    unless every placeholder came back once and masking the result again
    gives `aligned` back."""
    lines = aligned.split("\n")
    restored = [masked.originals.get(line, line) for line in lines]
    found = [line for line in lines if line in masked.originals]
    if found != list(masked.originals):
        raise RestoreError("the IPython lines did not come back in order")
    result = "\n".join(restored)
    again = mask(result)
    if again is None or again.text != aligned:
        raise RestoreError("the IPython lines do not survive a round trip")
    return result
