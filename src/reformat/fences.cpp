// Fences between statements. Black and ruff both honour a "fmt: off" line
// before a statement and a "fmt: on" line after one, at that statement's
// indentation; ruff ignores them anywhere else (inside brackets, between
// decorators and their "def", between the clauses of an "if"), and both
// ignore a "fmt: on" inside a suite after a header they were told to leave
// alone. So a protected line is fenced with the whole statements around it,
// and only where those statements can stand alone between two fences.
#include "reformat/fences.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "lexer/char_class.hpp"
#include "lexer/lexer.hpp"
#include "spacing/pep8.hpp"

namespace vornik {
namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

struct Region {
    std::size_t first;  // its first line
    std::size_t last;   // its last line
    bool fenced;        // false: no fence can hold it
    // The line that its "fmt: off" follows with no blank line between (up
    // to a comment or the fence), or NONE: the last line of the header of a
    // compound statement whose body it opens, or in a stub the last line of
    // a function body before it.
    std::size_t fence_follows = NONE;
    // The blank lines from its "fmt: on" up to this line are left out (none
    // when it is not past the region).
    std::size_t blank_lines_out_to = 0;
    bool blank_before = false;  // formatters want a blank line before its "fmt: off"
};

// The statements of a text, from its lines' facts. Line numbers are kept in
// 32 bits, as the grouper counts lines: the arrays are six per line. They
// are built in one pass each way, since the facts of a long text are many
// megabytes, which every pass reads again from memory.
class Statements {
public:
    explicit Statements(std::span<const LineFacts> facts) : facts_(facts) {
        const std::size_t n = facts.size();
        // The loops below write every element of these that is read: none is
        // zeroed first.
        for (FlatArray<std::uint32_t>* array : {&first_, &last_, &previous_start_, &next_start_, &indent_change_}) {
            array->room(n);
            array->commit(n);
        }
        unfenceable_from_.room(n + 1);
        unfenceable_from_.commit(n + 1);
        std::size_t start = 0, code_start = NONE;
        for (std::size_t k = 0; k < n; ++k) {
            if (facts[k].shape.starts_statement) start = k;
            first_[k] = narrow(start);
            previous_start_[k] = narrow(code_start);
            if (starts_code(k)) code_start = k;
        }
        // Whether line k may be fenced needs its statement's last line, and
        // the indentation that follows needs the next statement's: both are
        // known going backwards.
        std::size_t end = n - 1, next_code = NONE;
        unfenceable_from_[n] = 0;
        for (std::size_t k = n; k-- > 0;) {
            if (facts[k].shape.ends_statement) end = k;
            last_[k] = narrow(end);
            next_start_[k] = narrow(next_code);
            unfenceable_from_[k] = unfenceable_from_[k + 1] + (unfenceable(k) ? 1 : 0);
            if (!starts_code(k)) continue;
            indent_change_[k] =
                next_code == NONE || indent(next_code) != indent(k) ? narrow(next_code) : indent_change_[next_code];
            next_code = k;
        }
    }

    std::size_t first_line(std::size_t k) const { return first_[k]; }
    std::size_t last_line(std::size_t k) const { return last_[k]; }
    // The first line of the statement before (after) the one at line k, or NONE.
    std::size_t previous(std::size_t k) const { return widen(previous_start_[k]); }
    std::size_t next(std::size_t k) const { return widen(next_start_[k]); }
    bool starts_code(std::size_t k) const {
        return facts_[k].shape.starts_statement && facts_[k].shape.has_code;
    }
    // The shape of the whole statement that starts at line k.
    const StatementShape& shape(std::size_t k) const {
        return facts_[last_[k]].shape.statement;
    }
    // A statement that a fence can hold on its own: no decorator, and no
    // compound statement or clause whose suite follows on later lines.
    bool whole(std::size_t k) const {
        const StatementShape& s = shape(k);
        switch (s.head) {
        case StatementHead::simple: return true;
        case StatementHead::decorator: return false;
        default: return s.inline_suite;
        }
    }
    std::string_view indent(std::size_t k) const { return facts_[k].indent(); }
    StatementHead head(std::size_t k) const { return shape(k).head; }

