#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavik::vlm::kernels;

namespace {

// Spends a little processor time, different for each chunk, so chunks finish out of order.
void work(int64_t n)
{
    volatile int64_t sink = 0;
    for (int64_t i = 0; i < n * 50; ++i)
        sink = sink + i;
}

} // namespace

TEST(ThreadPool, EveryLoopRunsOnlyItsOwnBodyWhileItsCallerWaits)
{
    // More threads than processors, so workers are preempted at any point: one that wakes
    // after its loop has ended must find nothing to do, never the ended loop's body (which
    // is gone with the caller's frame) and never a chunk of the next loop twice.
    ThreadPool pool(2 * std::max(2u, std::thread::hardware_concurrency()));
    std::atomic<int> current { -1 };
    std::atomic<int> wrongLoop { 0 };
    for (int loop = 0; loop < 3000; ++loop) {
        const int64_t count = 1 + loop % 53;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        current = loop;
        pool.parallelFor(count, 1 + loop % 4, [&, loop](int64_t b, int64_t e) {
            if (current.load() != loop)
                ++wrongLoop;
            for (int64_t i = b; i < e; ++i) {
                work((i * 7 + loop) % 13);
                ++hits[size_t(i)];
            }
        });
        current = -1;
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(hits[size_t(i)].load(), 1) << "loop " << loop << " item " << i;
        if (loop % 500 == 499)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(wrongLoop.load(), 0);
}

TEST(ThreadPool, CallerWaitsForASlowChunkAndSeesItsWrites)
{
    ThreadPool pool(4);
    for (int round = 0; round < 5; ++round) {
        std::vector<int> values(64, 0);
        pool.parallelFor(64, 1, [&](int64_t b, int64_t) {
            // One chunk outlasts every other, whichever thread holds it.
            if (b == round * 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            values[size_t(b)] = int(b) + 1;
        });
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(values[size_t(i)], i + 1);
    }
}

TEST(ThreadPool, ErrorsReachTheCallerOnceAndThePoolGoesOn)
{
    ThreadPool pool(4);
    struct Case {
        const char* name;
        bool (*throws)(int64_t chunk);
    };
    const Case cases[] = {
        { "one chunk", [](int64_t c) { return c == 42; } },
        { "first chunk", [](int64_t c) { return c == 0; } },
        { "every chunk", [](int64_t) { return true; } },
    };
    for (const Case& c : cases) {
        std::atomic<int> ran { 0 };
        int caught = 0;
        try {
            pool.parallelFor(100, 1, [&](int64_t b, int64_t) {
                ++ran;
                if (c.throws(b))
                    throw std::runtime_error(c.name);
            });
        } catch (const std::runtime_error& e) {
            ++caught;
            EXPECT_STREQ(e.what(), c.name);
        }
        EXPECT_EQ(caught, 1) << c.name;
        EXPECT_LE(ran.load(), 100) << c.name;
        // The next loop runs in full.
        std::atomic<int64_t> total { 0 };
        pool.parallelFor(1000, 3, [&](int64_t b, int64_t e) { total += e - b; });
        EXPECT_EQ(total.load(), 1000) << c.name;
    }
}

TEST(ThreadPool, OtherThreadsRunEveryChunkAStalledWorkerLeaves)
{
    // A worker that stops inside a chunk (preempted for a long time) holds only that chunk:
    // the caller and the other workers run every other chunk meanwhile, each exactly once.
    // The stalled chunk waits for all the others, so a pool that handed a share of the
    // chunks to each thread up front would never finish (the wait gives up and fails).
    ThreadPool pool(4);
    const auto caller = std::this_thread::get_id();
    for (const int64_t chunks : { 8, 64, 1000 }) {
        SCOPED_TRACE(chunks);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(chunks));
        std::atomic<int> done { 0 };
        std::atomic<bool> stalled { false };
        std::atomic<bool> gaveUp { false };
        const uint64_t loopsBefore = pool.loopsRun();
        pool.parallelFor(chunks, 1, [&](int64_t b, int64_t) {
            bool expected = false;
            if (std::this_thread::get_id() != caller && stalled.compare_exchange_strong(expected, true)) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (done.load() < chunks - 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                gaveUp = done.load() < chunks - 1;
            }
            // The caller goes slowly until a worker has stalled, so one surely takes part.
            if (std::this_thread::get_id() == caller && !stalled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++hits[size_t(b)];
            ++done;
        });
        EXPECT_TRUE(stalled.load());
        EXPECT_FALSE(gaveUp.load());
        EXPECT_EQ(pool.loopsRun(), loopsBefore + 1);
        for (int64_t i = 0; i < chunks; ++i)
            ASSERT_EQ(hits[size_t(i)].load(), 1) << "chunk " << i;
    }
    // A loop small enough to run inline on the caller is no loop of the pool.
    const uint64_t before = pool.loopsRun();
    pool.parallelFor(4, 8, [](int64_t, int64_t) {});
    EXPECT_EQ(pool.loopsRun(), before);
}

TEST(ThreadPool, ThreadsKeepTheirNiceLevel)
{
    // The pool changes the scheduling of its workers and of the threads that call it (short
    // time slices); a background job's lowered priority must survive that, on both.
    std::thread([] {
        auto nice = [] { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); };
        const int lowered = std::min(nice() + 3, 19);
        ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), lowered), 0);
        ThreadPool pool(4);
        std::mutex mutex;
        std::vector<int> seen;
        pool.parallelFor(64, 1, [&](int64_t b, int64_t) {
            work(b * 40);
            const int level = nice();
            std::lock_guard lock(mutex);
            seen.push_back(level);
        });
        EXPECT_EQ(nice(), lowered);
        for (const int level : seen)
            EXPECT_EQ(level, lowered);
    }).join();
}

TEST(ThreadPool, PhysicalCoresCountTheSiblingsOfACoreOnce)
{
    using Core = std::optional<std::pair<int, int>>;
    struct Case {
        const char* what;
        std::vector<int> processors;
        std::function<Core(int)> coreOf;
        int want;
    };
    const Case cases[] = {
        { "two threads a core", { 0, 1, 2, 3, 4, 5, 6, 7 },
            [](int p) -> Core {
                return std::pair { 0, p % 4 };
            },
            4 },
        { "one thread a core", { 0, 1, 2 },
            [](int p) -> Core {
                return std::pair { 0, p };
            },
            3 },
        { "the same core id in two packages", { 0, 1 },
            [](int p) -> Core {
                return std::pair { p, 0 };
            },
            2 },
        { "a topology not shown", { 0, 1, 2, 3 },
            [](int p) -> Core {
                return p == 2 ? Core() : std::pair { 0, 0 };
            },
            4 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadPool::distinctCores(c.processors, c.coreOf), c.want) << c.what;
    EXPECT_GE(ThreadPool::physicalCores(), 1);
    EXPECT_LE(ThreadPool::physicalCores(), ThreadPool::availableCores());
}
