// The column reformatter: line records, blocks, the aligner and the grouping
// of lines into blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/lexer.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/fences.hpp"
#include "reformat/statement.hpp"
#include "reformat/text_buffer.hpp"
#include "spacing/pep8.hpp"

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
    bool one_line_compound;       // a whole compound statement on one line
};

// Consecutive records aligned together, with their tokens stored flat so a
// block reuses its storage from one run of lines to the next. The tokens of
// blocks already written stay before `base` until drop_written(), so that a
// line that starts a block keeps its tokens where they were lexed.
struct LineBlock {
    std::vector<LineRecord, BigArrayAllocator<LineRecord>> records;
    TokenViews tokens;                // tokens of every record, in order, from base
    TokenClasses classes;             // the class of each of `tokens`
    std::size_t base = 0;             // where the records' tokens start
    std::size_t first_token_bytes = 0;  // the bytes of records[0]'s tokens
    std::vector<std::uint8_t> spaces; // blanks before tokens[base + k] (0, 1,
                                      // or 2 before a comment); empty while
                                      // records[0] is unmeasured
    bool shared_spaces = false;       // every record has records[0]'s blanks,
                                      // the only ones stored
    bool follows_continuation = false;  // the line before it ends in "\"
    std::uint8_t blanks_before_fence = 0;  // the blank lines formatters want before its fence
    bool first_measured = false;  // spaces and written length of records[0] are set
    bool first_spaced = false;    // pep8: spaces of records[0] are set
    bool in_brackets = false;     // records[0] continues a statement
    bool follows_opener = false;  // the line before it ends in "(", "[" or "{"
    bool follows_decorator = false;  // the line before it is a decorator
    bool decorators = false;      // its lines are decorators: a definition follows
    bool closer_follows = false;  // the line after it closes brackets only
    bool respace_alone = false;   // pep8: records[0], alone, is written in its
                                  // spacing (it is a whole statement that
                                  // fences of an earlier run held)
    bool past_function_body = false;  // block fences in a stub: blank lines and
                                      // a function's body of its suite come before it
    std::vector<std::size_t> widths;  // scratch of the aligners: column widths (classic: then
                                      // where each token starts)
    std::vector<std::size_t> cell_starts;     // scratch of the pep8 aligner: first token of each cell
    std::vector<std::uint8_t> cell_numeric;   // scratch of the pep8 aligner: right-justified columns
    std::string row;                  // scratch of the aligner: the line being written

    bool empty() const { return records.empty(); }
    std::span<const std::string_view> tokens_of(const LineRecord& r) const {
        return std::span(tokens).subspan(r.first_token, r.token_count);
    }
    std::span<const LexClass> classes_of(const LineRecord& r) const {
        return std::span(classes).subspan(r.first_token, r.token_count);
    }
    std::span<const std::uint8_t> spaces_of(const LineRecord& r) const {
        return std::span(spaces).subspan(shared_spaces ? 0 : r.first_token - base, r.token_count);
    }
    // Drops the records, once written: their tokens are left before the next
    // block's base.
    void clear() {
        const LineRecord& last = records.back();
        base = last.first_token + last.token_count;
        records.clear();
        spaces.clear();
        shared_spaces = false;
        follows_continuation = false;
        blanks_before_fence = 0;
        first_measured = false;
        first_spaced = false;
        in_brackets = false;
        follows_opener = false;
        follows_decorator = false;
        decorators = false;
        closer_follows = false;
        respace_alone = false;
        past_function_body = false;
    }
    // Forgets the tokens before base; the records' move to the front.
    void drop_written() {
        tokens.erase_front(base);
        classes.erase_front(base);
        for (LineRecord& record : records) record.first_token -= base;
        base = 0;
    }
};

