// Token spacing: an ordered list of rules over the previous token, the current
// token, the line's first token and the depth of open parentheses. It does
// not parse Python; a token that no rule names gets one space.
#include <array>
#include <vector>

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"
#include "spacing/spacing.hpp"

namespace vornik {
namespace {

// Spaced on both sides. Not the lexer's operator table: "&=", "|=", "...",
// ":=" and "**=" are spaced by the later rules.
constexpr std::array<std::string_view, 26> SPACED_OPERATORS = {
    "+",  "-",  "*",  "/",  "%",  "**", "//", "==", "!=", "<",  ">",  "<=", ">=",
    "=",  "->", "+=", "-=", "*=", "/=", "%=", "&",  "|",  "^",  ">>", "<<", "~",
};

// What the rules ask of a token, as flags: each token is looked at once, and
// the rules test bits instead of comparing strings.
enum : std::uint8_t {
    SPACED = 1 << 0,      // one of SPACED_OPERATORS
    EQUALS = 1 << 1,      // "="
    PLUS_MINUS = 1 << 2,  // "+" or "-"
    OPENER = 1 << 3,      // "(" "[" "{"
    CLOSER = 1 << 4,      // ")" "]" "}" "," ":" ";"
    OPEN_PAREN = 1 << 5,  // "("
    CLOSE_PAREN = 1 << 6, // ")"
    COLON = 1 << 7,       // ":"
};

constexpr bool is_one_of(char c, std::string_view bytes) {
    return bytes.find(c) != std::string_view::npos;
}

constexpr std::uint8_t one_byte_traits(char c) {
    std::uint8_t traits = 0;
    for (std::string_view op : SPACED_OPERATORS) {
        if (op.size() == 1 && op[0] == c) traits |= SPACED;
    }
    if (c == '=') traits |= EQUALS;
    if (c == '+' || c == '-') traits |= PLUS_MINUS;
    if (is_one_of(c, "([{")) traits |= OPENER;
    if (is_one_of(c, ")]},:;")) traits |= CLOSER;
    if (c == '(') traits |= OPEN_PAREN;
    if (c == ')') traits |= CLOSE_PAREN;
    if (c == ':') traits |= COLON;
    return traits;
}

constexpr std::array<std::uint8_t, 256> make_one_byte_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = one_byte_traits(static_cast<char>(c));
    return table;
}

constexpr std::array<std::uint8_t, 256> ONE_BYTE_TRAITS = make_one_byte_table();

std::uint8_t traits_of(std::string_view t) {
    if (t.size() == 1) return ONE_BYTE_TRAITS[static_cast<unsigned char>(t[0])];
    if (t.size() != 2 || chars::is_word(t[0])) return 0;  // no operator is longer
    for (std::string_view op : SPACED_OPERATORS) {
        if (op.size() == 2 && op[0] == t[0] && op[1] == t[1]) return SPACED;
    }
    return 0;
}

// Rule 6: "(" touches a call target, a name that is not a keyword, a string
// literal or a number.
bool touches_call_paren(std::string_view previous, LexClass previous_class) {
    if (previous_class == LexClass::word) return !is_keyword(previous);
    return previous_class != LexClass::other;
}

}  // namespace

void choose_delimiters(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                       std::uint8_t* spaces) {
    if (tokens.empty()) return;
    spaces[0] = 0;
    const bool def_line = tokens[0] == "def";
    const bool lambda_line = tokens[0] == "lambda";
    std::int32_t depth = 0;          // "(" minus ")" among the tokens passed
    bool parameter_list = lambda_line;  // "=" written without spaces
    std::uint8_t p = traits_of(tokens[0]);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::uint8_t c = traits_of(tokens[i]);
        if (p & OPEN_PAREN) {
            ++depth;
            if (def_line) parameter_list = true;
        } else if (p & CLOSE_PAREN) {
            --depth;
            if (def_line && depth == 0) parameter_list = false;
        }
        if (lambda_line && (c & COLON)) parameter_list = false;

        const std::uint8_t either = p | c;
        bool space;
        if (parameter_list && (either & EQUALS)) space = false;                  // 1
        else if (depth >= 2 && (either & PLUS_MINUS)) space = false;            // 2
        else if (either & SPACED) space = true;                                 // 3
        else if (p & OPENER) space = false;                                     // 4
        else if (c & CLOSER) space = false;                                     // 5
        else if ((c & OPEN_PAREN) && touches_call_paren(tokens[i - 1], classes[i - 1])) space = false;
        else space = true;                                                      // 7
        spaces[i] = space ? 1 : 0;
        p = c;
    }
}

TokenList PythonLineTokenizer::format_tokens(const TokenList& tokens) const {
    const std::vector<std::string_view> views(tokens.begin(), tokens.end());
    std::vector<LexClass> classes(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) classes[i] = lex_class(tokens[i]);
    std::vector<std::uint8_t> spaces(tokens.size());
    choose_delimiters(views, classes, spaces.data());
    TokenList spaced;
    spaced.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        spaced.push_back(spaces[i] ? " " + tokens[i] : tokens[i]);
    }
    return spaced;
}

}  // namespace vornik
