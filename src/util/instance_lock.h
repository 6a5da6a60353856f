#pragma once

// The one running window of a library: an exclusive lock on a file of its support folder,
// beside the database. The kernel lets go of it when the process ends in any way, a crash
// included, so a stale lock never keeps the next start out.

#include "util/unique_fd.h"

#include <QString>

namespace tavik {

class InstanceLock {
public:
    enum class State {
        Held, // this process holds the lock
        HeldElsewhere, // another process holds it: its window is open
        Unavailable, // the file or its lock cannot be had here; nothing guards the library
    };

    // Takes the lock on "instance.lock" in `folder`, without waiting.
    explicit InstanceLock(const QString& folder);

    State state() const { return m_state; }
    // Why the lock is unavailable; empty otherwise.
    QString error() const { return m_error; }
    static QString fileName() { return QStringLiteral("instance.lock"); }

private:
    UniqueFd m_fd;
    State m_state = State::Unavailable;
    QString m_error;
};

} // namespace tavik
