#include "vlm/kernels/attention.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <thread>

using namespace tavik::vlm::kernels;

namespace {

std::vector<float> randoms(size_t n, uint32_t seed, float scale = 1.0f)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

uint16_t toBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

// A random quantised matrix kept with its exact float values; with `extremes`, every code
// is 0 or the largest.
struct QuantFixture {
    int64_t rows, cols;
    int bits, group;
    std::vector<uint32_t> packed;
    std::vector<uint16_t> scales, biases;
    std::vector<float> dense;

    QuantFixture(int64_t r, int64_t c, int b, int g, uint32_t seed, bool extremes = false)
        : rows(r)
        , cols(c)
        , bits(b)
        , group(g)
    {
        std::mt19937 gen(seed);
        packed.assign(size_t(r * c * b / 32), 0);
        scales.resize(size_t(r * c / g));
        biases.resize(scales.size());
        dense.resize(size_t(r * c));
        for (size_t i = 0; i < scales.size(); ++i) {
            scales[i] = toBf16(std::uniform_real_distribution<float>(0.001f, 0.02f)(gen));
            biases[i] = toBf16(std::uniform_real_distribution<float>(-0.3f, 0.3f)(gen));
        }
        for (int64_t i = 0; i < r * c; ++i) {
            uint32_t q = gen() & ((1u << b) - 1);
            if (extremes)
                q = q & 1 ? (1u << b) - 1 : 0;
            packed[size_t(i * b / 32)] |= q << ((i * b) % 32);
            const size_t gi = size_t(i / g);
            dense[size_t(i)] = bf16ToFloat(scales[gi]) * float(q) + bf16ToFloat(biases[gi]);
        }
    }
    Linear linear() const
    {
        return Linear::quantised({ DType::U32, { rows, cols * bits / 32 }, packed.data() },
            { DType::BF16, { rows, cols / group }, scales.data() },
            { DType::BF16, { rows, cols / group }, biases.data() }, bits, group);
    }
};

std::vector<float> naiveProduct(
    const std::vector<float>& x, const std::vector<float>& w, int64_t m, int64_t n, int64_t k)
{
    std::vector<float> y(static_cast<size_t>(m * n));
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double s = 0;
            for (int64_t c = 0; c < k; ++c)
                s += double(x[size_t(i * k + c)]) * w[size_t(j * k + c)];
            y[size_t(i * n + j)] = float(s);
        }
    return y;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    float scale = 0;
    for (float v : want)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0f, scale)) << "at " << i;
}

// Softmax attention in double over packed rows ([L, heads, hd] and [S, kvHeads, hd]).
std::vector<float> referenceAttention(
    const std::vector<float>& q, const std::vector<float>& k, const std::vector<float>& v, const AttentionShape& c)
{
    const int hd = c.headDim;
    std::vector<float> out(q.size());
    const int64_t offset = c.keys - c.queries;
    for (int h = 0; h < c.heads; ++h) {
        const int kh = h / (c.heads / c.kvHeads);
        for (int64_t i = 0; i < c.queries; ++i) {
            const int64_t seen = c.causal ? offset + i + 1 : c.keys;
            std::vector<double> s(static_cast<size_t>(seen));
            double mx = -1e30, sum = 0;
            for (int64_t j = 0; j < seen; ++j) {
                double d = 0;
                for (int e = 0; e < hd; ++e)
                    d += q[size_t((i * c.heads + h) * hd + e)] * k[size_t((j * c.kvHeads + kh) * hd + e)];
                s[size_t(j)] = d / std::sqrt(double(hd));
                mx = std::max(mx, s[size_t(j)]);
            }
            for (double& x : s)
                sum += (x = std::exp(x - mx));
            for (int e = 0; e < hd; ++e) {
                double o = 0;
                for (int64_t j = 0; j < seen; ++j)
                    o += s[size_t(j)] / sum * v[size_t((j * c.kvHeads + kh) * hd + e)];
                out[size_t((i * c.heads + h) * hd + e)] = float(o);
            }
        }
    }
    return out;
}

// `attend` within float rounding of `want` on the BLAS path (below AVX-512) and the packed
// kernels (from there up).
void expectFloatAttentionOnEachLevel(
    void (*attend)(const float*, const float*, const float*, const AttentionShape&, float*),
    const std::vector<float>& q, const std::vector<float>& k, const std::vector<float>& v, const AttentionShape& shape,
    const std::vector<float>& want)
{
    // Portable is the BLAS path; AVX2 and AVX-512 each have a blocked kernel of their own.
    for (Isa level : { Isa::Portable, Isa::Avx2, Isa::Avx512 }) {
        if (int(detectedIsa()) < int(level))
            continue;
        SCOPED_TRACE(isaName(level));
        setIsaLimit(level);
        std::vector<float> out(q.size());
        attend(q.data(), k.data(), v.data(), shape, out.data());
        expectNear(out, want, 1e-5f);
    }
    setIsaLimit(std::nullopt);
}

} // namespace

