// vornik: aligns runs of similar Python source lines into columns.
//
// The public interface of the core library. Everything here works on bytes of
// UTF-8 text; lengths and column widths are counted in bytes. Nothing in the
// core knows about Python objects: the binding converts at the boundary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornik {

// An ordered sequence of tokens, each a byte string of UTF-8 text.
using TokenList = std::vector<std::string>;

// The class of a token for pattern matching: names, string literals and
// numbers act as wildcards for their class; everything else matches exactly.
enum class TokenClass : std::uint8_t { identifier, string, numeric, other };

TokenClass classify_token(std::string_view token);
bool is_keyword(std::string_view token);

// A copy of `text` without trailing whitespace (space, \t, \n, \v, \f, \r).
std::string rstrip(std::string_view text);

// Whether every byte of `text` is ASCII. The result of reformatting ASCII
// text is ASCII too: it holds the input's bytes, blanks, line feeds and the
// directive lines.
bool is_ascii(std::string_view text);

// Directive comment lines that tell a formatter to leave the lines between
// them alone.
inline constexpr std::string_view FMT_OFF_TAG = "#             fmt: off";
inline constexpr std::string_view FMT_ON_TAG = "#             fmt: on";

// Receives the reformatter's output lines, in order, each without its line
// feed. A view passed to `append` is valid only during the call; one passed
// to `append_input` is (part of) an input line, valid until the reformatting
// returns, so a sink that keeps lines may keep the view instead of a copy.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void append(std::string_view line) = 0;
    virtual void append_input(std::string_view line) { append(line); }
    // A line written in place: begin_line gives room for `size` bytes, and
    // end_line appends the first `used` of them as a line. A sink that owns
    // its text hands out room at its end, which spares copying the line.
    virtual char* begin_line(std::size_t size) {
        line_.resize(size);
        return line_.data();
    }
    virtual void end_line(std::size_t used) { append(std::string_view(line_.data(), used)); }
    // Lines end to end, each followed by its line feed: the same as
    // appending them one by one, which is what this does unless the sink can
    // copy them at once.
    virtual void append_lines(std::string_view lines) {
        for (std::size_t start = 0; start < lines.size();) {
            const std::size_t end = std::min(lines.find('\n', start), lines.size());
            append(lines.substr(start, end - start));
            start = end + 1;
        }
    }
    // A sink that keeps its lines in memory, end to end and each followed
    // by its line feed, can hand them back: a reformatting may then write a
    // first pass straight to it, and take it back where a second pass must
    // follow after all.
    virtual bool can_rewind() const { return false; }
    // The lines written so far, if can_rewind(); valid until the next write.
    virtual std::string_view written_lines() { return {}; }
    // Forgets the lines written after the first `keep` bytes of
    // written_lines(), which must end a line.
    virtual void rewind(std::size_t keep) { static_cast<void>(keep); }

private:
    std::string line_;  // room for a line written in place
};

// Where the directive lines go when blocks are fenced. `block`: around each
// aligned block, wherever it stands. `statement`: between statements only,
// around the whole statements that hold the aligned lines, where formatters
// honour them; a block that no such fence can protect is left as it was.
enum class FencePlacement : std::uint8_t { block, statement };

// How tokens are spaced and columns padded. `classic`: the module's own
// spacing, one column per token. `pep8`: spacing as black writes it, and
// columns made of the cells between the spaces that spacing writes.
enum class SpacingStyle : std::uint8_t { classic, pep8 };

// Lines `first` to `last` of a buffer, 1-based, both included.
struct LineRange {
    std::int64_t first;
    std::int64_t last;
};

// Everything a caller may choose about one reformatting; the defaults give
// what `reformat_buffer(code, false, false)` gives.
struct ReformatOptions {
    bool add_fmt_tag = false;             // fence aligned blocks
    FencePlacement fence = FencePlacement::block;
    SpacingStyle style = SpacingStyle::classic;
    std::vector<LineRange> line_ranges;   // only blocks touching these; empty: all
    bool align_columns = true;            // false: re-space blocks without padding
    bool pyi = false;                     // a stub file: a fence after a top-level
                                          // definition gets the blank line formatters
                                          // put there
};

// Stateless: every member reads only its arguments and constant tables.
class PythonLineTokenizer {
public:
    // Splits one line into tokens; whitespace outside literals and comments
    // is dropped.
    TokenList tokenize(std::string_view line) const;

    // Returns the tokens with their delimiter ("" or " ") prepended; the
    // first token stays bare.
    TokenList format_tokens(const TokenList& tokens) const;

    // Spaces the tokens (unless `skip_formatting`), pads each to its column
    // width under its justification (L, R, C, any case) and right-trims.
    std::string join_tokens(const TokenList& tokens,
                            const std::vector<std::int32_t>& widths,
                            const std::vector<char>& justifications,
                            bool skip_formatting) const;

    // True when the lists have the same length and every position matches:
    // same class, and byte-equal for tokens of class `other`.
    bool tokens_match(const TokenList& first, const TokenList& second) const;

    // True for a compound statement written on one line ("if x: y").
    bool is_oneline_statement(const TokenList& tokens) const;

    // Reformats a buffer of source lines separated by line feeds; every
    // output line ends with a line feed.
    std::string reformat_buffer(std::string_view code, bool add_fmt_tag,
                                bool debug) const;

    std::vector<std::string> reformat_lines(const std::vector<std::string>& lines,
                                            bool add_fmt_tag, bool debug) const;

    // Reformats a buffer as `options` say; every output line ends with a line
    // feed. Outside the line ranges, when there are any, every line comes
    // back byte for byte.
    std::string reformat(std::string_view code, const ReformatOptions& options) const;

    // The same, reading the lines through views that must stay valid until
    // the call returns, and handing each output line to `output` as it is
    // written.
    void reformat_lines(std::span<const std::string_view> lines, bool add_fmt_tag, bool debug,
                        LineSink& output) const;

    // reformat_buffer and reformat, handing each output line to `output`
    // (without its line feed) as it is written instead of returning the text.
    void reformat_buffer(std::string_view code, bool add_fmt_tag, bool debug, LineSink& output) const;
    void reformat(std::string_view code, const ReformatOptions& options, LineSink& output) const;
};

}  // namespace vornik
