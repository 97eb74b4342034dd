// Storage for the arrays that grow with the input: tokens, line records and
// the facts kept per line.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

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

}  // namespace vornik
