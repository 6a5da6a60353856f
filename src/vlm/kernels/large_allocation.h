#pragma once

// Memory for the big buffers of a model run (key-value caches, per-layer scratch, rounded
// inputs): each one of a megabyte or more is mapped on its own, asked for 2 MB pages and
// faulted in with one call. Touching fresh 4 KB pages one by one costs a fault each, and
// far more under a hypervisor that shadows the page tables (measured at 10 to 25 us a page
// on our build machines: 1.5 s for the 430 MB cache of a long prompt, against 0.05 s
// mapped this way). Smaller requests go to the ordinary heap.

#include <cstddef>
#include <new>

namespace tavik::vlm::kernels {

// Requests from this size on are mapped on their own.
constexpr size_t kLargeAllocationBytes = size_t(1) << 20;

// `bytes` of memory aligned for any float vector; throws std::bad_alloc.
void* allocateLarge(size_t bytes);
// Gives back what allocateLarge(bytes) returned, with the same `bytes`.
void releaseLarge(void* memory, size_t bytes) noexcept;

// For containers: std::vector<float, LargeAllocator<float>>.
template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() noexcept = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept { }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

} // namespace tavik::vlm::kernels
