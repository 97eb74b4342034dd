// Storage for the arrays that grow with the input: tokens, line records and
// the facts kept per line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vornik {

// Memory mapped for one array alone, asking the kernel for huge pages. glibc
// maps arrays of 32 MiB and more afresh on every call (32 MiB is its ceiling
// for reusing freed memory), and the kernel then faults them in a 4 KiB page
// at a time: a block of a million short lines took 77,000 page faults a
// call. With huge pages it takes a few hundred. A mapping is a whole number
// of huge pages, so that its last one can be huge too.
namespace mapped_memory {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t FROM = std::size_t{32} << 20;  // bytes from which an array is mapped anyway

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr bool AVAILABLE = true;

inline std::size_t rounded(std::size_t bytes) {
    if (bytes > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

inline void* map(std::size_t bytes) {
    bytes = rounded(bytes);
    void* const p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return p;
}

inline void unmap(void* p, std::size_t bytes) { munmap(p, rounded(bytes)); }
#else
constexpr bool AVAILABLE = false;
inline void* map(std::size_t) { throw std::bad_alloc(); }
inline void unmap(void*, std::size_t) {}
#endif

// Elements of T from which an array is mapped anyway.
template <class T>
constexpr std::size_t from_count() {
    return FROM / sizeof(T);
}

}  // namespace mapped_memory

// An allocator that maps arrays of 32 MiB and more (mapped_memory); smaller
// arrays come from the ordinary allocator.
template <class T>
struct BigArrayAllocator {
    using value_type = T;

    BigArrayAllocator() = default;
    template <class U>
    BigArrayAllocator(const BigArrayAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (mapped_memory::AVAILABLE && n >= mapped_memory::from_count<T>())
            return static_cast<T*>(mapped_memory::map(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) {
        if (mapped_memory::AVAILABLE && n >= mapped_memory::from_count<T>()) {
            mapped_memory::unmap(p, n * sizeof(T));
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }

    friend bool operator==(const BigArrayAllocator&, const BigArrayAllocator&) { return true; }
};

// A growable array of plain values (views, bytes) that a loop can fill past
// its end and count afterwards: room() is asked once for the most elements
// the loop can add, and commit() counts what it wrote. A std::vector checks
// its capacity and stores its end on every push_back, which the lexer did
// twice per token. Elements are never value-initialised. Its memory is
// mapped as BigArrayAllocator maps it, or from a huge page on once reserve()
// was asked to map it.
template <class T>
class FlatArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;

    FlatArray() = default;
    FlatArray(const FlatArray&) = delete;
    FlatArray& operator=(const FlatArray&) = delete;
    ~FlatArray() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t k) { return data_[k]; }
    const T& operator[](std::size_t k) const { return data_[k]; }
    T& back() { return data_[size_ - 1]; }

    void clear() { size_ = 0; }
    // Room for `count` elements; with `map`, in memory mapped for the array
    // from then on, once it takes a huge page or more: less would be a huge
    // page zeroed for a few lines.
    void reserve(std::size_t count, bool map = false) {
        map_ = map_ || map;
        if (count <= capacity_) return;
        constexpr std::size_t HUGE_PAGE_COUNT = mapped_memory::HUGE_PAGE / sizeof(T);
        const bool mapped = mapped_memory::AVAILABLE &&
                            (count >= mapped_memory::from_count<T>() || (map_ && count >= HUGE_PAGE_COUNT));
        T* const moved = mapped ? static_cast<T*>(mapped_memory::map(count * sizeof(T)))
                                : std::allocator<T>().allocate(count);
        if (size_ > 0) std::memcpy(moved, data_, size_ * sizeof(T));
        release();
        data_ = moved;
        capacity_ = count;
        mapped_ = mapped;
    }
    // Room for `count` elements past the end, at least doubling the array
    // when it must move; valid until the array next grows.
    T* room(std::size_t count) {
        if (count > capacity_ - size_) reserve(std::max(size_ + count, 2 * capacity_));
        return data_ + size_;
    }
    // Counts `count` elements written at room().
    void commit(std::size_t count) { size_ += count; }
    void push_back(const T& value) {
        *room(1) = value;
        ++size_;
    }
    // Drops the first `count` elements; the rest move to the front.
    void erase_front(std::size_t count) {
        if (count == 0) return;
        std::memmove(data_, data_ + count, (size_ - count) * sizeof(T));
        size_ -= count;
    }

private:
    void release() {
        if (data_ == nullptr) return;
        if (mapped_) mapped_memory::unmap(data_, capacity_ * sizeof(T));
        else std::allocator<T>().deallocate(data_, capacity_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool map_ = false;     // reserve() was asked to map the array
    bool mapped_ = false;  // data_ is mapped memory
};

}  // namespace vornik
