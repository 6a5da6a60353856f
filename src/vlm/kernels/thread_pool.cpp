#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <exception>
#include <sched.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavik::vlm::kernels {

namespace {

thread_local bool t_insidePool = false;

// How long an idle worker keeps looking for the next loop before it sleeps: longer than
// the serial steps between the products of one decoded token, far shorter than a token.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void relax()
{
#if defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

struct ThreadPool::Job {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t grain = 1;
    std::atomic<int64_t> next { 0 };
    std::mutex errorMutex;
    std::exception_ptr error;
};

int ThreadPool::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::shared()
{
    // The pool owns the parallelism: BLAS runs single-threaded inside each task, so the
    // two never fight over the cores.
    // Never destroyed: kernels may still run while static objects go away at exit.
    static ThreadPool* pool = [] {
        openblas_set_num_threads(1);
        return new ThreadPool(availableCores());
    }();
    return *pool;
}

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_sleepMutex);
        m_stopping = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runChunks(Job& job)
{
    for (;;) {
        const int64_t begin = job.next.fetch_add(job.grain);
        if (begin >= job.count)
            return;
        const int64_t end = std::min(job.count, begin + job.grain);
        try {
            (*job.body)(begin, end);
        } catch (...) {
            std::lock_guard lock(job.errorMutex);
            if (!job.error)
                job.error = std::current_exception();
            job.next = job.count;
        }
    }
}

// Returns false once the pool stops; otherwise when a loop newer than `seen` was posted.
bool ThreadPool::waitForWork(uint64_t& seen)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
        if (m_generation.load() != seen)
            break;
        relax();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
            std::unique_lock lock(m_sleepMutex);
            m_sleepers.fetch_add(1);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
            m_sleepers.fetch_sub(1);
            break;
        }
    }
    seen = m_generation.load();
    return !m_stopping.load();
}

void ThreadPool::workerLoop()
{
    t_insidePool = true;
    uint64_t seen = 0;
    while (waitForWork(seen)) {
        // Counted as active before taking a seat, so the caller that closes the seats
        // waits for every worker that may still hold one (even of a loop posted later).
        m_active.fetch_add(1);
        if (m_seats.fetch_sub(1) > 0)
            if (Job* job = m_job.load())
                runChunks(*job);
        m_active.fetch_sub(1);
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body)
{
    if (count <= 0)
        return;
    grain = std::max<int64_t>(1, grain);
    if (t_insidePool || m_workers.empty() || count <= grain) {
        body(0, count);
        return;
    }
    // One loop at a time; a second caller waits for the pool.
    std::lock_guard submit(m_submit);
    Job job;
    job.body = &body;
    job.count = count;
    job.grain = grain;
    // The caller takes a chunk too, so a loop of n chunks needs n - 1 workers.
    const int64_t chunks = (count + grain - 1) / grain;
    const int seats = int(std::min<int64_t>(int64_t(m_workers.size()), chunks - 1));
    m_job.store(&job);
    m_seats.store(seats);
    m_generation.fetch_add(1);
    if (const int sleeping = m_sleepers.load(); sleeping > 0) {
        {
            std::lock_guard lock(m_sleepMutex);
        }
        if (seats >= sleeping)
            m_wake.notify_all();
        else
            for (int i = 0; i < seats; ++i)
                m_wake.notify_one();
    }
    t_insidePool = true;
    runChunks(job);
    t_insidePool = false;
    m_seats.store(0);
    for (int i = 0; m_active.load() != 0; ++i) {
        relax();
        // A worker that was preempted holds its chunk until it runs again: give it the core.
        if ((i & 1023) == 1023)
            std::this_thread::yield();
    }
    m_job.store(nullptr);
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace tavik::vlm::kernels
