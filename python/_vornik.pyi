"""A module that wraps PythonLineTokenizer using pybind11"""

from collections.abc import Sequence

class PythonLineTokenizer:
    def __init__(self) -> None: ...
    def tokenize(self, arg0: str | bytes | bytearray, /) -> list[str]:
        """Tokenize a single line of Python code"""
    def format_tokens(self, arg0: Sequence[str], /) -> list[str]:
        """Format tokens by prepending delimiters based on Black-like spacing heuristics"""
    def join_tokens(
        self,
        tokens: Sequence[str],
        widths: Sequence[int] = [],
        justifications: Sequence[str] = [],
        skip_formatting: bool = False,
    ) -> str:
        """Join tokens into a valid Python code line using Black-like heuristics. If skip_formatting is true, assume tokens are already formatted."""
    def tokens_match(self, arg0: Sequence[str], arg1: Sequence[str], /) -> bool:
        """Compare two token vectors using wildcards for identifiers, strings, and numerics"""
    def is_oneline_statement(self, tokens: Sequence[str]) -> bool:
        """Check if a line is an oneline statement"""
    def reformat_buffer(
        self, code: str | bytes | bytearray, add_fmt_tag: bool = False, debug: bool = False
    ) -> str:
        """Reformat a code buffer, grouping lines with matching token patterns and indentation into blocks and aligning them into qor columns."""
    def reformat_lines(
        self, lines: Sequence[str], add_fmt_tag: bool = False, debug: bool = False
    ) -> list[str]:
        """Reformat a code buffer (given as a vector of lines) by grouping lines with matching token patterns and indentation into blocks and aligning them into qor columns."""
    def reformat(
        self,
        code: str | bytes | bytearray,
        *,
        add_fmt_tag: bool = False,
        fence: str = "block",
        style: str = "classic",
        line_ranges: Sequence[tuple[int, int]] = [],
        align_columns: bool = True,
        pyi: bool = False,
    ) -> str:
        """Reformat a code buffer as the options say. fence: 'block' (around each aligned block) or 'statement' (between statements, where formatters honour it); style: 'classic' or 'pep8' (spacing as black writes it, columns of cells); line_ranges: (first, last) line numbers from 1, both included, outside which every line comes back unchanged; align_columns: False re-spaces blocks without padding them; pyi: the code is a stub file, where a fence after a top-level definition gets a blank line before it."""