// What a reformatting is asked to do, as the grouper and the aligner read it.
struct GroupingRules {
    bool add_fmt_tag = false;       // fence aligned blocks
    bool debug = false;             // trace every line on standard output
    bool statement_fences = false;  // fences go between statements (second pass)
    SpacingStyle style = SpacingStyle::classic;
    bool align_columns = true;      // pad aligned lines into columns
    bool pyi = false;               // a stub file (see ReformatOptions)
    bool fences_black_keeps = false;  // block fences only where black keeps them
                                      // and what stands around them (see
                                      // BlockAligner::align)
    bool first_form_feed = false;   // a blank first line keeps a form feed it
                                    // holds, as black writes it (the options'
                                    // entry point)
    bool own_fences_anew = false;   // with tags, fences this module wrote are
                                    // taken away and what they held is aligned
                                    // and fenced anew; without, they are kept
                                    // as any directive is
    // The lines to work on, 0-based, both ends included, in order and apart;
    // empty: every line.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // The lines that fences of an earlier run held (see own_fences_anew), in
    // the same form: in the pep8 style such a line that now joins no block
    // is written in the style's spacing, without the padding it had.
    std::vector<std::pair<std::int64_t, std::int64_t>> were_fenced;

    explicit GroupingRules(bool tags = false, bool trace = false) : add_fmt_tag(tags), debug(trace) {}
    explicit GroupingRules(const ReformatOptions& options);
    // Whether lines `first` to `last` touch a range (always, without ranges).
    bool in_range(std::int64_t first, std::int64_t last) const;
    // Whether line `line` lies in were_fenced (most texts have none).
    bool was_fenced(std::int64_t line) const { return !were_fenced.empty() && in_were_fenced(line); }
    bool in_were_fenced(std::int64_t line) const;
};

// The fences that this module wrote, as pairs of 0-based line numbers of
// `code`, in order: a FMT_OFF_TAG line and the next FMT_ON_TAG line at its
// indentation, outside literals and outside regions that other directive
// comments hold off, with no other directive between them, and touching
// the rules' line ranges. Lines end at line feeds, as reformat_text reads them.
std::vector<std::pair<std::int64_t, std::int64_t>> own_fences(std::string_view code, const GroupingRules& rules);

// What the aligner asks, with the command's block fences, before it
// writes a "fmt: on" after a block's last line (see LineGrouper).
class FenceEnds {
public:
    virtual bool may_end_fence_after(const LineRecord& last) = 0;
    // Whether black would re-wrap the statement around a fence of the
    // block, which fills brackets of that statement (see LineGrouper).
    virtual bool rewrapped_around(const LineBlock& block) = 0;

protected:
    ~FenceEnds() = default;
};

// Writes each finished block: a lone line back less trailing whitespace
// (fenced when it is a whole compound statement on one line), two or more
// lines re-spaced and aligned into columns, fenced when tags are asked for.
// Nothing is fenced next to a continuation backslash. A block outside the
// line ranges is written back byte for byte. With statement fences the
// fences are left to the second pass: the blocks and one-line statements to
// protect are marked in `facts` instead.
class BlockAligner {
public:
    BlockAligner(LineSink& output, const GroupingRules& rules,
                 KeptFacts* facts)
        : output_(&output), rules_(rules), facts_(facts) {}
    // With statement fences, the lines go to the output given until a line
    // is to be protected; then what was written there for the lines whose
    // facts are kept is moved to `recording`, which takes that line and all
    // after it (see LineGrouper). Called before the first block.
    void record_once_protecting(FirstPassLines& recording) { recording_ = &recording; }
    // A hint: about how many bytes the recording will take.
    void expect_recorded_bytes(std::size_t bytes) { recording_bytes_ = bytes; }
    // Where the lines go now.
    LineSink& output() { return *output_; }
    // Whether they go to the recording, or the output was never to hand
    // them on (see record_once_protecting).
    bool recorded() const { return recording_ == nullptr; }
    // Writes the block's lines and empties it (LineBlock::clear); an empty
    // block writes nothing. Returns whether fences were written around it.
    bool align(LineBlock& block);
    // The lines marked for the second pass to fence, in order, counted from
    // the first line whose facts are kept.
    std::span<const ProtectedLines> protected_lines() const { return protected_lines_; }
    // The first `count` of protected_lines go, and the rest are counted
    // from `first` on, as protected_lines counts now.
    void drop_protected_lines(std::size_t count, std::uint32_t first);
    // Every input line is ASCII: the pep8 layout need not check each line.
    void assume_ascii(bool ascii) { ascii_input_ = ascii; }
    // Who says where a block fence may end.
    void ask_fence_ends(FenceEnds& ends) { fence_ends_ = &ends; }
    // Every input line lies in one text that ends at `end`, which may be read
    // up to there from any token.
    void assume_text_end(const char* end) { text_end_ = end; }

private:
    // Between statements with tags, whether a block wants a fence, as its
    // rows are written (see align).
    struct RowWeights {
        bool weigh;
        bool wants_fence;
        void note(std::string_view written, const LineBlock& block, const LineRecord& record);
    };