TEST(Kernels, QuantisedProductsMatchTheDequantisedMatrix)
{
    struct Case {
        int bits, group;
        int64_t rows, cols, inputs;
    };
    for (const Case& c : { Case { 8, 64, 37, 192, 1 }, Case { 4, 64, 21, 128, 1 }, Case { 4, 32, 19, 96, 5 },
             Case { 8, 128, 70, 256, 33 }, Case { 2, 64, 9, 64, 1 } }) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, group " << c.group << ", " << c.inputs << " rows");
        const QuantFixture q(c.rows, c.cols, c.bits, c.group, 7);
        const std::vector<float> x = randoms(size_t(c.inputs * c.cols), 3);
        const std::vector<float> want = naiveProduct(x, q.dense, c.inputs, c.rows, c.cols);
        std::vector<float> y(static_cast<size_t>(c.inputs * c.rows));
        setInt8Activations(false);
        q.linear().forward(x.data(), c.inputs, y.data());
        setInt8Activations(std::nullopt);
        expectNear(y, want, 1e-5f);
        if (c.inputs == 1) {
            // Both row kernels, whichever one the processor picks.
            const Linear l = q.linear();
            QuantMatrix m { reinterpret_cast<const uint8_t*>(q.packed.data()),
                { DType::BF16, { c.rows, c.cols / c.group }, q.scales.data() },
                { DType::BF16, { c.rows, c.cols / c.group }, q.biases.data() }, c.bits, c.group, c.rows, c.cols };
            std::vector<float> sums(static_cast<size_t>(c.cols / c.group));
            for (int64_t k = 0; k < c.cols; ++k)
                sums[size_t(k / c.group)] += x[size_t(k)];
            std::vector<float> portable(static_cast<size_t>(c.rows)), fast(size_t(c.rows));
            quantMatVecPortable(m, x.data(), sums.data(), 0, c.rows, portable.data());
            expectNear(portable, want, 1e-5f);
            if (int(detectedIsa()) >= int(Isa::Avx2)) {
                quantMatVecAvx2(m, x.data(), sums.data(), 0, c.rows, fast.data());
                expectNear(fast, want, 1e-5f);
            }
        }
    }
}

TEST(Kernels, QuantisedRowKernelsOfEveryLevelMatchThePortableOne)
{
    struct Case {
        int bits, group;
        int64_t rows, cols;
    };
    // Ragged shapes: row counts that fill no vector, a group of 32 left after 64-code
    // blocks (96), and the group sizes MLX writes.
    const Case cases[]
        = { { 8, 64, 37, 192 }, { 8, 32, 7, 96 }, { 8, 128, 130, 512 }, { 8, 96, 5, 288 }, { 4, 64, 21, 128 },
              { 4, 32, 19, 96 }, { 4, 128, 66, 384 }, { 4, 96, 3, 192 }, { 8, 16, 9, 48 }, { 2, 64, 9, 64 } };
    const Isa have = detectedIsa();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, group " << c.group << ", " << c.rows << " x " << c.cols);
        const QuantFixture q(c.rows, c.cols, c.bits, c.group, 11);
        const std::vector<float> x = randoms(size_t(c.cols), 4);
        const QuantMatrix m { reinterpret_cast<const uint8_t*>(q.packed.data()),
            { DType::BF16, { c.rows, c.cols / c.group }, q.scales.data() },
            { DType::BF16, { c.rows, c.cols / c.group }, q.biases.data() }, c.bits, c.group, c.rows, c.cols };
        std::vector<float> sums(size_t(c.cols / c.group));
        for (int64_t k = 0; k < c.cols; ++k)
            sums[size_t(k / c.group)] += x[size_t(k)];
        std::vector<float> portable(size_t(c.rows)), got(size_t(c.rows));
        quantMatVecPortable(m, x.data(), sums.data(), 0, c.rows, portable.data());
        if (int(have) >= int(Isa::Avx2)) {
            quantMatVecAvx2(m, x.data(), sums.data(), 0, c.rows, got.data());
            expectNear(got, portable, 1e-5f);
        }
        if (int(have) >= int(Isa::Avx512)) {
            // A part of the rows too, as the pool hands them out.
            std::fill(got.begin(), got.end(), 0.0f);
            quantMatVecAvx512(m, x.data(), sums.data(), 0, c.rows / 2, got.data());
            quantMatVecAvx512(m, x.data(), sums.data(), c.rows / 2, c.rows, got.data() + c.rows / 2);
            expectNear(got, portable, 1e-5f);
        }
        for (const bool twoLevels : { true, false }) {
            SCOPED_TRACE(twoLevels ? "two levels of codes" : "one level of codes");
            Int8Rows codes;
            quantiseRows(x.data(), 1, c.cols, c.group, codes, twoLevels);
            // The integer product is the float one of the rounded row, whose error is the
            // rounding's: a few parts in ten thousand with two levels, in a hundred with one.
            std::vector<float> rounded(size_t(c.cols)), roundedSums(sums.size());
            for (int64_t k = 0; k < c.cols; ++k) {
                const size_t g = size_t(k / c.group);
                rounded[size_t(k)] = codes.scales[g] * float(codes.codes[size_t(k)])
                    + (twoLevels ? codes.residualScales[g] * float(codes.residual[size_t(k)]) : 0.0f);
                roundedSums[g] += rounded[size_t(k)];
            }
            std::vector<float> want(size_t(c.rows)), int8(size_t(c.rows));
            quantMatVecPortable(m, rounded.data(), roundedSums.data(), 0, c.rows, want.data());
            quantMatVecInt8Portable(m, codes, 0, c.rows, int8.data());
            expectNear(int8, want, 1e-5f);
            expectNear(int8, portable, twoLevels ? 1e-4f : 2e-2f);
            if (have == Isa::Avx512Vnni) {
                quantMatVecVnni(m, codes, 0, c.rows, got.data());
                expectNear(got, int8, 1e-5f);
            }
            if (int(have) >= int(Isa::Avx2)) {
                std::fill(got.begin(), got.end(), 0.0f);
                quantMatVecInt8Avx2(m, codes, 0, c.rows / 2, got.data());
                quantMatVecInt8Avx2(m, codes, c.rows / 2, c.rows, got.data() + c.rows / 2);
                expectNear(got, int8, 1e-5f);
            }
        }
    }
}

