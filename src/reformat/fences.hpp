// Fences between statements: the second pass of a reformatting whose
// directive lines go where formatters honour them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/big_array.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/statement.hpp"

namespace vornik {

// One input line as the first pass saw it.
struct LineFacts {
    std::string_view text;    // the line as received
    std::string_view indent;  // its indentation
    LineShape shape;          // where it stands among the statements
    bool may_fence;           // false: a directive, a line "fmt: off" holds, a "fmt: skip" line
    std::uint32_t protect;    // 0, or the aligned block or one-line statement that holds it
};

// The facts of every input line: as many as the input has lines.
using LineFactsArray = std::vector<LineFacts, BigArrayAllocator<LineFacts>>;

// The first pass's output when the second places the fences: one line per
// input line, in order, end to end, each followed by its line feed, so that
// the lines between fences are copied on at once.
class FirstPassLines final : public LineSink {
public:
    FirstPassLines() = default;
    void append(std::string_view line) override;
    char* begin_line(std::size_t size) override;
    void end_line(std::size_t used) override;
    // Room for about `bytes` of lines, touched only as lines reach it.
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    std::string_view text() const { return {text_.data(), text_.size()}; }

private:
    FlatArray<char> text_;  // the lines written, with their line feeds
};

// Writes a directive line: `tag` (FMT_OFF_TAG or FMT_ON_TAG) behind
// `indent`, in place.
void write_fence_line(LineSink& output, std::string_view indent, std::string_view tag);

// Writes the first pass's lines (line k of `written` for input line k) to `output`
// with fences around the statements that hold protected lines. Statements
// that share a protected block share one fence. Where no fence that
// formatters honour can hold a block (it lies in a decorator, in the header
// of a compound statement whose suite follows on later lines, or next to a
// clause such as "else:"), its lines are written as they were received,
// right-trimmed, and a one-line statement there is left unfenced. A fence
// right after an import, or in a stub file (`pyi`) right after a top-level
// definition, gets the blank line that black and ruff would put before it.
// `any_protected`: whether any line is; if none is, the lines are copied
// as they are.
void write_statement_fences(std::span<const LineFacts> facts, std::string_view written, bool any_protected,
                            bool pyi, LineSink& output);

}  // namespace vornik
