/*
 * Checks that large allocations keep their data and their addresses. It covers a std::vector using
 * LargeAllocator, the grow-and-move behaviour of ScratchBuffer, and the per-layer key and value
 * storage of KeyValueCache. Each test writes known values, forces or avoids a reallocation, then
 * reads the values back. It also checks whether the data pointer stayed the same.
 */
#include "vlm/decoder/key_value_cache.h"
#include "vlm/kernels/large_allocation.h"
#include "vlm/kernels/scratch_buffer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

using namespace tavik::vlm;
using namespace tavik::vlm::kernels;

TEST(LargeAllocation, VectorsOnEitherSideOfTheThresholdKeepTheirContentsAsTheyGrow)
{
    using Floats = std::vector<float, LargeAllocator<float>>;
    // The threshold is counted in floats, so kLargeAllocationBytes is divided by 4 bytes each. The
    // sizes tested are a small vector, one below the threshold, exactly the threshold, and well
    // past it.
    const size_t threshold = kLargeAllocationBytes / sizeof(float);
    for (const size_t n : { size_t(25), threshold - 1, threshold, 5 * threshold + 3 }) {
        SCOPED_TRACE(n);
        Floats v(n);
        std::iota(v.begin(), v.end(), 0.0f);
        // Only vectors at or above the threshold are held to 64-byte alignment here.
        if (n >= threshold) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
        }
        // Past the capacity, so the contents move to a new (mapped) block.
        v.resize(v.capacity() + threshold, -1.0f);
        // A stride of 997 samples the copied prefix without checking every element. The appended
        // tail is identified by its -1.0f fill.
        for (size_t i = 0; i < n; i += 997)
            ASSERT_EQ(v[i], float(i));
        EXPECT_EQ(v.back(), -1.0f);
    }
}

TEST(LargeAllocation, ScratchBufferGrowsAndMovesItsMemory)
{
    // Three thresholds' worth of floats, so this request is well inside the large-allocation
    // range.
    const size_t big = 3 * kLargeAllocationBytes / sizeof(float);
    ScratchBuffer a;
    a.get(16)[15] = 1.0f;
    float* p = a.get(big);
    p[big - 1] = 2.0f;
    EXPECT_EQ(a.get(big / 2), p); // a smaller request keeps the block
    // Moving hands over the block itself. b returns the same pointer, and the value written
    // through p is still readable.
    ScratchBuffer b(std::move(a));
    EXPECT_EQ(b.get(big), p);
    EXPECT_EQ(p[big - 1], 2.0f);
    ScratchBuffer c;
    c.get(big);
    // c already owns a block of its own. After move assignment it holds b's block, and even a
    // one-float request returns that block unchanged.
    c = std::move(b);
    EXPECT_EQ(c.get(1), p);
}

TEST(LargeAllocation, CacheKeepsEarlierPositionsPastItsDecodingHeadroom)
{
    const int64_t kvDim = 64;
    KeyValueCache cache = KeyValueCache::forLayers(1);
    auto fill = [&](int64_t rows) {
        const auto [k, v] = cache.append(0, rows, kvDim);
        for (int64_t i = 0; i < rows * kvDim; ++i) {
            // Each key equals its flat index across all appends, and each value is its negation.
            // For example, the first row after the 4000-row prompt writes k[0] = 4000 * 64 =
            // 256000.
            k[i] = float(cache.length * kvDim + i);
            v[i] = -k[i];
        }
        cache.length += rows;
    };
    fill(4000); // a long prompt: 1 MB of keys and values
    const float* before = cache.keys[0].data();
    // kDecodeHeadroom single-row appends after the prompt must not reallocate, which the pointer
    // comparison below confirms.
    for (int i = 0; i < KeyValueCache::kDecodeHeadroom; ++i)
        fill(1);
    EXPECT_EQ(cache.keys[0].data(), before); // the answer's steps fit the headroom
    fill(1); // one more moves the cache
    // size() counts only the rows appended, (4000 + kDecodeHeadroom + 1) * 64 floats, not any
    // spare capacity.
    ASSERT_EQ(cache.keys[0].size(), size_t(cache.length * kvDim));
    for (int64_t i = 0; i < cache.length * kvDim; i += 331) {
        ASSERT_EQ(cache.keys[0][size_t(i)], float(i));
        ASSERT_EQ(cache.values[0][size_t(i)], -float(i));
    }
}