TEST(Kernels, IntegerRowKernelsHoldAtTheLargestCodes)
{
    // Weight codes of 0 and the largest only, against inputs whose codes are all +-127:
    // the pairs of products the AVX2 kernel sums in 16 bits are then at their largest.
    const Isa have = detectedIsa();
    if (int(have) < int(Isa::Avx2))
        GTEST_SKIP() << "the integer row kernels need AVX2";
    for (const int bits : { 8, 4 }) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const QuantFixture q(24, 512, bits, 64, 13, true);
        const QuantMatrix m { reinterpret_cast<const uint8_t*>(q.packed.data()),
            { DType::BF16, { 24, 8 }, q.scales.data() }, { DType::BF16, { 24, 8 }, q.biases.data() }, bits, 64, 24,
            512 };
        std::vector<float> x(512);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = (k / 3) % 2 ? 1.5f : -1.5f;
        for (const bool twoLevels : { false, true }) {
            Int8Rows codes;
            quantiseRows(x.data(), 1, 512, 64, codes, twoLevels);
            ASSERT_EQ(std::abs(codes.codes[0]), 127);
            std::vector<float> want(24), got(24);
            quantMatVecInt8Portable(m, codes, 0, 24, want.data());
            expectNear(want, naiveProduct(x, q.dense, 1, 24, 512), 1e-5f);
            quantMatVecInt8Avx2(m, codes, 0, 24, got.data());
            expectNear(got, want, 1e-5f);
            if (have == Isa::Avx512Vnni) {
                quantMatVecVnni(m, codes, 0, 24, got.data());
                expectNear(got, want, 1e-5f);
            }
        }
    }
}

TEST(Kernels, RoundingARowGivesTheSameCodesOnEveryLevel)
{
    if (int(detectedIsa()) < int(Isa::Avx2))
        GTEST_SKIP() << "the vector rounding needs AVX2";
    struct Case {
        int group;
        int64_t cols;
    };
    // Groups both vector roundings take (multiples of 16, one longer than the pieces of 256
    // the remainder is rounded in), one only AVX2's takes (24) and one both leave to the
    // portable rounding (20).
    for (const Case& c : { Case { 16, 48 }, Case { 32, 96 }, Case { 64, 2560 }, Case { 128, 384 }, Case { 512, 1024 },
             Case { 24, 72 }, Case { 20, 60 } })
        for (const bool twoLevels : { false, true }) {
            SCOPED_TRACE(testing::Message()
                << "group " << c.group << ", " << c.cols << " values" << (twoLevels ? ", two levels" : ""));
            std::vector<float> x = randoms(size_t(c.cols), 9, 3.0f);
            // The first group has 127 as its largest value, so its codes are the values
            // themselves and halves must round to even; the second is all zeros.
            for (int k = 0; k < c.group; ++k)
                x[size_t(k)] = k == 0 ? 127.0f : float(k % 9) - 4.5f;
            std::fill(x.begin() + c.group, x.begin() + 2 * c.group, 0.0f);
            Int8Rows portable;
            setIsaLimit(Isa::Portable);
            quantiseRows(x.data(), 1, c.cols, c.group, portable, twoLevels);
            for (const Isa level : { Isa::Avx2, detectedIsa() }) {
                SCOPED_TRACE(isaName(level));
                Int8Rows vector;
                setIsaLimit(level);
                quantiseRows(x.data(), 1, c.cols, c.group, vector, twoLevels);
                EXPECT_EQ(vector.codes, portable.codes);
                EXPECT_EQ(vector.residual, portable.residual);
                EXPECT_EQ(vector.scales, portable.scales);
                EXPECT_EQ(vector.residualScales, portable.residualScales);
                EXPECT_EQ(vector.sums, portable.sums);
            }
            setIsaLimit(std::nullopt);
            EXPECT_EQ(portable.codes[1], -4); // -3.5 rounds to even
            EXPECT_EQ(portable.codes[2], -2); // -2.5 too
        }
}

TEST(Kernels, KernelLevelCanBeLoweredAndInt8ChosenOnlyWhereItApplies)
{
    const QuantFixture q(70, 256, 8, 64, 5);
    const Linear l = q.linear();
    const std::vector<float> x = randoms(256, 6);
    const std::vector<float> want = naiveProduct(x, q.dense, 1, 70, 256);
    // The environment's level (TAVIK_VLM_ISA) comes back when the limit is cleared.
    const Isa fromEnvironment = activeIsa();
    for (Isa level : { Isa::Portable, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni }) {
        SCOPED_TRACE(isaName(level));
        setIsaLimit(level);
        EXPECT_EQ(activeIsa(), int(level) < int(detectedIsa()) ? level : detectedIsa());
        std::vector<float> y(70);
        setInt8Activations(false);
        l.forward(x.data(), 1, y.data());
        expectNear(y, want, 1e-5f);
        setInt8Activations(true);
        l.forward(x.data(), 1, y.data());
        setInt8Activations(std::nullopt);
        // Int8 runs on the VNNI and the AVX2 levels, a single row there on two levels of
        // codes; on the others the product stays exact.
        if (activeIsa() == Isa::Avx512Vnni || activeIsa() == Isa::Avx2) {
            const QuantMatrix m { reinterpret_cast<const uint8_t*>(q.packed.data()),
                { DType::BF16, { 70, 4 }, q.scales.data() }, { DType::BF16, { 70, 4 }, q.biases.data() }, 8, 64, 70,
                256 };
            Int8Rows codes;
            quantiseRows(x.data(), 1, 256, 64, codes, true);
            std::vector<float> int8(70);
            quantMatVecInt8Portable(m, codes, 0, 70, int8.data());
            expectNear(y, int8, 1e-5f);
        } else {
            expectNear(y, want, 1e-5f);
        }
    }
    setIsaLimit(std::nullopt);
    EXPECT_EQ(activeIsa(), fromEnvironment);
}

