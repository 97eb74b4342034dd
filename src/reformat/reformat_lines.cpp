// Line grouping: runs of consecutive lines with the same indentation, nearly
// the same written length and the same token pattern become one block.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "lexer/char_class.hpp"
#include "lexer/oneline.hpp"
#include "lexer/token_class.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/reformat.hpp"
#include "spacing/spacing.hpp"

namespace vornik {
namespace {

// Lines whose written lengths differ by more than this start a new block.
constexpr std::size_t MAX_LENGTH_DIFFERENCE = 10;

// Tokens of blocks already written that the grouper may keep before the
// block it gathers (64 KiB of views): fewer are never worth moving.
constexpr std::size_t WRITTEN_TOKENS_KEPT = 4096;

// The blanks that start a line (spaces, tabs and form feeds), and its
// indentation: a form feed resets Python's indentation column, so that is
// what follows the last one (all of the blanks when there is none).
struct LeadingBlanks {
    std::string_view blanks;
    std::string_view indent;
};

// Inlined: the grouper asks it of every line, and the fence scan too.
[[gnu::always_inline]] inline LeadingBlanks leading_blanks(std::string_view text) {
    // Deep indentation is common: eight spaces at a time, then byte by byte.
    constexpr std::uint64_t EIGHT_SPACES = 0x2020202020202020;
    std::size_t k = 0;
    for (std::uint64_t word; k + 8 <= text.size(); k += 8) {
        std::memcpy(&word, text.data() + k, 8);
        if (word != EIGHT_SPACES) break;
    }
    std::size_t indent_start = 0;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\f') indent_start = k + 1;
        else if (c != ' ' && c != '\t') break;
    }
    return {text.substr(0, k), text.substr(indent_start, k - indent_start)};
}

// The text of a comment after its "#" and blanks, right-trimmed.
std::string_view comment_body(std::string_view comment) {
    std::size_t k = 1;
    while (k < comment.size() && (comment[k] == ' ' || comment[k] == '\t')) ++k;
    return chars::trim_right(comment.substr(k));
}

bool is_comment(std::string_view token) { return !token.empty() && token[0] == '#'; }

// Whether `said` holds for the body of some comment of `comment`, a
// comment token that may hold several ("# noqa # fmt: skip").
template <class Said>
bool any_part(std::string_view comment, Said said) {
    while (!comment.empty()) {
        const std::size_t next = comment.find('#', 1);
        if (said(comment_body(comment.substr(0, next)))) return true;
        if (next == std::string_view::npos) break;
        comment.remove_prefix(next);
    }
    return false;
}

// `body` is `word`, a colon, any blanks and then `state` ("fmt:off",
// "yapf:  disable").
bool says(std::string_view body, std::string_view word, std::string_view state) {
    if (!body.starts_with(word) || body.size() == word.size() || body[word.size()] != ':') return false;
    std::size_t k = word.size() + 1;
    while (k < body.size() && (body[k] == ' ' || body[k] == '\t')) ++k;
    return body.substr(k) == state;
}

// A comment line that starts a region formatters leave alone. black and
// ruff read "yapf: disable" as "fmt: off"; ruff allows any blanks after the
// colon, and black a directive among other comments ("# noqa # fmt: off").
// Taking every spelling either of them takes keeps a fence of ours out of a
// region that one of them holds off: its "fmt: on" would end that region.
bool opens_fmt_off(std::span<const std::string_view> tokens) {
    if (tokens.size() != 1 || !is_comment(tokens[0])) return false;
    return any_part(tokens[0], [](std::string_view body) {
        return says(body, "fmt", "off") || says(body, "yapf", "disable");
    });
}

// A comment line that ends such a region for both formatters alike: only
// then may a fence of ours follow it.
bool closes_fmt_off(std::span<const std::string_view> tokens) {
    if (tokens.size() != 1 || !is_comment(tokens[0])) return false;
    const std::string_view body = comment_body(tokens[0]);
    return body == "fmt: on" || body == "fmt:on" || body == "yapf: enable";
}

// What a trailing comment says to the formatters about its line.
struct TrailingDirectives {
    // It holds its statement as it stands: "fmt: skip", alone or among
    // other comments ("# noqa # fmt: skip"), or, after code, a comment that
    // is only "fmt: off" or "yapf: disable", which ruff reads as "fmt: skip"
    // (black reads it as nothing).
    bool skip = false;
    // After code, "fmt: on" or "yapf: enable", alone or among other
    // comments, also in a list of them parted by ";" ("# noqa; fmt: on"):
    // black ends a "fmt: off" region there, so the line may stand in no
    // fence of ours.
    bool on = false;
};

// Whether a piece of a ";" list, or a comment's whole body, says "fmt: on".
bool says_on(std::string_view body) {
    for (;;) {
        const std::size_t semicolon = body.find(';');
        std::string_view piece = chars::trim_right(body.substr(0, semicolon));
        while (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) piece.remove_prefix(1);
        if (says(piece, "fmt", "on") || says(piece, "yapf", "enable")) return true;
        if (semicolon == std::string_view::npos) return false;
        body.remove_prefix(semicolon + 1);
    }
}

// Most comments name neither directive, and are passed over with a search.
[[gnu::always_inline]] inline TrailingDirectives trailing_directives(std::span<const std::string_view> tokens) {
    TrailingDirectives said;
    if (tokens.empty() || !is_comment(tokens.back())) return said;
    const bool after_code = tokens.size() >= 2;
    std::string_view comment = tokens.back();
    if (comment.find("fmt") == std::string_view::npos && comment.find("yapf") == std::string_view::npos) return said;
    for (bool alone = true; !comment.empty(); alone = false) {
        const std::size_t next = comment.find('#', 1);
        const std::string_view body = comment_body(comment.substr(0, next));
        if (body == "fmt: skip" || body == "fmt:skip") said.skip = true;
        else if (after_code && says_on(body)) said.on = true;
        else if (after_code && alone && next == std::string_view::npos &&
                 (says(body, "fmt", "off") || says(body, "yapf", "disable")))
            said.skip = true;
        if (next == std::string_view::npos) break;
        comment.remove_prefix(next);
    }
    return said;
}

[[gnu::always_inline]] inline bool has_fmt_skip(std::span<const std::string_view> tokens) {
    return trailing_directives(tokens).skip;
}

// The last token is a backslash that ends the line (outside any literal).
bool ends_with_backslash(std::span<const std::string_view> tokens, std::string_view code) {
    if (tokens.empty() || tokens.back() != "\\") return false;
    return tokens.back().data() + 1 == code.data() + code.size();
}

// Whether a line's last token, a comment aside, opens a bracket.
bool ends_with_opener(std::span<const std::string_view> tokens) {
    std::size_t end = tokens.size();
    if (end > 0 && tokens[end - 1].starts_with('#')) --end;
    return end > 0 && tokens[end - 1].size() == 1 && chars::is_opener(tokens[end - 1][0]);
}

// "=" and the augmented assignments, whose right-hand side black wraps in
// parentheses of its own when it splits the statement.
bool is_assignment(std::string_view token) {
    static constexpr std::string_view OPERATORS[] = {"=",  "+=", "-=", "*=",  "/=",  "//=", "%=",
                                                     "@=", "&=", "|=", "^=", ">>=", "<<=", "**="};
    return std::find(std::begin(OPERATORS), std::end(OPERATORS), token) != std::end(OPERATORS);
}

// An operator between two operands, or the "->" of a definition's header:
// black splits a statement at them.
bool is_binary_operator(std::string_view token) {
    static constexpr std::string_view OPERATORS[] = {
        "==", "!=", "<",  ">",  "<=", ">=",  "+",  "-",   "*",  "/",  "//", "%",  "@",  "**",
        "|",  "&",  "^",  "<<", ">>", "and", "or", "in",  "is", "not", "if", "else", "->"};
    return std::find(std::begin(OPERATORS), std::end(OPERATORS), token) != std::end(OPERATORS);
}

// Whether a line holds closing brackets only, with a comma or colon after
// them and a comment at most: nothing that goes on after the brackets close.
bool only_closes(std::span<const std::string_view> tokens) {
    std::size_t end = tokens.size();
    if (end > 0 && tokens[end - 1].starts_with('#')) --end;
    if (end == 0 || tokens[0].size() != 1 || !chars::is_closer(tokens[0][0])) return false;
    for (std::size_t k = 1; k < end; ++k) {
        const std::string_view t = tokens[k];
        if (t.size() != 1 || !(chars::is_closer(t[0]) || t[0] == ',' || t[0] == ':')) return false;
    }
    return true;
}

// Whether a whole statement that matches the block's first line, also a
// whole statement, takes the first's pep8 spacing. Of the tokens that
// matching leaves free (names, numbers, strings) that spacing reads only
// whether a word is a keyword, on which matching words agree, but for two
// rules: a "." after a whole number keeps its blank ("1 .real", but
// "1.5.real"), and a statement headed by the soft keyword "match" or "case"
// is spaced as one ("match (x):", but "f(x)").
bool pep8_spacing_carries(std::span<const std::string_view> first, std::span<const std::string_view> line,
                          std::span<const LexClass> classes) {
    if (line.empty()) return true;  // a line of a CRLF file that holds only its "\r"
    const auto soft_head = [](std::string_view t) { return t == "match" || t == "case"; };
    if (first[0] != line[0] && (soft_head(first[0]) || soft_head(line[0]))) return false;
    for (std::size_t k = 1; k < line.size(); ++k) {
        if (classes[k - 1] == LexClass::numeric && line[k].starts_with('.')) return false;
    }
    return true;
}

void trace(std::int32_t index, std::string_view text) {
    std::string line = "reformat " + std::to_string(index);
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The blanks a line's tokens are written behind. With the bytes of the
// tokens, which the lexer counted, and the indentation they make the line's
// written length.
std::size_t blank_count(std::span<const std::uint8_t> spaces) {
    std::size_t blanks = 0;
    for (const std::uint8_t blank : spaces) blanks += blank;
    return blanks;
}

}  // namespace

GroupingRules::GroupingRules(const ReformatOptions& options)
    : add_fmt_tag(options.add_fmt_tag),
      statement_fences(options.fence == FencePlacement::statement),
      style(options.style),
      align_columns(options.align_columns),
      pyi(options.pyi),
      fences_black_keeps(options.fence == FencePlacement::block),
      first_form_feed(true),
      own_fences_anew(options.add_fmt_tag) {
    for (const LineRange& range : options.line_ranges) {
        if (range.last < range.first || range.last < 1) continue;
        ranges.emplace_back(std::max<std::int64_t>(range.first, 1) - 1, range.last - 1);
    }
    std::sort(ranges.begin(), ranges.end());
}

namespace {

// Lexes the lines of `code` in turn, each split at line feeds and without
// its carriage return, and calls `take(index, line, tokens, starts_in_literal,
// ends_in_literal, summary)` for each.
template <class Take>
void lex_lines(std::string_view code, Take take) {
    TokenViews tokens;
    TokenClasses classes;
    LiteralStack open;
    std::int64_t index = 0;
    for (std::size_t start = 0; start < code.size(); ++index) {
        const std::size_t end = std::min(code.find('\n', start), code.size());
        std::string_view line = code.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool starts_in_literal = !open.empty();
        tokens.clear();
        classes.clear();
        LineSummary summary;
        close_at_line_end(open, lex_line(line, code.data() + code.size(), open, tokens, classes, summary));
        take(index, line, std::span<const std::string_view>(tokens.data(), tokens.size()), starts_in_literal,
             !open.empty(), summary);
    }
}

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> own_fences(std::string_view code, const GroupingRules& rules) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    bool in_fmt_off = false;      // in a region another directive holds off
    std::int64_t pending = -1;    // the line of an own "fmt: off" still to be closed
    std::string_view pending_indent;
    bool held_tokens = false;     // a line after it holds a token
    lex_lines(code, [&](std::int64_t index, std::string_view line, std::span<const std::string_view> tokens,
                        bool starts_in_literal, bool, const LineSummary&) {
        if (starts_in_literal || tokens.size() != 1 || !is_comment(tokens[0])) {
            held_tokens = held_tokens || !tokens.empty();
            return;
        }
        // A fence behind a form feed, or around lines without tokens (which
        // come out empty, as blank lines that hold no block), would not be
        // written again as it stands: such fences are kept.
        const auto [blanks, indent] = leading_blanks(line);
        const std::string_view comment = chars::trim_right(line.substr(blanks.size()));
        if (!in_fmt_off && comment == FMT_OFF_TAG && blanks.size() == indent.size() && pending < 0) {
            pending = index;
            pending_indent = indent;
            held_tokens = false;
        } else if (comment == FMT_ON_TAG && pending >= 0 && blanks == pending_indent) {
            if (held_tokens && rules.in_range(pending, index)) pairs.emplace_back(pending, index);
            pending = -1;
        } else if (!(opens_fmt_off(tokens) || closes_fmt_off(tokens) || has_fmt_skip(tokens))) {
            held_tokens = true;  // a comment of the code's own
        } else {
            // Another directive: what it holds or ends is the user's.
            pending = -1;
            in_fmt_off = in_fmt_off ? !closes_fmt_off(tokens) : opens_fmt_off(tokens);
        }
    });
    return pairs;
}

namespace {

// Whether code stands on the line of `text` that position `at` lies in,
// before the last "#" ahead of `at`.
bool code_before_comment(std::string_view text, std::size_t at) {
    const std::size_t hash = text.rfind('#', at);
    if (hash == std::string_view::npos) return false;
    const std::size_t feed = text.rfind('\n', hash);
    const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    return text.substr(line_start, hash - line_start).find_first_not_of(" \t\f") != std::string_view::npos;
}

// Whether `text` may hold a comment that has_fmt_skip takes: a search over
// the whole text that spares most texts the pass of held_by_fmt_skip. Both
// directives are looked for at once, by the last two bytes of "fmt:" and of
// "yapf:", which few other places hold. The fences of an earlier run are
// comment lines of their own.
bool may_hold_fmt_skip(std::string_view text) {
    for (std::size_t at = chars::find_either(text, 0, "t:", "f:"); at < text.size();
         at = chars::find_either(text, at + 1, "t:", "f:")) {
        const std::string_view before = text.substr(0, at + 2);
        const bool fmt = before.ends_with("fmt:");
        if (!fmt && !before.ends_with("yapf:")) continue;
        std::size_t k = at + 2;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        const std::string_view rest = text.substr(k);
        if (fmt && rest.starts_with("skip")) return true;
        if ((fmt ? rest.starts_with("off") : rest.starts_with("disable")) && code_before_comment(text, at))
            return true;
    }
    return false;
}

// The lines of each statement of several lines that a "fmt: skip" comment
// on its last line holds, that line aside: black and ruff leave the whole
// statement as it stands, so the grouper writes its lines as received too.
// `text_end`: where the text that every line lies in ends, or nullptr.
std::vector<std::pair<std::int64_t, std::int64_t>> held_by_fmt_skip(std::span<const std::string_view> lines,
                                                                   const char* text_end) {
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    TokenViews tokens;
    TokenClasses classes;
    LiteralStack open;
    StatementTracker statements;
    std::int64_t first = 0;  // the line the open statement started at
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index].ends_with('\r') ? lines[index].substr(0, lines[index].size() - 1)
                                                                   : lines[index];
        const bool starts_in_literal = !open.empty();
        tokens.clear();
        classes.clear();
        LineSummary summary;
        close_at_line_end(open, lex_line(line, text_end != nullptr ? text_end : line.data() + line.size(), open,
                                         tokens, classes, summary));
        const std::span<const std::string_view> line_tokens(tokens.data(), tokens.size());
        LineShape shape;
        statements.advance(line_tokens, starts_in_literal, !open.empty(), ends_with_backslash(line_tokens, line),
                           summary, shape);
        const auto at = static_cast<std::int64_t>(index);
        if (shape.starts_statement) first = at;
        if (shape.ends_statement && first < at && has_fmt_skip(line_tokens)) held.emplace_back(first, at - 1);
    }
    return held;
}

}  // namespace

