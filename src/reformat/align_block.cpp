// Block column alignment. Measure, then emit: one pass finds the width of
// every column, a second writes the padded cells. For the records
//
//     x = 1
//     foo = 22
//
// the spaced tokens are "x" " =" " 1" and "foo" " =" " 22", the widths 3 2 3,
// and the lines come out as
//
//     x   = 1
//     foo = 22
#include <algorithm>

#include "lexer/char_class.hpp"
#include "lexer/oneline.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/reformat.hpp"

namespace vornik {
namespace {

using chars::trim_right;

void column_widths(const LineBlock& block, std::vector<std::size_t>& widths) {
    widths.clear();
    for (const LineRecord& record : block.records) {
        const auto tokens = block.tokens_of(record);
        const auto spaces = block.spaces_of(record);
        if (widths.size() < tokens.size()) widths.resize(tokens.size(), 0);
        for (std::size_t i = 0; i < tokens.size(); ++i)
            widths[i] = std::max(widths[i], tokens[i].size() + spaces[i]);
    }
}

// The indentation, then every spaced token left-justified in its column; the
// filler of the last column and any trailing whitespace are cut. The row is
// filled with blanks first and each token copied to where its column starts,
// so padding costs nothing per cell.
void write_aligned_line(std::string& row, const LineBlock& block, const LineRecord& record,
                        std::string_view indent, const std::vector<std::size_t>& widths) {
    const auto tokens = block.tokens_of(record);
    const auto spaces = block.spaces_of(record);
    const bool padded = tokens.size() == widths.size();
    const auto cell_width = [&](std::size_t i) {
        return padded && i + 1 < tokens.size() ? widths[i] : spaces[i] + tokens[i].size();
    };
    std::size_t length = indent.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) length += cell_width(i);
    row.assign(length, ' ');
    indent.copy(row.data(), indent.size());
    std::size_t start = indent.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        tokens[i].copy(row.data() + start + spaces[i], tokens[i].size());
        start += cell_width(i);
    }
    // A line without tokens is written empty: indentation alone would make it
    // a blank line on the next run, which comes back empty.
    const std::size_t keep = tokens.empty() ? 0 : indent.size();
    row.resize(keep + trim_right(std::string_view(row).substr(keep)).size());
}

void write_fence(std::string& row, LineSink& output, std::string_view indent,
                 std::string_view tag) {
    row.assign(indent);
    row += tag;
    output.append(row);
}

}  // namespace

void align_block(LineBlock& block, LineSink& output, bool add_fmt_tag) {
    if (block.empty()) return;
    // A comment line after a continuation backslash would end the statement.
    const bool may_fence = !block.follows_continuation &&
                           !block.records.back().ends_with_continuation;
    const LineRecord& first = block.records.front();
    std::string& row = block.row;
    if (block.records.size() == 1) {
        const bool fence = may_fence && is_oneline_tokens(block.tokens_of(first));
        if (fence) write_fence(row, output, first.indent, FMT_OFF_TAG);
        output.append(trim_right(first.text));
        if (fence) write_fence(row, output, first.indent, FMT_ON_TAG);
        block.clear();
        return;
    }
    std::vector<std::size_t>& widths = block.widths;
    column_widths(block, widths);
    const bool fence = add_fmt_tag && may_fence;
    if (fence) write_fence(row, output, first.indent, FMT_OFF_TAG);
    for (const LineRecord& record : block.records) {
        write_aligned_line(row, block, record, first.indent, widths);
        output.append(row);
    }
    if (fence) write_fence(row, output, first.indent, FMT_ON_TAG);
    block.clear();
}

}  // namespace vornik
