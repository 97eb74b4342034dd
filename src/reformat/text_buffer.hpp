// Text written end to end by position: a line is one copy, with none of the
// string's own bookkeeping per append.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace vornik {

class TextBuffer {
public:
    // `reserve`: the capacity to start with, touched only as text reaches it.
    explicit TextBuffer(std::string& text, std::size_t reserve = 0) : text_(text) { text_.reserve(reserve); }

    // Room for `size` bytes after what was kept; valid until the next call.
    char* room(std::size_t size) {
        // Sized a megabyte ahead within the capacity, so that memory is
        // touched only as the text reaches it, and doubled past it.
        constexpr std::size_t STEP = std::size_t{1} << 20;
        const std::size_t needed = used_ + size;
        if (needed > text_.size()) {
            const std::size_t capacity = text_.capacity();
            text_.resize(needed <= capacity ? std::min(capacity, std::max(needed, text_.size() + STEP))
                                            : std::max(needed, 2 * capacity));
        }
        return text_.data() + used_;
    }
    // Keeps `size` bytes written at room().
    void keep(std::size_t size) { used_ += size; }
    std::size_t size() const { return used_; }
    const char* data() const { return text_.data(); }
    // Forgets what was kept after its first `keep` bytes; the string keeps
    // its room.
    void rewind(std::size_t keep) { used_ = std::min(keep, used_); }
    // Cuts the string to what was kept.
    void finish() { text_.resize(used_); }

private:
    std::string& text_;
    std::size_t used_ = 0;  // bytes kept
};

}  // namespace vornik