// Read in one pass over the text's lines.
LineGrouper::LastStatement LineGrouper::read_last_statement(std::string_view text) {
    LastStatement last;
    StatementTracker statements;
    lex_lines(text, [&](std::int64_t index, std::string_view line, std::span<const std::string_view> tokens,
                        bool starts_in_literal, bool ends_in_literal, const LineSummary& summary) {
        LineShape shape;
        statements.advance(tokens, starts_in_literal, ends_in_literal, ends_with_backslash(tokens, line), summary,
                           shape);
        if (!shape.has_code) return;
        if (shape.starts_statement) {
            last.first = index;
            last.top_level = leading_blanks(line).indent.empty();
        }
        std::size_t n = tokens.size();
        if (n > 0 && is_comment(tokens[n - 1])) --n;
        last.semicolon = n > 0 && tokens[n - 1] == ";";
    });
    return last;
}

namespace {

// Whether the last line of `text` that is neither blank nor a comment holds
// a ";": where it does not, the text's last statement cannot end in one.
bool may_end_in_semicolon(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t feed = text.rfind('\n', end - 1);
        const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        const std::string_view line = text.substr(start, end - start);
        const std::string_view rest = chars::trim_right(line.substr(leading_blanks(line).blanks.size()));
        if (!rest.empty() && rest[0] != '#') return rest.find(';') != std::string_view::npos;
        end = start == 0 ? 0 : start - 1;
    }
    return false;
}

}  // namespace

