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
// input line, in order. Lines that are input text are kept as views; only
// the lines that the aligner wrote are copied.
class FirstPassLines final : public LineSink {
public:
    FirstPassLines() = default;
    void append(std::string_view line) override;
    void append_input(std::string_view line) override;
    char* begin_line(std::size_t size) override;
    void end_line(std::size_t used) override;
    void reserve(std::size_t lines) { lines_.reserve(lines); }
    // Line k as written; valid until the next line is added.
    std::string_view operator[](std::size_t k) const {
        const Line& line = lines_[k];
        return {line.input != nullptr ? line.input : written_.data() + line.start, line.size};
    }

private:
    struct Line {
        const char* input;   // the line in the input, or nullptr: in written_
        std::size_t start;   // where it starts in written_, when not input
        std::size_t size;    // its bytes
    };
    FlatArray<char> written_;           // the written lines, end to end
    std::vector<Line, BigArrayAllocator<Line>> lines_;  // every line, in order
};

// Writes a directive line: `tag` (FMT_OFF_TAG or FMT_ON_TAG) behind
// `indent`, in place.
void write_fence_line(LineSink& output, std::string_view indent, std::string_view tag);

// Writes the first pass's lines (`written[k]` for input line k) to `output`
// with fences around the statements that hold protected lines. Statements
// that share a protected block share one fence. Where no fence that
// formatters honour can hold a block (it lies in a decorator, in the header
// of a compound statement whose suite follows on later lines, or next to a
// clause such as "else:"), its lines are written as they were received,
// right-trimmed, and a one-line statement there is left unfenced. A fence
// right after an import, or in a stub file (`pyi`) right after a top-level
// definition, gets the blank line that black and ruff would put before it.
void write_statement_fences(std::span<const LineFacts> facts, const FirstPassLines& written, bool pyi,
                            LineSink& output);

}  // namespace vornik
