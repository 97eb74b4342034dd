// Statements across lines: which lines start and end a logical line, what
// kind of statement it is, and whether a compound statement keeps its suite
// on its own line. The fences that formatters honour go between statements,
// and only a whole compound statement on one line is fenced on its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lexer/lexer.hpp"

namespace vornik {

// What the first token of a logical line makes of it.
enum class StatementHead : std::uint8_t {
    simple,     // an expression, assignment, import, return, ...
    compound,   // if for while def class try with async, match
    clause,     // elif else except finally: continues a compound statement
    case_clause,  // case: one branch of a match statement
    decorator,  // @...
};

// The logical line being read, as far as the lines so far tell.
struct StatementShape {
    StatementHead head = StatementHead::simple;
    bool block_keyword = false;  // starts with if elif else for while def class
    bool header_colon = false;   // a ":" outside brackets that is not a lambda's
    bool inline_suite = false;   // something other than a comment follows that colon
    bool definition = false;     // starts with "def", "class" or "async def"
    bool class_definition = false;  // starts with "class"
    bool imports = false;        // starts with "import" or "from"
    bool alternative = false;    // starts with "else" or "finally"
    bool except_clause = false;  // starts with "except"
    bool dummy_suite = false;    // a definition whose suite is just "...", which
                                 // formatters keep on the header's line
};

// One physical line, seen from the statements around it.
struct LineShape {
    bool starts_statement;  // nothing (bracket, literal, backslash) is open before it
    bool ends_statement;    // nothing is open after it: its logical line ends here
    bool has_code;          // it holds a token other than a comment
    StatementShape statement;  // of its logical line, up to and including this line
};

class StatementTracker {
public:
    // Reads the next line from its tokens. `starts_in_literal`: the line
    // starts inside a literal an earlier line opened, and its first token is
    // the rest of it; `ends_in_literal`: a literal is still open at its end;
    // `continues`: it ends in a continuation backslash; `summary`: what the
    // lexer found of its brackets. Its shape is written
    // to `line`: returned, the shape was built a byte at a time on the stack
    // and read back at once in words, which stalls the processor on every
    // line.
    void advance(std::span<const std::string_view> tokens, bool starts_in_literal, bool ends_in_literal,
                 bool continues, const LineSummary& summary, LineShape& line);

private:
    void start_statement(std::span<const std::string_view> tokens, std::size_t first);
    void read_colon_rules(std::string_view token);

    std::uint32_t depth_ = 0;         // brackets open
    bool in_statement_ = false;       // a logical line is open
    std::uint32_t open_lambdas_ = 0;  // lambdas outside brackets still to meet their ":"
    std::uint32_t suite_tokens_ = 0;  // tokens after the header colon
    bool soft_keyword_ = false;       // starts with "match" or "case"
    bool match_head_ = false;         // starts with "match"
    bool named_ = false;              // and a ":" follows that word: a name annotated
    StatementShape shape_;            // of the open (or last) logical line
};

// A lone line that is a whole compound statement written on one line, such
// as "if x: y" or "class A(B): pass", and so is fenced to keep formatters
// from splitting it.
inline bool is_one_line_compound(const LineShape& shape) {
    return shape.starts_statement && shape.ends_statement && shape.statement.block_keyword &&
           shape.statement.inline_suite;
}

// Whether formatters put a blank line between the statement that ends on
// `previous` and a comment right after it, as a fence is: ruff after an
// import (`imports`), and black and ruff in a stub file after a top-level
// definition.
inline bool wants_blank_before_comment(const LineShape& previous, bool top_level, bool pyi,
                                       bool imports) {
    if (!previous.ends_statement || !previous.has_code) return false;
    return (imports && previous.statement.imports) ||
           (pyi && top_level && previous.statement.definition);
}

// The blank lines black puts before a comment, and so before a fence, that
// follows a definition whose suite is "..." outside stubs: it reads the
// comment as one before the next definition, two blank lines at the top
// level and one in a suite (ruff keeps them).
inline std::uint8_t blank_lines_after_dummy(const LineShape& previous, bool top_level, bool pyi) {
    if (pyi || !previous.ends_statement || !previous.has_code || !previous.statement.dummy_suite) return 0;
    return top_level ? 2 : 1;
}

}  // namespace vornik