    // Whether a fence around lines first to last may hold every line of
    // them: none refuses a fence, and every statement with code that starts
    // there can stand alone at `indent`. Answered from arrays built once,
    // since a statement of many lines is asked again each time a region
    // inside it grows.
    bool holds_lines(std::size_t first, std::size_t last, std::string_view indent) const {
        if (unfenceable_from_[first] != unfenceable_from_[last + 1]) return false;
        const std::size_t code = starts_code(first) ? first : next(first);
        if (code == NONE || code > last) return true;
        const std::size_t change = widen(indent_change_[code]);
        return this->indent(code) == indent && (change == NONE || change > last);
    }

private:
    // A line that no fence may hold, whatever the region's indentation.
    bool unfenceable(std::size_t k) const { return !facts_[k].may_fence || (starts_code(k) && !whole(k)); }

    static constexpr std::uint32_t NO_LINE = UINT32_MAX;  // NONE, in 32 bits
    static std::uint32_t narrow(std::size_t line) { return line == NONE ? NO_LINE : static_cast<std::uint32_t>(line); }
    static std::size_t widen(std::uint32_t line) { return line == NO_LINE ? NONE : line; }

    std::span<const LineFacts> facts_;
    FlatArray<std::uint32_t> first_, last_, previous_start_, next_start_;
    FlatArray<std::uint32_t> unfenceable_from_;  // lines from k on that no fence may hold
    FlatArray<std::uint32_t> indent_change_;     // for a line that starts code: the next such
                                                 // line at another indentation, or NO_LINE
};

// Whether the statement at line k is the first of the "else:" or
// "finally:" suite that follows an "except" clause: ruff's linter flags a
// directive there (RUF028), though its formatter honours it.
// The clause before the header is found by walking back over the suite
// between them, once per header: a region that grows inside a long
// statement there asks again each time.
bool opens_suite_after_handler(const Statements& s, std::size_t k, std::unordered_map<std::size_t, bool>& known) {
    const std::size_t header = s.previous(k);
    if (header == NONE || !s.shape(header).alternative || s.whole(header) ||
        s.indent(header).size() >= s.indent(k).size())
        return false;
    if (const auto found = known.find(header); found != known.end()) return found->second;
    std::size_t j = s.previous(header);
    while (j != NONE && s.indent(j).size() > s.indent(header).size()) j = s.previous(j);
    const bool after_handler = j != NONE && s.indent(j) == s.indent(header) && s.shape(j).except_clause;
    known.emplace(header, after_handler);
    return after_handler;
}

// Grows the region over the clauses of a compound statement written one
// clause a line ("if x: a" / "else: b"), and says whether a fence around it
// is one that formatters honour.
bool grow_and_check(const Statements& s, std::span<const LineFacts> facts, bool pyi,
                    std::unordered_map<std::size_t, bool>& after_handler, Region& region) {
    region.fence_follows = NONE;
    const std::string_view indent = s.indent(region.first);
    // The branches of a match statement are never fenced one by one.
    if (s.head(region.first) == StatementHead::case_clause) return false;
    while (s.head(region.first) == StatementHead::clause) {
        const std::size_t p = s.previous(region.first);
        if (p == NONE || s.indent(p) != indent || s.head(p) == StatementHead::simple || !s.whole(p))
            return false;
        region.first = p;
    }
    for (std::size_t n = s.next(region.last); n != NONE && s.indent(n) == indent;
         n = s.next(region.last)) {
        const StatementHead head = s.head(n);
        if (head == StatementHead::case_clause) return false;
        if (head != StatementHead::clause) break;
        if (!s.whole(n)) return false;
        region.last = s.last_line(n);
    }
    const std::size_t before = s.previous(region.first);
    if (before != NONE && s.head(before) == StatementHead::decorator) return false;
    if (opens_suite_after_handler(s, region.first, after_handler)) return false;
    // In a stub's indented suite black takes away the blank line that ruff
    // puts between a one-line class and a comment after it.
    if (pyi && !indent.empty() && region.first > 0) {
        const LineShape& previous = facts[region.first - 1].shape;
        if (previous.ends_statement && previous.statement.class_definition && previous.statement.inline_suite)
            return false;
        if (before != NONE && s.indent(before) == indent && s.shape(before).class_definition &&
            s.shape(before).inline_suite)
            return false;
    }
    if (!s.holds_lines(region.first, region.last, indent)) return false;
    if (before != NONE && !s.whole(before) && s.indent(before).size() < indent.size())
        region.fence_follows = s.last_line(before);
    return true;
}

// A line of blanks alone, its carriage return too: blank to the formatters.
bool is_blank(const LineFacts& line) { return chars::trim_right(line.text).empty(); }

// The first line from `from` on, and before `end`, that is not blank; `end`
// when there is none.
std::size_t past_blank_lines(std::span<const LineFacts> facts, std::size_t from, std::size_t end) {
    while (from < end && is_blank(facts[from])) ++from;
    return from;
}

// Whether a line from `from` on, and before `end`, is blank.
bool holds_blank_line(std::span<const LineFacts> facts, std::size_t from, std::size_t end) {
    return std::any_of(facts.begin() + static_cast<std::ptrdiff_t>(from),
                       facts.begin() + static_cast<std::ptrdiff_t>(end), is_blank);
}

// The first line of the compound statement whose suite holds line k (a
// line that starts code), or NONE at the top level.
std::size_t suite_header(const Statements& s, std::size_t k) {
    const std::size_t indent = s.indent(k).size();
    std::size_t j = s.previous(k);
    while (j != NONE && s.indent(j).size() >= indent) j = s.previous(j);
    return j;
}

// In a stub black reads a fence as a comment, and the comments right
// before a top-level definition as the definition's: the blank line it
// puts before that definition goes before the first of them, when nothing
// but comments and fences (a blank line between two of them, too) stands
// between it and a statement. So a fence at the top level right after a
// statement that such a definition follows, past the fences right after
// it (the run of fenced regions that ends at line `end`), gets a blank
// line before it.
bool wants_blank_before_definition(const Statements& s, std::span<const LineFacts> facts, const Region& region,
                                   std::size_t end) {
    if (region.first == 0 || !s.indent(region.first).empty()) return false;
    const LineShape& previous = facts[region.first - 1].shape;
    if (!previous.ends_statement || !previous.has_code) return false;
    const std::size_t next = s.next(end);
    if (next == NONE || !s.indent(next).empty() ||
        (!s.shape(next).definition && s.head(next) != StatementHead::decorator))
        return false;
    return !is_blank(facts[next - 1]);
}

// Whether a region in a stub's indented suite follows the body of a
// function, past blank lines: black takes those away before a comment there
// (a fence of ours too), and ruff keeps either. Of the definitions whose
// suites the region closes, the one indented least decides: a function
// (also in a version branch of the suite), not a class.
bool follows_function_body(const Statements& s, const Region& region) {
    const std::size_t indent = s.indent(region.first).size();
    const std::size_t previous = s.previous(region.first);
    if (indent == 0 || previous == NONE || s.indent(previous).size() <= indent) return false;
    bool function = false;
    // The walk stops at the header indented as much as the region: the one
    // around it lies before the whole suite that the region is in.
    for (std::size_t h = suite_header(s, previous); h != NONE && s.indent(h).size() >= indent;
         h = s.indent(h).size() > indent ? suite_header(s, h) : NONE) {
        if (s.shape(h).definition) function = !s.shape(h).class_definition;
    }
    return function;
}

// The blank lines black and ruff want around the fences of a stub, where
// they count them as they would not without the fences. Where a "fmt: on"
// ends a nested suite other than a class body and a definition of the
// indented suite around it follows, ruff wants no blank line between them,
// also with comments between; black wants one where the definition follows
// the "fmt: on" directly, and keeps either past a comment. So with a
// comment or a fence of ours before the definition the blank lines up to it
// are left out, and with neither no fence is kept by both. Where the
// "fmt: on" ends a function's body and another statement follows, both want
// none before it, ruff only because of the fence: after a body that ends in
// code it keeps them. So they are left out there too, unless a blank line
// parts the comments before that statement from it, where ruff keeps them
// as they are. The regions are settled last to first: whether the next one
// is fenced is known when one is settled.
void settle_stub_lines(const Statements& s, std::span<const LineFacts> facts, std::vector<Region>& regions) {
    // The last line of the run of fenced regions, each right after the one
    // before, that starts at the region after this one; NONE if that one is
    // not fenced. Kept as the loop goes, so that a long run is walked once.
    std::size_t run_end = NONE;
    for (std::size_t r = regions.size(); r-- > 0;) {
        Region& region = regions[r];
        if (!region.fenced) {
            run_end = NONE;
            continue;
        }
        const bool run_follows = run_end != NONE && regions[r + 1].first == s.next(region.last);
        const std::size_t end = run_follows ? run_end : region.last;
        run_end = end;
        region.blank_before = wants_blank_before_definition(s, facts, region, end);
        if (follows_function_body(s, region)) region.fence_follows = s.last_line(s.previous(region.first));
        const std::size_t k = past_blank_lines(facts, region.last + 1, facts.size());
        const std::size_t next = s.next(region.last);
        if (k == facts.size() || next == NONE) continue;
        // The statement after decides, not a comment before it that stands
        // further in (which the formatters indent as that statement).
        const std::string_view after = s.indent(next);
        if (after.empty() || after.size() >= s.indent(region.first).size()) continue;
        const bool blank_lines = k > region.last + 1;
        // The suites the line after closes: those whose header is indented
        // as much as it, or more. The walk stops at the header indented as
        // much, without looking for the one around it: that would pass over
        // the whole suite the line after is in, once for each such region.
        bool closes_class = false, closes_function = false;
        for (std::size_t h = suite_header(s, region.first); h != NONE && s.indent(h).size() >= after.size();
             h = s.indent(h).size() > after.size() ? suite_header(s, h) : NONE) {
            if (s.shape(h).class_definition) closes_class = true;
            else if (s.shape(h).definition) closes_function = true;
        }
        if (closes_class) continue;
        if (!s.shape(next).definition && s.head(next) != StatementHead::decorator) {
            if (closes_function && blank_lines && !holds_blank_line(facts, k, next)) region.blank_lines_out_to = k;
            continue;
        }
        const bool fence_before = r + 1 < regions.size() && regions[r + 1].fenced && regions[r + 1].first == next;
        if (k == next && !fence_before) {
            region.fenced = false;
            run_end = NONE;
        } else if (blank_lines || holds_blank_line(facts, k, next)) {
            // Up to the definition, or to the next region where it starts sooner.
            region.blank_lines_out_to = r + 1 < regions.size() ? std::min(next, regions[r + 1].first) : next;
        }
    }
}

// In a stub's class body ruff takes away a blank line after a "fmt: on",
// and black keeps one before it: the blank lines between a region and the
// next line of its suite go inside its fence.
std::size_t blank_lines_held(std::span<const LineFacts> facts, const Region& region, bool pyi) {
    const std::string_view indent = facts[region.first].indent();
    if (!pyi || indent.empty()) return 0;
    const std::size_t k = past_blank_lines(facts, region.last + 1, facts.size());
    if (k == region.last + 1 || k == facts.size() || facts[k].indent() != indent) return 0;
    return k - region.last - 1;
}

// Whether regions r and r + 1 are fenced and touch at one indentation, and
// so share one fence: no "fmt: on" after r, no "fmt: off" before r + 1.
bool share_fence(std::span<const LineFacts> facts, std::span<const Region> regions, std::size_t r) {
    return r + 1 < regions.size() && regions[r].fenced && regions[r + 1].fenced &&
           regions[r].last + 1 == regions[r + 1].first &&
           facts[regions[r + 1].first].indent() == facts[regions[r].first].indent();
}

// Lexes one line of the facts, less its carriage return, onto emptied
// `tokens` and `classes`, with the literals that the lines before left open.
void lex_fact_line(std::string_view text, LiteralStack& open, TokenViews& tokens, TokenClasses& classes) {
    const std::string_view line = text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
    tokens.clear();
    classes.clear();
    LineSummary summary;
    close_at_line_end(open, lex_line(line, line.data() + line.size(), open, tokens, classes, summary));
}

// Whether the statement on lines `first` to `last`, which starts at
// `first`, ends in ";" (before a comment on its last line). Lexed anew:
// only the last statement of a text is ever asked.
bool ends_with_semicolon(std::span<const LineFacts> facts, std::size_t first, std::size_t last) {
    TokenViews tokens;
    TokenClasses classes;
    LiteralStack open;
    for (std::size_t k = first; k <= last; ++k) lex_fact_line(facts[k].text, open, tokens, classes);
    std::size_t n = tokens.size();
    if (n > 0 && tokens[n - 1].starts_with('#')) --n;
    return n > 0 && tokens[n - 1] == ";";
}

// Whether ruff would move a "fmt: off" line of the text up to the
// "fmt: on" that region writes: one that blank or comment lines part from
// that "fmt: on", and that no statement at its indentation follows directly
// (a blank line, the end of the text or the end of a suite comes first).
// ruff then drops the blank lines between, or writes it before the comments
// that stood above it.
// `code_follows`: a top-level statement follows the facts.
bool fmt_off_drawn_up(std::span<const LineFacts> facts, const Region& region, std::size_t from, bool code_follows) {
    // The first line written after the "fmt: on".
    while (from < region.blank_lines_out_to && from < facts.size() && is_blank(facts[from])) ++from;
    for (std::size_t k = from; k < facts.size() && !facts[k].shape.has_code; ++k) {
        if (!facts[k].fmt_off) continue;
        if (k == from) return false;
        std::size_t next = k + 1;  // past the comments right after it
        while (next < facts.size() && !facts[next].shape.has_code && !is_blank(facts[next])) ++next;
        if (next == facts.size()) return !code_follows || facts[k].indent_size > 0;
        return is_blank(facts[next]) || facts[next].indent_size < facts[k].indent_size;
    }
    return false;
}

// Whether a "fmt: off" region follows, past blank and comment lines, that
// black reads awry after a fence of ours: one that holds no code, where it
// drops the fence's "fmt: on", or one right after whose "fmt: on" a
// definition or decorator follows, where it reads the fence, the lines
// between and the region as comments before that definition, and puts two
// blank lines before the fence; not when a fence of ours holds that
// definition (a one-line one), which black reads as it should. Region r
// is the one the fence would be for; those after it are settled.
bool awkward_fmt_off_follows(std::span<const LineFacts> facts, std::span<const Region> regions, std::size_t r) {
    std::size_t k = regions[r].last + 1;
    while (k < facts.size() && !facts[k].shape.has_code && !facts[k].fmt_off) ++k;
    if (k == facts.size() || !facts[k].fmt_off) return false;
    bool holds_code = false;
    for (++k; k < facts.size(); ++k) {
        if (facts[k].fmt_on) {
            if (!holds_code) return true;
            if (k + 1 == facts.size()) return false;
            const LineShape& next = facts[k + 1].shape;
            const bool fenced = r + 1 < regions.size() && regions[r + 1].fenced && regions[r + 1].first == k + 1;
            return !fenced && next.has_code &&
                   (next.statement.definition || next.statement.head == StatementHead::decorator);
        }
        holds_code = holds_code || facts[k].shape.has_code;
    }
    return false;
}

// ruff reads the statement that follows a "fmt: on" line, also past
// comments, as one it may format: it formats it even where a "fmt: skip"
// comment on its last line holds it, and where it is the last statement of
// a notebook cell, at the top level, it drops the ";" at its end, which
// keeps the cell's value from being shown. A region whose "fmt: on" such a
// statement would follow is not fenced. (In a file the formatters drop that
// ";" anyway.) One right before the next fenced region at its indentation
// shares that one's fence and writes no "fmt: on" there; the regions are
// settled last to first, so that whether the next one is fenced is known.
void settle_held_statements(const Statements& s, std::span<const LineFacts> facts, bool pyi, bool code_follows,
                            std::vector<Region>& regions) {
    // One past the last line with code, or past every line when code follows.
    std::size_t last_code = facts.size();
    if (code_follows) ++last_code;
    else while (last_code > 0 && !facts[last_code - 1].shape.has_code) --last_code;
    for (std::size_t r = regions.size(); r-- > 0;) {
        Region& region = regions[r];
        if (!region.fenced || share_fence(facts, regions, r)) continue;
        std::size_t k = region.last + 1 + blank_lines_held(facts, region, pyi);
        if (fmt_off_drawn_up(facts, region, k, code_follows) || awkward_fmt_off_follows(facts, regions, r)) {
            region.fenced = false;
            continue;
        }
        // Past comments, and past the blank lines that are left out.
        while (k < facts.size() && !facts[k].shape.has_code &&
               (k < region.blank_lines_out_to || !is_blank(facts[k])))
            ++k;
        if (k == facts.size() || !s.starts_code(k)) continue;
        const std::size_t end = s.last_line(k);
        const bool ends_cell =
            end + 1 == last_code && facts[k].indent().empty() && ends_with_semicolon(facts, k, end);
        if (facts[end].fmt_skip || ends_cell) region.fenced = false;
    }
}

// The lines of a region that no fence can hold, each less its padding where
// its facts say so (LineFacts::respace), else empty; none when no line does.
// The region starts a statement, so a spacer that reads it from its first
// line has what the lines before each leave open.
std::vector<std::string> respaced_lines(std::span<const LineFacts> facts, const Region& region) {
    std::vector<std::string> spaced;
    const auto lines = facts.subspan(region.first, region.last + 1 - region.first);
    if (std::none_of(lines.begin(), lines.end(), [](const LineFacts& f) { return f.respace; })) return spaced;
    Pep8Spacer spacer;
    LiteralStack open;
    TokenViews tokens;
    TokenClasses classes;
    std::vector<std::uint8_t> spaces;
    for (const LineFacts& f : lines) {
        const bool in_literal = !open.empty();
        lex_fact_line(f.text, open, tokens, classes);
        const std::span<const std::string_view> line_tokens(tokens.data(), tokens.size());
        spaces.resize(line_tokens.size());
        spacer.space_line(line_tokens, std::span<const LexClass>(classes.data(), classes.size()),
                          f.shape.starts_statement, in_literal, spaces.data());
        std::string& line = spaced.emplace_back();
        if (f.respace) write_spaced_row(line, f.indent(), line_tokens, spaces);
    }
    return spaced;
}

// The regions to fence or leave, in order, none overlapping another.
std::vector<Region> plan_regions(std::span<const LineFacts> facts, std::span<const ProtectedLines> protected_lines,
                                 bool pyi, bool code_follows) {
    const Statements s(facts);
    std::unordered_map<std::size_t, bool> after_handler;  // by "else:" or "finally:" line
    std::vector<Region> regions;
    regions.reserve(protected_lines.size());  // each adds one region at most
    for (const ProtectedLines& lines : protected_lines) {
        Region region{s.first_line(lines.first), s.last_line(lines.last), true};
        // Statements shared with the regions before it make one region.
        while (!regions.empty() && regions.back().last >= region.first) {
            region.first = std::min(region.first, regions.back().first);
            region.last = std::max(region.last, regions.back().last);
            regions.pop_back();
        }
        region.fenced = grow_and_check(s, facts, pyi, after_handler, region);
        while (!regions.empty() && regions.back().last >= region.first) {
            region.first = std::min(region.first, regions.back().first);
            regions.pop_back();
            region.fenced = grow_and_check(s, facts, pyi, after_handler, region);
        }
        regions.push_back(region);
    }
    if (pyi) settle_stub_lines(s, facts, regions);
    settle_held_statements(s, facts, pyi, code_follows, regions);
    return regions;
}

// The blank lines a formatter puts before the fence of a region that
// follows a statement directly: black reads a fence as a comment.
std::size_t blank_lines_before(std::span<const LineFacts> facts, const Region& region, bool pyi) {
    if (region.first == 0) return 0;
    const LineShape& previous = facts[region.first - 1].shape;
    const bool top_level = facts[region.first].indent().empty();
    if (region.blank_before || wants_blank_before_comment(previous, top_level, pyi, true)) return 1;
    return blank_lines_after_dummy(previous, top_level, pyi);
}

}  // namespace

