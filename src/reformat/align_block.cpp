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
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "lexer/char_class.hpp"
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

// Bytes a row may be written past its end: blanks and short tokens are
// stored sixteen bytes at a time, and what spills over is overwritten by the
// next cell or cut when the row ends.
constexpr std::size_t SPILL = 16;

[[gnu::always_inline]] inline char* put_blanks(char* out, std::size_t count) {
    static constexpr char BLANKS[SPILL + 1] = "                ";
    for (std::size_t k = 0; k < count; k += SPILL) std::memcpy(out + k, BLANKS, SPILL);
    return out + count;
}

// Most tokens are short: up to sixteen bytes are copied as two moves that
// may overlap, which spares a call per token.
[[gnu::always_inline]] inline char* put_token(char* out, std::string_view token) {
    const char* const p = token.data();
    const std::size_t n = token.size();
    if (n > SPILL) {
        std::memcpy(out, p, n);
    } else if (n >= 8) {
        std::memcpy(out, p, 8);
        std::memcpy(out + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, p, 4);
        std::memcpy(out + n - 4, p + n - 4, 4);
    } else if (n > 0) {
        out[0] = p[0];
        out[n / 2] = p[n / 2];
        out[n - 1] = p[n - 1];
    }
    return out + n;
}

// A token of up to SPILL bytes: the SPILL bytes from its start, then SPILL
// blanks from its end over the bytes that came after it. A padded row is all
// blanks but for its tokens, written in order, so what a token's blanks
// cover is blank or belongs to a token still to come. Copying a token of any
// length this way takes no branch on its length, which the processor cannot
// foresee in a row of tokens of many lengths.
[[gnu::always_inline]] inline void put_token_and_blanks(char* out, const char* p, std::size_t n) {
    static constexpr char BLANKS[SPILL + 1] = "                ";
    std::memcpy(out, p, SPILL);
    std::memcpy(out + n, BLANKS, SPILL);
}

// A token of a padded row: put_token_and_blanks where SPILL bytes from its
// start may be read (before `readable_end`, the end of the text it lies in).
// Rows call it with CHECK false when that holds for all their tokens
// (spill_readable), as it does for every row but those at the text's end.
template <bool CHECK>
[[gnu::always_inline]] inline void put_padded_token(char* out, std::string_view token, const char* readable_end) {
    const std::size_t n = token.size();
    if (n - 1 < SPILL && (!CHECK || static_cast<std::size_t>(readable_end - token.data()) >= SPILL)) {
        put_token_and_blanks(out, token.data(), n);
    } else {
        put_token(out, token);
    }
}

// Whether SPILL bytes may be read from the start of each of a row's tokens
// (see put_padded_token): they lie in order in the text that ends at
// `readable_end`, so it holds for all when it holds for the last.
bool spill_readable(std::span<const std::string_view> tokens, const char* readable_end) {
    return static_cast<std::size_t>(readable_end - tokens.back().data()) >= SPILL;
}

// The room a line of the block needs: the widest columns when it is
// padded, or its own written length.
std::size_t aligned_room(const LineRecord& record, std::string_view indent, std::size_t total_width,
                         bool padded) {
    return (padded ? indent.size() + total_width : record.written_length) + SPILL;
}

// Writes the indentation, then every token behind its blanks, at `out`, with
// no padding; trailing whitespace is cut. Returns the bytes of the line.
std::size_t write_spaced_line(char* out, const LineBlock& block, const LineRecord& record, std::string_view indent) {
    const auto tokens = block.tokens_of(record);
    const auto spaces = block.spaces_of(record);
    // A line without tokens is written empty: indentation alone would make it
    // a blank line on the next run, which comes back empty.
    if (tokens.empty()) return 0;
    put_token(out, indent);  // short, mostly: no call
    char* at = out + indent.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        at = put_blanks(at, spaces[i]);
        at = put_token(at, tokens[i]);
    }
    const std::string_view cells(out + indent.size(), static_cast<std::size_t>(at - out) - indent.size());
    return indent.size() + trim_right(cells).size();
}