TEST(Kernels, AnExactScopeTurnsTheFastPathsOffUntilItEnds)
{
    const QuantFixture q(96, 256, 8, 64, 7);
    const Linear l = q.linear();
    const int64_t rows = 40;
    const std::vector<float> x = randoms(size_t(rows * 256), 8);
    std::vector<float> floatPath(size_t(rows * 96)), scoped(floatPath.size());
    setInt8Activations(false);
    l.forward(x.data(), rows, floatPath.data());
    setInt8Activations(true);
    setBf16Activations(true);
    {
        const ExactArithmeticScope outer;
        const ExactArithmeticScope inner;
        EXPECT_FALSE(int8Activations());
        EXPECT_FALSE(bf16Activations());
        l.forward(x.data(), rows, scoped.data());
    }
    EXPECT_EQ(scoped, floatPath);
    EXPECT_TRUE(int8Activations());
    EXPECT_TRUE(bf16Activations());
    setInt8Activations(std::nullopt);
    setBf16Activations(std::nullopt);
}

TEST(Kernels, ProductsTakeSixteenBitCodesUnlessEightBitOnesAreForced)
{
    if (activeIsa() != Isa::Avx512Vnni)
        GTEST_SKIP() << "the integer products need AVX512-VNNI";
    const QuantFixture q(64, 256, 4, 64, 9);
    const int64_t rows = 20;
    const std::vector<float> x = randoms(size_t(rows * 256), 10);
    setInt8Activations(true);
    auto product = [&] {
        std::vector<float> y(size_t(rows * 64));
        q.linear().forward(x.data(), rows, y.data());
        return y;
    };
    setNarrowInt8Codes(true);
    EXPECT_TRUE(narrowInt8Codes());
    const std::vector<float> narrow = product();
    for (const std::optional<bool> forced : { std::optional<bool>(false), std::optional<bool>() }) {
        setNarrowInt8Codes(forced);
        EXPECT_FALSE(narrowInt8Codes());
        EXPECT_NE(product(), narrow);
    }
    setInt8Activations(std::nullopt);
}

TEST(Kernels, OnlyProductsThatAllowItRoundTheirInputsToBf16)
{
    if (!denseGemmBf16Available())
        GTEST_SKIP() << "no AVX512-BF16 on this processor";
    const int64_t rows = 9, out = 40, in = 96;
    std::vector<uint16_t> w(size_t(out * in));
    const std::vector<float> values = randoms(w.size(), 11), x = randoms(size_t(rows * in), 12);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = toBf16(values[i]);
    Linear text = Linear::dense({ DType::BF16, { out, in }, w.data() });
    Linear tower = text;
    tower.setBf16Inputs(true);
    auto product = [&](const Linear& l) {
        std::vector<float> y(size_t(rows * out));
        l.forward(x.data(), rows, y.data());
        return y;
    };
    setBf16Activations(false);
    const std::vector<float> exact = product(text);
    setBf16Activations(true);
    EXPECT_EQ(product(text), exact);
    EXPECT_NE(product(tower), exact);
    setBf16Activations(std::nullopt);
}

TEST(Kernels, Int8ProductOfManyRowsIsTheExactProductOfTheRoundedRowsOnEveryLevel)
{
    struct Case {
        int bits, group;
        int64_t rows, cols, inputs;
        bool extremes = false;
    };
    // Output columns that leave partial tiles of 3 and 4 and of a task, input rows that
    // leave 1-15 rows after blocks of 16, 1-7 after vectors of 8 and partial tiles of rows,
    // k that spans several blocks of a task (and one that ends in a short block: groups of
    // 96). With extreme codes every input code is 127 (outside the empty group) and the
    // weight codes 0 or the largest: the sums that 16-bit pairs of products cannot hold.
    const Case cases[] = { { 8, 64, 37, 192, 13 }, { 4, 32, 19, 96, 5 }, { 8, 128, 70, 256, 34 },
        { 4, 64, 130, 1152, 50 }, { 8, 32, 600, 64, 7 }, { 4, 128, 48, 384, 3 }, { 8, 96, 67, 1440, 97 },
        { 4, 64, 9, 640, 2 }, { 8, 64, 21, 512, 24, true }, { 4, 128, 11, 256, 9, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, group " << c.group << ", " << c.inputs << " x " << c.cols
                                        << " times " << c.rows << (c.extremes ? ", extreme codes" : ""));
        const QuantFixture q(c.rows, c.cols, c.bits, c.group, 13, c.extremes);
        std::vector<float> x = randoms(size_t(c.inputs * c.cols), 14);
        // An outlier and an empty group: the rounding is per group, so neither spoils the rest.
        if (c.extremes)
            std::fill(x.begin(), x.end(), 1.0f);
        else
            x[5] = 300.0f;
        std::fill(x.begin() + c.group, x.begin() + 2 * c.group, 0.0f);
        // The rounding the integer path makes: per group, to max |x| / 127 (8-bit codes) or
        // max |x| / 32767 (16-bit ones).
        auto roundedTo = [&](float range) {
            std::vector<float> rounded(x.size());
            for (size_t g = 0; g < x.size(); g += size_t(c.group)) {
                float top = 0;
                for (int k = 0; k < c.group; ++k)
                    top = std::max(top, std::fabs(x[g + size_t(k)]));
                const float inverse = top > 0 ? range / top : 0.0f;
                for (int k = 0; k < c.group; ++k)
                    rounded[g + size_t(k)] = float(std::lrint(x[g + size_t(k)] * inverse)) * (top / range);
            }
            return naiveProduct(rounded, q.dense, c.inputs, c.rows, c.cols);
        };
        const std::vector<float> exact = naiveProduct(x, q.dense, c.inputs, c.rows, c.cols);
        const std::vector<float> ofBytes = roundedTo(127.0f), ofWords = roundedTo(32767.0f);
        // Each level, and AVX2 with and without AVX-VNNI: both widths of codes run in
        // integers on the VNNI level and on AVX2.
        struct Path {
            Isa level;
            bool avxVnni;
        };
        for (const Path path : { Path { Isa::Portable, false }, Path { Isa::Avx2, false }, Path { Isa::Avx2, true },
                 Path { Isa::Avx512, false }, Path { Isa::Avx512Vnni, false } }) {
            if (int(path.level) > int(detectedIsa()))
                continue;
            setIsaLimit(path.level);
            setAvxVnni(path.avxVnni);
            if (path.avxVnni && !avxVnniAvailable())
                continue;
            for (bool narrow : { false, true }) {
                SCOPED_TRACE(testing::Message() << isaName(path.level) << (path.avxVnni ? " with AVX-VNNI" : "")
                                                << (narrow ? ", 8-bit codes" : ", 16-bit codes"));
                setInt8Activations(true);
                setNarrowInt8Codes(narrow);
                std::vector<float> got(exact.size(), 99.0f);
                q.linear().forward(x.data(), c.inputs, got.data());
                const bool integer = path.level == Isa::Avx512Vnni || path.level == Isa::Avx2;
                if (integer) {
                    expectNear(got, narrow ? ofBytes : ofWords, 2e-6f);
                    // Which stays near the exact product (the outlier's group is coarse).
                    expectNear(got, exact, narrow ? 3e-2f : 3e-4f);
                } else {
                    expectNear(got, exact, 1e-5f);
                }
            }
        }
        setNarrowInt8Codes(std::nullopt);
        setAvxVnni(std::nullopt);
        setIsaLimit(std::nullopt);
        // The float path stays selectable on the VNNI level.
        setInt8Activations(false);
        std::vector<float> got(exact.size());
        q.linear().forward(x.data(), c.inputs, got.data());
        expectNear(got, exact, 1e-5f);
        setInt8Activations(std::nullopt);
    }
}