void write_spaced_row(std::string& row, std::string_view indent, std::span<const std::string_view> tokens,
                      std::span<const std::uint8_t> spaces) {
    row.clear();
    if (tokens.empty()) return;
    row.assign(indent);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        row.append(spaces[i], ' ');
        row += tokens[i];
    }
    row.resize(indent.size() + chars::trim_right(std::string_view(row).substr(indent.size())).size());
}

void write_fence_line(LineSink& output, std::string_view indent, std::string_view tag) {
    char* const out = output.begin_line(indent.size() + tag.size());
    if (!indent.empty()) std::memcpy(out, indent.data(), indent.size());  // an empty view may hold no pointer
    std::memcpy(out + indent.size(), tag.data(), tag.size());
    output.end_line(indent.size() + tag.size());
}

void FirstPassLines::append(std::string_view line) {
    char* const out = begin_line(line.size());
    if (!line.empty()) std::memcpy(out, line.data(), line.size());  // an empty view may hold no pointer
    end_line(line.size());
}

void FirstPassLines::append_input(std::string_view line) {
    if (line.data() == nullptr) {  // an empty view, of no text
        append(line);
        return;
    }
    // The line after the last of an input run, with only a line feed
    // between them, joins the run. That byte lies between two views of the
    // same text, so reading it stays within that text.
    if (open_.input != nullptr) {
        const char* const end = open_.input + open_.size;
        if (line.data() == end + 1 && *end == '\n') {
            open_.last = open_.size + 1;
            open_.size += 1 + line.size();
            ++open_.lines;
            return;
        }
    }
    if (open_.lines > 0) runs_.push_back(open_);
    open_ = Stored{line.data(), 0, line.size(), 1, 0};
}