// The bytes of a record written with its blanks and no padding (its last
// token holds no trailing whitespace), as a formatter spaces it when those
// are its blanks.
std::size_t spaced_length(const LineBlock& block, const LineRecord& record, std::string_view indent) {
    const auto tokens = block.tokens_of(record);
    if (tokens.empty()) return 0;
    const auto spaces = block.spaces_of(record);
    std::size_t length = indent.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) length += spaces[i] + tokens[i].size();
    return length;
}

// Turns the column widths into where each token of a padded line starts
// after the indentation: its column's start and its blanks, which are the
// same on every line of a classic block (LineBlock::shared_spaces).
void widths_to_starts(std::span<const std::uint8_t> spaces, std::vector<std::size_t>& widths) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::size_t width = widths[i];
        widths[i] = column + spaces[i];
        column += width;
    }
}

// A padded line at `out`: the indentation, blanks over every column, then
// each token copied to its place (`starts`, from widths_to_starts), which
// spares working out the filler of each cell. `row_width` is the sum of the
// widths. Returns the bytes of the line, cut after its last token less
// trailing whitespace. `readable_end`: the end of the text the tokens lie in.
std::size_t write_padded_line(char* out, std::span<const std::string_view> tokens, std::string_view indent,
                              const std::vector<std::size_t>& starts, std::size_t row_width,
                              const char* readable_end) {
    put_token(out, indent);  // short, mostly: no call
    char* const cells = out + indent.size();
    put_blanks(cells, row_width);
    const auto put_tokens = [&](auto check) {
        for (std::size_t i = 0; i < tokens.size(); ++i)
            put_padded_token<decltype(check)::value>(cells + starts[i], tokens[i], readable_end);
    };
    spill_readable(tokens, readable_end) ? put_tokens(std::false_type{}) : put_tokens(std::true_type{});
    const std::size_t end = starts.back() + tokens.back().size();
    return indent.size() + trim_right(std::string_view(cells, end)).size();
}

// The pep8 style's columns. A cell is a run of tokens with no blank between
// them; every line of the block must have its blanks at the same places, or
// it is written with its spacing alone. Each cell is padded after its end to
// the widest of its column, so a separator stays with the token before it:
//
//     "red":   (255,   0,   0),
//     "green": (  0, 128,   0),
//
// Widths are counted in columns on a terminal, so that "é" and "日本" line up.
// A column that holds only whole numbers is right-justified: its blanks go
// after the opening brackets that start the cell, and a line's first cell is
// right-justified only behind one, so that no line's start moves.
class CellLayout {
public:
    // Measures the block in one pass over its lines; the layout lives in the
    // block's scratch storage. Every line of a block has as many tokens as
    // its first (the lines match token for token). `known_ascii`: every line
    // is known to be ASCII.
    explicit CellLayout(LineBlock& block, bool known_ascii)
        : starts_(block.cell_starts), widths_(block.widths), numeric_(block.cell_numeric) {
        starts_.clear();
        const LineRecord& first = block.records.front();
        const auto spaces = block.spaces_of(first);
        if (spaces.empty()) return;  // lines without tokens: nothing to line up
        // Sized once: a line of a million cells would otherwise move its
        // starts twenty times, through memory new to the call.
        starts_.reserve(2 + static_cast<std::size_t>(std::count_if(spaces.begin() + 1, spaces.end(),
                                                                     [](std::uint8_t s) { return s != 0; })));
        starts_.push_back(0);
        std::size_t blanks = spaces[0];
        for (std::size_t i = 1; i < spaces.size(); ++i) {
            if (spaces[i] == 0) continue;
            starts_.push_back(i);
            blanks += spaces[i];
        }
        const std::size_t cells = starts_.size();
        starts_.push_back(spaces.size());  // where the last cell ends
        widths_.assign(cells, 0);
        numeric_.assign(cells, 1);
        aligned_ = true;
        ascii_ = true;
        for (const LineRecord& record : block.records) {
            ascii_ = ascii_ && (known_ascii || chars::is_ascii(record.text));
            aligned_ = aligned_ && measure(block.tokens_of(record), block.spaces_of(record), spaces);
        }
        if (!aligned_) {
            widths_.assign(cells, 0);
            numeric_.assign(cells, 0);
            return;
        }
        if (!ascii_) measure_display_widths(block);
        row_width_ = blanks;
        for (std::size_t width : widths_) row_width_ += width;
    }

