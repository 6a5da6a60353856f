#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <climits>
#include <fstream>
#include <linux/futex.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavik::vlm::kernels {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_insidePool = false;

// How long an idle worker keeps looking for the next loop before it sleeps: longer than
// the serial steps between the products of one decoded token, far shorter than a token.
constexpr auto kSpin = std::chrono::microseconds(200);
// A worker preempted (while it spun or ran chunks) sleeps at once for this long before it
// spins again: others want the processors, and a spinning worker takes time from the
// threads that hold chunks.
constexpr auto kContendedFor = std::chrono::milliseconds(50);
// The caller spins this long for the last chunks, then yields its processor between looks
// (a preempted worker may be queued behind it), and after kCallerYield it sleeps. Once the
// caller has been preempted lately it sleeps right after the spin: a yield then hands its
// processor to a busy thread for that thread's whole time slice, and the caller, who must
// post the next loop, came back milliseconds after the last chunk was done.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kCallerYield = std::chrono::microseconds(2000);
// The time slice the pool's threads ask the scheduler for (the shortest Linux grants; the
// default is about 3 ms). See preferShortSlices.
constexpr uint64_t kSliceNs = 100'000;

inline void relax()
{
#if defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

void futexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The kernel's struct sched_attr (its first version), declared here because the C library
// declares it in <sched.h> only from glibc 2.41 on, which then clashes with the kernel header.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime; // for the normal policies: the time slice asked for
    uint64_t deadline;
    uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48);

// Asks for short time slices for the calling thread, once. The threads of a loop sleep and
// wake hundreds of times a token; with a slice as short as their bursts of work the
// scheduler (EEVDF, Linux 6.12 and later) lets a woken one take its processor from a
// thread that runs long slices rather than queue until that slice ends, while its share
// of processor time stays what it was. Policy, nice level and flags stay as they are, and
// only the normal and batch policies are touched; older kernels ignore the request.
void preferShortSlices()
{
    thread_local bool asked = false;
    if (asked)
        return;
    asked = true;
    SchedAttr attr {};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof(attr), 0) != 0)
        return;
    if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH)
        return;
    attr.size = sizeof(attr);
    attr.runtime = kSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

long involuntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Whether the calling thread was preempted within the last kContendedFor: the processors
// are wanted by others.
bool contendedLately()
{
    thread_local long switches = 0;
    thread_local Clock::time_point until {};
    const auto now = Clock::now();
    if (const long current = involuntarySwitches(); current != switches) {
        switches = current;
        until = now + kContendedFor;
    }
    return now < until;
}

constexpr uint64_t cursorOf(uint32_t loop, uint32_t remaining)
{
    return (uint64_t(loop) << 32) | remaining;
}
constexpr uint32_t loopOf(uint64_t cursor)
{
    return uint32_t(cursor >> 32);
}
constexpr uint32_t remainingOf(uint64_t cursor)
{
    return uint32_t(cursor);
}

} // namespace

int ThreadPool::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int ThreadPool::distinctCores(
    const std::vector<int>& processors, const std::function<std::optional<std::pair<int, int>>(int)>& coreOf)
{
    std::vector<std::pair<int, int>> cores;
    for (int p : processors) {
        const std::optional<std::pair<int, int>> core = coreOf(p);
        if (!core)
            return std::max<int>(1, int(processors.size()));
        cores.push_back(*core);
    }
    std::sort(cores.begin(), cores.end());
    return std::max<int>(1, int(std::unique(cores.begin(), cores.end()) - cores.begin()));
}

int ThreadPool::physicalCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return availableCores();
    std::vector<int> processors;
    for (int p = 0; p < CPU_SETSIZE; ++p)
        if (CPU_ISSET(p, &set))
            processors.push_back(p);
    const auto readNumber = [](const std::string& path) -> std::optional<int> {
        std::ifstream in(path);
        int value = 0;
        if (in >> value)
            return value;
        return std::nullopt;
    };
    return distinctCores(processors, [&](int p) -> std::optional<std::pair<int, int>> {
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(p) + "/topology/";
        const std::optional<int> package = readNumber(topology + "physical_package_id");
        const std::optional<int> core = readNumber(topology + "core_id");
        if (!package || !core)
            return std::nullopt;
        return std::pair { *package, *core };
    });
}

