// Token classes, the keyword set and wildcard matching.
#include "lexer/token_class.hpp"

#include <array>
#include <unordered_set>

#include "lexer/char_class.hpp"
#include "lexer/lexer.hpp"

namespace vornik {
namespace {

constexpr std::array<std::string_view, 35> PYTHON_KEYWORDS = {
    "False", "None",   "True",    "and",      "as",     "assert", "async",
    "await", "break",  "class",   "continue", "def",    "del",    "elif",
    "else",  "except", "finally", "for",      "from",   "global", "if",
    "import", "in",    "is",      "lambda",   "nonlocal", "not",  "or",
    "pass",  "raise",  "return",  "try",      "while",  "with",   "yield",
};

const std::unordered_set<std::string_view>& keyword_set() {
    static const std::unordered_set<std::string_view> set(PYTHON_KEYWORDS.begin(),
                                                          PYTHON_KEYWORDS.end());
    return set;
}

// A string prefix directly followed by a quote starts a literal: "r'x'",
// "Rb\"y\"", "f'{z}'".
bool is_prefixed_string(std::string_view t) {
    std::size_t k = 0;
    while (k < t.size() && k < 3 && chars::is_letter(t[k])) ++k;
    return k < t.size() && chars::is_quote(t[k]) && is_string_prefix(t.substr(0, k));
}

}  // namespace

bool is_keyword(std::string_view token) {
    // Every keyword is 2 to 8 ASCII letters; this spares most hash lookups.
    if (token.size() < 2 || token.size() > 8 || !chars::is_letter(token[0])) return false;
    return keyword_set().contains(token);
}

TokenClass classify_token(std::string_view t) {
    if (t.empty()) return TokenClass::other;
    const char first = t[0];
    if (chars::is_quote(first) || is_prefixed_string(t)) return TokenClass::string;
    if (chars::is_letter(first) || first == '_') {
        for (std::size_t k = 1; k < t.size(); ++k) {
            if (!chars::is_word(t[k])) return TokenClass::other;
        }
        return is_keyword(t) ? TokenClass::other : TokenClass::identifier;
    }
    if (chars::is_digit(first)) return TokenClass::numeric;
    return TokenClass::other;
}

bool PythonLineTokenizer::tokens_match(const TokenList& first, const TokenList& second) const {
    return token_lists_match(first, second);
}

}  // namespace vornik
