// Wildcard matching of token lists, over any list of string-like tokens.
#pragma once

#include <cstring>
#include <span>
#include <string_view>

#include "lexer/lexer.hpp"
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

// The same rule over tokens whose classes the lexer gave: equal tokens have
// equal classes, so the classes decide, then tokens of class `other` must be
// byte-equal, and two different words must both be names (a keyword is of
// class `other`). Most `other` tokens are operators of one byte, compared
// here without a call.
inline bool token_lists_match(std::span<const std::string_view> first, std::span<const LexClass> first_classes,
                              std::span<const std::string_view> second, std::span<const LexClass> second_classes) {
    if (first.size() != second.size()) return false;
    if (first.empty()) return true;
    if (std::memcmp(first_classes.data(), second_classes.data(), first.size()) != 0) return false;
    for (std::size_t k = 0; k < first.size(); ++k) {
        const LexClass c = first_classes[k];
        if (c == LexClass::string || c == LexClass::numeric) continue;
        const std::string_view a = first[k], b = second[k];
        const bool same = a.size() == b.size() && a[0] == b[0] &&
                          (a.size() == 1 || std::memcmp(a.data() + 1, b.data() + 1, a.size() - 1) == 0);
        if (same) continue;
        if (c == LexClass::other || is_keyword(a) || is_keyword(b)) return false;
    }
    return true;
}

}  // namespace vornik