// Closes the open run and opens a text run at the end of the text.
void FirstPassLines::start_text_run() {
    if (open_.lines > 0) runs_.push_back(open_);
    open_ = Stored{nullptr, text_.size(), 0, 0, 0};
}

// A short run of input lines between written ones costs more to keep and
// hand on as a run of its own than to copy: it goes into the text, and
// into the text run before it when there is one, which ends where the
// text does.
void FirstPassLines::fold_short_input() {
    const Stored run = open_;
    char* const out = text_.room(run.size + 1);
    if (run.size > 0) std::memcpy(out, run.input, run.size);
    out[run.size] = '\n';
    if (!runs_.empty() && runs_.back().input == nullptr) {
        open_ = runs_.back();
        runs_.pop_back();
    } else {
        open_ = Stored{nullptr, text_.size(), 0, 0, 0};
    }
    open_.size += run.size + 1;
    open_.lines += run.lines;
    text_.commit(run.size + 1);
}

char* FirstPassLines::begin_line(std::size_t size) {
    if (open_.input != nullptr) {
        if (open_.size < SHORT_RUN) fold_short_input();
        else start_text_run();
    }
    return text_.room(size + 1);  // and the line feed
}

void FirstPassLines::end_line(std::size_t used) {
    text_.data()[text_.size() + used] = '\n';  // within the room begin_line gave
    open_.size += used + 1;
    ++open_.lines;
    text_.commit(used + 1);
}