namespace {

// Whether a line starts a definition or a decorator that no fence of ours
// will hold: read from its text, less its blanks. A fence holds a whole
// definition on one line, but for one whose suite is "...", and a fence
// line of an earlier run stands for such a one.
bool starts_unfenced_definition(std::string_view rest, const char* text_end) {
    const auto keyword = [rest](std::string_view word) {
        return rest.starts_with(word) && rest.size() > word.size() &&
               (rest[word.size()] == ' ' || rest[word.size()] == '\t');
    };
    if (rest.starts_with('@')) return true;
    if (!keyword("def") && !keyword("class") && !keyword("async")) return false;
    TokenViews tokens;
    TokenClasses classes;
    LiteralStack open;
    LineSummary summary;
    lex_line(rest, text_end, open, tokens, classes, summary);
    const std::span<const std::string_view> line(tokens.data(), tokens.size());
    const bool dummy = line.size() >= 2 && line.back() == "..." && line[line.size() - 2] == ":";
    return !is_oneline_tokens(line) || dummy;
}

// The line after the one that ends at `at` (at a line feed, or at
// `text_end`), without its carriage return; `at` moves to its end.
std::string_view line_after(const char*& at, const char* text_end) {
    const char* const start = at + 1;  // past the line feed
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(text_end - start)));
    if (feed == nullptr) feed = text_end;
    at = feed;
    std::string_view line(start, static_cast<std::size_t>(feed - start));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Whether a "fmt: off" region that black reads awry after a fence follows
// the line that ends at `at`, past blank and comment lines: one that holds
// no code, or one right after whose "fmt: on" a definition or decorator
// follows (see the second pass's awkward_fmt_off_follows).
bool awkward_fmt_off_after(const char* at, const char* text_end) {
    bool opened = false, holds_code = false, closed = false;
    while (at < text_end) {
        const std::string_view line = line_after(at, text_end);
        const std::string_view rest = chars::trim_right(line.substr(leading_blanks(line).blanks.size()));
        if (closed) return !rest.empty() && starts_unfenced_definition(rest, text_end);
        if (rest.empty()) continue;
        if (rest[0] != '#') {
            if (!opened) return false;
            holds_code = true;
            continue;
        }
        const std::span<const std::string_view> comment(&rest, 1);
        if (!opened) {
            opened = opens_fmt_off(comment);
        } else if (closes_fmt_off(comment)) {
            if (!holds_code) return true;
            closed = true;
        }
    }
    return false;
}

}  // namespace

// ruff formats the statement right after a "fmt: on" line, past comment
// lines, even where a "fmt: skip" comment holds it, and where that is a
// text's last statement at the top level it drops the ";" that ends it,
// which in a notebook cell keeps the cell's value from being shown. So no
// block fence ends right before such a statement, nor before a region
// that black reads awry there.
bool LineGrouper::may_end_fence_after(const LineRecord& last) {
    if (text_end_ == nullptr) return true;  // lines of no one text: nothing to read ahead
    if (awkward_fmt_off_after(last.text.data() + last.text.size(), text_end_)) return false;
    std::int64_t index = last.index;
    for (const char* at = last.text.data() + last.text.size(); at < text_end_;) {
        const std::string_view line = line_after(at, text_end_);
        ++index;
        const std::string_view rest = line.substr(leading_blanks(line).blanks.size());
        if (rest.empty()) return true;  // past a blank line the formatters leave the statement alone
        if (rest[0] == '#') continue;
        // The line the formatter reads right after the fence. It starts
        // outside literals: a block's last line ends outside them.
        TokenViews tokens;
        TokenClasses classes;
        LiteralStack open;
        LineSummary summary;
        close_at_line_end(open, lex_line(rest, text_end_, open, tokens, classes, summary));
        if (has_fmt_skip(std::span<const std::string_view>(tokens.data(), tokens.size())) || held_at(index))
            return false;
        if (!last_known_) {
            last_known_ = true;
            if (may_end_in_semicolon(text_)) last_ = read_last_statement(text_);
        }
        return !(last_.semicolon && last_.top_level && last_.first >= 0 && index >= last_.first);
    }
    return true;
}