    // Whether write_in_place writes the line: padded, and every byte ASCII,
    // so that a cell takes as many columns as it has bytes.
    bool in_place(std::span<const std::string_view> tokens, bool pad) const {
        return aligned_ && pad && ascii_ && !tokens.empty();
    }
    // The bytes of the padded line, trailing blanks included; write_in_place
    // needs room for SPILL more, which its blanks may overrun.
    std::size_t padded_length(std::span<const std::uint8_t> spaces, std::string_view indent) const {
        if (even_) return indent.size() + row_width_;
        std::size_t length = indent.size();
        for (std::size_t c = 0; c < widths_.size(); ++c) length += spaces[starts_[c]] + widths_[c];
        return length;
    }
    // The padded line of `length` bytes (padded_length) at `out`: blanks
    // over all of it, then each token copied to its place, with no append
    // per token. Returns its bytes, less trailing whitespace. `readable_end`:
    // the end of the text the tokens lie in.
    std::size_t write_in_place(char* out, std::size_t length, std::span<const std::string_view> tokens,
                               std::span<const std::uint8_t> spaces, std::string_view indent,
                               const char* readable_end) const {
        const std::size_t* const starts = starts_.data();
        const std::size_t* const widths = widths_.data();
        const std::size_t cells = widths_.size();
        put_token(out, indent);  // short, mostly: no call
        put_blanks(out + indent.size(), length - indent.size());
        // Returns where the last cell's tokens end: only blanks follow.
        const auto put_cells = [&](auto check) {
            constexpr bool CHECK = decltype(check)::value;
            std::size_t at = indent.size(), end = at;
            for (std::size_t c = 0; c < cells; ++c) {
                const std::size_t from = starts[c], to = starts[c + 1];
                at += spaces[from];
                std::size_t cell = at;
                if (numeric_[c]) {
                    std::size_t blanks = widths[c];
                    for (std::size_t i = from; i < to; ++i) blanks -= tokens[i].size();
                    const std::size_t number = from + leading_openers(tokens, from);
                    for (std::size_t i = from; i < to; ++i) {
                        if (i == number) cell += blanks;
                        put_padded_token<CHECK>(out + cell, tokens[i], readable_end);
                        cell += tokens[i].size();
                    }
                } else {
                    for (std::size_t i = from; i < to; ++i) {
                        put_padded_token<CHECK>(out + cell, tokens[i], readable_end);
                        cell += tokens[i].size();
                    }
                }
                at += widths[c];
                end = cell;
            }
            return end;
        };
        const std::size_t end =
            spill_readable(tokens, readable_end) ? put_cells(std::false_type{}) : put_cells(std::true_type{});
        return indent.size() + trim_right(std::string_view(out + indent.size(), end - indent.size())).size();
    }

    // Whether padding puts blanks into some line of the block, past those
    // of its own spacing: a cell narrower than its column, but for the last
    // of a line when it is left-justified, whose blanks are cut.
    bool pads(const LineBlock& block, bool pad) const {
        if (!aligned_ || !pad) return false;
        const std::size_t cells = widths_.size();
        for (const LineRecord& record : block.records) {
            const auto tokens = block.tokens_of(record);
            if (tokens.empty()) continue;
            for (std::size_t c = 0; c < cells; ++c) {
                if (c + 1 == cells && !numeric_[c]) break;
                const auto cell = tokens.subspan(starts_[c], starts_[c + 1] - starts_[c]);
                std::size_t width = 0;
                for (std::string_view t : cell) width += t.size();
                if ((ascii_ ? width : display_width(cell)) != widths_[c]) return true;
            }
        }
        return false;
    }

