// Wildcard matching of token lists, over any list of string-like tokens.
#pragma once

#include <string_view>

#include "python_line_tokenizer.hpp"

namespace vornik {

// Same length, and at every position the same class; tokens of class
// `other` must also be byte-equal. Byte-equal tokens match whatever their
// class, so only tokens that differ are classified.
template <class A, class B>
bool token_lists_match(const A& first, const B& second) {
    if (first.size() != second.size()) return false;
    for (std::size_t k = 0; k < first.size(); ++k) {
        const std::string_view a = first[k];
        const std::string_view b = second[k];
        if (a == b) continue;
        const TokenClass ca = classify_token(a);
        if (ca == TokenClass::other || ca != classify_token(b)) return false;
    }
    return true;
}

}  // namespace vornik
