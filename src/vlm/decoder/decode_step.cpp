#include "vlm/decoder/decode_step.h"

#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/ops.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <linux/futex.h>
#include <optional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavik::vlm {

namespace {

using kernels::Linear;

// Output rows per chunk of a product of n rows: about eight chunks a thread, so a thread
// that is held up elsewhere leaves its share to the others in small pieces; a multiple of
// sixteen, so element-wise steps split where the whole-vector ones do.
int64_t chunkRows(int64_t n)
{
    const int64_t threads = kernels::ThreadPool::shared().size();
    const int64_t rows = (n + 8 * threads - 1) / (8 * threads);
    return std::max<int64_t>(16, (rows + 15) / 16 * 16);
}

int64_t chunksOf(int64_t n, int64_t rows)
{
    return (n + rows - 1) / rows;
}

using Clock = std::chrono::steady_clock;

// How long a waiting thread spins before it sleeps (as the pool's idle workers do: a
// stage's last chunks, or a layer's attention, are done in less on a quiet machine), and
// how long after a preemption it sleeps at once.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr auto kContendedFor = std::chrono::milliseconds(50);

// A count of finished chunks that threads can wait on: they spin for a moment (the
// chunks waited for are short), then sleep until it moves, so that a thread held up
// elsewhere does not have the others spin away the processors it waits for.
class alignas(64) Counter {
public:
    // Adds one and returns the new count.
    uint32_t add()
    {
        const uint32_t now = m_value.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (m_sleepers.load(std::memory_order_seq_cst) != 0)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        return now;
    }
    // Releases every waiter for good (a chunk failed).
    void open()
    {
        m_value.fetch_add(1u << 30, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    void waitFor(uint32_t target)
    {
        if (m_value.load(std::memory_order_acquire) >= target)
            return;
        // Spin only while this thread has its processor to itself: once it has been
        // preempted (lately), others want the processors, and spinning takes time from the
        // threads that hold the chunks waited for.
        thread_local long switches = 0;
        thread_local Clock::time_point contendedUntil {};
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        auto now = Clock::now();
        if (usage.ru_nivcsw != switches) {
            switches = usage.ru_nivcsw;
            contendedUntil = now + kContendedFor;
        }
        if (now >= contendedUntil) {
            const auto until = now + kSpin;
            for (int i = 1; m_value.load(std::memory_order_acquire) < target; ++i) {
#if defined(__x86_64__)
                _mm_pause();
#endif
                if ((i & 63) == 0 && Clock::now() > until)
                    break;
            }
        }
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        for (uint32_t v; (v = m_value.load(std::memory_order_seq_cst)) < target;)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_value), FUTEX_WAIT_PRIVATE, v, nullptr, nullptr, 0);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    std::atomic<uint32_t> m_value { 0 };
    std::atomic<uint32_t> m_sleepers { 0 };
};

// What the chunks of one step share.
struct Step {
    const DecoderLayerWeights& l;
    const DecoderLayerShape& s;
    float* hidden;
    const float *cos, *sin;
    float *x, *q, *k, *v, *attended, *gate, *up;
    const kernels::DecodeAttentionPlan* plan = nullptr;
    Linear::RowInput qIn, kIn, vIn, oIn, gateIn, upIn, downIn;
    int64_t oRows = 0, mlpRows = 0, downRows = 0;
    // Chunk numbers where each stage starts; the attention stage is empty with a hook.
    int64_t qkvAt = 0, attentionAt = 0, oAt = 0, mlpAt = 0, downAt = 0, end = 0;

    std::vector<Counter> headsReady; // q, k and v chunks done, per key-value head
    Counter attentionDone, oDone, mlpDone, downDone;
    std::atomic<bool> failed { false };

    Step(const DecoderLayerWeights& layer, const DecoderLayerShape& shape)
        : l(layer)
        , s(shape)
        , headsReady(size_t(shape.kvHeads))
    {
    }

    // Waits until `c` reaches `target`; false when another chunk failed (this one then
    // does nothing and the loop ends with that chunk's error).
    bool waitFor(Counter& c, int64_t target) const
    {
        c.waitFor(uint32_t(target));
        return !failed.load(std::memory_order_acquire);
    }