TEST(Kernels, LayersOnTheSameRowsGiveEachItsOwnProduct)
{
    // Matrices of output widths that leave partial tiles, one with a bias; together they run
    // as one loop of tasks when all take the integer product alike, else one by one.
    const int64_t cols = 256;
    const QuantFixture a(200, cols, 4, 64, 21), b(40, cols, 4, 64, 22), c(130, cols, 8, 64, 23);
    const QuantFixture otherGroups(64, cols, 4, 32, 24);
    const std::vector<float> bias = randoms(size_t(b.rows), 25);
    const std::vector<float> x = randoms(size_t(70 * cols), 26);
    const Linear la = a.linear(), lc = c.linear(), lg = otherGroups.linear();
    const Linear lb = Linear::quantised({ DType::U32, { b.rows, cols * b.bits / 32 }, b.packed.data() },
        { DType::BF16, { b.rows, cols / b.group }, b.scales.data() },
        { DType::BF16, { b.rows, cols / b.group }, b.biases.data() }, b.bits, b.group,
        TensorView { DType::F32, { b.rows }, bias.data() });
    const std::vector<float> dense = randoms(size_t(48 * cols), 27);
    const Linear ld = Linear::dense({ DType::F32, { 48, cols }, dense.data() });
    struct Case {
        const char* what;
        std::vector<const Linear*> layers;
    };
    const Case cases[]
        = { { "alike", { &la, &lb, &lc } }, { "other groups", { &la, &lg } }, { "a dense one", { &lb, &ld } } };
    // On the processor's own level, and on AVX2 without and with AVX-VNNI (whose 8-bit
    // products multiply 4- and 8-bit codes in different ways on the same rounded rows); for
    // many rows (the prompt pass) and one (a decoding step, where products prepare their
    // shared input once).
    struct Path {
        std::optional<Isa> limit;
        bool avxVnni;
    };
    for (const Path path : { Path { std::nullopt, true }, Path { Isa::Avx2, false }, Path { Isa::Avx2, true } })
        for (const int64_t rows : { 70, 1 })
            for (bool narrow : { false, true })
                for (const Case& k : cases) {
                    SCOPED_TRACE(testing::Message()
                        << k.what << (narrow ? ", 8-bit codes" : "") << ", " << rows << " rows, "
                        << isaName(path.limit.value_or(detectedIsa())) << (path.avxVnni ? "" : " without AVX-VNNI"));
                    setIsaLimit(path.limit);
                    setAvxVnni(path.avxVnni);
                    setNarrowInt8Codes(narrow ? std::optional<bool>(true) : std::nullopt);
                    std::vector<std::vector<float>> alone, together;
                    std::vector<std::pair<const Linear*, float*>> outputs;
                    for (const Linear* l : k.layers) {
                        alone.emplace_back(size_t(rows * l->outFeatures()));
                        l->forward(x.data(), rows, alone.back().data());
                        together.emplace_back(size_t(rows * l->outFeatures()), 99.0f);
                    }
                    for (size_t i = 0; i < k.layers.size(); ++i)
                        outputs.push_back({ k.layers[i], together[i].data() });
                    Linear::forwardShared(outputs, x.data(), rows);
                    for (size_t i = 0; i < k.layers.size(); ++i)
                        EXPECT_EQ(together[i], alone[i]) << "layer " << i;
                }
    setNarrowInt8Codes(std::nullopt);
    setAvxVnni(std::nullopt);
    setIsaLimit(std::nullopt);
}

