#include "vlm/kernels/linear.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/quant_gemm.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cblas.h>
#include <stdexcept>
#include <vector>

namespace tavik::vlm::kernels {

namespace {

void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// Output rows per task: enough tasks for every thread, tiles big enough for BLAS to run
// near its peak, and a dequantised tile of a few MB at most.
int64_t tileRows(int64_t out, int64_t in)
{
    const int64_t threads = ThreadPool::shared().size();
    int64_t rows = (out + threads * 2 - 1) / (threads * 2);
    rows = std::clamp<int64_t>((rows + 15) / 16 * 16, 16, 256);
    const int64_t cap = std::max<int64_t>(16, (8 << 20) / (in * 4) / 16 * 16);
    return std::min(rows, cap);
}

// Adds the bias of columns [c0, c0 + n) to every row of y (row stride `stride`): each
// tile adds its own, so the bias runs on every thread too.
void addBiasColumns(const std::vector<float>& bias, int64_t rows, int64_t c0, int64_t n, int64_t stride, float* y)
{
    if (bias.empty())
        return;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = c0; o < c0 + n; ++o)
            y[r * stride + o] += bias[size_t(o)];
}

} // namespace

Linear Linear::dense(const TensorView& weight, std::optional<TensorView> bias)
{
    if (weight.rank() != 2 || !weight.isFloat())
        fail("a dense weight must be a float matrix, got " + std::string(dtypeName(weight.dtype)) + " "
            + weight.shapeText());
    Linear l;
    l.m_weight = weight;
    l.m_out = weight.dim(0);
    l.m_in = weight.dim(1);
    if (bias && bias->numel() != l.m_out)
        fail("bias of " + bias->shapeText() + " for " + weight.shapeText());
    l.m_bias = bias;
    return l;
}

Linear Linear::quantised(const TensorView& weight, const TensorView& scales, const TensorView& biases, int bits,
    int groupSize, std::optional<TensorView> bias)
{
    if (bits != 2 && bits != 4 && bits != 8)
        fail("unsupported quantisation of " + std::to_string(bits) + " bits");
    if (weight.dtype != DType::U32 || weight.rank() != 2 || groupSize <= 0)
        fail("a quantised weight must be a U32 matrix, got " + std::string(dtypeName(weight.dtype)) + " "
            + weight.shapeText());
    Linear l;
    l.m_quantised = true;
    l.m_weight = weight;
    l.m_out = weight.dim(0);
    l.m_in = weight.dim(1) * 32 / bits;
    if (l.m_in % groupSize != 0 || scales.rank() != 2 || scales.dim(0) != l.m_out || scales.dim(1) != l.m_in / groupSize
        || biases.shape != scales.shape || !scales.isFloat() || !biases.isFloat())
        fail("scales " + scales.shapeText() + " do not fit the quantised weight " + weight.shapeText());
    l.m_quant.packed = static_cast<const uint8_t*>(weight.data);
    l.m_quant.scales = scales;
    l.m_quant.biases = biases;
    l.m_quant.bits = bits;
    l.m_quant.groupSize = groupSize;
    l.m_quant.rows = l.m_out;
    l.m_quant.cols = l.m_in;
    if (bias && bias->numel() != l.m_out)
        fail("bias of " + bias->shapeText() + " for " + weight.shapeText());
    l.m_bias = bias;
    return l;
}

size_t Linear::weightBytes() const
{
    size_t bytes = m_weight.bytes();
    if (m_quantised)
        bytes += m_quant.scales.bytes() + m_quant.biases.bytes();
    return bytes;
}

void Linear::weightRows(int64_t r0, int64_t r1, float* out) const
{
    if (m_quantised)
        dequantRows(m_quant, r0, r1, out);
    else
        widen(m_weight, r0 * m_in, (r1 - r0) * m_in, out);
}

void Linear::forward(const float* x, int64_t rows, float* y) const
{
    if (rows == 1) {
        forwardShared({ { this, y } }, x);
        return;
    }
    tiledProduct(x, rows, y);
}

void Linear::addBias(int64_t rows, float* y) const
{
    if (!m_bias)
        return;
    const std::vector<float> b = toFloats(*m_bias);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < m_out; ++o)
            y[r * m_out + o] += b[o];
}

