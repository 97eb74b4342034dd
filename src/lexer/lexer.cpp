// The line lexer: one pass over a line, a switch on the current byte with a
// helper per token kind. It reads every Python token whole: it never splits
// one token into two, nor runs two into one, so that re-spacing the tokens
// keeps the program's meaning.
#include "lexer/lexer.hpp"

#include <algorithm>
#include <array>

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"

namespace vornik {
namespace {

using chars::is_digit;
using chars::is_name;
using chars::is_quote;
using chars::is_space;
using chars::is_word;
using chars::lower;

struct StringFlags {
    bool formatted;
    bool raw;
};

StringFlags prefix_flags(std::string_view prefix) {
    StringFlags flags{false, false};
    for (char c : prefix) {
        char l = lower(c);
        flags.formatted |= (l == 'f' || l == 't');
        flags.raw |= (l == 'r');
    }
    return flags;
}

// Pushes the literal whose opening quote is at `q` and returns the position
// after its opening delimiter. Three equal quotes open a triple-quoted
// literal, so "''" followed by the end of the line is the empty literal.
std::size_t open_string(std::string_view s, std::size_t q, StringFlags flags,
                        LiteralStack& open) {
    const char quote = s[q];
    const bool triple = q + 2 < s.size() && s[q + 1] == quote && s[q + 2] == quote;
    LiteralFrame frame{LiteralFrame::string};
    frame.quote = quote;
    frame.triple = triple;
    frame.formatted = flags.formatted;
    frame.raw = flags.raw;
    open.push_back(frame);
    return q + (triple ? 3 : 1);
}

void open_field(LiteralStack& open) { open.push_back(LiteralFrame{LiteralFrame::field}); }

// Most literals are neither triple-quoted nor formatted and close on the
// line that opens them: such a literal is read here in one scan, with no
// frame on the stack. Returns the position after its closing quote, or 0
// when it does not close on this line or is triple-quoted, for open_string
// and scan_literal to read.
std::size_t skip_plain_string(std::string_view s, std::size_t q) {
    const std::size_t n = s.size();
    const char quote = s[q];
    if (q + 2 < n && s[q + 1] == quote && s[q + 2] == quote) return 0;
    for (std::size_t j = q + 1;;) {
        j = chars::find_any_of(s, j, quote, '\\', quote, '\\');
        if (j == n) return 0;
        if (s[j] == quote) return j + 1;
        if (j + 2 >= n) return 0;  // a backslash at or next to the line end
        j += 2;
    }
}

// One step inside a string literal. A backslash escapes the next byte, except
// that in an f-string it never hides a brace, and "\N{...}" is one escape.
// Plain text is passed over in one go, up to the next byte that can matter:
// the quote, a backslash, or a brace of an f-string.
std::size_t step_string(std::string_view s, std::size_t j, LiteralStack& open) {
    const std::size_t n = s.size();
    const LiteralFrame frame = open.back();
    const char open_brace = frame.formatted ? '{' : '\\';
    const char close_brace = frame.formatted ? '}' : '\\';
    j = chars::find_any_of(s, j, frame.quote, '\\', open_brace, close_brace);
    if (j == n) return n;
    const char c = s[j];
    if (c == '\\') {
        if (frame.formatted && j + 1 < n) {
            const char next = s[j + 1];
            if (next == '{' || next == '}') return j + 1;
            if (!frame.raw && next == 'N' && j + 2 < n && s[j + 2] == '{') {
                const std::size_t close = s.find('}', j + 3);
                return close == std::string_view::npos ? n : close + 1;
            }
        }
        return j + 2;  // past n when the backslash ends the line
    }
    if (c == frame.quote) {
        if (!frame.triple) {
            open.pop_back();
            return j + 1;
        }
        if (j + 2 < n && s[j + 1] == c && s[j + 2] == c) {
            open.pop_back();
            return j + 3;
        }
        return j + 1;
    }
    if (frame.formatted && (c == '{' || c == '}')) {
        if (j + 1 < n && s[j + 1] == c) return j + 2;  // "{{" and "}}" are text
        if (c == '{') open_field(open);
        return j + 1;
    }
    return j + 1;
}

// One step inside a replacement field. Brackets nest, literals inside are
// read whole, and after a top-level ":" the format spec runs to the field's
// "}": its quotes are plain text and a "{" in it opens a nested field.
std::size_t step_field(std::string_view s, std::size_t j, LiteralStack& open) {
    const std::size_t n = s.size();
    LiteralFrame& field = open.back();
    const char c = s[j];
    if (field.in_spec) {
        if (c == '{') open_field(open);
        if (c == '}') open.pop_back();
        return j + 1;
    }
    if (is_quote(c)) return open_string(s, j, StringFlags{false, false}, open);
    if (is_name(c) && !is_digit(c)) {
        std::size_t k = j;
        while (k < n && is_name(s[k])) ++k;
        if (k < n && is_quote(s[k]) && is_string_prefix(s.substr(j, k - j)))
            return open_string(s, k, prefix_flags(s.substr(j, k - j)), open);
        return k;
    }
    switch (c) {
    case '(': case '[': case '{':
        ++field.depth;
        break;
    case ')': case ']':
        if (field.depth > 0) --field.depth;
        break;
    case '}':
        if (field.depth > 0) --field.depth;
        else open.pop_back();
        break;
    case ':':
        if (field.depth == 0) field.in_spec = true;
        break;
    case '#':
        return n;  // a comment in a multi-line field runs to the line end
    default:
        break;
    }
    return j + 1;
}

// Scans literal text from `j` while `open` is not empty. Returns where the
// outermost literal closed, or a position at or past the end of the line.
std::size_t scan_literal(std::string_view s, std::size_t j, LiteralStack& open) {
    while (!open.empty() && j < s.size()) {
        j = open.back().kind == LiteralFrame::string ? step_string(s, j, open)
                                                     : step_field(s, j, open);
    }
    return j;
}

// A number is one numeric literal: it runs over letters, digits and "_", and
// over one "." before any exponent ("1.5e100.real" is the number "1.5e100",
// then ".", then "real"); a sign belongs to it only right after the exponent
// letter of a literal that is not hexadecimal, and only when a digit follows
// ("1.5e+10" and "1e-5j" are whole, "1-2" and "0x1e+5" are three tokens).
std::size_t lex_number(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    const bool hex = s[i] == '0' && i + 1 < n && lower(s[i + 1]) == 'x';
    bool seen_dot = s[i] == '.';
    bool seen_exponent = false;
    std::size_t j = i + 1;
    while (j < n) {
        const char c = s[j];
        if (is_word(c)) {
            seen_exponent |= !hex && lower(c) == 'e';
        } else if (c == '.' && !hex && !seen_dot && !seen_exponent) {
            seen_dot = true;
        } else if ((c == '+' || c == '-') && !hex && lower(s[j - 1]) == 'e' && j + 1 < n &&
                   is_digit(s[j + 1])) {
        } else {
            break;
        }
        ++j;
    }
    return j;
}

// The operators of more than one byte; the longest that fits wins.
constexpr std::array<std::string_view, 24> MULTI_CHAR_OPERATORS = {
    "...", "**=", "//=", ">>=", "<<=", "==", "!=", "<=", ">=", "//", "**", "->",
    "+=",  "-=",  "*=",  "/=",  "%=",  "&=", "|=", "^=", ">>", "<<", ":=", "@=",
};

// The longest operator at `i`; any other byte is a token of its own. The
// operators of more than one byte are "..." "->", the doubled "**" "//" ">>"
// "<<" with or without a trailing "=", and any of "* / > < = ! + - % & | ^
// : @" followed by "=". A switch on the first byte spares comparing strings.
constexpr std::size_t lex_operator(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return i + k < s.size() ? s[i + k] : '\0'; };
    const char c = s[i];
    const char next = at(1);
    switch (c) {
    case '.':
        return next == '.' && at(2) == '.' ? i + 3 : i + 1;
    case '*': case '/': case '>': case '<':
        if (next == c) return at(2) == '=' ? i + 3 : i + 2;
        return next == '=' ? i + 2 : i + 1;
    case '-':
        return next == '>' || next == '=' ? i + 2 : i + 1;
    case '=': case '!': case '+': case '%': case '&': case '|': case '^': case ':': case '@':
        return next == '=' ? i + 2 : i + 1;
    default:
        return i + 1;
    }
}

// The switch reads exactly the table: each entry whole, and no two-byte
// pair outside it (a byte of the table's alphabet followed by another).
constexpr bool operators_follow_table() {
    for (std::string_view op : MULTI_CHAR_OPERATORS) {
        if (lex_operator(op, 0) != op.size()) return false;
    }
    constexpr std::string_view alphabet = ".*/><-=!+%&|^:@";
    for (char a : alphabet) {
        for (char b : alphabet) {
            const char pair[2] = {a, b};
            const std::string_view text(pair, 2);
            bool listed = false;
            for (std::string_view op : MULTI_CHAR_OPERATORS) listed |= op == text;
            if ((lex_operator(text, 0) == 2) != listed) return false;
        }
    }
    return true;
}
static_assert(operators_follow_table());

// A name runs over name bytes. A string prefix directly followed by a quote
// starts a literal instead, and the literal is part of the token. Sets
// `token_class`: a name with a byte of a non-ASCII character is of class
// `other`, as classify_token says.
std::size_t lex_name(std::string_view s, std::size_t i, std::size_t readable, LiteralStack& open,
                     LexClass& token_class) {
    const std::size_t n = s.size();
    bool high;  // a byte of the name is not ASCII
    const std::size_t end = chars::name_end(s, i, readable, high);
    const std::string_view name = s.substr(i, end - i);
    if (end < n && is_quote(s[end]) && is_string_prefix(name)) {
        token_class = LexClass::string;
        const StringFlags flags = prefix_flags(name);
        if (!flags.formatted) {
            if (const std::size_t close = skip_plain_string(s, end); close != 0) return close;
        }
        return scan_literal(s, open_string(s, end, flags, open), open);
    }
    token_class = high ? LexClass::other : LexClass::word;
    return end;
}

// What the first byte of a token says about it: the dispatch of lex_line.
enum class Start : std::uint8_t { blank, name, digit, dot, quote, comment, bracket, other };

constexpr std::array<Start, 256> make_start_table() {
    std::array<Start, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        Start start = Start::other;
        if (is_space(c)) start = Start::blank;
        else if (is_digit(c)) start = Start::digit;
        else if (is_name(c)) start = Start::name;
        else if (is_quote(c)) start = Start::quote;
        else if (c == '.') start = Start::dot;
        else if (c == '#') start = Start::comment;
        else if (std::string_view("()[]{}").find(c) != std::string_view::npos) start = Start::bracket;
        table[static_cast<std::size_t>(b)] = start;
    }
    return table;
}