TEST(Kernels, DenseProductsWidenHalfPrecision)
{
    const int64_t out = 45, in = 70;
    const std::vector<float> w = randoms(size_t(out * in), 5);
    std::vector<uint16_t> bf(w.size());
    std::vector<float> rounded(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        bf[i] = toBf16(w[i]);
        rounded[i] = bf16ToFloat(bf[i]);
    }
    const std::vector<float> bias = randoms(size_t(out), 6);
    // The float path (the bf16 one is checked against it below).
    setBf16Activations(false);
    for (int64_t rows : { int64_t(1), int64_t(17) }) {
        const std::vector<float> x = randoms(size_t(rows * in), 8);
        std::vector<float> want = naiveProduct(x, rounded, rows, out, in);
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t o = 0; o < out; ++o)
                want[size_t(r * out + o)] += bias[size_t(o)];
        std::vector<float> y(static_cast<size_t>(rows * out));
        Linear::dense({ DType::BF16, { out, in }, bf.data() }, TensorView { DType::F32, { out }, bias.data() })
            .forward(x.data(), rows, y.data());
        expectNear(y, want, 1e-5f);
    }
    setBf16Activations(std::nullopt);
}

TEST(Kernels, DenseProductsOfEveryLevelMatchTheExactOne)
{
    struct Case {
        int64_t m, n, k;
    };
    // Row counts leaving every remainder of the eight-row kernel, columns leaving partial
    // panels and tiles, k within one block, odd, and over several blocks (of either level:
    // 256 k on AVX-512, 1024 on AVX2); k of whole 512s, whose inputs AVX2 reads from a copy
    // at a wider stride.
    const Case cases[] = { { 2, 5, 3 }, { 7, 49, 17 }, { 8, 48, 256 }, { 9, 97, 257 }, { 13, 100, 513 },
        { 33, 200, 64 }, { 70, 1025, 40 }, { 300, 64, 96 }, { 5, 130, 1100 }, { 7, 20, 2300 }, { 11, 40, 512 },
        { 20, 210, 2048 } };
    // The float path: the fast ones have tests of their own.
    setInt8Activations(false);
    setBf16Activations(false);
    for (const Case& c : cases) {
        const std::vector<float> w = randoms(size_t(c.n * c.k), 21);
        const std::vector<float> x = randoms(size_t(c.m * c.k), 22);
        const std::vector<float> bias = randoms(size_t(c.n), 23);
        std::vector<uint16_t> bf(w.size()), half(w.size());
        std::vector<float> bfValues(w.size()), halfValues(w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            bf[i] = toBf16(w[i]);
            bfValues[i] = bf16ToFloat(bf[i]);
            const _Float16 h = _Float16(w[i]);
            std::memcpy(&half[i], &h, 2);
            halfValues[i] = float(h);
        }
        struct Stored {
            DType type;
            const void* data;
            const std::vector<float>* values;
        };
        for (const Stored& s : { Stored { DType::F32, w.data(), &w }, Stored { DType::BF16, bf.data(), &bfValues },
                 Stored { DType::F16, half.data(), &halfValues } }) {
            std::vector<float> want = naiveProduct(x, *s.values, c.m, c.n, c.k);
            for (int64_t r = 0; r < c.m; ++r)
                for (int64_t o = 0; o < c.n; ++o)
                    want[size_t(r * c.n + o)] += bias[size_t(o)];
            const Linear l
                = Linear::dense({ s.type, { c.n, c.k }, s.data }, TensorView { DType::F32, { c.n }, bias.data() });
            for (Isa level : { Isa::Portable, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni }) {
                SCOPED_TRACE(testing::Message()
                    << c.m << " x " << c.k << " times " << c.n << ", " << dtypeName(s.type) << ", " << isaName(level));
                setIsaLimit(level);
                std::vector<float> y(want.size(), 99.0f);
                l.forward(x.data(), c.m, y.data());
                expectNear(y, want, 1e-5f);
            }
        }
    }
    // Quantised weights reach the packing through their dequantised rows.
    for (const Case& c : { Case { 13, 37, 192 }, Case { 9, 100, 256 } }) {
        const QuantFixture q(c.n, c.k, c.n == 37 ? 4 : 8, 64, 24);
        const std::vector<float> x = randoms(size_t(c.m * c.k), 25);
        const std::vector<float> want = naiveProduct(x, q.dense, c.m, c.n, c.k);
        for (Isa level : { Isa::Portable, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni }) {
            SCOPED_TRACE(testing::Message() << "quantised " << c.n << ", " << isaName(level));
            setIsaLimit(level);
            std::vector<float> y(want.size(), 99.0f);
            q.linear().forward(x.data(), c.m, y.data());
            expectNear(y, want, 1e-5f);
        }
    }
    setIsaLimit(std::nullopt);
    setInt8Activations(std::nullopt);
    setBf16Activations(std::nullopt);
}