    void write_out_of_range(const LineBlock& block);
    bool fence_may_end(const LineBlock& block) const;
    bool write_lone_line(const LineBlock& block, bool may_fence);
    bool black_rewraps(const LineBlock& block) const;
    bool write_pep8_rows(LineBlock& block, bool fence, bool one_liner, RowWeights& weights);
    void write_classic_rows(LineBlock& block, bool fence, RowWeights& weights);
    void write_fence(std::string_view indent, std::string_view tag);
    void protect(const LineBlock& block);
    bool respaces_as_it_was(const LineRecord& record) const;
    void write_as_it_was(const LineBlock& block, const LineRecord& record);
    void mark_respaced(const LineBlock& block);
    void start_recording();
    // Where the text that a record's tokens lie in ends.
    const char* readable_end(const LineRecord& record) const {
        return text_end_ != nullptr ? text_end_ : record.text.data() + record.text.size();
    }

    LineSink* output_;
    const GroupingRules& rules_;
    KeptFacts* facts_;  // the first pass's facts, with statement fences
    FirstPassLines* recording_ = nullptr;  // see record_once_protecting
    FenceEnds* fence_ends_ = nullptr;      // see ask_fence_ends
    std::size_t recording_bytes_ = 0;
    std::vector<ProtectedLines> protected_lines_;  // with statement fences: see protected_lines
    bool ascii_input_ = false;
    const char* text_end_ = nullptr;  // see assume_text_end
    std::uint8_t blanks_before_fence_ = 0;  // the block being written wants these blank lines first
};

// Groups lines into blocks and hands each to the aligner. Feed the lines in
// order, then call finish().
//
// With statement fences the lines go through a first pass, recorded, that
// the second writes to the output with the fences. Without tags only whole
// compound statements on one line are fenced there, which many texts lack:
// with `direct` the lines are written to `output` itself, which must be
// able to hand them back (LineSink::can_rewind), and are recorded only from
// the first line to protect on. A text without one is then written once.
// Until that line the facts are kept only from the unit before the one that
// the lines not yet written start in (see drop_settled_facts): the lines
// before it stay in the output as they are. Once recorded, the lines are
// written with their fences a stretch at a time, as the text goes on
// (see settle_fences), so that the recording and the facts stay short.
class LineGrouper : private FenceEnds {
public:
    LineGrouper(LineSink& output, const GroupingRules& rules, bool direct = false);
    // `has_cr`: whether `text` holds a carriage return anywhere.
    void add(std::int32_t index, std::string_view text, bool has_cr);
    void finish();
    // Hints: about how many lines, and how many bytes with their line feeds,
    // are to come, so that the arrays kept per line and the tokens are sized
    // once.
    void expect_lines(std::size_t count);
    void expect_bytes(std::size_t count);
    // A hint: every line to come is ASCII.
    void expect_ascii(bool ascii) { aligner_.assume_ascii(ascii); }
    // Every line to come lies in `text`, each followed by a line feed there
    // but for the last. Read ahead for the statements that a "fmt: skip"
    // comment on their last line holds; expect_lines_of does the same for
    // lines that are texts of their own. Called before the first line.
    void expect_text(std::string_view text);
    void expect_lines_of(std::span<const std::string_view> lines);

private:
    // The first line of the text's last statement with code, whether it
    // stands at the top level, and whether it ends in ";".
    struct LastStatement {
        std::int64_t first = -1;
        bool top_level = false;
        bool semicolon = false;
    };

