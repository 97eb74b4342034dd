// Token spacing over views, shared by `format_tokens`, `join_tokens` and the
// block aligner.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lexer/lexer.hpp"

namespace vornik {

// Sets spaces[i] to 1 when one space goes before tokens[i] and to 0 when the
// token touches its predecessor; spaces[0] is always 0. `classes` holds the
// class of each token; `spaces` holds at least tokens.size() entries.
void choose_delimiters(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                       std::uint8_t* spaces);

}  // namespace vornik