TEST(Kernels, Bf16ProductsDifferFromFloatOnlyByTheirInputRounding)
{
    if (!denseGemmBf16Available())
        GTEST_SKIP() << "no AVX512-BF16 on this processor";
    struct Case {
        int64_t m, n, k;
    };
    const Case cases[] = { { 1, 47, 33 }, { 9, 97, 257 }, { 20, 300, 1000 }, { 8, 48, 2 }, { 3, 16, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.k << " times " << c.n);
        const std::vector<float> w = randoms(size_t(c.n * c.k), 31);
        const std::vector<float> x = randoms(size_t(c.m * c.k), 32);
        std::vector<uint16_t> bf(w.size());
        std::vector<float> exact(w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            bf[i] = toBf16(w[i]);
            exact[i] = bf16ToFloat(bf[i]);
        }
        std::vector<float> rounded(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            rounded[i] = bf16ToFloat(toBf16(x[i]));
        GemmWeights weights;
        weights.n = c.n;
        weights.k = c.k;
        weights.bf16 = bf.data();
        weights.rows = [&](int64_t r0, int64_t r1, float* out) {
            std::copy(exact.begin() + r0 * c.k, exact.begin() + r1 * c.k, out);
        };
        const std::vector<float> want = naiveProduct(x, exact, c.m, c.n, c.k);
        std::vector<float> y(want.size());
        denseGemm(x.data(), c.m, weights, nullptr, y.data(), GemmArithmetic::Float);
        expectNear(y, want, 1e-5f);
        // High and low parts carry about 16 significant bits of each input.
        denseGemm(x.data(), c.m, weights, nullptr, y.data(), GemmArithmetic::Bf16Split);
        expectNear(y, want, 2e-5f);
        // One part is exactly the product of the rounded inputs.
        denseGemm(x.data(), c.m, weights, nullptr, y.data(), GemmArithmetic::Bf16);
        expectNear(y, naiveProduct(rounded, exact, c.m, c.n, c.k), 1e-5f);
    }
}

TEST(Kernels, TiledAttentionMatchesTheFullSoftmax)
{
    struct Case {
        int64_t queries, keys;
        int heads, kvHeads;
        bool causal;
    };
    const int hd = 16;
    for (const Case& c : { Case { 150, 150, 4, 2, true }, Case { 3, 10, 4, 1, true }, Case { 130, 130, 2, 2, false },
             Case { 1, 9, 4, 2, true }, Case { 40, 300, 2, 1, true }, Case { 200, 97, 3, 3, false } }) {
        const std::vector<float> q = randoms(size_t(c.queries * c.heads * hd), 1);
        const std::vector<float> k = randoms(size_t(c.keys * c.kvHeads * hd), 2);
        const std::vector<float> v = randoms(size_t(c.keys * c.kvHeads * hd), 3);
        AttentionShape shape { c.queries, c.keys, c.heads, c.kvHeads, hd, c.causal, c.heads * hd, c.kvHeads * hd,
            c.heads * hd };
        const std::vector<float> want = referenceAttention(q, k, v, shape);
        expectFloatAttentionOnEachLevel(attention, q, k, v, shape, want);
        // With bf16 inputs allowed (the vision towers): within their rounding, and exact
        // again with the fast paths off.
        if (denseGemmBf16Available()) {
            shape.bf16Inputs = true;
            std::vector<float> out(q.size());
            setBf16Activations(true);
            attention(q.data(), k.data(), v.data(), shape, out.data());
            expectNear(out, want, 2e-2f);
            EXPECT_NE(out, want);
            setBf16Activations(false);
            attention(q.data(), k.data(), v.data(), shape, out.data());
            expectNear(out, want, 1e-5f);
            setBf16Activations(std::nullopt);
        }
    }
}

TEST(Kernels, TiledAttentionHoldsAtHeadSizesAndBlockEdges)
{
    struct Case {
        int64_t queries, keys;
        int heads, kvHeads, hd;
        bool causal;
    };
    // Head sizes with a partial vector, an odd number of pairs, and more output columns
    // than one pass of the weighted sum holds; queries off the block size and fewer than
    // the keys; key counts off the panel and the pair, over several key blocks, so that
    // the running maximum moves (the queries are large, so the scores are peaked). The last
    // ones are for the 8-lane tiles of AVX2: a head of one vector and one of a vector and a
    // half, and query counts off its six-row groups.
    const Case cases[] = { { 300, 300, 2, 1, 72, true }, { 131, 777, 4, 2, 128, true }, { 129, 401, 2, 2, 80, false },
        { 70, 70, 2, 1, 256, true }, { 50, 200, 3, 3, 40, false }, { 20, 45, 1, 1, 18, true },
        { 7, 1000, 2, 1, 12, true }, { 33, 33, 1, 1, 8, false }, { 17, 389, 3, 1, 20, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queries << " queries, " << c.keys << " keys, " << c.heads << "/"
                                        << c.kvHeads << " heads of " << c.hd << (c.causal ? ", causal" : ""));
        const std::vector<float> q = randoms(size_t(c.queries * c.heads * c.hd), 31, 3.0f);
        const std::vector<float> k = randoms(size_t(c.keys * c.kvHeads * c.hd), 32);
        const std::vector<float> v = randoms(size_t(c.keys * c.kvHeads * c.hd), 33);
        AttentionShape shape { c.queries, c.keys, c.heads, c.kvHeads, c.hd, c.causal, int64_t(c.heads) * c.hd,
            int64_t(c.kvHeads) * c.hd, int64_t(c.heads) * c.hd };
        const std::vector<float> want = referenceAttention(q, k, v, shape);
        expectFloatAttentionOnEachLevel(tiledAttention, q, k, v, shape, want);
        if (denseGemmBf16Available()) {
            shape.bf16Inputs = true;
            setBf16Activations(true);
            std::vector<float> out(q.size());
            tiledAttention(q.data(), k.data(), v.data(), shape, out.data());
            expectNear(out, want, 2e-2f);
            setBf16Activations(std::nullopt);
        }
    }
}

TEST(Kernels, DecodeAttentionMatchesTheTiledOneOnEveryLevel)
{
    struct Case {
        int64_t queries, keys;
        int heads, kvHeads, hd;
        bool causal;
    };
    // Contexts around the ranges' smallest size (32 keys) and long ones, grouped and plain
    // heads (groups that fill the four heads the AVX2 kernel takes at once, and that do
    // not), head sizes with a tail after sixteen lanes, several queries with their causal
    // limits.
    const Case cases[] = { { 1, 1, 4, 2, 16, true }, { 1, 31, 32, 8, 128, true }, { 1, 33, 32, 8, 128, true },
        { 1, 63, 32, 8, 128, true }, { 1, 65, 32, 8, 128, true }, { 1, 1468, 32, 8, 128, true },
        { 1, 700, 16, 16, 64, false }, { 2, 129, 8, 1, 72, true }, { 4, 300, 4, 2, 24, true },
        { 3, 10, 4, 1, 16, true }, { 4, 4, 2, 2, 8, true }, { 2, 513, 6, 3, 40, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queries << " queries, " << c.keys << " keys, " << c.heads << "/"
                                        << c.kvHeads << " heads of " << c.hd << (c.causal ? ", causal" : ""));
        const std::vector<float> q = randoms(size_t(c.queries * c.heads * c.hd), 21, 2.0f);
        const std::vector<float> k = randoms(size_t(c.keys * c.kvHeads * c.hd), 22);
        const std::vector<float> v = randoms(size_t(c.keys * c.kvHeads * c.hd), 23);
        const AttentionShape shape { c.queries, c.keys, c.heads, c.kvHeads, c.hd, c.causal, int64_t(c.heads) * c.hd,
            int64_t(c.kvHeads) * c.hd, int64_t(c.heads) * c.hd };
        EXPECT_TRUE(prefersDecodeAttention(shape));
        std::vector<float> want(q.size());
        tiledAttention(q.data(), k.data(), v.data(), shape, want.data());
        for (Isa level : { Isa::Portable, Isa::Avx2, Isa::Avx512 }) {
            SCOPED_TRACE(isaName(level));
            setIsaLimit(level);
            std::vector<float> got(q.size(), 99.0f);
            decodeAttention(q.data(), k.data(), v.data(), shape, got.data());
            expectNear(got, want, 1e-5f);
        }
        setIsaLimit(std::nullopt);
    }
}

TEST(Kernels, PoolCoversEveryItemOnceNestsAndPassesErrorsOn)
{
    ThreadPool pool(4);
    std::vector<std::atomic<int>> hits(1000);
    pool.parallelFor(1000, 7, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            ++hits[size_t(i)];
            // A nested loop runs inline instead of waiting on the busy pool.
            pool.parallelFor(3, 1, [&](int64_t, int64_t) {});
        }
    });
    for (auto& h : hits)
        ASSERT_EQ(h.load(), 1);
    EXPECT_THROW(pool.parallelFor(100, 1,
                     [](int64_t b, int64_t) {
                         if (b == 42)
                             throw std::runtime_error("boom");
                     }),
        std::runtime_error);
    EXPECT_GE(ThreadPool::shared().size(), 1);
}

