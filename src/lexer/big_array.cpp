#include "lexer/big_array.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vornik::big_memory {

#if VORNIK_MAPS_BIG_ARRAYS
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Freed mappings are kept for the next call, up to this many of them and as
// long as the pages they hold come to no more than KEPT_PAGES bytes. A call
// on an input of 8 MB touches less than that.
constexpr std::size_t KEPT_MAPPINGS = 8;
constexpr std::size_t KEPT_PAGES = std::size_t{256} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

// A mapping of `bytes` (whole huge pages) that starts on a huge page, so
// that every page of it may be huge.
char* fresh_mapping(std::size_t bytes) {
    void* const mapped = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (start > at) munmap(mapped, start - at);
    if (const std::uintptr_t tail = at + HUGE_PAGE - start; tail > 0) munmap(reinterpret_cast<char*>(start + bytes), tail);
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return reinterpret_cast<char*>(start);
}

struct Mapping {
    char* start = nullptr;
    std::size_t bytes = 0;
    std::size_t resident = 0;  // bytes of its pages in memory when it was kept
};

// Mappings freed by one call and kept for the next. The pages of a fresh
// mapping are found and zeroed by the kernel as they are first touched, and
// for an array of many megabytes that costs as much as filling it: on a line
// of 4 MB a fifth of the time went to the kernel. A kept mapping's pages
// are given back lazily (MADV_FREE): the kernel takes them when it runs
// short, and until then they are reused as they are. An array is never read
// where it was not written, so what a reused page holds does not matter.
class KeptMappings;
KeptMappings& kept();

class KeptMappings {
public:
    KeptMappings() {
        // A fork waits for the list, so that the child's copy is whole and
        // its lock free.
        pthread_atfork([] { kept().mutex_.lock(); }, [] { kept().mutex_.unlock(); }, [] { kept().mutex_.unlock(); });
    }

    char* take(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            std::size_t best = kept_count_;
            for (std::size_t k = 0; k < kept_count_; ++k)
                if (kept_[k].bytes >= bytes && (best == kept_count_ || kept_[k].bytes < kept_[best].bytes)) best = k;
            if (best < kept_count_ && lent_count_ < lent_.size()) {
                lent_[lent_count_++] = kept_[best];
                remove_kept(best);
                return lent_[lent_count_ - 1].start;
            }
        }
        return fresh_mapping(bytes);
    }

    void give(char* start, std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        // A kept mapping handed out again may be larger than was asked.
        for (std::size_t k = 0; k < lent_count_; ++k)
            if (lent_[k].start == start) {
                bytes = lent_[k].bytes;
                lent_[k] = lent_[--lent_count_];
                break;
            }
        const std::size_t resident = resident_bytes(start, bytes);
        if (resident > KEPT_PAGES) {
            munmap(start, bytes);
            return;
        }
#if defined(MADV_FREE)
        madvise(start, bytes, MADV_FREE);
#endif
        while (kept_count_ == kept_.size() || kept_pages_ + resident > KEPT_PAGES) {  // the oldest go first
            munmap(kept_[0].start, kept_[0].bytes);
            remove_kept(0);
        }
        kept_[kept_count_++] = {start, bytes, resident};
        kept_pages_ += resident;
    }

private:
    // Bytes of the mapping's pages that are in memory, counted until they
    // pass KEPT_PAGES: the arrays reserve far more than most calls reach.
    std::size_t resident_bytes(char* start, std::size_t bytes) {
        static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t resident = 0;
        for (std::size_t at = 0; at < bytes && resident <= KEPT_PAGES; at += in_memory_.size() * page) {
            const std::size_t length = std::min(bytes - at, in_memory_.size() * page);
            if (mincore(start + at, length, in_memory_.data()) != 0) return bytes;
            for (std::size_t k = 0; k < (length + page - 1) / page; ++k) resident += (in_memory_[k] & 1u) * page;
        }
        return resident;
    }

    void remove_kept(std::size_t k) {
        kept_pages_ -= kept_[k].resident;
        for (; k + 1 < kept_count_; ++k) kept_[k] = kept_[k + 1];
        --kept_count_;
    }

    std::mutex mutex_;
    std::array<Mapping, KEPT_MAPPINGS> kept_{};  // oldest first
    std::size_t kept_count_ = 0;
    std::size_t kept_pages_ = 0;
    std::array<Mapping, 4 * KEPT_MAPPINGS> lent_{};  // kept mappings in use again
    std::size_t lent_count_ = 0;
    std::array<unsigned char, 4096> in_memory_{};  // mincore's answer for a stretch of pages
};

KeptMappings& kept() {
    static KeptMappings* const mappings = new KeptMappings();  // lives as long as the process
    return *mappings;
}

}  // namespace

void* map(std::size_t bytes) { return kept().take(whole_huge_pages(bytes)); }
void unmap(void* start, std::size_t bytes) { kept().give(static_cast<char*>(start), whole_huge_pages(bytes)); }
#endif

}  // namespace vornik::big_memory
