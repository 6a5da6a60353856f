#pragma once

// A float buffer that keeps its memory from one use to the next and never zero-fills it:
// the per-layer buffers of a model are written in full before they are read, so fresh
// zeroed pages for every layer would cost a fill and a page fault per 4 KB for nothing.
// Big ones come in 2 MB pages (large_allocation.h). Copies start empty (the contents are
// never state).

#include "vlm/kernels/large_allocation.h"

#include <cstddef>
#include <utility>

namespace tavik::vlm::kernels {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ~ScratchBuffer() { release(); }
    ScratchBuffer(const ScratchBuffer&) { }
    ScratchBuffer& operator=(const ScratchBuffer&) { return *this; }
    ScratchBuffer(ScratchBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    ScratchBuffer& operator=(ScratchBuffer&& other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }

    // At least n floats of unspecified contents, valid until the next larger request.
    float* get(size_t n)
    {
        if (n > m_capacity) {
            release();
            m_data = LargeAllocator<float>().allocate(n);
            m_capacity = n;
        }
        return m_data;
    }

private:
    void release() noexcept
    {
        LargeAllocator<float>().deallocate(m_data, m_capacity);
        m_data = nullptr;
        m_capacity = 0;
    }

    float* m_data = nullptr;
    size_t m_capacity = 0;
};

} // namespace tavik::vlm::kernels
