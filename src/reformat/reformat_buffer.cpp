// Buffer reformatting: split at line feeds, reformat the lines, and write
// each result line followed by a line feed.
#include <algorithm>
#include <cstring>

#include "lexer/char_class.hpp"
#include "python_line_tokenizer.hpp"
#include "reformat/reformat.hpp"

namespace vornik {
namespace {

// Writes the lines end to end into `buffer`, which it sizes ahead a step at
// a time and fills by position: a line is one copy, with none of the
// string's own bookkeeping per append. finish() cuts the buffer to what was
// written.
class BufferSink final : public LineSink {
public:
    BufferSink(std::string& buffer, std::size_t expected) : buffer_(buffer) { buffer_.reserve(expected); }
    void append(std::string_view line) override {
        char* const out = room(line.size() + 1);
        std::memcpy(out, line.data(), line.size());
        out[line.size()] = '\n';
        used_ += line.size() + 1;
    }
    char* begin_line(std::size_t size) override { return room(size + 1); }  // and the line feed
    void end_line(std::size_t used) override {
        buffer_[used_ + used] = '\n';
        used_ += used + 1;
    }
    void finish() { buffer_.resize(used_); }

private:
    // The string is sized a megabyte ahead within the reserved capacity, so
    // that memory is touched only as the lines reach it, and doubled past it.
    char* room(std::size_t size) {
        constexpr std::size_t STEP = std::size_t{1} << 20;
        const std::size_t needed = used_ + size;
        if (needed > buffer_.size()) {
            const std::size_t capacity = buffer_.capacity();
            buffer_.resize(needed <= capacity ? std::min(capacity, std::max(needed, buffer_.size() + STEP))
                                              : std::max(needed, 2 * capacity));
        }
        return buffer_.data() + used_;
    }

    std::string& buffer_;
    std::size_t used_ = 0;  // bytes written
};

// Only a line feed ends a line; a final line feed opens no further line.
// The same scan notes the carriage returns, which the grouper must know of
// and which most lines lack.
std::string reformat_text(std::string_view code, const GroupingRules& rules) {
    std::string result;
    BufferSink sink(result, code.size() + code.size() / 8 + 16);
    LineGrouper grouper(sink, rules);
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

}  // namespace vornik
