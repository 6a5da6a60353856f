#pragma once

// The longest gap between two ticks of a 1 ms timer on the GUI thread: how long the GUI
// thread was kept from its event loop while the probe ran, and how many gaps were longer
// than one frame. Shared by the view benchmarks.
//
// On a busy machine a gap also holds the time the thread waited for a core, so the probe
// also keeps the GUI thread's own processor time in the costliest gap: the work the thread
// did between two turns of its loop, which the load of other programs hardly changes.
//
// With TAVIK_BENCH_GAPS set, every gap over a frame is printed on stop with its start and
// end on CLOCK_MONOTONIC, the clock `perf record -k mono` stamps samples with, so a
// profile can be cut down to the blocks alone.

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

class GuiBlockProbe {
public:
    static constexpr qint64 kFrameNs = 16'000'000;

    GuiBlockProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = monotonicNs();
            const qint64 cpu = threadCpuNs();
            const qint64 gap = now - m_last;
            m_worst = std::max(m_worst, gap);
            m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
            if (gap > kFrameNs) {
                ++m_overFrame;
                if (m_logGaps)
                    m_gaps.push_back({ m_last, now, cpu - m_lastCpu });
            }
            m_last = now;
            m_lastCpu = cpu;
            ++m_ticks;
        });
    }
    void start()
    {
        m_worst = 0;
        m_worstCpu = 0;
        m_ticks = 0;
        m_overFrame = 0;
        m_gaps.clear();
        m_logGaps = qEnvironmentVariableIsSet("TAVIK_BENCH_GAPS");
        m_last = monotonicNs();
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    double worstMs() const { return double(m_worst) / 1e6; }
    // The GUI thread's processor time within its costliest gap.
    double worstCpuMs() const { return double(m_worstCpu) / 1e6; }
    double stopWorstMs()
    {
        m_timer.stop();
        for (const Gap& g : m_gaps)
            std::printf("gap %.3f %.3f %.1f ms, %.1f ms on a core\n", double(g.from) / 1e9, double(g.to) / 1e9,
                double(g.to - g.from) / 1e6, double(g.cpu) / 1e6);
        m_gaps.clear();
        return worstMs();
    }
    qint64 ticks() const { return m_ticks; }
    // Gaps longer than one frame (16 ms) since start().
    qint64 overFrame() const { return m_overFrame; }

private:
    static qint64 read(clockid_t clock)
    {
        timespec ts {};
        clock_gettime(clock, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    static qint64 monotonicNs() { return read(CLOCK_MONOTONIC); }
    static qint64 threadCpuNs() { return read(CLOCK_THREAD_CPUTIME_ID); }

    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_lastCpu = 0;
    qint64 m_worstCpu = 0;
    qint64 m_ticks = 0;
    qint64 m_overFrame = 0;
    bool m_logGaps = false;
    struct Gap {
        qint64 from, to, cpu;
    };
    std::vector<Gap> m_gaps;
};