    static LastStatement read_last_statement(std::string_view text);
    bool may_end_fence_after(const LineRecord& last) override;
    bool rewrapped_around(const LineBlock& block) override;
    std::optional<bool> known_bracket_ends(std::size_t depth, const char* at, bool right_hand_side) const;
    void track_brackets(std::span<const std::string_view> tokens, bool starts_in_literal, bool starts_statement);
    bool held_at(std::int64_t index) const;
    bool follow_suites(const LineShape& shape, std::size_t indent, std::string_view text);
    void write_line(std::string_view text);
    bool align_block();
    void end_stub_run(bool blank_line);
    void keep_unfenced();
    static bool starts_unit(std::string_view indent, const LineShape& shape);
    void note_unit(std::int32_t index, std::string_view indent, const LineShape& shape);
    void drop_settled_facts(std::int64_t pending);
    void settle_fences(std::int32_t index, std::int64_t pending);
    bool held_by_skip(std::int64_t index);
    // What add() reads of a line for the steps that follow; the line's
    // shape is previous_shape_ once it is read. read_line sets every
    // member: the struct is filled once a line, and not zeroed first.
    struct AddedLine {
        std::int32_t index;
        std::string_view text;
        std::string_view code;    // without the carriage return of a CRLF end
        std::string_view blanks;  // the blanks it starts with
        std::string_view indent;  // those that count for indentation
        std::size_t token_bytes;
        bool starts_in_literal, ends_in_literal;
        bool continues;           // it ends in "\"
        bool previous_continues;  // the line before it does
        bool previous_opens;      // the line before ends in an opening bracket
        bool previous_in_block;   // the line before went into block_
        bool respace_alone;       // see read_line
        LineShape previous_shape;
        // The command's block fences: the brackets open before the line
        // (track_brackets), and in a stub whether it is past a function's
        // body (follow_suites).
        std::size_t open_before;
        bool in_operand_before, in_rhs_paren_before;
        bool past_function_body;
    };

    AddedLine read_line(std::int32_t index, std::string_view text);
    void space_line(const AddedLine& line);
    void keep_facts(const AddedLine& line);
    bool written_as_is(const AddedLine& line, bool has_cr);
    void gather(const AddedLine& line);
    void start_block(const AddedLine& line, bool previous_fenced);
    bool joins_block(LineRecord& record);
    // The tokens and classes of the line being added: the end of the block's.
    std::span<std::string_view> line_tokens() { return std::span(block_.tokens).subspan(line_start_); }
    std::span<const LexClass> line_classes() const { return std::span(block_.classes).subspan(line_start_); }
    void space_alone(std::span<const std::string_view> tokens, std::span<const LexClass> classes,
                     std::vector<std::uint8_t>& spaces);

