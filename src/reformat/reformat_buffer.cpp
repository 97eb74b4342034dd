// Buffer reformatting: split at line feeds, reformat the lines, and write
// each result line followed by a line feed.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/reformat.hpp"
#include "reformat/text_buffer.hpp"

namespace vornik {
namespace {

// Writes each line and its line feed end to end into the result.
class BufferSink final : public LineSink {
public:
    BufferSink(std::string& buffer, std::size_t expected) : text_(buffer, expected) {}
    void append(std::string_view line) override {
        char* const out = text_.room(line.size() + 1);
        if (!line.empty()) std::memcpy(out, line.data(), line.size());  // an empty view may hold no pointer
        out[line.size()] = '\n';
        text_.keep(line.size() + 1);
    }
    void append_lines(std::string_view lines) override {
        if (lines.empty()) return;
        std::memcpy(text_.room(lines.size()), lines.data(), lines.size());
        text_.keep(lines.size());
    }
    char* begin_line(std::size_t size) override { return text_.room(size + 1); }  // and the line feed
    void end_line(std::size_t used) override {
        text_.room(used + 1)[used] = '\n';
        text_.keep(used + 1);
    }
    bool can_rewind() const override { return true; }
    std::string_view written_lines() override { return std::string_view(text_.data(), text_.size()); }
    void rewind(std::size_t keep) override { text_.rewind(keep); }
    void finish() { text_.finish(); }

private:
    TextBuffer text_;
};

// Hands input lines that follow one another in the text on to `output` in
// one call: a line that is not re-spaced, most lines of most texts, is then
// not copied on its own. The lines must lie in one text that ends at
// `text_end`; flush() hands on what is held, and must be called while that
// text lives.
class InputRuns final : public LineSink {
public:
    InputRuns(LineSink& output, const char* text_end) : output_(output), text_end_(text_end) {}
    void append(std::string_view line) override {
        flush();
        output_.append(line);
    }
    void append_input(std::string_view line) override {
        if (line.data() == nullptr) {  // an empty view, of no text
            append(line);
            return;
        }
        // A line one line feed after the run joins it: that byte lies
        // between two views of the text.
        if (run_ != nullptr && line.data() == run_ + size_ + 1 && run_[size_] == '\n') {
            last_ = size_ + 1;
            size_ += 1 + line.size();
            return;
        }
        flush();
        run_ = line.data();
        size_ = line.size();
        last_ = 0;
    }
    char* begin_line(std::size_t size) override {
        flush();
        return output_.begin_line(size);
    }
    void end_line(std::size_t used) override { output_.end_line(used); }
    void append_lines(std::string_view lines) override {
        flush();
        output_.append_lines(lines);
    }
    bool can_rewind() const override { return output_.can_rewind(); }
    std::string_view written_lines() override {
        flush();
        return output_.written_lines();
    }
    void rewind(std::size_t keep) override {
        run_ = nullptr;
        output_.rewind(keep);
    }
    void flush() {
        if (run_ == nullptr) return;
        const char* const end = run_ + size_;
        if (end < text_end_ && *end == '\n') {  // the run's last line feed is in the text too
            output_.append_lines(std::string_view(run_, size_ + 1));
        } else {
            if (last_ > 0) output_.append_lines(std::string_view(run_, last_));
            output_.append(std::string_view(run_ + last_, size_ - last_));
        }
        run_ = nullptr;
    }

private:
    LineSink& output_;
    const char* text_end_;
    const char* run_ = nullptr;  // the run's first byte in the text, or nullptr
    std::size_t size_ = 0;       // its bytes, without its last line feed
    std::size_t last_ = 0;       // where its last line starts
};

// The lines of a buffer (a final line feed opens no further line), and in
// `ascii` whether all of it is ASCII.
std::size_t line_count(std::string_view code, bool& ascii) {
    const std::size_t feeds = chars::count_of(code, '\n', ascii);
    return code.empty() ? 0 : feeds + (code.back() == '\n' ? 0 : 1);
}

// `code` less the lines of `fences` (pairs, in order), and `rules` with its
// line ranges moved to match, widened over what each pair held: a block
// that a fence held is aligned again whole, or it would lose its fence.
struct WithoutFences {
    std::string code;
    GroupingRules rules;
};

WithoutFences without_fences(std::string_view code, const GroupingRules& rules,
                             std::span<const std::pair<std::int64_t, std::int64_t>> fences) {
    WithoutFences out{std::string(), rules};
    out.rules.own_fences_anew = false;
    out.code.reserve(code.size());
    std::vector<std::int64_t> dropped;  // in order
    for (const auto& [off, on] : fences) {
        dropped.push_back(off);
        dropped.push_back(on);
    }
    std::int64_t index = 0;
    std::size_t next = 0;  // of dropped
    for (std::size_t start = 0; start < code.size(); ++index) {
        const std::size_t feed = code.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? code.size() : feed + 1;
        if (next < dropped.size() && dropped[next] == index) ++next;
        else out.code.append(code.substr(start, end - start));
        start = end;
    }
    // A line's new number: its old one less the lines dropped before it.
    const auto moved = [&](std::int64_t line) {
        return line - (std::lower_bound(dropped.begin(), dropped.end(), line) - dropped.begin());
    };
    for (const auto& [off, on] : fences) {
        if (moved(off) < moved(on)) out.rules.were_fenced.emplace_back(moved(off), moved(on) - 1);
    }
    if (!rules.ranges.empty()) {
        out.rules.ranges.clear();
        for (const auto& [from, to] : rules.ranges) out.rules.ranges.emplace_back(moved(from), moved(to + 1) - 1);
        auto& ranges = out.rules.ranges;
        ranges.insert(ranges.end(), out.rules.were_fenced.begin(), out.rules.were_fenced.end());
        std::erase_if(ranges, [](const auto& range) { return range.second < range.first; });
        std::sort(ranges.begin(), ranges.end());
        std::size_t kept = 0;  // merged: in order and apart
        for (const auto& range : ranges) {
            if (kept > 0 && range.first <= ranges[kept - 1].second + 1)
                ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
            else
                ranges[kept++] = range;
        }
        ranges.resize(kept);
    }
    return out;
}

// Only a line feed ends a line; a final line feed opens no further line.
// The same scan notes the carriage returns, which the grouper must know of
// and which most lines lack.
void group_lines(std::string_view code, const GroupingRules& rules, LineSink& output) {
    InputRuns runs(output, code.data() + code.size());
    // Without tags the fences between statements hold only whole compound
    // statements on one line, and where a text has none the second pass
    // would only copy the first: the first goes straight to the output.
    LineGrouper grouper(runs, rules, !rules.add_fmt_tag && runs.can_rewind());
    // Only the second pass needs the lines counted, and only the pep8
    // layout asks whether a line is ASCII; one pass over the text answers both.
    bool ascii = false;
    if (rules.statement_fences) grouper.expect_lines(line_count(code, ascii));
    else if (rules.style == SpacingStyle::pep8) ascii = chars::is_ascii(code);
    grouper.expect_bytes(code.size());
    grouper.expect_text(code);
    if (rules.style == SpacingStyle::pep8) grouper.expect_ascii(ascii);
    std::int32_t index = 0;
    std::size_t start = 0;
    while (start < code.size()) {
        std::size_t end = start;
        bool has_cr = false;
        for (;;) {
            end = chars::find_any_of(code, end, '\n', '\r', '\n', '\r');
            if (end == code.size() || code[end] == '\n') break;
            has_cr = true;
            ++end;
        }
        grouper.add(index++, code.substr(start, end - start), has_cr);
        start = end + 1;
    }
    grouper.finish();
    runs.flush();
}

void reformat_text(std::string_view code, const GroupingRules& rules, LineSink& output) {
    // The fences of an earlier run are taken away, so that what they held
    // is aligned again as it now stands (a line added to a table, a longer
    // name) and fenced as the options say. Most texts hold none.
    if (rules.own_fences_anew && code.find(FMT_OFF_TAG) != std::string_view::npos) {
        const auto fences = own_fences(code, rules);
        if (!fences.empty()) {
            const WithoutFences rest = without_fences(code, rules, fences);
            reformat_text(rest.code, rest.rules, output);
            return;
        }
    }
    group_lines(code, rules, output);
}

std::string reformat_text(std::string_view code, const GroupingRules& rules) {
    std::string result;
    BufferSink sink(result, code.size() + code.size() / 8 + 16);
    reformat_text(code, rules, sink);
    sink.finish();
    return result;
}

}  // namespace

std::string PythonLineTokenizer::reformat_buffer(std::string_view code, bool add_fmt_tag,
                                                 bool debug) const {
    return reformat_text(code, GroupingRules(add_fmt_tag, debug));
}

std::string PythonLineTokenizer::reformat(std::string_view code,
                                          const ReformatOptions& options) const {
    return reformat_text(code, GroupingRules(options));
}

void PythonLineTokenizer::reformat_buffer(std::string_view code, bool add_fmt_tag, bool debug,
                                          LineSink& output) const {
    reformat_text(code, GroupingRules(add_fmt_tag, debug), output);
}

void PythonLineTokenizer::reformat(std::string_view code, const ReformatOptions& options,
                                   LineSink& output) const {
    reformat_text(code, GroupingRules(options), output);
}

}  // namespace vornik