void FirstPassLines::append_lines(std::string_view lines) {
    if (lines.empty()) return;
    if (open_.input != nullptr) start_text_run();
    std::memcpy(text_.room(lines.size()), lines.data(), lines.size());
    text_.commit(lines.size());
    bool ascii = false;
    open_.size += lines.size();
    open_.lines += chars::count_of(lines, '\n', ascii);
}

std::vector<FirstPassLines::Run> FirstPassLines::runs() const {
    std::vector<Run> runs;
    runs.reserve(runs_.size() + 1);
    const auto add = [&](const Stored& run) {
        const bool input = run.input != nullptr;
        const char* const data = input ? run.input : text_.data() + run.start;
        runs.push_back(Run{std::string_view(data, run.size), run.lines, run.last, input});
    };
    for (const Stored& run : runs_) add(run);
    if (open_.lines > 0) add(open_);
    return runs;
}

// Whole runs go; in the run the count ends in, the lines before go from
// its front. Then the text that no run holds any more goes from the front
// of the text.
void FirstPassLines::drop_front(std::size_t count) {
    std::size_t gone = 0;  // runs_ dropped whole
    while (count > 0) {
        Stored& run = gone < runs_.size() ? runs_[gone] : open_;
        if (run.lines <= count && &run != &open_) {
            count -= run.lines;
            ++gone;
            continue;
        }
        if (run.lines == count) {  // the open run, whole
            open_ = Stored{nullptr, text_.size(), 0, 0, 0};
            break;
        }
        // Lines but the last of a run end with a line feed in its view.
        const char* const data = run.input != nullptr ? run.input : text_.data() + run.start;
        const std::size_t cut = chars::after_nth(std::string_view(data, run.size), 0, count, '\n');
        if (run.input != nullptr) {
            run.input += cut;
            run.last -= cut;
        } else {
            run.start += cut;
        }
        run.size -= cut;
        run.lines -= count;
        break;
    }
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(gone));
    // The text runs lie in the text in order, and the open run, when it is
    // one, last.
    std::size_t unused = open_.input == nullptr ? open_.start : text_.size();
    for (const Stored& run : runs_) {
        if (run.input == nullptr) {
            unused = run.start;
            break;
        }
    }
    text_.erase_front(unused);
    for (Stored& run : runs_) {
        if (run.input == nullptr) run.start -= unused;
    }
    if (open_.input == nullptr) open_.start -= unused;
}