// black reads a fence inside brackets as a comment, and where the brackets
// are an operand it splits the statement another way than without it: an
// opening bracket on a line that starts with an operator ("% (") or after a
// definition's "->", or a closing bracket followed by an operator
// ("} == actual"). So it does with the parentheses it keeps around the
// right-hand side of an assignment ("x = (" then "f(" on the next line):
// with a fence inside the brackets they hold, it drops them and splits at
// those brackets. Parentheses that hold a comma are a tuple's, which it
// keeps; and a block right inside them is the tuple's own content.
//
// The brackets around a block may close far past it. What a scan finds of
// each bracket open where it starts (bracket_ends_) holds for every later
// block that the same bracket holds, so a later scan stops where it comes
// to a bracket already read: a statement of many blocks is read once.
bool LineGrouper::rewrapped_around(const LineBlock& block) {
    if (block_in_operand_) return true;
    if (text_end_ == nullptr || block_open_brackets_ == 0) return false;
    bool right_hand_side = block_in_rhs_paren_;  // and no comma in them yet
    // black puts a comma after the last parameter of a function's header
    // that it splits around a fence: the parameter that holds the block has
    // just closed, and a bracket closing the parameters may follow.
    bool parameter_closed = false;
    std::size_t depth = block_open_brackets_, low = depth;
    if (bracket_ends_.size() < depth + 1) bracket_ends_.resize(depth + 1);
    const char* top_comma = nullptr;  // the last comma right inside the outermost bracket
    std::size_t next_of = 0;          // the level whose next token is still to be noted, or 0
    LiteralStack open;
    TokenViews tokens;
    TokenClasses classes;
    const char* start = block.records.front().text.data();
    if (const auto known = known_bracket_ends(depth, start, right_hand_side)) return *known;
    while (start < text_end_) {
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(text_end_ - start)));
        if (feed == nullptr) feed = text_end_;
        std::string_view text(start, static_cast<std::size_t>(feed - start));
        start = feed + 1;
        if (text.ends_with('\r')) text.remove_suffix(1);
        const bool in_literal = !open.empty();
        const std::size_t skip = in_literal ? 0 : leading_blanks(text).blanks.size();
        tokens.clear();
        classes.clear();
        LineSummary summary;
        close_at_line_end(open, lex_line(text.substr(skip), text_end_, open, tokens, classes, summary));
        for (std::size_t k = in_literal ? 1 : 0; k < tokens.size(); ++k) {
            const std::string_view token = tokens[k];
            if (next_of != 0 && !is_comment(token)) {
                bracket_ends_[next_of].closer_next = token.size() == 1 && chars::is_closer(token[0]) ? 1 : 0;
                next_of = 0;
            }
            if (parameter_closed && !is_comment(token)) {
                if (token.size() == 1 && chars::is_closer(token[0])) return true;
                parameter_closed = false;
            }
            if (token.size() != 1) continue;
            if (token[0] == ',' && depth == 1) {
                right_hand_side = false;
                top_comma = token.data();
            }
            if (chars::is_opener(token[0])) {
                ++depth;
            } else if (chars::is_closer(token[0])) {
                if (depth == 0) return false;
                if (--depth < low) {  // a bracket around the block closes
                    low = depth;
                    BracketEnd& end = bracket_ends_[depth + 1];
                    end.closer = token.data();
                    end.operator_after = k + 1 < tokens.size() && is_binary_operator(tokens[k + 1]);
                    end.last_comma = top_comma;
                    end.closer_next = -1;
                    if (depth == 1) next_of = 2;
                    if (end.operator_after) return true;
                    if (depth == 0) return right_hand_side;
                    parameter_closed = depth == 1 && block_in_parameter_;
                    if (!parameter_closed) {
                        if (const auto known = known_bracket_ends(depth, token.data() + 1, right_hand_side))
                            return *known;
                    }
                }
            }
        }
    }
    return false;
}

// What rewrapped_around's scan would find from `at`, inside `depth`
// brackets and with `right_hand_side` as it stands there, where an earlier
// scan read each of those brackets to its end; nothing where one is not
// known. A bracket known to close past `at` is the one open there at its
// depth, since an earlier scan started at an earlier block.
std::optional<bool> LineGrouper::known_bracket_ends(std::size_t depth, const char* at, bool right_hand_side) const {
    for (std::size_t level = depth; level >= 1; --level) {
        const BracketEnd& end = bracket_ends_[level];
        if (end.closer == nullptr || end.closer < at) return std::nullopt;
        if (end.operator_after) return true;
        if (level == 1) return right_hand_side && !(end.last_comma != nullptr && end.last_comma >= at);
        if (level == 2 && block_in_parameter_) {
            if (end.closer_next < 0) return std::nullopt;
            if (end.closer_next == 1) return true;
        }
    }
    return std::nullopt;
}

// Follows the brackets that the line opens and closes (see
// rewrapped_around). The first word of a line that starts a statement is
// no operator ("if (", "not ("). Also notes parentheses right after an
// assignment's "=" that hold no comma so far (rhs_paren_).
void LineGrouper::track_brackets(std::span<const std::string_view> tokens, bool starts_in_literal,
                                 bool starts_statement) {
    const std::size_t first = starts_in_literal ? 1 : 0;  // past the rest of a literal
    const bool operator_first = !starts_statement && first < tokens.size() && is_binary_operator(tokens[first]);
    bool arrow = false;
    for (std::size_t k = first; k < tokens.size(); ++k) {
        const std::string_view token = tokens[k];
        if (token == "->") arrow = true;
        if (token.size() != 1) continue;
        if (token[0] == ',' && operand_brackets_.size() == 1) rhs_paren_ = false;  // a tuple's
        // black keeps them after an annotation ("x: int = (").
        if (token[0] == ':' && operand_brackets_.empty()) annotated_ = true;
        if (chars::is_opener(token[0])) {
            if (operand_brackets_.empty())
                rhs_paren_ = token[0] == '(' && k > first && is_assignment(tokens[k - 1]) && !annotated_;
            const bool operand = operator_first || arrow;
            operand_brackets_.push_back(operand);
            operands_open_ += operand;
        } else if (chars::is_closer(token[0]) && !operand_brackets_.empty()) {
            operands_open_ -= operand_brackets_.back();
            operand_brackets_.pop_back();
        }
    }
}

