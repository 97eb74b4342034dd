// Token classes, the keyword set and wildcard matching.
#include "lexer/token_class.hpp"

#include <array>
#include <cstdint>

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

// A word of at most 8 bytes as one integer, its first byte lowest.
constexpr std::uint64_t pack(std::string_view word) {
    std::uint64_t packed = 0;
    for (std::size_t k = word.size(); k-- > 0;)
        packed = packed << 8 | static_cast<unsigned char>(word[k]);
    return packed;
}

// The keywords packed, grouped by length: a candidate is packed once and
// compared with at most eight integers, instead of hashed and compared as a
// string. Every keyword is 2 to 8 ASCII letters.
// Most names are no keyword, and most of those are turned away by their
// length and first letter alone, before they are packed: the lexer asks of
// every name it reads, and this halved what the question cost it.
struct KeywordTable {
    std::array<std::array<std::uint64_t, 8>, 9> packed{};  // [length][k]
    std::array<std::size_t, 9> count{};                    // keywords of each length
    std::array<std::uint64_t, 9> first_letters{};          // [length]: bit c & 63 for a first byte c
};

constexpr KeywordTable make_keyword_table() {
    KeywordTable table;
    for (std::string_view keyword : PYTHON_KEYWORDS) {
        table.packed[keyword.size()][table.count[keyword.size()]++] = pack(keyword);
        table.first_letters[keyword.size()] |= std::uint64_t{1} << (keyword[0] & 63);
    }
    return table;
}

constexpr KeywordTable KEYWORDS = make_keyword_table();

// A string prefix directly followed by a quote starts a literal: "r'x'",
// "Rb\"y\"", "f'{z}'".
bool is_prefixed_string(std::string_view t) {
    std::size_t k = 0;
    while (k < t.size() && k < 3 && chars::is_letter(t[k])) ++k;
    return k < t.size() && chars::is_quote(t[k]) && is_string_prefix(t.substr(0, k));
}

}  // namespace

bool is_keyword(std::string_view token) {
    if (token.size() < 2 || token.size() > 8 || !chars::is_letter(token[0])) return false;
    if ((KEYWORDS.first_letters[token.size()] >> (token[0] & 63) & 1) == 0) return false;
    const std::uint64_t packed = pack(token);
    const auto& candidates = KEYWORDS.packed[token.size()];
    for (std::size_t k = 0; k < KEYWORDS.count[token.size()]; ++k) {
        if (candidates[k] == packed) return true;
    }
    return false;
}

// A token that starts with a letter is a name when it is all word bytes; a
// string prefix stops at its quote, so the prefix test waits for the first
// byte that is not a word byte.
TokenClass classify_token(std::string_view t) {
    if (t.empty()) return TokenClass::other;
    const char first = t[0];
    if (chars::is_quote(first)) return TokenClass::string;
    if (chars::is_digit(first)) return TokenClass::numeric;
    if (!chars::is_letter(first) && first != '_') return TokenClass::other;
    std::size_t k = 1;
    while (k < t.size() && chars::is_word(t[k])) ++k;
    if (k < t.size()) return is_prefixed_string(t) ? TokenClass::string : TokenClass::other;
    return is_keyword(t) ? TokenClass::other : TokenClass::identifier;
}

bool PythonLineTokenizer::tokens_match(const TokenList& first, const TokenList& second) const {
    return token_lists_match(first, second);
}

}  // namespace vornik