namespace {

// Reads the first pass's runs in order and hands their lines on in as few
// calls as the runs allow.
class LineCursor {
public:
    // Line `first` is the first of `lines`.
    LineCursor(const FirstPassLines& lines, LineSink& output, std::size_t first)
        : runs_(lines.runs()), output_(output), line_(first) {}
    // Copies the lines before line `end` on.
    void copy_to(std::size_t end) { move_to(end, true); }
    // Passes over the lines before line `end`.
    void skip_to(std::size_t end) { move_to(end, false); }
    std::size_t line() const { return line_; }

private:
    void move_to(std::size_t end, bool copy) {
        while (line_ < end && run_ < runs_.size()) {
            const FirstPassLines::Run& run = runs_[run_];
            const std::size_t left = run.lines - taken_;
            if (end - line_ >= left) {  // the rest of the run
                if (copy) copy_rest_of(run);
                line_ += left;
                ++run_;
                taken_ = 0;
                at_ = 0;
                continue;
            }
            // Lines before the run's last: each has its line feed in the view.
            const std::size_t to = chars::after_nth(run.text, at_, end - line_, '\n');
            if (copy) output_.append_lines(run.text.substr(at_, to - at_));
            taken_ += end - line_;
            line_ = end;
            at_ = to;
        }
    }
    void copy_rest_of(const FirstPassLines::Run& run) {
        if (!run.input) {
            output_.append_lines(run.text.substr(at_));
            return;
        }
        // The view of an input run ends with its last line, less the line feed.
        if (run.last > at_) output_.append_lines(run.text.substr(at_, run.last - at_));
        output_.append(run.text.substr(run.last));
    }

