#pragma once

// A float buffer that keeps its memory from one use to the next and never zero-fills it:
// the per-layer buffers of a model are written in full before they are read, so fresh
// zeroed pages for every layer would cost a fill and a page fault per 4 KB for nothing.
// Copies start empty (the contents are never state).

#include <cstddef>
#include <memory>

namespace tavik::vlm::kernels {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) { }
    ScratchBuffer& operator=(const ScratchBuffer&) { return *this; }
    ScratchBuffer(ScratchBuffer&&) noexcept = default;
    ScratchBuffer& operator=(ScratchBuffer&&) noexcept = default;

    // At least n floats of unspecified contents, valid until the next larger request.
    float* get(size_t n)
    {
        if (n > m_capacity) {
            m_data.reset(new float[n]);
            m_capacity = n;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<float[]> m_data;
    size_t m_capacity = 0;
};

} // namespace tavik::vlm::kernels