void Linear::prepareRow(const float* x, RowInput& in) const
{
    in.useInt8 = false;
    if (!m_quantised)
        return;
    // One row on the integer kernel takes the precision the prompt pass gives the inputs:
    // two levels of codes (about 16 bits), one only where 8-bit codes are forced. The integer
    // kernel runs fewer instructions per weight byte than the float one, which counts: a
    // thread must stream about 24 GB/s for eight of them to reach the machine's read rate,
    // and the float kernel does not reach that even on weights in the cache.
    if (rowTakesInt8()) {
        quantiseRows(x, 1, m_in, m_quant.groupSize, in.int8, !narrowInt8Codes());
        in.useInt8 = true;
        return;
    }
    in.sums.resize(size_t(m_quant.groups()));
    for (int64_t g = 0; g < m_quant.groups(); ++g) {
        float s = 0;
        for (int k = 0; k < m_quant.groupSize; ++k)
            s += x[g * m_quant.groupSize + k];
        in.sums[size_t(g)] = s;
    }
}

bool Linear::rowTakesInt8() const
{
    return takesInt8Product() && int8RowKernelApplies(m_quant);
}

bool Linear::sharesRowInput(const Linear& other) const
{
    if (m_quantised != other.m_quantised)
        return false;
    // An unquantised product prepares nothing.
    return !m_quantised
        || (m_in == other.m_in && m_quant.groupSize == other.m_quant.groupSize
            && rowTakesInt8() == other.rowTakesInt8());
}

void Linear::matVecRows(const float* x, const RowInput& in, int64_t r0, int64_t r1, float* y) const
{
    if (m_quantised) {
        if (in.useInt8)
            quantMatVecInt8(m_quant, in.int8, r0, r1, y + r0);
        else
            quantMatVec(m_quant, x, in.sums.data(), r0, r1, y + r0);
        return;
    }
    std::vector<float> widened;
    const float* w = static_cast<const float*>(m_weight.data);
    for (int64_t r = r0; r < r1; ++r) {
        const float* row = w + r * m_in;
        if (m_weight.dtype != DType::F32) {
            widened.resize(size_t(m_in));
            widen(m_weight, r * m_in, m_in, widened.data());
            row = widened.data();
        }
        float s = 0;
        for (int64_t k = 0; k < m_in; ++k)
            s += row[k] * x[k];
        y[r] = s;
    }
}

void Linear::forwardShared(const std::vector<std::pair<const Linear*, float*>>& layers, const float* x, int64_t rows)
{
    if (rows != 1) {
        sharedRows(layers, x, rows);
        return;
    }
    // Kept per thread so that no step of decoding allocates.
    thread_local std::vector<RowInput> inputs;
    thread_local std::vector<const RowInput*> prepared;
    thread_local std::vector<int64_t> starts;
    if (inputs.size() < layers.size())
        inputs.resize(layers.size());
    prepared.assign(layers.size(), nullptr);
    starts.clear();
    int64_t total = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Linear& layer = *layers[i].first;
        for (size_t j = 0; j < i && !prepared[i]; ++j)
            if (prepared[j] == &inputs[j] && layer.sharesRowInput(*layers[j].first))
                prepared[i] = &inputs[j];
        if (!prepared[i]) {
            inputs[i].useInt8 = false;
            layer.prepareRow(x, inputs[i]);
            prepared[i] = &inputs[i];
        }
        starts.push_back(total);
        total += layer.m_out;
    }
    auto& pool = ThreadPool::shared();
    const int64_t grain = std::max<int64_t>(8, total / (pool.size() * 8));
    const std::vector<const RowInput*>& in = prepared;
    const std::vector<int64_t>& at = starts;
    pool.parallelFor(total, grain, [&](int64_t b, int64_t e) {
        for (size_t i = 0; i < layers.size(); ++i) {
            const int64_t lo = std::max(b, at[i]);
            const int64_t hi = std::min(e, at[i] + layers[i].first->m_out);
            if (lo < hi)
                layers[i].first->matVecRows(x, *in[i], lo - at[i], hi - at[i], layers[i].second);
        }
    });
    for (const auto& [layer, y] : layers)
        layer->addBias(1, y);
}

bool Linear::takesInt8Product() const
{
    return m_quantised && int8Activations() && int8ProductApplies(m_quant);
}