    std::vector<FirstPassLines::Run> runs_;
    LineSink& output_;
    std::size_t run_ = 0;    // the run of the next line
    std::size_t taken_ = 0;  // lines of it already passed
    std::size_t at_ = 0;     // where the next line starts in it
    std::size_t line_ = 0;   // the next line
};

}  // namespace

void write_statement_fences(std::span<const LineFacts> facts, std::span<const ProtectedLines> protected_lines,
                            const FirstPassLines& written, bool pyi, LineSink& output, const TextPart& part) {
    LineCursor lines(written, output, part.first);
    if (protected_lines.empty()) {
        lines.copy_to(part.end);
        return;
    }
    const std::vector<Region> regions = plan_regions(facts, protected_lines, pyi, part.code_follows);
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const Region& region = regions[r];
        if (region.fenced && region.fence_follows != NONE) {
            // ruff takes away the blank lines between a header and a
            // "fmt: off" before the first statement of its body, even above
            // the comments there, and black keeps them or not as it finds
            // them; in a stub black takes them away after a function body.
            lines.copy_to(region.fence_follows + 1);
            lines.skip_to(past_blank_lines(facts, lines.line(), region.first));
        }
        lines.copy_to(region.first);
        if (!region.fenced) {
            const std::vector<std::string> spaced = respaced_lines(facts, region);
            for (std::size_t k = lines.line(); k <= region.last; ++k) {
                if (facts[k].protect) {
                    lines.skip_to(k + 1);
                    output.append(facts[k].respace ? std::string_view(spaced[k - region.first])
                                                   : chars::trim_right(facts[k].text));
                } else {
                    lines.copy_to(k + 1);
                }
            }
            continue;
        }
        // Fenced regions that touch at one indentation share a fence.
        const std::string_view indent = facts[region.first].indent();
        const bool joins_previous = r > 0 && share_fence(facts, regions, r - 1);
        const bool joins_next = share_fence(facts, regions, r);
        // After a fence of ours the formatter sees no import or definition.
        const bool after_fence = r > 0 && regions[r - 1].fenced && regions[r - 1].last + 1 == region.first;
        if (!joins_previous) {
            if (!after_fence)
                for (std::size_t n = blank_lines_before(facts, region, pyi); n > 0; --n) output.append({});
            write_fence_line(output, indent, FMT_OFF_TAG);
        }
        const std::size_t last = region.last + (joins_next ? 0 : blank_lines_held(facts, region, pyi));
        lines.copy_to(last + 1);
        if (!joins_next) write_fence_line(output, indent, FMT_ON_TAG);
        for (std::size_t k = lines.line(); k < region.blank_lines_out_to; ++k) {
            if (is_blank(facts[k])) lines.skip_to(k + 1);
            else lines.copy_to(k + 1);
        }
    }
    lines.copy_to(part.end);
}

}  // namespace vornik
