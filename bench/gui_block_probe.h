#pragma once

// The longest gap between two ticks of a 1 ms timer on the GUI thread: how long the GUI
// thread was kept from its event loop while the probe ran. Shared by the view benchmarks.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class GuiBlockProbe {
public:
    GuiBlockProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
            ++m_ticks;
        });
    }
    void start()
    {
        m_worst = 0;
        m_ticks = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double worstMs() const { return double(m_worst) / 1e6; }
    double stopWorstMs()
    {
        m_timer.stop();
        return worstMs();
    }
    qint64 ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_ticks = 0;
};