// Follows the definitions through a line that no literal holds, for block
// fences in a stub: black takes away the blank lines between the body of a
// function in an indented suite and a comment after it (a fence too), when
// of the definitions whose suites the comment closes the one indented
// least is that function's, not a class's. Returns whether the line starts
// a statement there, with blank lines before it and nothing else since
// that body.
bool LineGrouper::follow_suites(const LineShape& shape, std::size_t indent, std::string_view text) {
    const bool blank_before = blank_before_ && !comment_since_code_;
    const bool blank = chars::trim_right(text).empty();
    blank_before_ = blank;
    if (blank) return false;
    if (!shape.has_code) {
        comment_since_code_ = comment_since_code_ || shape.starts_statement;
        return false;
    }
    comment_since_code_ = false;
    bool past_function_body = false;
    if (shape.starts_statement) {
        statement_indent_ = indent;
        while (!open_definitions_.empty() && open_definitions_.back().indent >= indent) {
            past_function_body = open_definitions_.back().function;
            open_definitions_.pop_back();
        }
        past_function_body = past_function_body && blank_before && indent > 0;
    }
    const StatementShape& s = shape.statement;
    if (shape.ends_statement && s.definition && s.header_colon && !s.inline_suite)
        open_definitions_.push_back(OpenDefinition{statement_indent_, !s.class_definition});
    return past_function_body;
}

// Whether line `index` lies in a statement of several lines that a
// "fmt: skip" holds (its last line aside), without moving held_next_.
bool LineGrouper::held_at(std::int64_t index) const {
    const auto after = std::upper_bound(held_.begin(), held_.end(), index,
                                        [](std::int64_t line, const auto& range) { return line < range.first; });
    return after != held_.begin() && index <= std::prev(after)->second;
}

LineGrouper::LineGrouper(LineSink& output, const GroupingRules& rules, bool direct)
    : output_(output),
      rules_(rules),
      direct_(direct && rules.statement_fences),
      bracket_rules_(rules.fences_black_keeps && rules.add_fmt_tag),
      aligner_(rules.statement_fences && !direct_ ? recording_ : output, rules,
               rules.statement_fences ? &facts_ : nullptr) {
    // Facts are dropped, and fences settled, only before a unit this far in.
    // In a stub the fences of a statement depend on what follows it as far
    // as a run of fenced statements goes: there they wait for the text's end.
    if (direct_) {
        aligner_.record_once_protecting(recording_);
        watch_units_from_ = DROP_LINES;
    } else if (rules.statement_fences && !rules.pyi) {
        watch_units_from_ = static_cast<std::int32_t>(SETTLE_LINES);
    }
    if (rules.fences_black_keeps) aligner_.ask_fence_ends(*this);
    stub_runs_ = rules.pyi && bracket_rules_ && !rules.statement_fences &&
                 output.can_rewind();
}

void LineGrouper::finish() {
    align_block();
    stub_run_at_ = NO_RUN;  // nothing follows the run
    // Written straight to the output, with nothing to protect: that is the result.
    if (!rules_.statement_fences || !aligner_.recorded()) return;
    const TextPart rest{settled_to_ == NO_UNIT ? 0 : static_cast<std::size_t>(settled_to_) - facts_.first};
    write_statement_fences(facts_.lines, aligner_.protected_lines(), recording_, rules_.pyi, output_, rest);
}

void LineGrouper::expect_text(std::string_view text) {
    text_ = text;
    text_end_ = text.data() + text.size();
    aligner_.assume_text_end(text_end_);
    if (!may_hold_fmt_skip(text)) return;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    held_ = held_by_fmt_skip(lines, text_end_);
}

void LineGrouper::expect_lines_of(std::span<const std::string_view> lines) {
    if (std::any_of(lines.begin(), lines.end(), may_hold_fmt_skip)) held_ = held_by_fmt_skip(lines, nullptr);
}

bool LineGrouper::held_by_skip(std::int64_t index) {
    while (held_next_ < held_.size() && held_[held_next_].second < index) ++held_next_;
    return held_next_ < held_.size() && held_[held_next_].first <= index;
}

void LineGrouper::expect_lines(std::size_t count) {
    if (!rules_.statement_fences) return;
    facts_.lines.reserve(count);
}

void LineGrouper::expect_bytes(std::size_t count) {
    // A line has a token a byte at most (lex_line keeps the rest of a
    // literal only when it is not empty); a line of a block takes two bytes
    // at least, with its line feed. Reserved pages that
    // nothing reaches cost nothing, and these arrays then never move; past
    // the cap, or where the room cannot be had, they grow as lines need.
    constexpr std::size_t MOST_BYTES = std::size_t{1} << 30;
    const auto reserve = [](auto& array, std::size_t size) {
        using Element = typename std::remove_reference_t<decltype(array)>::value_type;
        try {
            array.reserve(std::min(size, MOST_BYTES / sizeof(Element)));
        } catch (const std::bad_alloc&) {
        }
    };
    reserve(block_.tokens, count + 1);
    reserve(block_.classes, count + 1);
    reserve(block_.spaces, count + 1);
    reserve(block_.records, count / 2 + 1);
    // The written lines are part of the result: room as for the result,
    // which the text grows past if it must.
    const std::size_t recorded = count + count / 8 + 16;
    if (direct_) aligner_.expect_recorded_bytes(recorded);
    else if (rules_.statement_fences) recording_.reserve(recorded);
}

// A line that joins no block: the block before it is written first.
void LineGrouper::write_line(std::string_view text) {
    align_block();
    // A line in a literal or that a directive holds: black's reading of it
    // is not weighed, and the run's fences stay as they are.
    if (stub_run_at_ != NO_RUN) end_stub_run(false);
    aligner_.output().append_input(text);
}

// Writes the block and returns whether it was fenced. In a stub black
// reads a top-level fence right after a statement as a comment before what
// follows, and puts a blank line before it when that is a definition or a
// decorator with no blank line before it (comments aside), also past
// further fenced blocks and the blank lines between them. The statement
// after such a run of fences is known only once its block is written; the
// blank line then goes in before the run's first fence.
bool LineGrouper::align_block() {
    if (!stub_runs_ || block_.empty()) return aligner_.align(block_);
    const auto first_tokens = block_.tokens_of(block_.records.front());
    const bool blank = first_tokens.empty();  // a line of a carriage return only
    const bool comments = first_tokens.size() == 1 && first_tokens[0].starts_with('#');
    const bool top_statement = block_top_statement_, defines = block_defines_;
    const std::size_t at =
        stub_run_at_ == NO_RUN && block_starts_run_ ? aligner_.output().written_lines().size() : NO_RUN;
    const bool fenced = aligner_.align(block_);
    if (stub_run_at_ == NO_RUN) {
        if (fenced && at != NO_RUN) {
            stub_run_at_ = at;
            stub_run_blank_ = false;
        }
    } else if (fenced && top_statement) {
        stub_run_blank_ = false;  // the run goes on
    } else if (blank) {
        stub_run_blank_ = true;
    } else if (!comments) {
        end_stub_run(defines && !stub_run_blank_);
    }
    return fenced;
}

// Ends the run of fenced blocks, with a blank line before its first fence
// or without.
void LineGrouper::end_stub_run(bool blank_line) {
    const std::size_t at = stub_run_at_;
    stub_run_at_ = NO_RUN;
    if (!blank_line) return;
    LineSink& output = aligner_.output();
    const std::string run(output.written_lines().substr(at));
    output.rewind(at);
    output.append({});
    output.append_lines(run);
}