    LineSink& output_;
    const GroupingRules& rules_;
    bool direct_;                     // see the class comment
    // Only the command's block fences ask what brackets stand around a block.
    bool bracket_rules_;
    FirstPassLines recording_;        // with statement fences: the first pass's lines
    KeptFacts facts_;  // with statement fences: one per input line kept
    // The first lines of the last two top-level statements that are not a
    // clause of the one before (a unit of the text), or NO_UNIT; see
    // drop_settled_facts.
    static constexpr std::int64_t NO_UNIT = -1;
    static constexpr std::int32_t DROP_LINES = 512;  // facts are dropped this many lines at least
    // Fences are settled this many lines at least: each time costs the
    // second pass's set-up again, which most texts, shorter, do not repay.
    static constexpr std::size_t SETTLE_LINES = 4096;
    static constexpr std::int32_t NO_WATCH = INT32_MAX;
    std::int64_t last_unit_ = NO_UNIT, unit_before_ = NO_UNIT;
    std::int64_t settled_to_ = NO_UNIT;  // the lines before it are written with their fences
    std::int32_t watch_units_from_ = NO_WATCH;  // the line from which units are noted
    BlockAligner aligner_;
    StatementTracker statements_;     // the statements the lines form
    Pep8Spacer pep8_;                 // the pep8 style's spacing, with what lines leave open
    Pep8Spacer pep8_alone_;           // spaces whole statements of one line on demand
    LiteralStack open_;               // literals left open by the lines so far
    bool in_fmt_off_ = false;         // inside a "fmt: off" region
    bool previous_continues_ = false; // the previous line ends in "\"
    bool previous_opens_ = false;     // the previous line ends in an opening bracket
    LineShape previous_shape_{};      // of the previous line
    bool previous_in_block_ = false;  // the previous line went into block_
    LineBlock block_;                 // the block being gathered, then the
                                      // tokens of the line being added
    std::size_t line_start_ = 0;      // where the line's tokens start in block_
    std::size_t line_token_bytes_ = 0;  // the bytes of its tokens
    const char* text_end_ = nullptr;  // see expect_text
    std::string_view text_;           // see expect_text
    bool last_known_ = false;         // last_ is read (from text_)
    LastStatement last_;
    // Lines, first to last, of the statements that a "fmt: skip" holds, in
    // order (see expect_text), and the first of them not yet passed.
    std::vector<std::pair<std::int64_t, std::int64_t>> held_;
    std::size_t held_next_ = 0;
    std::vector<std::uint8_t> line_spaces_;  // scratch: its delimiters
    bool line_spaced_ = false;        // pep8: line_spaces_ is set for the current line
    // The command's block fences in a stub (see align_block): where the
    // fence of the first block of a run of fenced top-level blocks starts
    // in the output, or NO_RUN, and whether a blank line came after the
    // run's last block.
    static constexpr std::size_t NO_RUN = SIZE_MAX;
    bool stub_runs_ = false;          // block fences with tags, in a stub, to an output that rewinds
    std::size_t stub_run_at_ = NO_RUN;
    bool stub_run_blank_ = false;
    bool block_starts_run_ = false;   // block_ follows a statement directly at the top level
    bool block_top_statement_ = false;  // block_ starts a statement at the top level
    bool block_defines_ = false;      // and that statement is a definition or a decorator
    // The command's block fences: the brackets open before the line being
    // added, each 1 where black reads what it holds as an operand (see
    // track_brackets), and how many of them are; of block_, the brackets
    // open before its first line, and whether one of them is an operand.
    std::vector<std::uint8_t> operand_brackets_;
    std::size_t operands_open_ = 0;
    std::size_t block_open_brackets_ = 0;
    bool block_in_operand_ = false;
    // Parentheses open right after an assignment's "=" that hold no comma
    // so far, outermost (see rewrapped_around); of block_, whether it
    // starts inside brackets that such parentheses hold.
    bool rhs_paren_ = false;
    bool annotated_ = false;  // the statement holds a ":" outside brackets so far
    bool block_in_rhs_paren_ = false;
    // Of block_, whether it lies inside the brackets of a parameter of a
    // function's header (see rewrapped_around).
    bool block_in_parameter_ = false;
    // What rewrapped_around read of the brackets around blocks, by the
    // depth they are open at (1: the outermost of the statement): where the
    // last one read at that depth closes (nullptr: none), whether an operator
    // follows it on its line, whether the next token after it closes a
    // bracket (1, 0; -1: not read), and of the outermost the last comma right
    // inside it (nullptr: none since the scan that read it started).
    struct BracketEnd {
        const char* closer = nullptr;
        bool operator_after = false;
        std::int8_t closer_next = -1;
        const char* last_comma = nullptr;
    };
    std::vector<BracketEnd> bracket_ends_;
    // Block fences in a stub: the definitions whose suites are open,
    // innermost last, by the indentation of their header and whether they
    // define a function or a class (see follow_suites).
    struct OpenDefinition {
        std::size_t indent;
        bool function;
    };
    std::vector<OpenDefinition> open_definitions_;
    std::size_t statement_indent_ = 0;  // of the statement that the line is in
    bool blank_before_ = false;         // the line before is blank
    bool comment_since_code_ = false;   // a comment line came since the last line of code
};

}  // namespace vornik