    // Writes one line that write_in_place does not: its indentation, then
    // each cell in its column.
    void write(std::string& row, const LineBlock& block, const LineRecord& record,
               std::string_view indent, bool pad) const {
        const auto tokens = block.tokens_of(record);
        const auto spaces = block.spaces_of(record);
        // A line without tokens is written empty: indentation alone would make
        // it a blank line on the next run, which comes back empty.
        if (tokens.empty()) {
            row.clear();
            return;
        }
        if (!aligned_ || !pad) {
            write_spaced_row(row, indent, tokens, spaces);
            return;
        }
        row.assign(indent);
        for (std::size_t c = 0; c + 1 < starts_.size(); ++c) {
            const std::size_t from = starts_[c], to = starts_[c + 1];
            const std::size_t blanks = widths_[c] - display_width(tokens.subspan(from, to - from));
            row.append(spaces[from], ' ');
            const std::size_t number = numeric_[c] ? from + leading_openers(tokens, from) : to;
            for (std::size_t i = from; i < to; ++i) {
                if (i == number) row.append(blanks, ' ');
                row += tokens[i];
            }
            if (!numeric_[c]) row.append(blanks, ' ');
        }
        row.resize(indent.size() + trim_right(std::string_view(row).substr(indent.size())).size());
    }

private:
    // Adds one line to the widths (in bytes) and numeric columns; false when
    // its blanks are not where the first line has them (`first_spaces`).
    bool measure(std::span<const std::string_view> tokens, std::span<const std::uint8_t> spaces,
                 std::span<const std::uint8_t> first_spaces) {
        const std::size_t* const starts = starts_.data();
        const std::size_t cells = widths_.size();
        if (tokens.size() != starts[cells]) return false;
        std::size_t* const widths = widths_.data();
        std::uint8_t* const numeric = numeric_.data();
        unsigned differs = 0;  // nonzero: the blanks are not the first line's
        for (std::size_t c = 0; c < cells; ++c) {
            const std::size_t from = starts[c], to = starts[c + 1];
            differs |= spaces[from] ^ first_spaces[from];
            std::size_t width = tokens[from].size();
            for (std::size_t i = from + 1; i < to; ++i) {
                differs |= spaces[i];
                width += tokens[i].size();
            }
            widths[c] = std::max(widths[c], width);
            // The start of a line never moves: a first cell is right-justified
            // only behind an opening bracket.
            if (numeric[c]) {
                const std::size_t number = number_at(tokens.subspan(from, to - from));
                numeric[c] = number != NONE && (c > 0 || number > 0);
            }
        }
        if (differs == 0) return true;
        even_ = false;
        return blanks_match(spaces, first_spaces);
    }

    // Blanks at the same tokens as in the first line, maybe not as many.
    static bool blanks_match(std::span<const std::uint8_t> spaces, std::span<const std::uint8_t> first_spaces) {
        for (std::size_t i = 1; i < spaces.size(); ++i) {
            if ((spaces[i] > 0) != (first_spaces[i] > 0)) return false;
        }
        return true;
    }

    // The widths again in columns on a terminal, for lines that are not all ASCII.
    void measure_display_widths(const LineBlock& block) {
        std::fill(widths_.begin(), widths_.end(), 0);
        for (const LineRecord& record : block.records) {
            const auto tokens = block.tokens_of(record);
            for (std::size_t c = 0; c < widths_.size(); ++c) {
                const std::size_t from = starts_[c], to = starts_[c + 1];
                widths_[c] = std::max(widths_[c], display_width(tokens.subspan(from, to - from)));
            }
        }
    }