// Indentation and token pattern turn most lines away and cost little, so a
// line, and the block's first line, are spaced and measured only when both
// agree.
bool LineGrouper::joins_block(LineRecord& record) {
    LineRecord& first = block_.records.front();
    if (record.indent != first.indent) return false;
    const auto line_tokens = this->line_tokens();
    const auto line_classes = this->line_classes();
    if (!token_lists_match(block_.tokens_of(first), block_.classes_of(first), line_tokens, line_classes))
        return false;
    const bool classic = rules_.style == SpacingStyle::classic;
    if (!block_.first_measured) {
        const auto tokens = block_.tokens_of(first);
        const auto classes = block_.classes_of(first);
        if (classic) {
            block_.spaces.resize(first.token_count);
            choose_delimiters(tokens, classes, block_.spaces.data());
        } else if (!block_.first_spaced) {
            space_alone(tokens, classes, block_.spaces);
        }
        first.written_length = first.indent.size() + block_.first_token_bytes + blank_count(block_.spaces_of(first));
        block_.first_measured = true;
    }
    // A line that matches the first has the first's classic delimiters: the
    // rules read the bytes of tokens of class `other` only, which match byte
    // for byte, and of words only whether they are keywords, which two
    // matching words agree on. Its pep8 spacing too, when both are whole
    // statements spaced alone, but for the rules pep8_spacing_carries names.
    // In the classic style every line of a block thus has the first's blanks,
    // which the block keeps once (LineBlock::shared_spaces).
    std::size_t blanks = first.written_length - first.indent.size() - block_.first_token_bytes;
    if (!classic) {
        const auto first_spaces = block_.spaces_of(first);
        if (!line_spaced_ && !block_.first_spaced &&
            pep8_spacing_carries(block_.tokens_of(first), line_tokens, line_classes)) {
            line_spaces_.assign(first_spaces.begin(), first_spaces.end());
        } else {
            if (!line_spaced_) space_alone(line_tokens, line_classes, line_spaces_);
            blanks = blank_count(std::span(line_spaces_).first(line_tokens.size()));
        }
    }
    record.written_length = record.indent.size() + line_token_bytes_ + blanks;
    const std::size_t a = record.written_length, b = first.written_length;
    return (a > b ? a - b : b - a) <= MAX_LENGTH_DIFFERENCE;
}

// The pep8 spacing of a line that is a whole statement, by a spacer of its
// own, so that the one that follows the statements keeps its state.
void LineGrouper::space_alone(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                              std::vector<std::uint8_t>& spaces) {
    spaces.resize(tokens.size());
    pep8_alone_.space_line(tokens, classes, true, false, spaces.data());
}

// Lexes the line onto the end of the block's tokens, where they stay
// whether it joins the block or starts the next, and follows the
// statements and brackets that it runs through. The tokens of blocks
// written are dropped when the block is empty, or once they outnumber its
// own, so that the tokens kept stay few and warm.
[[gnu::always_inline]] inline LineGrouper::AddedLine LineGrouper::read_line(std::int32_t index, std::string_view text) {
    AddedLine line;
    line.index = index;
    line.text = text;
    // A carriage return left from a CRLF line end is not part of the code.
    line.code = text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
    line.starts_in_literal = !open_.empty();
    const LeadingBlanks leading = leading_blanks(text);
    line.blanks = leading.blanks;
    line.indent = leading.indent;
    if (block_.empty()) {
        block_.tokens.clear();
        block_.classes.clear();
        block_.base = 0;
    } else if (block_.base >= WRITTEN_TOKENS_KEPT && 2 * block_.base >= block_.tokens.size()) {
        block_.drop_written();
    }
    line_start_ = block_.tokens.size();
    // Outside a literal the lexer would skip the blanks too; skipping them
    // here spares it a second pass over the indentation.
    const std::size_t skip = line.starts_in_literal ? 0 : line.blanks.size();
    LineSummary summary;
    const char* const text_end = text_end_ != nullptr ? text_end_ : line.code.data() + line.code.size();
    close_at_line_end(open_, lex_line(line.code.substr(skip), text_end, open_, block_.tokens,
                                      block_.classes, summary));
    line.token_bytes = summary.token_bytes;
    const auto tokens = line_tokens();
    line.continues = ends_with_backslash(tokens, line.code);
    line.previous_continues = previous_continues_;
    previous_continues_ = line.continues;
    line.previous_opens = previous_opens_;
    previous_opens_ = bracket_rules_ && ends_with_opener(tokens);
    line.ends_in_literal = !open_.empty();
    // Every line counts for the statements and brackets around it, also one
    // that is written back as it is.
    // The shape is built where it is kept: copied out of a local right after
    // advance wrote it a byte at a time, it was read back in words, which
    // stalls the processor on every line.
    line.previous_shape = previous_shape_;
    statements_.advance(tokens, line.starts_in_literal, line.ends_in_literal, line.continues, summary,
                        previous_shape_);
    const LineShape& shape = previous_shape_;
    if (bracket_rules_) {
        if (shape.starts_statement) {
            operand_brackets_.clear();
            operands_open_ = 0;
            rhs_paren_ = false;
            annotated_ = false;
        }
        line.open_before = operand_brackets_.size();
        line.in_operand_before = operands_open_ > 0;
        line.in_rhs_paren_before = rhs_paren_;
        track_brackets(tokens, line.starts_in_literal, shape.starts_statement);
        line.past_function_body =
            rules_.pyi && !line.starts_in_literal && follow_suites(shape, line.indent.size(), text);
    } else {
        line.open_before = 0;
        line.in_operand_before = line.in_rhs_paren_before = line.past_function_body = false;
    }
    line.previous_in_block = previous_in_block_;
    previous_in_block_ = false;
    // A simple statement of one line that fences of an earlier run held is
    // written in the pep8 spacing, the formatter's own, also when it joins
    // no block (BlockAligner::align): alone now, it would keep that run's
    // padding, in either style. So is every line of an import in the pep8
    // style, where it joins no block (the classic style aligns the names of
    // a parenthesised one).
    line.respace_alone = rules_.was_fenced(index) &&
                         ((shape.starts_statement && shape.ends_statement &&
                           shape.statement.head == StatementHead::simple) ||
                          (rules_.style == SpacingStyle::pep8 && shape.statement.imports));
    return line;
}

// The pep8 style spaces every line that a statement open before it or after
// it runs through at once, since its spacing carries what the lines before
// leave open. A line that is a whole statement is spaced only if it may
// join a block (space_alone): the spacer starts afresh at every statement,
// and most such lines stand alone.
[[gnu::always_inline]] inline void LineGrouper::space_line(const AddedLine& line) {
    const LineShape& shape = previous_shape_;
    line_spaced_ = !(shape.starts_statement && shape.ends_statement);
    if (line_spaced_) {
        const auto tokens = line_tokens();
        line_spaces_.resize(tokens.size());
        pep8_.space_line(tokens, line_classes(), shape.starts_statement, line.starts_in_literal,
                         line_spaces_.data());
    } else if (line.respace_alone) {
        space_alone(line_tokens(), line_classes(), line_spaces_);
        line_spaced_ = true;
    }
}

