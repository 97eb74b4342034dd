// Token spacing: an ordered list of rules over the previous token, the current
// token, the line's first token and the depth of open parentheses. It does
// not parse Python; a token that no rule names gets one space.
#include <array>
#include <vector>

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

bool is_spaced_operator(std::string_view t) {
    if (t.empty() || t.size() > 2) return false;
    for (std::string_view op : SPACED_OPERATORS) {
        if (t == op) return true;
    }
    return false;
}

bool is_one_of(std::string_view t, std::string_view bytes) {
    return t.size() == 1 && bytes.find(t[0]) != std::string_view::npos;
}

bool is_plus_or_minus(std::string_view t) { return t == "+" || t == "-"; }

// Rule 6: "(" touches a call target, a name that is not a keyword, a string
// literal or a number.
bool touches_call_paren(std::string_view previous) {
    if (previous.empty()) return false;
    const TokenClass c = classify_token(previous);
    return c == TokenClass::identifier || c == TokenClass::string || c == TokenClass::numeric;
}

}  // namespace

void choose_delimiters(std::span<const std::string_view> tokens, std::uint8_t* spaces) {
    if (tokens.empty()) return;
    spaces[0] = 0;
    const bool def_line = tokens[0] == "def";
    const bool lambda_line = tokens[0] == "lambda";
    std::int32_t depth = 0;          // "(" minus ")" among the tokens passed
    bool parameter_list = lambda_line;  // "=" written without spaces
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view p = tokens[i - 1];
        const std::string_view c = tokens[i];
        if (p == "(") {
            ++depth;
            if (def_line) parameter_list = true;
        } else if (p == ")") {
            --depth;
            if (def_line && depth == 0) parameter_list = false;
        }
        if (lambda_line && c == ":") parameter_list = false;

        bool space;
        if (parameter_list && (p == "=" || c == "=")) space = false;                 // 1
        else if (depth >= 2 && (is_plus_or_minus(p) || is_plus_or_minus(c))) space = false;  // 2
        else if (is_spaced_operator(p) || is_spaced_operator(c)) space = true;      // 3
        else if (is_one_of(p, "([{")) space = false;                                 // 4
        else if (is_one_of(c, ")]},:;")) space = false;                              // 5
        else if (c == "(" && touches_call_paren(p)) space = false;                   // 6
        else space = true;                                                           // 7
        spaces[i] = space ? 1 : 0;
    }
}

TokenList PythonLineTokenizer::format_tokens(const TokenList& tokens) const {
    const std::vector<std::string_view> views(tokens.begin(), tokens.end());
    std::vector<std::uint8_t> spaces(tokens.size());
    choose_delimiters(views, spaces.data());
    TokenList spaced;
    spaced.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        spaced.push_back(spaces[i] ? " " + tokens[i] : tokens[i]);
    }
    return spaced;
}

}  // namespace vornik