    static std::size_t display_width(std::span<const std::string_view> cell) {
        std::size_t length = 0;
        for (std::string_view t : cell) length += chars::display_width(t);
        return length;
    }

    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    // Where the number of a cell such as "(0," or "128)," starts: opening
    // brackets, a whole number with its sign, then only closing brackets,
    // commas and colons. NONE when the cell is not like that.
    static std::size_t number_at(std::span<const std::string_view> cell) {
        std::size_t k = 0;
        while (k < cell.size() && is_opener(cell[k])) ++k;
        const std::size_t start = k;
        if (k < cell.size() && (cell[k] == "-" || cell[k] == "+")) ++k;
        if (k >= cell.size() || !is_whole_number(cell[k])) return NONE;
        for (++k; k < cell.size(); ++k) {
            if (!is_separator(cell[k])) return NONE;
        }
        return start;
    }
    // The opening brackets that start the cell at tokens[from] (number_at's start).
    static std::size_t leading_openers(std::span<const std::string_view> tokens, std::size_t from) {
        std::size_t k = from;
        while (k < tokens.size() && is_opener(tokens[k])) ++k;
        return k - from;
    }
    static bool is_opener(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
    static bool is_separator(std::string_view t) {
        return t == ")" || t == "]" || t == "}" || t == "," || t == ":";
    }
    static bool is_whole_number(std::string_view t) {
        if (t.empty() || !chars::is_digit(t[0])) return false;
        for (char c : t) {
            if (!chars::is_digit(c) && c != '_') return false;
        }
        return true;
    }

    std::vector<std::size_t>& starts_;   // the first token of each cell, then the token count
    std::vector<std::size_t>& widths_;   // columns of the widest cell of each column
    std::vector<std::uint8_t>& numeric_; // 1: the column is right-justified
    std::size_t row_width_ = 0;        // the blanks before cells and the widths of all columns
    bool aligned_ = false;             // every line has its cells at the same tokens
    bool ascii_ = false;               // every line is ASCII: a byte takes one column
    bool even_ = true;                 // every line has the first line's blanks before its cells
};

}  // namespace

bool GroupingRules::in_range(std::int64_t first, std::int64_t last) const {
    if (ranges.empty()) return true;
    for (const auto& [from, to] : ranges) {
        if (from <= last && first <= to) return true;
    }
    return false;
}

bool GroupingRules::in_were_fenced(std::int64_t line) const {
    const auto after = std::upper_bound(were_fenced.begin(), were_fenced.end(), line,
                                        [](std::int64_t l, const auto& range) { return l < range.first; });
    return after != were_fenced.begin() && line <= std::prev(after)->second;
}

void BlockAligner::write_fence(std::string_view indent, std::string_view tag) {
    if (tag == FMT_OFF_TAG) {
        for (std::uint8_t k = 0; k < blanks_before_fence_; ++k) output_->append({});
    }
    write_fence_line(*output_, indent, tag);
}

// The lines written so far are one per input line. Those whose facts are
// kept move to the recording, which then takes the rest; those before stay
// in the output, where the second pass goes on after them.
void BlockAligner::start_recording() {
    const std::string_view written = output_->written_lines();
    const std::size_t kept = chars::after_nth(written, 0, facts_->first, '\n');
    recording_->reserve(recording_bytes_);
    recording_->append_lines(written.substr(kept));
    output_->rewind(kept);
    output_ = recording_;
    recording_ = nullptr;
}

void BlockAligner::protect(const LineBlock& block) {
    if (recording_ != nullptr) start_recording();
    for (const LineRecord& record : block.records) {
        (*facts_)[static_cast<std::size_t>(record.index)].protect = true;
        const auto line = static_cast<std::uint32_t>(static_cast<std::size_t>(record.index) - facts_->first);
        // The block's lines follow one another; a gap would start a run.
        if (&record != &block.records.front() && protected_lines_.back().last + 1 == line)
            protected_lines_.back().last = line;
        else
            protected_lines_.push_back(ProtectedLines{line, line});
    }
}