    // Marks one chunk of a stage of `total` done; true for the one that completes it.
    static bool finish(Counter& c, int64_t total) { return c.add() == uint32_t(total); }

    void fail()
    {
        failed.store(true, std::memory_order_release);
        for (Counter& c : headsReady)
            c.open();
        for (Counter* c : { &attentionDone, &oDone, &mlpDone, &downDone })
            c->open();
    }

    void run(int64_t chunk)
    {
        if (chunk < attentionAt)
            headChunk(chunk - qkvAt);
        else if (chunk < oAt)
            attentionChunk(chunk - attentionAt);
        else if (chunk < mlpAt)
            oChunk(chunk - oAt);
        else if (chunk < downAt)
            mlpChunk(chunk - mlpAt);
        else
            downChunk(chunk - downAt);
    }

    // The rows of one head of q, k or v, normed and rotated.
    void headChunk(int64_t c)
    {
        const int hd = s.headDim;
        const int group = s.heads / s.kvHeads;
        const int64_t r0 = (c < s.heads ? c : (c - s.heads) % s.kvHeads) * hd;
        if (c < s.heads) {
            l.q.rowProduct(x, qIn, r0, r0 + hd, q);
            if (l.qNorm)
                kernels::rmsNorm(q + r0, 1, hd, *l.qNorm, q + r0);
            kernels::applyRotary(q + r0, 1, 1, hd, hd, cos, sin);
            finish(headsReady[size_t(c / group)], group + 2);
        } else if (c < s.heads + s.kvHeads) {
            l.k.rowProduct(x, kIn, r0, r0 + hd, k);
            if (l.kNorm)
                kernels::rmsNorm(k + r0, 1, hd, *l.kNorm, k + r0);
            kernels::applyRotary(k + r0, 1, 1, hd, hd, cos, sin);
            finish(headsReady[size_t(r0 / hd)], group + 2);
        } else {
            l.v.rowProduct(x, vIn, r0, r0 + hd, v);
            finish(headsReady[size_t(r0 / hd)], group + 2);
        }
    }

    void attentionChunk(int64_t t)
    {
        if (!waitFor(headsReady[size_t(plan->kvHeadOf(t))], s.heads / s.kvHeads + 2))
            return;
        plan->run(t);
        if (finish(attentionDone, oAt - attentionAt)) {
            attentionFinished();
            attentionDone.add(); // one past the tasks: o_proj may start
        }
    }

    void attentionFinished() { l.o.prepareRow(attended, oIn); }

    void oChunk(int64_t c)
    {
        if (oAt > attentionAt && !waitFor(attentionDone, oAt - attentionAt + 1))
            return;
        const int64_t r0 = c * oRows, r1 = std::min(s.hidden, r0 + oRows);
        l.o.rowProduct(attended, oIn, r0, r1, x);
        if (!l.attentionOutNorm)
            for (int64_t r = r0; r < r1; ++r)
                hidden[r] += x[r];
        if (finish(oDone, mlpAt - oAt)) {
            if (l.attentionOutNorm) {
                kernels::rmsNorm(x, 1, s.hidden, *l.attentionOutNorm, x);
                kernels::addInPlace(hidden, x, s.hidden);
            }
            kernels::rmsNorm(hidden, 1, s.hidden, l.mlpNorm, x);
            l.mlp.gate.prepareRow(x, gateIn);
            l.mlp.up.prepareRow(x, upIn);
            oDone.add(); // one past the chunks: the MLP may start
        }
    }

    void mlpChunk(int64_t c)
    {
        if (!waitFor(oDone, mlpAt - oAt + 1))
            return;
        const int64_t r0 = c * mlpRows, r1 = std::min(s.intermediate, r0 + mlpRows);
        l.mlp.gate.rowProduct(x, gateIn, r0, r1, gate);
        l.mlp.up.rowProduct(x, upIn, r0, r1, up);
        if (s.activation == MlpActivation::Silu) {
            kernels::siluMul(gate + r0, up + r0, r1 - r0);
        } else {
            kernels::geluTanh(gate + r0, r1 - r0);
            for (int64_t i = r0; i < r1; ++i)
                gate[i] *= up[i];
        }
        if (finish(mlpDone, downAt - mlpAt)) {
            l.mlp.down.prepareRow(gate, downIn);
            mlpDone.add();
        }
    }

