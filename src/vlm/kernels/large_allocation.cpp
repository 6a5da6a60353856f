#include "vlm/kernels/large_allocation.h"

#include <cstdint>
#include <sys/mman.h>

// Older C libraries lack the names; kernels before 5.14 answer EINVAL, which is harmless.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tavik::vlm::kernels {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t mappedSize(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* allocateLarge(size_t bytes)
{
    if (bytes < kLargeAllocationBytes)
        return ::operator new(bytes);
    if (bytes > size_t(-1) - 2 * kHugePage)
        throw std::bad_alloc();
    const size_t size = mappedSize(bytes);
    // Mapped one huge page longer, so that the part kept can start on a 2 MB boundary.
    void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(mapped, aligned - start);
    const uintptr_t end = aligned + size;
    const uintptr_t mappedEnd = start + size + kHugePage;
    if (mappedEnd > end)
        munmap(reinterpret_cast<void*>(end), mappedEnd - end);
    void* memory = reinterpret_cast<void*>(aligned);
    // Both are requests: where transparent huge pages are off or the call is unknown, the
    // memory is still there, in 4 KB pages faulted on first touch.
    madvise(memory, size, MADV_HUGEPAGE);
    madvise(memory, size, MADV_POPULATE_WRITE);
    return memory;
}

void releaseLarge(void* memory, size_t bytes) noexcept
{
    if (!memory)
        return;
    if (bytes < kLargeAllocationBytes) {
        ::operator delete(memory);
        return;
    }
    munmap(memory, mappedSize(bytes));
}

} // namespace tavik::vlm::kernels