// Whether a line of a block that is to be left as it was is written in the
// pep8 style's spacing instead, without padding: a fence of an earlier run
// held it (of another placement, or before a "fmt: skip" line came after
// it), and the padding that run gave it, no fence holding it now, would be
// taken away by the formatter. (That fence goes in any case, also where
// line ranges leave the statement that holds the block as it was.)
bool BlockAligner::respaces_as_it_was(const LineRecord& record) const {
    return rules_.style == SpacingStyle::pep8 && rules_.add_fmt_tag && rules_.was_fenced(record.index);
}

void BlockAligner::write_as_it_was(const LineBlock& block, const LineRecord& record) {
    if (!respaces_as_it_was(record)) {
        output_->append_input(record.text);
        return;
    }
    const std::string_view indent = block.records.front().indent;
    char* const out = output_->begin_line(spaced_length(block, record, indent) + SPILL);
    output_->end_line(write_spaced_line(out, block, record, indent));
}

// With statement fences the second pass writes the lines of a region that
// no fence can hold as they came, which for a block that a fence of an
// earlier run held is that run's padding (see respaces_as_it_was): it is
// told to write those in the pep8 style's spacing, the formatter's own, in
// either style.
void BlockAligner::mark_respaced(const LineBlock& block) {
    const auto& ranges = rules_.were_fenced;
    if (!rules_.add_fmt_tag || ranges.empty()) return;
    // The block's lines follow one another: the ranges are walked with them,
    // from the last that starts at or before the first line.
    const std::int64_t first = block.records.front().index;
    auto range = std::upper_bound(ranges.begin(), ranges.end(), first,
                                  [](std::int64_t line, const auto& r) { return line < r.first; });
    if (range != ranges.begin()) --range;
    for (const LineRecord& record : block.records) {
        while (range != ranges.end() && range->second < record.index) ++range;
        if (range != ranges.end() && range->first <= record.index)
            (*facts_)[static_cast<std::size_t>(record.index)].respace = true;
    }
}

void BlockAligner::drop_protected_lines(std::size_t count, std::uint32_t first) {
    protected_lines_.erase(protected_lines_.begin(), protected_lines_.begin() + static_cast<std::ptrdiff_t>(count));
    for (ProtectedLines& lines : protected_lines_) {
        lines.first -= first;
        lines.last -= first;
    }
}

// Outside the line ranges every line comes back byte for byte. With tags,
// a later run with the same ranges aligns whole what a fence of ours holds
// that touches them, these lines too: so no fence holds them, and a
// statement that also holds lines in a range is left as it was
// (BlockAligner::protect's lines are then written as received).
void BlockAligner::write_out_of_range(const LineBlock& block) {
    for (const LineRecord& record : block.records) {
        output_->append_input(record.text);
        if (facts_ != nullptr && rules_.add_fmt_tag) (*facts_)[static_cast<std::size_t>(record.index)].may_fence = false;
    }
}

// The command's block fences end only where the formatters leave what
// follows alone.
[[gnu::always_inline]] inline bool BlockAligner::fence_may_end(const LineBlock& block) const {
    return !rules_.fences_black_keeps || fence_ends_ == nullptr ||
           fence_ends_->may_end_fence_after(block.records.back());
}