void Linear::sharedRows(const std::vector<std::pair<const Linear*, float*>>& layers, const float* x, int64_t rows)
{
    const Linear& first = *layers.front().first;
    const bool narrow = narrowInt8Codes();
    bool together = layers.size() > 1;
    for (const auto& [layer, y] : layers)
        together = together && layer->takesInt8Product() && layer->m_in == first.m_in
            && layer->m_quant.groupSize == first.m_quant.groupSize;
    if (!together) {
        for (const auto& [layer, y] : layers)
            layer->forward(x, rows, y);
        return;
    }
    thread_local Int8Inputs callerInputs;
    Int8Inputs& inputs = callerInputs;
    quantiseInputs(x, rows, first.m_in, first.m_quant.groupSize, !narrow, inputs);
    std::vector<std::vector<float>> biases;
    biases.reserve(layers.size());
    std::vector<Int8Product> products;
    for (const auto& [layer, y] : layers) {
        biases.push_back(layer->m_bias ? toFloats(*layer->m_bias) : std::vector<float>());
        products.push_back({ &layer->m_quant, biases.back().empty() ? nullptr : biases.back().data(), y });
    }
    quantGemmInt8(products, inputs);
}

void Linear::int8Product(const float* x, int64_t rows, float* y) const
{
    // Kept by the calling thread for the next product (the workers read it through the
    // reference: a thread_local named inside the loop would be each worker's own).
    thread_local Int8Inputs callerInputs;
    Int8Inputs& inputs = callerInputs;
    quantiseInputs(x, rows, m_in, m_quant.groupSize, !narrowInt8Codes(), inputs);
    const std::vector<float> bias = m_bias ? toFloats(*m_bias) : std::vector<float>();
    quantGemmInt8(m_quant, inputs, bias.empty() ? nullptr : bias.data(), y);
}

void Linear::gemmProduct(const float* x, int64_t rows, float* y) const
{
    GemmWeights w;
    w.n = m_out;
    w.k = m_in;
    w.rows = [this](int64_t r0, int64_t r1, float* out) { weightRows(r0, r1, out); };
    if (!m_quantised && m_weight.dtype == DType::BF16)
        w.bf16 = static_cast<const uint16_t*>(m_weight.data);
    const std::vector<float> bias = m_bias ? toFloats(*m_bias) : std::vector<float>();
    // Splitting inputs into two bf16 parts costs as much as float32 on these cores, so the
    // float kernel stays the exact choice and one bf16 part the fast one of the products
    // that allow it.
    const GemmArithmetic arithmetic = w.bf16 && m_bf16Inputs && bf16Activations() && denseGemmBf16Available()
        ? GemmArithmetic::Bf16
        : GemmArithmetic::Float;
    denseGemm(x, rows, w, bias.empty() ? nullptr : bias.data(), y, arithmetic);
}

void Linear::tiledProduct(const float* x, int64_t rows, float* y) const
{
    if (takesInt8Product()) {
        int8Product(x, rows, y);
        return;
    }
    if (denseGemmAvailable()) {
        gemmProduct(x, rows, y);
        return;
    }
    const int64_t tile = tileRows(m_out, m_in);
    const int64_t tiles = (m_out + tile - 1) / tile;
    const bool direct = !m_quantised && m_weight.dtype == DType::F32;
    const std::vector<float> bias = m_bias ? toFloats(*m_bias) : std::vector<float>();
    ThreadPool::shared().parallelFor(tiles, 1, [&](int64_t t0, int64_t t1) {
        // Each thread keeps its tile buffer across calls (a fresh one would be zeroed and
        // faulted in for every tile).
        thread_local ScratchBuffer buffer;
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t r0 = t * tile;
            const int64_t n = std::min(tile, m_out - r0);
            const float* w;
            if (direct) {
                w = static_cast<const float*>(m_weight.data) + r0 * m_in;
            } else {
                float* tileData = buffer.get(size_t(n * m_in));
                weightRows(r0, r0 + n, tileData);
                w = tileData;
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(n), int(m_in), 1.0f, x, int(m_in), w,
                int(m_in), 0.0f, y + r0, int(m_out));
            addBiasColumns(bias, rows, r0, n, m_out, y);
        }
    });
}

void matMulTransposed(const float* x, const float* w, int64_t m, int64_t n, int64_t k, float* y)
{
    TensorView view { DType::F32, { n, k }, w };
    Linear::dense(view).forward(x, m, y);
}

} // namespace tavik::vlm::kernels
