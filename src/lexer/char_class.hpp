// Character classes of the lexer, in one table. Fixed ASCII classes,
// independent of any locale.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornik::chars {

enum : std::uint8_t {
    SPACE = 1 << 0,   // space, \t, \n, \v, \f, \r
    LETTER = 1 << 1,  // A-Z, a-z
    DIGIT = 1 << 2,   // 0-9
    WORD = 1 << 3,    // letter, digit or "_"
    NAME = 1 << 4,    // word byte or a byte of a non-ASCII UTF-8 character
    QUOTE = 1 << 5,   // ' and "
    OPENER = 1 << 6,  // ( [ {
    CLOSER = 1 << 7,  // ) ] }
};

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t flags = 0;
        if (c == ' ' || (c >= '\t' && c <= '\r')) flags |= SPACE;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) flags |= LETTER | WORD | NAME;
        if (c >= '0' && c <= '9') flags |= DIGIT | WORD | NAME;
        if (c == '_') flags |= WORD | NAME;
        if (c >= 0x80) flags |= NAME;
        if (c == '\'' || c == '"') flags |= QUOTE;
        if (c == '(' || c == '[' || c == '{') flags |= OPENER;
        if (c == ')' || c == ']' || c == '}') flags |= CLOSER;
        table[static_cast<std::size_t>(c)] = flags;
    }
    return table;
}

inline constexpr std::array<std::uint8_t, 256> TABLE = make_table();

constexpr bool has(char c, std::uint8_t flag) {
    return (TABLE[static_cast<unsigned char>(c)] & flag) != 0;
}
constexpr bool is_space(char c) { return has(c, SPACE); }
constexpr bool is_letter(char c) { return has(c, LETTER); }
constexpr bool is_digit(char c) { return has(c, DIGIT); }
constexpr bool is_word(char c) { return has(c, WORD); }
constexpr bool is_name(char c) { return has(c, NAME); }
constexpr bool is_quote(char c) { return has(c, QUOTE); }
constexpr bool is_opener(char c) { return has(c, OPENER); }
constexpr bool is_closer(char c) { return has(c, CLOSER); }
// The start of a name: a letter, "_" or a non-ASCII byte (not a digit).
constexpr bool is_name_start(char c) { return is_name(c) && !is_digit(c); }
constexpr char lower(char c) { return is_letter(c) ? static_cast<char>(c | 0x20) : c; }

// Bit 7 of every byte of a 64-bit word: the bits that mark non-ASCII bytes.
inline constexpr std::uint64_t HIGHS = 0x8080808080808080;

// The first position at or after `from` that holds one of the bytes `a` to
// `d` (repeat one to look for fewer), or s.size(). Sixteen bytes are tested
// at a time where the processor has SSE2, then eight at a time: x ^ (a in
// every byte) has a zero byte exactly where the word holds `a`, and
// (x - ONES) & ~x & HIGHS is nonzero exactly when x has one.
inline std::size_t find_any_of(std::string_view s, std::size_t from, char a, char b, char c,
                               char d) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    const auto spread = [](char byte) { return ONES * static_cast<unsigned char>(byte); };
    const std::uint64_t wa = spread(a), wb = spread(b), wc = spread(c), wd = spread(d);
    std::size_t j = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    for (; j + 16 <= s.size(); j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (std::uint64_t w; j + 8 <= s.size(); j += 8) {
        std::memcpy(&w, s.data() + j, 8);
        if (has_zero_byte(w ^ wa) | has_zero_byte(w ^ wb) | has_zero_byte(w ^ wc) |
            has_zero_byte(w ^ wd))
            break;
    }
    for (; j < s.size(); ++j) {
        const char x = s[j];
        if (x == a || x == b || x == c || x == d) return j;
    }
    return j;
}

// The first position at or after `from` where `word` (two bytes or more)
// starts, or s.size(). With SSE2 sixteen places are tested at a time for the
// word's first and last byte, and only places that have both are compared:
// a search over a whole text that rarely holds the word, at a fraction of
// what a search that stops at every first byte costs.
inline std::size_t find_word(std::string_view s, std::size_t from, std::string_view word) {
    const std::size_t last = word.size() - 1;
    std::size_t j = from;
#if defined(__SSE2__)
    const __m128i first_byte = _mm_set1_epi8(word[0]), last_byte = _mm_set1_epi8(word[last]);
    for (; j + last + 16 <= s.size(); j += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j + last));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                 _mm_and_si128(_mm_cmpeq_epi8(starts, first_byte), _mm_cmpeq_epi8(ends, last_byte))));
             mask != 0; mask &= mask - 1) {
            const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(mask));
            if (s.compare(at, word.size(), word) == 0) return at;
        }
    }
#endif
    const std::size_t found = s.find(word, j);
    return found == std::string_view::npos ? s.size() : found;
}

// The first position at or after `from` where `a` or `b` starts, two words
// of one length (two bytes or more) that end in the same byte, or
// s.size(): find_word's search for either at once.
inline std::size_t find_either(std::string_view s, std::size_t from, std::string_view a, std::string_view b) {
    const std::size_t last = a.size() - 1;
    std::size_t j = from;
#if defined(__SSE2__)
    const __m128i first_a = _mm_set1_epi8(a[0]), first_b = _mm_set1_epi8(b[0]), last_byte = _mm_set1_epi8(a[last]);
    for (; j + last + 16 <= s.size(); j += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j + last));
        const __m128i first = _mm_or_si128(_mm_cmpeq_epi8(starts, first_a), _mm_cmpeq_epi8(starts, first_b));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, _mm_cmpeq_epi8(ends, last_byte))));
             mask != 0; mask &= mask - 1) {
            const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(mask));
            if (s.compare(at, a.size(), a) == 0 || s.compare(at, b.size(), b) == 0) return at;
        }
    }
