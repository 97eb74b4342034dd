// The column reformatter: line records, blocks, the aligner and the grouping
// of lines into blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/lexer.hpp"
#include "python_line_tokenizer.hpp"

namespace vornik {

// One analysed source line. Its views point into the caller's text, which
// outlives the call.
struct LineRecord {
    std::int32_t index;           // 0-based position of the line in the input
    std::string_view text;        // the line as received, without its line feed
    std::string_view indent;      // leading spaces and tabs of `text`
    std::size_t first_token;      // where its tokens start in the block's arrays
    std::size_t token_count;      // how many tokens the line has
    std::size_t written_length;   // bytes of indent plus spaced tokens, set
                                  // once the line is compared with another
    bool ends_with_continuation;  // the line ends in a continuation backslash
};

// Consecutive records aligned together, with their tokens stored flat so a
// block reuses its storage from one run of lines to the next.
struct LineBlock {
    std::vector<LineRecord> records;
    TokenViews tokens;                // tokens of every record, in order
    std::vector<std::uint8_t> spaces; // 1 where a space precedes tokens[k];
                                      // empty while records[0] is unmeasured
    bool follows_continuation = false;  // the line before it ends in "\"
    bool first_measured = false;  // spaces and written length of records[0] are set
    std::vector<std::size_t> widths;  // scratch of the aligner: column widths
    std::string row;                  // scratch of the aligner: the line being written

    bool empty() const { return records.empty(); }
    std::span<const std::string_view> tokens_of(const LineRecord& r) const {
        return std::span(tokens).subspan(r.first_token, r.token_count);
    }
    std::span<const std::uint8_t> spaces_of(const LineRecord& r) const {
        return std::span(spaces).subspan(r.first_token, r.token_count);
    }
    void clear() {
        records.clear();
        tokens.clear();
        spaces.clear();
        follows_continuation = false;
        first_measured = false;
    }
};

// Writes the lines of `block` to `output` and empties the block. A lone line
// is written back less trailing whitespace (fenced when it is a one-line
// statement); two or more lines are re-spaced and aligned into columns,
// fenced when `add_fmt_tag` is set. Nothing is fenced next to a
// continuation backslash.
void align_block(LineBlock& block, LineSink& output, bool add_fmt_tag);

// Groups lines into blocks and hands each to the aligner. Feed the lines in
// order, then call finish().
class LineGrouper {
public:
    LineGrouper(LineSink& output, bool add_fmt_tag, bool debug)
        : output_(output), add_fmt_tag_(add_fmt_tag), debug_(debug) {}
    // `has_cr`: whether `text` holds a carriage return anywhere.
    void add(std::int32_t index, std::string_view text, bool has_cr);
    void finish() { align_block(block_, output_, add_fmt_tag_); }

private:
    void write_verbatim(std::string_view text);
    bool joins_block(LineRecord& record);

    LineSink& output_;
    bool add_fmt_tag_;
    bool debug_;
    LiteralStack open_;               // literals left open by the lines so far
    bool in_fmt_off_ = false;         // inside a "fmt: off" region
    bool previous_continues_ = false; // the previous line ends in "\"
    LineBlock block_;                 // the block being gathered
    TokenViews line_tokens_;          // scratch: tokens of the current line
    std::vector<std::uint8_t> line_spaces_;  // scratch: its delimiters
};

}  // namespace vornik
