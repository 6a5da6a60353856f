#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include <cblas.h>
#include <sched.h>

namespace tavik::vlm::kernels {

namespace {
thread_local bool t_insidePool = false;
}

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
        std::lock_guard lock(m_mutex);
        m_stopping = true;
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

void ThreadPool::workerLoop()
{
    t_insidePool = true;
    uint64_t seen = 0;
    for (;;) {
        Job* job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || (m_job && m_generation != seen); });
            if (m_stopping)
                return;
            seen = m_generation;
            job = m_job;
            ++m_busy;
        }
        runChunks(*job);
        {
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0)
                m_done.notify_all();
        }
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
    {
        std::lock_guard lock(m_mutex);
        m_job = &job;
        ++m_generation;
    }
    m_wake.notify_all();
    t_insidePool = true;
    runChunks(job);
    t_insidePool = false;
    {
        std::unique_lock lock(m_mutex);
        m_job = nullptr;
        m_done.wait(lock, [&] { return m_busy == 0; });
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace tavik::vlm::kernels
