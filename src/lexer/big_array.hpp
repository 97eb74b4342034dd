// Storage for the arrays that grow with the input: tokens, line records and
// the facts kept per line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vornik {

// An allocator that gives arrays of 32 MiB and more memory mapped for them
// alone, asking the kernel for huge pages. glibc maps such arrays afresh on
// every call (32 MiB is its ceiling for reusing freed memory), and the
// kernel then faults them in a 4 KiB page at a time: a block of a million
// short lines took 77,000 page faults a call. With huge pages it takes a few
// hundred. Smaller arrays come from the ordinary allocator.
template <class T>
struct BigArrayAllocator {
    using value_type = T;
    static constexpr std::size_t MAPPED = std::size_t{32} << 20;  // bytes from which an array is mapped

    BigArrayAllocator() = default;
    template <class U>
    BigArrayAllocator(const BigArrayAllocator<U>&) {}

    T* allocate(std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (n >= MAPPED / sizeof(T)) {
            void* const p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            madvise(p, n * sizeof(T), MADV_HUGEPAGE);  // a hint: without huge pages it still works
            return static_cast<T*>(p);
        }
#endif
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (n >= MAPPED / sizeof(T)) {
            munmap(p, n * sizeof(T));
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }

    friend bool operator==(const BigArrayAllocator&, const BigArrayAllocator&) { return true; }
};

// A growable array of plain values (views, bytes) that a loop can fill past
// its end and count afterwards: room() is asked once for the most elements
// the loop can add, and commit() counts what it wrote. A std::vector checks
// its capacity and stores its end on every push_back, which the lexer did
// twice per token. Elements are never value-initialised.
template <class T>
class FlatArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;

    FlatArray() = default;
    FlatArray(const FlatArray&) = delete;
    FlatArray& operator=(const FlatArray&) = delete;
    ~FlatArray() {
        if (data_ != nullptr) BigArrayAllocator<T>().deallocate(data_, capacity_);
    }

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

    void clear() { size_ = 0; }
    void reserve(std::size_t count) {
        if (count <= capacity_) return;
        T* const moved = BigArrayAllocator<T>().allocate(count);
        if (data_ != nullptr) {
            if (size_ > 0) std::memcpy(moved, data_, size_ * sizeof(T));
            BigArrayAllocator<T>().deallocate(data_, capacity_);
        }
        data_ = moved;
        capacity_ = count;
    }
    // Room for `count` elements past the end, at least doubling the array
    // when it must move; valid until the array next grows.
    T* room(std::size_t count) {
        if (count > capacity_ - size_) reserve(std::max(size_ + count, 2 * capacity_));
        return data_ + size_;
    }
    // Counts `count` elements written at room().
    void commit(std::size_t count) { size_ += count; }
    // Drops the first `count` elements; the rest move to the front.
    void erase_front(std::size_t count) {
        if (count == 0) return;
        std::memmove(data_, data_ + count, (size_ - count) * sizeof(T));
        size_ -= count;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vornik
