#include "vlm/runtime/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::vlm {

namespace {

thread_local bool t_inParallel = false;

class Pool {
public:
    Pool()
    {
        const int n = std::max(1u, std::thread::hardware_concurrency()) - 1;
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads)
            t.join();
    }
    int width() const { return int(m_threads.size()) + 1; }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        t_inParallel = true;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping && m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
};

Pool& pool()
{
    static Pool p;
    return p;
}

} // namespace

int parallelWidth() { return pool().width(); }

void parallelFor(int64_t count, int64_t minChunk, const std::function<void(int64_t, int64_t)>& body)
{
    if (count <= 0)
        return;
    minChunk = std::max<int64_t>(1, minChunk);
    const int64_t pieces = std::min<int64_t>(pool().width(), (count + minChunk - 1) / minChunk);
    if (pieces <= 1 || t_inParallel) {
        body(0, count);
        return;
    }

    struct Shared {
        std::atomic<int64_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        int64_t remaining = 0;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    shared->remaining = pieces;
    const int64_t chunk = (count + pieces - 1) / pieces;
    auto work = [shared, chunk, count, &body] {
        const bool wasInside = t_inParallel;
        t_inParallel = true;
        for (;;) {
            const int64_t begin = shared->next.fetch_add(chunk);
            if (begin >= count)
                break;
            try {
                body(begin, std::min(count, begin + chunk));
            } catch (...) {
                std::lock_guard lock(shared->mutex);
                if (!shared->error)
                    shared->error = std::current_exception();
            }
        }
        t_inParallel = wasInside;
        std::lock_guard lock(shared->mutex);
        if (--shared->remaining == 0)
            shared->done.notify_all();
    };
    for (int64_t i = 1; i < pieces; ++i)
        pool().post(work);
    work();
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->remaining == 0; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

} // namespace tavik::vlm
