// The width of text on a terminal, for lining up columns that hold
// characters beyond ASCII.
#include <algorithm>

#include "lexer/char_class.hpp"
#include "lexer/width_table.hpp"

namespace vornik::chars {
namespace {

std::size_t width_of(std::uint32_t code_point) {
    const auto it = std::upper_bound(WIDTH_RANGES.begin(), WIDTH_RANGES.end(), code_point,
                                     [](std::uint32_t c, const WidthRange& r) { return c < r.first; });
    if (it == WIDTH_RANGES.begin() || code_point > std::prev(it)->last) return 1;
    return std::prev(it)->width;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        bool whole = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) whole = is_continuation(text[i + k]);
        if (!whole) {  // ASCII, or a byte of no whole character: one column
            ++width;
            ++i;
            continue;
        }
        std::uint32_t code_point = lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k)
            code_point = code_point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        width += width_of(code_point);
        i += length;
    }
    return width;
}

}  // namespace vornik::chars