#endif
    for (; j + last < s.size(); ++j) {
        if (s.compare(j, a.size(), a) == 0 || s.compare(j, b.size(), b) == 0) return j;
    }
    return s.size();
}

// How many bytes of `s` are `byte`, and in `ascii` whether every byte of it
// is ASCII: one pass for both. With SSE2 each byte of an accumulator counts
// the hits at its place, sixteen bytes a step, and is summed before it can
// pass 255; the bytes are ORed, and a set bit 7 is a non-ASCII byte.
inline std::size_t count_of(std::string_view s, char byte, bool& ascii) {
    std::size_t count = 0;
    std::size_t j = 0;
    unsigned highs = 0;
#if defined(__SSE2__)
    constexpr std::size_t STEPS = 255;  // a byte of the accumulator holds this many hits
    const __m128i v = _mm_set1_epi8(byte);
    __m128i any = _mm_setzero_si128();
    while (j + 16 <= s.size()) {
        const std::size_t steps = std::min((s.size() - j) / 16, STEPS);
        __m128i hits = _mm_setzero_si128();
        for (std::size_t k = 0; k < steps; ++k, j += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
            hits = _mm_sub_epi8(hits, _mm_cmpeq_epi8(x, v));  // a hit is -1
            any = _mm_or_si128(any, x);
        }
        const __m128i sums = _mm_sad_epu8(hits, _mm_setzero_si128());  // two sums of eight bytes
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    highs = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
    for (; j < s.size(); ++j) {
        count += s[j] == byte;
        highs |= static_cast<unsigned char>(s[j]) >> 7;
    }
    ascii = highs == 0;
    return count;
}

// The position just after the `n`th `byte` at or after `from`, or s.size()
// when there are fewer. With SSE2 sixteen bytes are tested at a time: the
// fence pass skips runs of short lines this way, which a search per line
// would pay a call and its setup for, line by line.
inline std::size_t after_nth(std::string_view s, std::size_t from, std::size_t n, char byte) {
    std::size_t j = from;
    if (n == 0) return j;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(byte);
    for (; j + 16 <= s.size(); j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))); mask != 0;
             mask &= mask - 1) {
            if (--n == 0) return j + static_cast<std::size_t>(__builtin_ctz(mask)) + 1;
        }
    }
#endif
    for (; j < s.size(); ++j) {
        if (s[j] == byte && --n == 0) return j + 1;
    }
    return s.size();
}

// Where the run of name bytes that starts at `from` ends (the first byte at
// or after it that is no name byte, or s.size()), and in `high` whether the
// run holds a non-ASCII byte. With SSE2 sixteen bytes are classified at a
// time and the run's end is found without a branch per byte: names are of
// every length, and the processor cannot foresee where a byte loop ends.
// `readable` (at least s.size()) bytes may be read from s.data(); what they
// hold past s.size() does not change the result.
inline std::size_t name_end(std::string_view s, std::size_t from, std::size_t readable, bool& high) {
    std::size_t j = from;
    high = false;
#if defined(__SSE2__)
    // Whether each byte lies in [lo, hi]: moved so that lo is the least
    // signed byte, which one signed comparison then bounds.
    const auto in_range = [](__m128i x, char lo, char hi) {
        const __m128i moved = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo ^ 0x80)));
        return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>((hi - lo + 1) ^ 0x80)));
    };
    for (; j + 16 <= readable && j < s.size(); j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        const __m128i non_ascii = _mm_cmplt_epi8(x, _mm_setzero_si128());
        const __m128i names = _mm_or_si128(
            _mm_or_si128(in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z'), in_range(x, '0', '9')),
            _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')), non_ascii));
        const std::size_t run = std::min<std::size_t>(
            static_cast<unsigned>(__builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(names)) | 0x10000u)),
            s.size() - j);  // no further than the line
        high = high || (static_cast<unsigned>(_mm_movemask_epi8(non_ascii)) & ((1u << run) - 1)) != 0;
        if (run < 16) return j + run;
    }
    if (j >= s.size()) return s.size();
#endif
    unsigned char bytes = 0;  // ORed: bit 7 for non-ASCII
    while (j < s.size() && is_name(s[j])) bytes |= static_cast<unsigned char>(s[j++]);
    high = high || bytes >= 0x80;
    return j;
}

// Whether every byte of `text` is ASCII, eight bytes at a time.
inline bool is_ascii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t k = 0;
    for (std::uint64_t word; k + 8 <= text.size(); k += 8) {
        std::memcpy(&word, text.data() + k, 8);
        any |= word;
    }
    for (; k < text.size(); ++k) any |= static_cast<unsigned char>(text[k]);
    return (any & HIGHS) == 0;
}

// The columns `text` takes on a terminal: two for East Asian wide and
// full-width characters, none for combining marks and format characters,
// one for any other character and for each byte of no whole UTF-8 character.
std::size_t display_width(std::string_view text);

// `text` without its trailing whitespace.
constexpr std::string_view trim_right(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    return text.substr(0, end);
}

}  // namespace vornik::chars
