// Spacing as black writes it, token by token, for the pep8 style. Black
// decides from a syntax tree; this reads the same facts off the tokens: what
// each open bracket is (a call, a parameter list, a subscript, a display),
// whether an operator is unary, whether a subscript element is complex, and
// what the logical line began with. Brackets stay open from one line to the
// next, so continuation lines are spaced as the statement they belong to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lexer/lexer.hpp"

namespace vornik {

class Pep8Spacer {
public:
    // Sets spaces[i] to the blanks that go before tokens[i]: 0 or 1, and 2
    // before a comment that follows code; spaces[0] is 0. `classes` holds
    // the class of each token (lex_class). `starts_statement`: the line
    // begins a logical line, so nothing is open before it, and what the
    // spacer holds from earlier lines does not count;
    // `starts_in_literal`: its first token is the rest of a literal that an
    // earlier line opened. `spaces` holds at least tokens.size() entries.
    void space_line(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                    bool starts_statement, bool starts_in_literal, std::uint8_t* spaces);

    // What a token is to the rules, decided once per token.
    enum class Kind : std::uint8_t {
        none,      // nothing yet: the start of a logical line
        word,      // a name or a keyword: which one is asked only where it
                   // matters (is a "(" after it a call?), by is_keyword
        number,
        string,
        ellipsis,  // "..."
        opener,    // ( [ {
        closer,    // ) ] }
        comma,
        colon,
        dot,
        equals,    // =
        op,        // any other operator
        comment,
        backslash, // a continuation backslash
    };

    // What opened a bracket, as far as spacing cares.
    enum class Role : std::uint8_t {
        arguments,   // a call, class bases, a class pattern: "=" hugs
        parameters,  // the parameter list of a "def": "=" hugs unless annotated
        subscript,   // x[...]: its colons are slices
        type_parameters,  // "def f[T: int = 0]": a bound hugs its ":" as an
                          // annotation does, and a default's "=" keeps its blanks
        other,       // a group, a tuple, a list, a dict or set display
    };

private:
    // Whether a subscript element is complex (holds more than names,
    // numbers and unary operators), which spaces its slice colons.
    enum class Complexity : std::uint8_t { unknown, simple, complex };

    struct Bracket {
        char opener;                  // "(" "[" or "{"
        Role role;
        bool annotated = false;       // parameters: this parameter has an annotation
        std::uint16_t lambdas = 0;    // lambdas at this level still to meet their ":"
        std::size_t element = 0;      // subscript: where this line's part of the element starts
        Complexity complexity = Complexity::unknown;  // subscript: of the element
    };

    // The tokens of the line being spaced, with their lexer classes.
    struct Line {
        std::span<const std::string_view> tokens;
        std::span<const LexClass> classes;  // the class of each of `tokens`
        Kind kind(std::size_t k) const;
    };

    // The last code token of the logical line, as the next token's rules see
    // it: what they ask of it is decided when it is taken (follow).
    struct Previous {
        Kind kind = Kind::none;
        bool glued = false;             // no blank after it: an opening bracket, a unary
                                        // operator, a decorator's "@", "=" or "**" hugging
        std::uint8_t after_colon = 1;   // a ":": the blanks after it, 0 after a slice's
                                        // colon in a simple subscript element
        std::int8_t operand_end = 0;    // 1: a name, number, string, "..." or closing
                                        // bracket; -1: a word not yet asked
        std::uint8_t before_operand = 1;  // the blanks before a name, number or string
                                          // after it, outside "from ... import"
        std::string_view text;          // the token itself
    };

    std::uint8_t space_before(const Line& line, std::size_t i, Kind kind);
    std::uint8_t space_after_rules(const Line& line, std::size_t i, Kind kind);
    std::uint8_t colon_space(const Line& line);
    void take(const Line& line, std::size_t i, Kind kind);
    void follow(std::string_view t, Kind kind, bool glued, std::int8_t operand_end,
                std::uint8_t after_colon = 1);
    void open_bracket(const Line& line, std::size_t i);
    std::uint8_t take_colon(const Line& line);
    bool operator_glues(const Line& line, std::size_t i);
    void start_statement(const Line& line);
    static bool has_header_colon(const Line& line, bool ends_line);
    bool previous_ends_operand();
    Bracket* innermost() { return open_.empty() ? nullptr : &open_.back(); }
    const Bracket* innermost() const { return open_.empty() ? nullptr : &open_.back(); }
    std::uint16_t& lambdas() { return open_.empty() ? top_lambdas_ : open_.back().lambdas; }
    bool is_slice_colon() const;
    bool equals_hugs() const;
    bool element_is_complex(const Line& line);
    bool power_hugs(const Line& line, std::size_t i) const;

    std::vector<Bracket> open_;      // brackets open, innermost last
    std::uint16_t top_lambdas_ = 0;  // lambdas outside brackets still to meet their ":"
    Previous previous_;              // the last code token of the logical line
    bool def_statement_ = false;     // the logical line is a "def" (or "async def")
    bool import_dots_ = false;       // between "from" and "import": dots hug
    bool soft_keyword_ = false;      // starts with "match" or "case" used as a keyword
};

}  // namespace vornik