TEST(Kernels, PoolRunsManySmallLoopsAcrossSleepsAndStops)
{
    std::atomic<int64_t> total { 0 };
    {
        ThreadPool pool(6);
        int64_t want = 0;
        for (int round = 0; round < 20000; ++round) {
            // Loops of one chunk up to more chunks than threads, grains that do not divide.
            const int64_t count = 1 + round % 37;
            const int64_t grain = 1 + round % 5;
            pool.parallelFor(count, grain, [&](int64_t b, int64_t e) { total += e - b; });
            want += count;
            // Now and then long enough apart that the workers go to sleep in between.
            if (round % 5000 == 4999)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(total.load(), want);
        // Several callers at once take turns.
        std::vector<std::thread> callers;
        std::atomic<int64_t> shared { 0 };
        for (int c = 0; c < 3; ++c)
            callers.emplace_back([&] {
                for (int i = 0; i < 500; ++i)
                    pool.parallelFor(64, 4, [&](int64_t b, int64_t e) { shared += e - b; });
            });
        for (auto& t : callers)
            t.join();
        EXPECT_EQ(shared.load(), 3 * 500 * 64);
        // The destructor stops workers that are still spinning after the last loop.
    }
    {
        ThreadPool pool(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Stopped while every worker sleeps.
    }
}

TEST(Kernels, VectorisedActivationsMatchTheLibraryFunctions)
{
    const int64_t n = 203; // not a multiple of the vector width
    std::vector<float> x(static_cast<size_t>(n)), up = randoms(size_t(n), 9);
    for (int64_t i = 0; i < n; ++i)
        x[size_t(i)] = -30.0f + 60.0f * float(i) / float(n - 1);

    std::vector<float> gelu = x, silu = x, soft = x;
    geluTanhInPlace(gelu.data(), n);
    siluMulInPlace(silu.data(), up.data(), n);
    softmaxInPlace(soft.data(), n);
    double mx = -1e30, sum = 0;
    for (float v : x)
        mx = std::max(mx, double(v));
    for (float v : x)
        sum += std::exp(double(v) - mx);
    for (int64_t i = 0; i < n; ++i) {
        const double v = x[size_t(i)];
        const double g = 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v)));
        EXPECT_NEAR(gelu[size_t(i)], g, 1e-5 * std::max(1.0, std::fabs(g))) << v;
        const double s = v / (1 + std::exp(-v)) * up[size_t(i)];
        EXPECT_NEAR(silu[size_t(i)], s, 1e-5 * std::max(1.0, std::fabs(s))) << v;
        EXPECT_NEAR(soft[size_t(i)], std::exp(v - mx) / sum, 1e-6) << v;
    }

    // The gated forms on the pool, over several of its blocks, equal the activation of
    // each value times its partner.
    const int64_t many = 3 * (1 << 14) + 203;
    const std::vector<float> base = randoms(size_t(many), 10), partner = randoms(size_t(many), 11);
    std::vector<float> gated = base, each = base;
    geluTanhMul(gated.data(), partner.data(), many);
    geluTanhInPlace(each.data(), many);
    for (int64_t i = 0; i < many; ++i)
        ASSERT_NEAR(gated[size_t(i)], each[size_t(i)] * partner[size_t(i)], 1e-6) << i;
}