// A lone line: back less trailing whitespace, fenced when it is a whole
// compound statement on one line. After a decorator black keeps only the
// decorated definition (see black_rewraps), and ruff's linter flags a
// directive there. Without tags the lines are fenced as reformat_buffer
// fences them.
[[gnu::always_inline]] inline bool BlockAligner::write_lone_line(const LineBlock& block, bool may_fence) {
    const LineRecord& first = block.records.front();
    const bool statement_fences = facts_ != nullptr;
    const bool after_decorator = rules_.fences_black_keeps && rules_.add_fmt_tag && block.follows_decorator;
    const bool fence =
        !statement_fences && may_fence && first.one_line_compound && !after_decorator && fence_may_end(block);
    if (statement_fences && first.one_line_compound) protect(block);
    if (fence) write_fence(first.indent, FMT_OFF_TAG);
    // Padding of an earlier run that no block holds now would stay, and
    // the formatter, no fence holding it now, would take it away.
    if (block.respace_alone) {
        char* const out = output_->begin_line(spaced_length(block, first, first.indent) + SPILL);
        output_->end_line(write_spaced_line(out, block, first, first.indent));
    } else {
        output_->append_input(trim_right(first.text));
    }
    if (fence) write_fence(first.indent, FMT_ON_TAG);
    return fence;
}

// black keeps a fence's lines, but inside brackets it formats what stands
// next to them as if they were one long comment (it splits an operand
// beside them at its operator, or re-wraps the call that holds them), and
// after a decorator it keeps only the decorated definition. A fence around
// decorators it reads as comments before them: it puts a blank line before
// it after a definition whose suite is "...", and in a stub takes one away
// after the definition; in a stub it also takes away the blank lines
// between a function's body and a fence after it in the suite around. For
// the command, a block fenced there is left as it was, unless it is the
// whole content of its brackets, and those are no operand that black would
// split the statement at otherwise with the fence
// (LineGrouper::rewrapped_around).
bool BlockAligner::black_rewraps(const LineBlock& block) const {
    return block.follows_decorator || block.decorators || block.past_function_body ||
           (block.in_brackets && !(block.follows_opener && block.closer_follows)) ||
           (block.in_brackets && fence_ends_ != nullptr && fence_ends_->rewrapped_around(block)) ||
           !fence_may_end(block);
}

// Between statements only lines that a formatter would change need a
// fence: see align. A row asks for one when it comes out otherwise than
// the spacing alone writes it.
void BlockAligner::RowWeights::note(std::string_view written, const LineBlock& block, const LineRecord& record) {
    if (weigh && !wants_fence) wants_fence = written.size() != spaced_length(block, record, block.records.front().indent);
}

// The pep8 style's rows, in cells. Returns whether they are fenced: the
// command's block fences do not hold a block that padding leaves as its
// spacing alone writes it, which is as black writes it, and a fence inside
// brackets, which black reads as a comment, can only make it re-wrap the
// statement around it.
bool BlockAligner::write_pep8_rows(LineBlock& block, bool fence, bool one_liner, RowWeights& weights) {
    const LineRecord& first = block.records.front();
    const CellLayout layout(block, ascii_input_);
    if (fence && rules_.fences_black_keeps && !one_liner && !layout.pads(block, rules_.align_columns))
        fence = false;
    if (fence) write_fence(first.indent, FMT_OFF_TAG);
    std::string& row = block.row;
    for (const LineRecord& record : block.records) {
        const auto tokens = block.tokens_of(record);
        if (!layout.in_place(tokens, rules_.align_columns)) {
            layout.write(row, block, record, first.indent, rules_.align_columns);
            weights.note(row, block, record);
            output_->append(row);
            continue;
        }
        const auto spaces = block.spaces_of(record);
        const std::size_t length = layout.padded_length(spaces, first.indent);
        char* const out = output_->begin_line(length + SPILL);
        const std::size_t used =
            layout.write_in_place(out, length, tokens, spaces, first.indent, readable_end(record));
        weights.note(std::string_view(out, used), block, record);
        output_->end_line(used);
    }
    return fence;
}