// The statement fences' facts of the line, and from line watch_units_from_
// on the settling of fences as units start.
[[gnu::always_inline]] inline void LineGrouper::keep_facts(const AddedLine& line) {
    const LineShape& shape = previous_shape_;
    facts_.lines.push_back(line_facts(line.text, line.indent, shape));
    if (line.index < watch_units_from_) return;
    // The line itself is not written yet, nor the block before it.
    const std::int64_t pending = block_.empty() ? line.index : block_.records.front().index;
    if (!aligner_.recorded()) drop_settled_facts(pending);
    else if (rules_.pyi) watch_units_from_ = NO_WATCH;  // see the constructor
    else if (starts_unit(line.indent, shape)) settle_fences(line.index, pending);
    note_unit(line.index, line.indent, shape);
}

// Writes back the lines that join no block and are written exactly: text
// inside string literals, regions that ask for it, lines that hold a
// directive or a lone carriage return, and lines that a "fmt: skip" holds.
// A blank line closes the block. Returns whether the line is written.
[[gnu::always_inline]] inline bool LineGrouper::written_as_is(const AddedLine& line, bool has_cr) {
    const auto tokens = line_tokens();
    if (line.starts_in_literal || line.ends_in_literal || in_fmt_off_) {
        if (in_fmt_off_) keep_unfenced();
        // A statement whose literal runs over several lines may be held by
        // a "fmt: skip" at its end too.
        if (held_by_skip(line.index)) keep_unfenced();
        if (!line.ends_in_literal && has_fmt_skip(tokens)) {
            if (rules_.statement_fences) facts_.lines.back().fmt_skip = true;
            keep_unfenced();
        }
        if (in_fmt_off_ && !line.starts_in_literal && closes_fmt_off(tokens)) {
            in_fmt_off_ = false;
            if (rules_.statement_fences) facts_.lines.back().fmt_on = true;
        }
        write_line(line.text);
        return true;
    }
    // The lines of a statement that a "fmt: skip" holds join no block.
    const bool held = held_by_skip(line.index);
    if (line.blanks.size() == line.text.size() && !held) {
        align_block();
        if (stub_run_at_ != NO_RUN) stub_run_blank_ = true;
        // Emptied, it stays a view of its place in the input, which keeps
        // runs of input lines whole in the fences' first pass. With the
        // options, a text's first line keeps a form feed it holds: black
        // writes the blank lines that start a text as that form feed
        // alone, and takes away an empty first line.
        std::string_view written = line.text;
        if (rules_.in_range(line.index, line.index)) {
            const bool first = line.index == 0 && rules_.first_form_feed;
            const std::size_t form_feed = first ? line.text.find('\f') : std::string_view::npos;
            written = form_feed == std::string_view::npos ? line.text.substr(0, 0) : line.text.substr(form_feed, 1);
        }
        aligner_.output().append_input(written);
        return true;
    }
    // Python ends a line at a lone carriage return as well: re-spacing it
    // would run two lines into one, so such a line is written back as it is.
    const bool lone_cr = has_cr && line.code.find('\r') != std::string_view::npos;
    const bool opens_off = opens_fmt_off(tokens);
    const TrailingDirectives trailing = trailing_directives(tokens);
    const bool skips = trailing.skip;
    if (rules_.statement_fences) {
        facts_.lines.back().fmt_skip = skips;
        facts_.lines.back().fmt_off = opens_off;
    }
    // A "fmt: on" with no region open before it joins no block either: a
    // fence of ours around it would end where it stands, and a second run
    // would not know that fence for its own.
    if (opens_off || skips || lone_cr || held || closes_fmt_off(tokens) || trailing.on) {
        in_fmt_off_ = opens_off;
        keep_unfenced();
        write_line(line.text);
        return true;
    }
    return false;
}

// What the block that the line starts needs to know of what stands before
// it and around it, for its fences.
[[gnu::always_inline]] inline void LineGrouper::start_block(const AddedLine& line, bool previous_fenced) {
    const LineShape& shape = previous_shape_;
    const LineShape& previous_shape = line.previous_shape;
    block_.first_token_bytes = line_token_bytes_;
    block_.respace_alone = line.respace_alone;
    block_.follows_continuation = line.previous_continues;
    block_.in_brackets = !shape.starts_statement;
    block_.follows_opener = line.previous_opens;
    block_.follows_decorator = previous_shape.statement.head == StatementHead::decorator;
    block_.decorators = shape.starts_statement && shape.statement.head == StatementHead::decorator;
    // After a fence of ours the formatter sees no import or definition.
    // Fences around blocks are for black, which keeps one after an import.
    const bool top_level = line.indent.empty();
    block_.blanks_before_fence =
        previous_fenced ? 0
        : wants_blank_before_comment(previous_shape, top_level, rules_.pyi, false)
            ? 1
            : (bracket_rules_ ? blank_lines_after_dummy(previous_shape, top_level, rules_.pyi) : 0);
    block_open_brackets_ = line.open_before;
    block_in_operand_ = line.in_operand_before;
    block_in_rhs_paren_ = line.in_rhs_paren_before && line.open_before >= 2;
    block_in_parameter_ = line.open_before >= 2 && shape.statement.definition &&
                          !shape.statement.class_definition && !shape.statement.header_colon;
    block_.past_function_body = line.past_function_body;
    block_top_statement_ = top_level && shape.starts_statement;
    block_defines_ = block_top_statement_ && (shape.statement.definition ||
                                              shape.statement.head == StatementHead::decorator);
    block_starts_run_ = stub_runs_ && block_top_statement_ && !previous_fenced &&
                        block_.blanks_before_fence == 0 && previous_shape.ends_statement &&
                        previous_shape.has_code;
}

// The line joins the block or, written or not, closes it and starts the
// next.
[[gnu::always_inline]] inline void LineGrouper::gather(const AddedLine& line) {
    const LineShape& shape = previous_shape_;
    // The line is written without trailing whitespace, so it is measured and
    // matched without it too: a comment's trailing blanks would otherwise
    // keep the line out of a block that a second run puts it in.
    const auto tokens = line_tokens();
    line_token_bytes_ = line.token_bytes;
    if (!tokens.empty()) {
        const std::size_t untrimmed = tokens.back().size();
        tokens.back() = chars::trim_right(tokens.back());
        line_token_bytes_ -= untrimmed - tokens.back().size();
    }
    // A definition whose suite is "..." needs no fence of the command's
    // tags, nor between statements: formatters keep it on one line.
    const bool dummy_unfenced = rules_.statement_fences || bracket_rules_;
    const bool one_liner = is_one_line_compound(shape) && !(dummy_unfenced && shape.statement.dummy_suite);
    LineRecord record{line.index, line.text, line.indent, line_start_, tokens.size(), 0, line.continues, one_liner};
    // In the pep8 style the lines of an import statement join no block:
    // import sorters (isort, ruff's I rules) write every import their own
    // way, so imports aligned without fences would be undone on every run,
    // and with fences they would stay unaligned inside fences that keep the
    // formatter out.
    const bool stands_alone = rules_.style == SpacingStyle::pep8 && shape.statement.imports;
    const bool joins = !stands_alone && !block_.empty() && joins_block(record);
    if (bracket_rules_ && !joins && !block_.empty()) block_.closer_follows = only_closes(tokens);
    const bool previous_fenced = !joins && align_block() && line.previous_in_block;
    previous_in_block_ = true;
    if (block_.empty()) start_block(line, previous_fenced);
    block_.records.push_back(record);
    if (!joins) {
        // In the classic style only a line to respace alone is spaced here.
        if (line_spaced_) {
            block_.spaces.swap(line_spaces_);
            block_.first_spaced = true;
        }
        if (stands_alone) align_block();
        return;
    }
    if (rules_.style == SpacingStyle::classic) block_.shared_spaces = true;
    else block_.spaces.insert(block_.spaces.end(), line_spaces_.begin(), line_spaces_.end());
}

