// Statements across lines, from the tokens of each line.
#include "reformat/statement.hpp"

#include <algorithm>
#include <array>

#include "lexer/oneline.hpp"

namespace vornik {
namespace {

StatementHead head_of(std::string_view first) {
    if (first == "@") return StatementHead::decorator;
    switch (first.size()) {
    case 2: return first == "if" ? StatementHead::compound : StatementHead::simple;
    case 3:
        return first == "for" || first == "def" || first == "try" ? StatementHead::compound
                                                                  : StatementHead::simple;
    case 4:
        if (first == "elif" || first == "else") return StatementHead::clause;
        if (first == "case") return StatementHead::case_clause;
        return first == "with" ? StatementHead::compound : StatementHead::simple;
    case 5:
        return first == "while" || first == "class" || first == "async" || first == "match"
                   ? StatementHead::compound
                   : StatementHead::simple;
    case 6: return first == "except" ? StatementHead::clause : StatementHead::simple;
    case 7: return first == "finally" ? StatementHead::clause : StatementHead::simple;
    default: return StatementHead::simple;
    }
}

// What a token of one byte does to the bracket depth: +1 for "(" "[" "{",
// -1 for ")" "]" "}", nothing for any other byte.
constexpr std::array<std::int8_t, 256> make_bracket_steps() {
    std::array<std::int8_t, 256> steps{};
    for (char c : std::string_view("([{")) steps[static_cast<unsigned char>(c)] = 1;
    for (char c : std::string_view(")]}")) steps[static_cast<unsigned char>(c)] = -1;
    return steps;
}

constexpr std::array<std::int8_t, 256> BRACKET_STEPS = make_bracket_steps();

}  // namespace

void StatementTracker::start_statement(std::span<const std::string_view> tokens, std::size_t first) {
    const std::string_view head = tokens[first];
    shape_ = StatementShape{head_of(head), is_block_keyword(head)};
    shape_.definition = head == "def" || head == "class" ||
                        (head == "async" && first + 1 < tokens.size() && tokens[first + 1] == "def");
    shape_.class_definition = head == "class";
    shape_.imports = head == "import" || head == "from";
    shape_.alternative = head == "else" || head == "finally";
    shape_.except_clause = head == "except";
    open_lambdas_ = 0;
    suite_tokens_ = 0;
    soft_keyword_ = head == "match" || head == "case";
    match_head_ = head == "match";
    // No header has a colon right after "match" or "case": "case: str = s"
    // annotates a name.
    named_ = soft_keyword_ && first + 1 < tokens.size() && tokens[first + 1] == ":";
}

// Outside brackets, the first ":" that no lambda claims ends a compound
// statement's header, and any token after it is the suite.
void StatementTracker::read_colon_rules(std::string_view token) {
    if (shape_.header_colon) {
        shape_.inline_suite = true;
        ++suite_tokens_;
        shape_.dummy_suite = shape_.definition && suite_tokens_ == 1 && token == "...";
    } else if (token == "lambda") {
        ++open_lambdas_;
    } else if (token == ":") {
        if (open_lambdas_ > 0) --open_lambdas_;
        else shape_.header_colon = true;
    }
}

void StatementTracker::advance(std::span<const std::string_view> tokens, bool starts_in_literal,
                               bool ends_in_literal, bool continues, const LineSummary& summary,
                               LineShape& line) {
    line = LineShape{};
    line.starts_statement = !in_statement_;
    // Only the last token can be a comment, and not when it is the rest of a
    // literal that an earlier line opened.
    std::size_t code_end = tokens.size();
    if (code_end > 0 && tokens.back().starts_with('#') && !(code_end == 1 && starts_in_literal))
        --code_end;
    line.has_code = code_end > 0;
    if (line.starts_statement) {
        shape_ = StatementShape{};
        if (line.has_code) start_statement(tokens, 0);
    }
    // What the colon rules find is read only of statements with a header:
    // a simple statement, most lines, needs its brackets alone.
    // A simple statement, most lines, needs only what its brackets do to
    // the depth, which the lexer summed up.
    if (shape_.head == StatementHead::simple) {
        depth_ = static_cast<std::uint32_t>(
            std::max(depth_ + summary.bracket_change, summary.brackets_from_none));
    } else {
        // The rest of a literal that an earlier line opened is text, whatever
        // its bytes: a line "(" inside a docstring opens no bracket.
        for (std::size_t k = starts_in_literal ? 1 : 0; k < code_end; ++k) {
            const std::string_view token = tokens[k];
            if (depth_ == 0) read_colon_rules(token);
            if (token.size() != 1) continue;
            const std::int8_t step = BRACKET_STEPS[static_cast<unsigned char>(token[0])];
            if (step > 0 || depth_ > 0) depth_ += static_cast<std::uint32_t>(step);
        }
    }
    in_statement_ = depth_ > 0 || continues || ends_in_literal;
    line.ends_statement = !in_statement_;
    line.statement = shape_;
    // "match" and "case" head a statement only with a header colon
    // ("match = {...}" is an assignment), and a match statement's suite, its
    // case clauses, never follows on the header's line: "match[0]: int = 1"
    // annotates a subscript.
    if (soft_keyword_ && (named_ || !shape_.header_colon || (match_head_ && shape_.inline_suite)))
        line.statement.head = StatementHead::simple;
}

}  // namespace vornik