// The classic style's rows: each token padded to its column's width.
void BlockAligner::write_classic_rows(LineBlock& block, bool fence, RowWeights& weights) {
    const LineRecord& first = block.records.front();
    if (fence) write_fence(first.indent, FMT_OFF_TAG);
    std::vector<std::size_t>& widths = block.widths;
    column_widths(block, widths);
    if (!rules_.align_columns) widths.clear();
    std::size_t total_width = 0;
    for (std::size_t width : widths) total_width += width;
    widths_to_starts(block.spaces_of(first), widths);
    const std::vector<std::size_t>& starts = widths;
    for (const LineRecord& record : block.records) {
        const auto tokens = block.tokens_of(record);
        const bool padded = !tokens.empty() && tokens.size() == starts.size();
        char* const out = output_->begin_line(aligned_room(record, first.indent, total_width, padded));
        const std::size_t used = padded ? write_padded_line(out, tokens, first.indent, starts, total_width,
                                                            readable_end(record))
                                        : write_spaced_line(out, block, record, first.indent);
        weights.note(std::string_view(out, used), block, record);
        output_->end_line(used);
    }
}

bool BlockAligner::align(LineBlock& block) {
    if (block.empty()) return false;
    if (!rules_.in_range(block.records.front().index, block.records.back().index)) {
        write_out_of_range(block);
        block.clear();
        return false;
    }
    const LineRecord& first = block.records.front();
    const bool statement_fences = facts_ != nullptr;
    blanks_before_fence_ = block.blanks_before_fence;
    // A comment line after a continuation backslash would end the statement.
    const bool may_fence = !block.follows_continuation &&
                           !block.records.back().ends_with_continuation;
    if (block.records.size() == 1) {
        const bool fenced = write_lone_line(block, may_fence);
        block.clear();
        return fenced;
    }
    bool fence = !statement_fences && rules_.add_fmt_tag && may_fence;
    if (fence && rules_.fences_black_keeps && black_rewraps(block)) {
        for (const LineRecord& record : block.records) write_as_it_was(block, record);
        block.clear();
        return false;
    }
    // Nor does the command fence a block of comment lines, which formatters
    // leave as they are, and whose fence black reads as one of the comments
    // before a statement (it takes away the blank line above them). Their
    // rows would be the lines less trailing blanks.
    const auto first_tokens = block.tokens_of(first);
    const bool comments = first_tokens.size() == 1 && first_tokens[0].starts_with('#');
    if (fence && rules_.fences_black_keeps && comments) {
        for (const LineRecord& record : block.records) output_->append_input(trim_right(record.text));
        block.clear();
        return false;
    }
    // A one-line statement is fenced with or without tags, and the block that
    // holds it with it: a fence around part of a block would leave the rest
    // to make another block on the next run.
    const bool one_liner = std::any_of(block.records.begin(), block.records.end(),
                                       [](const LineRecord& r) { return r.one_line_compound; });
    // Between statements only lines that a formatter would change need a
    // fence. It closes up any padding, also padding that was there before
    // (by hand, or from a run without tags) and comes back as it was; the
    // pep8 style's spacing is the formatter's own, so an unpadded line of it
    // stays as it is. The classic style's spacing is not, so there every
    // block is fenced. Either way the choice depends on the lines as they
    // come out, not as they came in, so that a run on its own output, with
    // its fences taken away, fences the same blocks. Comment lines come out
    // as they are in either style, less trailing blanks: no fence.
    const bool weigh = statement_fences && rules_.add_fmt_tag;
    RowWeights weights{weigh, weigh && rules_.style == SpacingStyle::classic && !comments};
    if (rules_.style == SpacingStyle::pep8) fence = write_pep8_rows(block, fence, one_liner, weights);
    else write_classic_rows(block, fence, weights);
    if (statement_fences && ((rules_.add_fmt_tag && weights.wants_fence) || one_liner)) {
        protect(block);
        mark_respaced(block);
    }
    if (fence) write_fence(first.indent, FMT_ON_TAG);
    block.clear();
    return fence;
}

}  // namespace vornik