constexpr std::array<Start, 256> START = make_start_table();

}  // namespace

LexClass lex_class(std::string_view token) {
    switch (classify_token(token)) {
    case TokenClass::identifier: return LexClass::word;
    case TokenClass::string: return LexClass::string;
    case TokenClass::numeric: return LexClass::numeric;
    default: return is_keyword(token) ? LexClass::word : LexClass::other;
    }
}

bool is_string_prefix(std::string_view name) {
    if (name.empty() || name.size() > 2) return false;
    const char a = lower(name[0]);
    if (name.size() == 1) return a == 'r' || a == 'u' || a == 'b' || a == 'f' || a == 't';
    const char b = lower(name[1]);
    if (a == 'r') return b == 'b' || b == 'f' || b == 't';
    return (a == 'b' || a == 'f' || a == 't') && b == 'r';
}

bool lex_line(std::string_view s, const char* text_end, LiteralStack& open, TokenViews& tokens,
              TokenClasses& classes, LineSummary& summary) {
    const std::size_t n = s.size();
    const std::size_t readable = static_cast<std::size_t>(text_end - s.data());
    // Every token takes a byte of the line at least (the rest of a literal
    // is kept only when it is not empty), so the room for n is asked once.
    std::string_view* const out = tokens.room(n);
    LexClass* const out_classes = classes.room(n);
    std::size_t count = 0;
    std::size_t token_bytes = 0;
    std::int64_t change = 0, from_none = 0;
    const auto emit = [&](std::string_view token, LexClass token_class) {
        out[count] = token;
        out_classes[count] = token_class;
        ++count;
        token_bytes += token.size();
    };
    const auto done = [&](bool escaped_line_end) {
        tokens.commit(count);
        classes.commit(count);
        summary = LineSummary{token_bytes, change, from_none};
        return escaped_line_end;
    };
    std::size_t i = 0;
    if (!open.empty()) {
        const std::size_t end = scan_literal(s, 0, open);
        if (end > 0) {
            const std::string_view rest = s.substr(0, end);
            emit(rest, lex_class(rest));
        }
        if (end > n) return done(true);
        i = end;
    }
    while (i < n) {
        std::size_t end;
        LexClass token_class = LexClass::other;
        switch (START[static_cast<unsigned char>(s[i])]) {
        case Start::blank:
            ++i;
            continue;
        case Start::comment:
            emit(s.substr(i), LexClass::other);  // trailing whitespace included
            return done(false);
        case Start::quote:
            end = skip_plain_string(s, i);
            if (end == 0) end = scan_literal(s, open_string(s, i, StringFlags{false, false}, open), open);
            token_class = LexClass::string;
            break;
        case Start::name:
            end = lex_name(s, i, readable, open, token_class);
            break;
        case Start::dot:  // ".5" is a number of class `other`: its first byte is no digit
            end = i + 1 < n && is_digit(s[i + 1]) ? lex_number(s, i) : lex_operator(s, i);
            break;
        case Start::digit:
            end = lex_number(s, i);
            token_class = LexClass::numeric;
            break;
        case Start::bracket: {
            end = i + 1;
            const std::int64_t step = s[i] == '(' || s[i] == '[' || s[i] == '{' ? 1 : -1;
            change += step;
            from_none = std::max<std::int64_t>(from_none + step, 0);
            break;
        }
        default:
            end = lex_operator(s, i);
            break;
        }
        emit(s.substr(i, end - i), token_class);
        if (end > n) return done(true);
        i = end;
        // Most tokens are followed by one blank: skipped here, it costs no
        // turn of the switch, whose jump the processor often mispredicts.
        if (i < n && s[i] == ' ') ++i;
    }
    return done(false);
}

TokenList PythonLineTokenizer::tokenize(std::string_view line) const {
    TokenViews views;
    TokenClasses classes;
    LiteralStack open;
    LineSummary summary;
    lex_line(line, line.data() + line.size(), open, views, classes, summary);
    return TokenList(views.begin(), views.end());
}

std::string rstrip(std::string_view text) { return std::string(chars::trim_right(text)); }

bool is_ascii(std::string_view text) { return chars::is_ascii(text); }

}  // namespace vornik