    void downChunk(int64_t c)
    {
        if (!waitFor(mlpDone, downAt - mlpAt + 1))
            return;
        const int64_t r0 = c * downRows, r1 = std::min(s.hidden, r0 + downRows);
        // x held the MLP's input, which every MLP chunk has read by now.
        l.mlp.down.rowProduct(gate, downIn, r0, r1, x);
        if (!l.mlpOutNorm)
            for (int64_t r = r0; r < r1; ++r)
                hidden[r] += x[r];
        if (finish(downDone, end - downAt) && l.mlpOutNorm) {
            kernels::rmsNorm(x, 1, s.hidden, *l.mlpOutNorm, x);
            kernels::addInPlace(hidden, x, s.hidden);
        }
    }

    // Chunks [from, to) on the pool.
    void loop(int64_t from, int64_t to)
    {
        kernels::ThreadPool::shared().parallelFor(to - from, 1, [&](int64_t c0, int64_t c1) {
            for (int64_t c = c0; c < c1; ++c) {
                try {
                    run(from + c);
                } catch (...) {
                    fail();
                    throw;
                }
            }
        });
    }
};

} // namespace

void runDecodeStep(const DecoderLayerWeights& l, const DecoderLayerShape& s, int index, float* hidden, const float* cos,
    const float* sin, KeyValueCache& cache, DecoderScratch& scratch, const AttentionFunction& attend)
{
    const int64_t d = s.hidden, qDim = s.qDim(), kvDim = s.kvDim();
    const int64_t past = cache.length;
    Step step(l, s);
    step.hidden = hidden;
    step.cos = cos;
    step.sin = sin;
    step.x = scratch.x.get(size_t(d));
    step.q = scratch.q.get(size_t(qDim));
    step.attended = scratch.attended.get(size_t(qDim));
    step.gate = scratch.gate.get(size_t(s.intermediate));
    step.up = scratch.up.get(size_t(s.intermediate));
    const auto [k, v] = cache.append(index, 1, kvDim);
    step.k = k;
    step.v = v;

    kernels::rmsNorm(hidden, 1, d, l.inputNorm, step.x);
    l.q.prepareRow(step.x, step.qIn);
    l.k.prepareRow(step.x, step.kIn);
    l.v.prepareRow(step.x, step.vIn);

    const kernels::AttentionShape shape { 1, past + 1, s.heads, s.kvHeads, s.headDim, true, qDim, kvDim, qDim };
    const float* keys = cache.keys[size_t(index)].data();
    const float* values = cache.values[size_t(index)].data();
    std::optional<kernels::DecodeAttentionPlan> plan;
    if (!attend && kernels::prefersDecodeAttention(shape)) {
        plan.emplace(step.q, keys, values, shape, step.attended);
        step.plan = &*plan;
    }

    step.oRows = chunkRows(d);
    step.mlpRows = chunkRows(s.intermediate);
    step.downRows = step.oRows;
    step.attentionAt = s.heads + 2 * s.kvHeads;
    step.oAt = step.attentionAt + (plan ? plan->tasks() : 0);
    step.mlpAt = step.oAt + chunksOf(d, step.oRows);
    step.downAt = step.mlpAt + chunksOf(s.intermediate, step.mlpRows);
    step.end = step.downAt + chunksOf(d, step.downRows);

    if (plan) {
        step.loop(0, step.end);
        return;
    }
    step.loop(0, step.attentionAt);
    if (attend)
        attend(step.q, keys, values, shape, step.attended);
    else
        kernels::attention(step.q, keys, values, shape, step.attended);
    step.attentionFinished();
    step.loop(step.oAt, step.end);
}

} // namespace tavik::vlm
