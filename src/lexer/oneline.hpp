// One-line compound statements, over any list of string-like tokens.
#pragma once

#include <array>
#include <string_view>

namespace vornik {

inline constexpr std::array<std::string_view, 7> BLOCK_KEYWORDS = {
    "if", "elif", "else", "for", "while", "def", "class",
};

// The first ":" token decides, whatever its role (slice, annotation, lambda):
// the line is a one-line statement when something other than a comment
// follows it.
template <class Tokens>
bool is_oneline_tokens(const Tokens& tokens) {
    if (tokens.empty()) return false;
    const std::string_view head = tokens[0];
    bool block_keyword = false;
    for (std::string_view keyword : BLOCK_KEYWORDS) block_keyword |= head == keyword;
    if (!block_keyword) return false;
    for (std::size_t k = 1; k + 1 < tokens.size(); ++k) {
        if (std::string_view(tokens[k]) == ":") {
            const std::string_view next = tokens[k + 1];
            return next.empty() || next[0] != '#';
        }
    }
    return false;
}

}  // namespace vornik
