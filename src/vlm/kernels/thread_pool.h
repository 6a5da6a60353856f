#pragma once

// The one pool every kernel of the model code runs on, sized to the processors this
// process may use (so `taskset` is honoured). A parallel loop called from inside a loop of
// the pool runs inline, so kernels can nest without deadlock or oversubscription.
//
// Decoding runs a few hundred short loops per token, so idle workers spin for a moment
// before they sleep (a loop that follows soon finds them awake), a loop wakes no more
// workers than it has chunks for, and the caller waits for the last chunk by spinning.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::vlm::kernels {

class ThreadPool {
public:
    static ThreadPool& shared();
    explicit ThreadPool(int threads);
    ~ThreadPool();

    int size() const { return int(m_workers.size()) + 1; }

    // Runs body(begin, end) over [0, count) in chunks of about `grain` items, on every
    // thread of the pool including the caller, and returns when all are done.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Processors this process is allowed to run on.
    static int availableCores();

private:
    struct Job;
    void workerLoop();
    bool waitForWork(uint64_t& seen);
    static void runChunks(Job& job);

    std::vector<std::thread> m_workers;
    std::mutex m_submit;
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<Job*> m_job { nullptr };
    std::atomic<uint64_t> m_generation { 0 };
    // Workers the current loop still takes, and workers between taking a seat and leaving.
    std::atomic<int> m_seats { 0 };
    std::atomic<int> m_active { 0 };
    std::atomic<int> m_sleepers { 0 };
    std::atomic<bool> m_stopping { false };
};

} // namespace tavik::vlm::kernels
