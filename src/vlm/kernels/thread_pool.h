#pragma once

// The one pool every kernel of the model code runs on, sized to the processors this
// process may use (so `taskset` is honoured). A parallel loop called from inside a loop of
// the pool runs inline, so kernels can nest without deadlock or oversubscription.
//
// Decoding runs a few hundred short loops per token, on machines that other processes
// may keep busy. So:
// - a loop is done when its chunks are done, not when every worker has looked at it: a
//   worker that was woken late, or preempted while it looked for work, holds up nobody;
// - the loop lives in the pool (a cursor tagged with the loop's number), so a late worker
//   finds the next loop's number and leaves without touching anything of the caller's;
// - idle workers spin for a moment before they sleep (a loop that follows soon finds them
//   awake), but not while they are being preempted: then the processors are wanted
//   elsewhere and a spinning worker only takes time from threads that hold chunks;
// - the caller, once its own chunks are done, spins briefly, then yields its processor
//   (at once sleeps, when it has been preempted lately), then sleeps until the last chunk
//   is done;
// - the workers, and every thread that hands a loop to them, ask the scheduler for short
//   time slices: woken, they may take a processor from a busy thread rather than queue
//   until its slice ends (their share of processor time stays the same). A thread that
//   calls parallelFor keeps that setting.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::vlm::kernels {

class ThreadPool {
public:
    static ThreadPool& shared();
    explicit ThreadPool(int threads);
    ~ThreadPool();

    int size() const { return int(m_workers.size()) + 1; }

    // Runs body(begin, end) over [0, count) in chunks of about `grain` items, on every
    // thread of the pool including the caller, and returns when all are done. The first
    // exception a chunk throws is rethrown here once the others have finished (chunks not
    // yet started are skipped).
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Processors this process is allowed to run on.
    static int availableCores();
    // The physical cores among them, where the system shows its topology (else
    // availableCores()): the shared pool's size. Two threads of one core share its vector
    // units, so a second one adds little to the products and costs every loop a straggler.
    static int physicalCores();
    // The number of distinct cores among `processors`, given each one's (package, core)
    // pair by `coreOf` (std::nullopt where it is unknown: then every processor counts).
    static int distinctCores(
        const std::vector<int>& processors, const std::function<std::optional<std::pair<int, int>>(int)>& coreOf);

    // Loops handed to the threads so far (a loop run inline on the caller does not count):
    // each is a point where every chunk must be done before the caller goes on, so a
    // benchmark or a test reads the difference over a decoding step.
    uint64_t loopsRun() const { return m_loopsRun.load(std::memory_order_relaxed); }

private:
    void workerLoop();
    // Claims and runs chunks of loop `loop` until none is left; returns how many it ran.
    uint32_t runChunks(uint32_t loop);
    void finishChunks(uint32_t ran);

    std::vector<std::thread> m_workers;
    std::mutex m_submit;

    // The current loop, written by the caller before it publishes the cursor and read by
    // a thread only after it has claimed a chunk (the loop cannot end before that chunk).
    const std::function<void(int64_t, int64_t)>* m_body = nullptr;
    int64_t m_count = 0;
    int64_t m_grain = 1;
    uint32_t m_chunks = 0;

    // Loop number (high 32 bits) and chunks not yet claimed (low 32 bits).
    alignas(64) std::atomic<uint64_t> m_cursor { 0 };
    // Chunks of the current loop finished, and whether the caller sleeps until they are.
    alignas(64) std::atomic<uint32_t> m_finished { 0 };
    std::atomic<uint32_t> m_callerSleeps { 0 };
    // The number of the newest loop (also what sleeping workers wait on), and how many sleep.
    alignas(64) std::atomic<uint32_t> m_posted { 0 };
    std::atomic<int> m_sleepers { 0 };
    std::atomic<bool> m_stopping { false };
    std::atomic<uint64_t> m_loopsRun { 0 };

    alignas(64) std::atomic<bool> m_failed { false };
    std::mutex m_errorMutex;
    std::exception_ptr m_error;
};

} // namespace tavik::vlm::kernels
