// One-line compound statements, over any list of string-like tokens.
#pragma once

#include <array>
#include <string_view>

namespace vornik {

inline constexpr std::array<std::string_view, 7> BLOCK_KEYWORDS = {
    "if", "elif", "else", "for", "while", "def", "class",
};

// Most lines start with a name: its length and first byte turn it away
// before any string comparison.
constexpr bool is_block_keyword(std::string_view head) {
    if (head.size() < 2 || head.size() > 5) return false;
    for (std::string_view keyword : BLOCK_KEYWORDS) {
        if (head[0] == keyword[0] && head == keyword) return true;
    }
    return false;
}

// The first ":" token decides, whatever its role (slice, annotation, lambda):
// the line is a one-line statement when something other than a comment
// follows it.
template <class Tokens>
bool is_oneline_tokens(const Tokens& tokens) {
    if (tokens.empty()) return false;
    if (!is_block_keyword(tokens[0])) return false;
    for (std::size_t k = 1; k + 1 < tokens.size(); ++k) {
        const std::string_view token = tokens[k];
        if (token.size() == 1 && token[0] == ':') {
            const std::string_view next = tokens[k + 1];
            return next.empty() || next[0] != '#';
        }
    }
    return false;
}

}  // namespace vornik