// A line is added in steps: lexed onto the block's tokens and followed
// through its statement and brackets, spaced in the pep8 style, its facts
// kept for the statement fences, then written back as it is or gathered
// into the block.
void LineGrouper::add(std::int32_t index, std::string_view text, bool has_cr) {
    if (rules_.debug) trace(index, text);
    AddedLine line = read_line(index, text);
    if (rules_.style == SpacingStyle::pep8) {
        space_line(line);
    } else if ((line_spaced_ = line.respace_alone)) {
        space_alone(line_tokens(), line_classes(), line_spaces_);
    }
    if (rules_.statement_fences) keep_facts(line);
    if (written_as_is(line, has_cr)) return;
    gather(line);
}

// The line just added holds a directive, or is held by one: no fence of
// ours may hold it.
void LineGrouper::keep_unfenced() {
    if (rules_.statement_fences) facts_.lines.back().may_fence = false;
}

// A top-level statement that starts a unit: one that is not a clause of the
// statement before. A "case" there is a name, unless a match statement
// holds it (and then it is not at the top level).
bool LineGrouper::starts_unit(std::string_view indent, const LineShape& shape) {
    const StatementHead head = shape.statement.head;
    return shape.starts_statement && shape.has_code && indent.empty() && head != StatementHead::clause &&
           head != StatementHead::case_clause;
}

void LineGrouper::note_unit(std::int32_t index, std::string_view indent, const LineShape& shape) {
    if (!starts_unit(indent, shape)) return;
    unit_before_ = last_unit_;
    last_unit_ = index;
}

// Once the first pass is recorded, the second writes the lines before the
// last unit (the one before the unit that starts at line `index`) as soon
// as nothing after them can change their fences, and drops what it no
// longer needs of them: the recorded lines it wrote, and the facts of the
// lines before the unit before. Outside stubs the fences of a statement
// read, after it, the clauses of its own unit that it grows over, the
// statement after it up to a blank line (which a "fmt: skip" may hold),
// and a region right after it that shares its fence. So a blank line
// that stands on its own right before the last unit ends what the lines
// before it read, and the last unit is all there for them. The fences of
// the lines from that unit on start there or later, and what they read
// before them lies in the unit before (see drop_settled_facts).
// `pending`: the first line not yet written by the first pass.
void LineGrouper::settle_fences(std::int32_t index, std::int64_t pending) {
    if (unit_before_ == NO_UNIT || pending < last_unit_) return;
    const auto end = static_cast<std::size_t>(last_unit_);
    const std::size_t first = settled_to_ == NO_UNIT ? facts_.first : static_cast<std::size_t>(settled_to_);
    if (end - first < SETTLE_LINES) return;
    // A blank line that stands on its own and that no block holds (lines
    // of a carriage return alone may form one): no region holds it.
    const LineFacts& before = facts_[end - 1];
    if (!before.shape.starts_statement || before.protect || !chars::trim_right(before.text).empty()) return;
    const std::size_t base = facts_.first;
    const auto marked = aligner_.protected_lines();
    const auto part_end = static_cast<std::uint32_t>(end - base);
    const auto in_part = static_cast<std::size_t>(
        std::find_if(marked.begin(), marked.end(),
                     [part_end](const ProtectedLines& lines) { return lines.first >= part_end; }) -
        marked.begin());
    const std::span<const LineFacts> facts = std::span(facts_.lines).first(static_cast<std::size_t>(index) - base);
    write_statement_fences(facts, marked.first(in_part), recording_, false, output_,
                           TextPart{first - base, end - base, true});
    recording_.drop_front(end - first);
    const auto keep = static_cast<std::size_t>(unit_before_);
    aligner_.drop_protected_lines(in_part, static_cast<std::uint32_t>(keep - base));
    facts_.drop_before(keep);
    settled_to_ = last_unit_;
}

// Until a line is protected, the first pass goes straight to the output,
// and the second pass will start with the first line to protect: the
// statements it fences start there or later, in the unit that the lines
// not yet written start in or after it. What it reads about the lines
// before them (the statement before, the line before a fence, the clauses
// and suite headers it walks back to) lies in that unit or the one before
// it. So the facts of the lines before the unit before are dropped, in
// steps of many lines: the arrays stay small and warm, and a text with no
// line to protect keeps few.
// `pending`: the first line not yet written.
void LineGrouper::drop_settled_facts(std::int64_t pending) {
    // The unit that the pending lines start in is last_unit_ only when no
    // unit started after their first line.
    if (unit_before_ == NO_UNIT || last_unit_ > pending) return;
    const auto before = static_cast<std::size_t>(unit_before_);
    const std::size_t settled = before - facts_.first;
    // What is kept moves to the front: at most as many as are dropped.
    if (settled >= static_cast<std::size_t>(DROP_LINES) && settled >= facts_.lines.size() / 2)
        facts_.drop_before(before);
}

namespace {

class ListSink final : public LineSink {
public:
    explicit ListSink(std::vector<std::string>& lines) : lines_(lines) {}
    void append(std::string_view line) override { lines_.emplace_back(line); }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

std::vector<std::string> PythonLineTokenizer::reformat_lines(const std::vector<std::string>& lines,
                                                             bool add_fmt_tag, bool debug) const {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    std::vector<std::string> output;
    output.reserve(lines.size());
    ListSink sink(output);
    reformat_lines(views, add_fmt_tag, debug, sink);
    return output;
}

void PythonLineTokenizer::reformat_lines(std::span<const std::string_view> lines, bool add_fmt_tag,
                                         bool debug, LineSink& output) const {
    const GroupingRules rules(add_fmt_tag, debug);
    LineGrouper grouper(output, rules);
    grouper.expect_lines(lines.size());
    std::size_t bytes = 0;
    for (std::string_view line : lines) bytes += line.size() + 1;
    grouper.expect_bytes(bytes);
    grouper.expect_lines_of(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        grouper.add(static_cast<std::int32_t>(i), lines[i],
                    lines[i].find('\r') != std::string_view::npos);
    grouper.finish();
}

}  // namespace vornik
