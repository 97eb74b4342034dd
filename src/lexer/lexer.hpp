// The line lexer over views, shared by `tokenize` and the reformatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lexer/big_array.hpp"

namespace vornik {

using TokenViews = FlatArray<std::string_view>;

// What the lexer knows of a token from the byte that starts it, so that the
// matching and spacing that follow need not read most tokens again. A
// `word` is a name of ASCII word bytes that starts with a letter or "_":
// an identifier or a keyword, which is_keyword tells apart only where that
// matters (most names are never asked). Otherwise the class is
// classify_token's.
enum class LexClass : std::uint8_t { word, string, numeric, other };
// The class of each token of a TokenViews, at the same positions.
using TokenClasses = FlatArray<LexClass>;

// The LexClass of any token, read from its bytes.
LexClass lex_class(std::string_view token);

// One open construct inside a string literal: the literal itself, or a
// replacement field `{...}` of an f-string (t-string) that it holds. Fields
// hold literals of their own, so the open constructs form a stack.
struct LiteralFrame {
    enum Kind : std::uint8_t { string, field };
    Kind kind;
    char quote = 0;          // string: the quote byte that closes it
    bool triple = false;     // string: closed by three quotes
    bool formatted = false;  // string: braces open replacement fields
    bool raw = false;        // string: backslash escapes keep their letter
    bool in_spec = false;    // field: past the top-level ":" (format spec)
    std::uint32_t depth = 0; // field: brackets open inside the expression
};

// The literals open at some point of the source, innermost last.
using LiteralStack = std::vector<LiteralFrame>;

// What lex_line learns of a line's tokens on the way, so that the grouper
// need not read them again for it.
struct LineSummary {
    std::size_t token_bytes = 0;  // the bytes of all its tokens
    // The line's brackets outside literals, as a count of open brackets
    // takes them: an opening one adds one, a closing one takes one away
    // when one is open. Brackets open before the line, `d`, become
    // max(d + bracket_change, brackets_from_none) after it.
    std::int64_t bracket_change = 0;
    std::int64_t brackets_from_none = 0;  // what it leaves open when none is open before it
};

// Appends the tokens of `line` to `tokens`, and their classes (what
// classify_token says of them) to `classes`. `open` holds the literals left
// open by earlier lines (empty for a fresh line); the rest of such a literal
// is the first token. On return `open` holds what is still open at the end
// of the line, and `summary` what the line's tokens add up to. The line lies
// in a text that ends at `text_end` (its own end at least), which the lexer
// may read up to. Returns true when the line ended inside a literal
// with an escaping backslash as its very last byte.
bool lex_line(std::string_view line, const char* text_end, LiteralStack& open, TokenViews& tokens,
              TokenClasses& classes, LineSummary& summary);

// At the end of a physical line a literal that is neither triple-quoted nor
// continued by a backslash is closed (it was unterminated); replacement
// fields and triple-quoted literals stay open.
inline void close_at_line_end(LiteralStack& open, bool escaped_line_end) {
    if (escaped_line_end) return;
    while (!open.empty() && open.back().kind == LiteralFrame::string && !open.back().triple) open.pop_back();
}

// True for the string prefixes that Python reads (any case): r u b f t br rb
// fr rf tr rt.
bool is_string_prefix(std::string_view name);

}  // namespace vornik