ThreadPool& ThreadPool::shared()
{
    // The pool owns the parallelism: BLAS runs single-threaded inside each task, so the
    // two never fight over the cores.
    // Never destroyed: kernels may still run while static objects go away at exit.
    static ThreadPool* pool = [] {
        openblas_set_num_threads(1);
        return new ThreadPool(physicalCores());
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
    m_stopping = true;
    m_posted.fetch_add(1);
    futexWake(m_posted, INT_MAX);
    for (auto& worker : m_workers)
        worker.join();
}

uint32_t ThreadPool::runChunks(uint32_t loop)
{
    uint32_t ran = 0;
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    while (loopOf(cursor) == loop && remainingOf(cursor) > 0) {
        if (!m_cursor.compare_exchange_weak(cursor, cursor - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The loop's fields are read only now that a chunk is ours: the loop cannot end,
        // and the caller cannot post the next one, before this chunk is finished.
        const uint32_t chunk = m_chunks - remainingOf(cursor);
        --cursor;
        ++ran;
        if (m_failed.load(std::memory_order_relaxed))
            continue;
        const int64_t begin = int64_t(chunk) * m_grain;
        const int64_t end = std::min(m_count, begin + m_grain);
        try {
            (*m_body)(begin, end);
        } catch (...) {
            std::lock_guard lock(m_errorMutex);
            if (!m_error)
                m_error = std::current_exception();
            m_failed.store(true, std::memory_order_relaxed);
        }
    }
    return ran;
}

void ThreadPool::finishChunks(uint32_t ran)
{
    if (ran == 0)
        return;
    const uint32_t total = m_chunks;
    if (m_finished.fetch_add(ran, std::memory_order_seq_cst) + ran == total
        && m_callerSleeps.load(std::memory_order_seq_cst) != 0)
        futexWake(m_finished, 1);
}

void ThreadPool::workerLoop()
{
    t_insidePool = true;
    preferShortSlices();
    // Counted from the pool's start, not from this thread's: a thread that starts late
    // still sees every loop (and the stop) posted before it ran.
    uint32_t seen = 0;
    for (;;) {
        // Wait for a loop newer than the last one this worker saw.
        uint32_t posted = m_posted.load(std::memory_order_acquire);
        if (!contendedLately()) {
            const auto until = Clock::now() + kSpin;
            for (int i = 0; posted == seen; ++i) {
                relax();
                if ((i & 63) == 63 && Clock::now() > until)
                    break;
                posted = m_posted.load(std::memory_order_acquire);
            }
        }
        if (posted == seen) {
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            while ((posted = m_posted.load(std::memory_order_seq_cst)) == seen)
                futexWait(m_posted, seen);
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        seen = posted;
        if (m_stopping.load())
            return;
        finishChunks(runChunks(loopOf(m_cursor.load(std::memory_order_acquire))));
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
    // Chunk numbers must fit the cursor's 32 bits.
    grain = std::max(grain, (count + INT32_MAX - 1) / INT32_MAX);
    preferShortSlices();
    // One loop at a time; a second caller waits for the pool.
    std::lock_guard submit(m_submit);
    m_loopsRun.fetch_add(1, std::memory_order_relaxed);
    const uint32_t chunks = uint32_t((count + grain - 1) / grain);
    m_body = &body;
    m_count = count;
    m_grain = grain;
    m_chunks = chunks;
    m_failed.store(false, std::memory_order_relaxed);
    m_error = nullptr;
    m_finished.store(0, std::memory_order_relaxed);
    const uint32_t loop = loopOf(m_cursor.load(std::memory_order_relaxed)) + 1;
    m_cursor.store(cursorOf(loop, chunks), std::memory_order_release);
    m_posted.fetch_add(1, std::memory_order_seq_cst);
    // The caller takes chunks too, so a loop of n chunks needs n - 1 workers.
    if (const int sleeping = m_sleepers.load(std::memory_order_seq_cst); sleeping > 0)
        futexWake(m_posted, int(std::min<int64_t>(sleeping, int64_t(chunks) - 1)));

    t_insidePool = true;
    finishChunks(runChunks(loop));
    t_insidePool = false;

    const auto start = Clock::now();
    const bool contended = contendedLately();
    for (int i = 0;; ++i) {
        const uint32_t finished = m_finished.load(std::memory_order_acquire);
        if (finished == chunks)
            break;
        if ((i & 31) != 31) {
            relax();
            continue;
        }
        const auto waited = Clock::now() - start;
        if (waited < kCallerSpin) {
            relax();
        } else if (waited < kCallerYield && !contended) {
            std::this_thread::yield();
        } else {
            m_callerSleeps.store(1, std::memory_order_seq_cst);
            if (m_finished.load(std::memory_order_seq_cst) != chunks)
                futexWait(m_finished, finished);
            m_callerSleeps.store(0, std::memory_order_relaxed);
        }
    }
    m_body = nullptr;
    if (m_failed.load(std::memory_order_relaxed)) {
        std::exception_ptr error;
        std::swap(error, m_error);
        std::rethrow_exception(error);
    }
}

} // namespace tavik::vlm::kernels
