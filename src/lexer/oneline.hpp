// One-line compound statements, over any list of string-like tokens.
#pragma once

#include <string_view>

namespace vornik {

// The keywords that open a block: "if", "elif", "else", "for", "while",
// "def" and "class". Most lines start with a name: a switch on its length
// leaves at most two comparisons.
constexpr bool is_block_keyword(std::string_view head) {
    switch (head.size()) {
    case 2: return head == "if";
    case 3: return head == "for" || head == "def";
    case 4: return head == "elif" || head == "else";
    case 5: return head == "while" || head == "class";
    default: return false;
    }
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
