#pragma once

// The stored handle of a running job: its cancellation source, an identity so that a job
// clears only its own handle, and a future that is finished once the job's end steps ran.

#include <QFuture>
#include <QPromise>
#include <memory>
#include <stop_token>

namespace tavik {

class JobHandle {
public:
    static JobHandle create()
    {
        static qint64 next = 0;
        JobHandle h;
        h.m_id = ++next;
        h.m_ended = std::make_shared<QPromise<void>>();
        h.m_ended->start();
        return h;
    }

    qint64 id() const { return m_id; }
    std::stop_token token() const { return m_stop.get_token(); }
    void requestStop() { m_stop.request_stop(); }
    bool stopRequested() const { return m_stop.stop_requested(); }
    // Finished by the job itself as its very last step.
    QFuture<void> ended() const { return m_ended->future(); }
    void finish() const { m_ended->finish(); }

    bool operator==(const JobHandle& other) const { return m_id == other.m_id; }

private:
    qint64 m_id = 0;
    std::stop_source m_stop;
    std::shared_ptr<QPromise<void>> m_ended;
};

} // namespace tavik
