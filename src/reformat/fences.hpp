// Fences between statements: the second pass of a reformatting whose
// directive lines go where formatters honour them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/big_array.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/statement.hpp"

namespace vornik {

// One input line as the first pass saw it: 40 bytes, which the second pass
// reads for every line.
struct LineFacts {
    std::string_view text;       // the line as received
    std::uint32_t indent_size;   // bytes of its indentation
    LineShape shape;             // where it stands among the statements
    bool may_fence;              // false: a directive, a line "fmt: off" holds, a "fmt: skip" line
    bool protect;                // an aligned block or one-line statement to fence holds it
    // The directives, in one byte: the facts stay within 40 bytes.
    bool fmt_skip : 1;           // it ends in a "fmt: skip" comment
    bool fmt_off : 1;            // a comment line that opens a "fmt: off" region
    bool fmt_on : 1;             // a comment line that closes one, for both formatters
    bool respace;                // pep8: a fence of an earlier run held it, and no
                                 // fence holding it, it is written in the style's
                                 // spacing (BlockAligner::mark_respaced)
    std::uint16_t indent_start;  // where the indentation starts: after the last
                                 // form feed before it, which resets Python's column

    std::string_view indent() const { return text.substr(indent_start, indent_size); }
};
static_assert(sizeof(LineFacts) <= 40, "the second pass reads the facts of every line");

// The facts of a line as the first pass meets it, whose indentation is
// `indent`, a view into `text`. An indentation of 4 GiB or more is cut to
// its first 4 GiB less one byte, and such a line is never fenced, nor one
// whose indentation follows 64 KiB or more of blanks: no fence is then
// placed on a wrong reading of it.
inline LineFacts line_facts(std::string_view text, std::string_view indent, const LineShape& shape) {
    constexpr std::size_t MOST = UINT32_MAX;
    constexpr std::size_t MOST_START = UINT16_MAX;
    const auto start = static_cast<std::size_t>(indent.data() - text.data());
    const bool fits = indent.size() < MOST && start < MOST_START;
    return LineFacts{text,
                     static_cast<std::uint32_t>(std::min(indent.size(), MOST)),
                     shape,
                     fits,
                     false,
                     false,
                     false,
                     false,
                     false,
                     static_cast<std::uint16_t>(std::min(start, MOST_START))};
}

// A line as its blanks alone write it, into `row`: the indentation, then
// each token behind its blanks (`spaces`, one per token), less trailing
// whitespace; empty when it has no tokens.
void write_spaced_row(std::string& row, std::string_view indent, std::span<const std::string_view> tokens,
                      std::span<const std::uint8_t> spaces);

// Consecutive input lines, first to last, that one protected block or
// one-line statement holds.
struct ProtectedLines {
    std::uint32_t first;
    std::uint32_t last;
};

// The facts of every input line: as many as the input has lines.
using LineFactsArray = std::vector<LineFacts, BigArrayAllocator<LineFacts>>;

// The facts of the input lines from `first` on, one per line, indexed by
// input line. A first pass written straight to its output drops the facts
// of lines that no fence can hold or place any more (LineGrouper), so that
// a long text with no line to protect keeps few.
struct KeptFacts {
    LineFactsArray lines;
    std::size_t first = 0;  // the input line of lines[0]

    LineFacts& operator[](std::size_t line) { return lines[line - first]; }
    // Drops the facts of the lines before `line`.
    void drop_before(std::size_t line) {
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(line - first));
        first = line;
    }
};

// The first pass's output when the second places the fences: one line per
// input line, in order, kept as runs of lines that go on to the result at
// once. The lines the aligner wrote are copied end to end, each with its
// line feed, into the pass's own text; input lines that follow one another
// in the input stay there, as a view that holds the line feeds between them.
class FirstPassLines final : public LineSink {
public:
    // Lines end to end, each followed by its line feed but for the last line
    // of an input run, which the view ends with.
    struct Run {
        std::string_view text;
        std::size_t lines;  // how many
        std::size_t last;   // of an input run: where its last line starts in `text`
        bool input;         // a view of the input
    };

    FirstPassLines() = default;
    void append(std::string_view line) override;
    // `line` must lie in the text the other input lines lie in.
    void append_input(std::string_view line) override;
    char* begin_line(std::size_t size) override;
    void end_line(std::size_t used) override;
    void append_lines(std::string_view lines) override;
    // Room for about `bytes` of written lines, touched only as lines reach it.
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    // The runs, in order; valid until the next line is added.
    std::vector<Run> runs() const;
    // Drops the first `count` lines, which must have been added.
    void drop_front(std::size_t count);

private:
    static constexpr std::size_t SHORT_RUN = 256;  // bytes of input lines copied rather than kept as a run

    struct Stored {
        const char* input;  // the run's first byte in the input, or nullptr: in text_
        std::size_t start;  // where it starts in text_, when not input
        std::size_t size;   // its bytes
        std::size_t lines;
        std::size_t last;   // of an input run: where its last line starts
    };
    void start_text_run();
    void fold_short_input();

    FlatArray<char> text_;      // the written lines, with their line feeds
    std::vector<Stored> runs_;  // the runs before open_
    Stored open_{nullptr, 0, 0, 0, 0};  // the run lines are added to, empty at first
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
// right after an import, after a definition whose suite is "...", or in a
// stub file (`pyi`) right after a top-level definition, gets the blank
// lines that black and ruff would put before it; in a stub the blank lines
// after a fence are settled as both formatters keep them.
// `protected_lines`: the lines marked, in order; if there are none, the
// lines are copied as they are.
//
// `part`: the lines to write, when they are a part of the text, written
// as soon as what follows them can no longer change their fences (see
// LineGrouper::settle_fences). Line `part.first` of `facts` is the first
// of `written`; the facts before it are of lines written already, which
// the fences of the part look back to.
struct TextPart {
    std::size_t first = 0;  // the first line to write
    std::size_t end = static_cast<std::size_t>(-1);  // the line after the last: to the end by default
    bool code_follows = false;  // lines with code follow the facts: the last statement is not the text's
};
void write_statement_fences(std::span<const LineFacts> facts, std::span<const ProtectedLines> protected_lines,
                            const FirstPassLines& written, bool pyi, LineSink& output, const TextPart& part = {});

}  // namespace vornik
