#pragma once

// Which process, on which machine: enough to tell later, from another process, that it no
// longer runs. A process id alone is reused; with the machine's boot, the process id
// namespace and the process's start time it names one process only.

#include <QString>
#include <QtGlobal>

namespace tavik {

struct ProcessIdentity {
    QString host; // the host name
    QString boot; // the kernel's boot id: another boot, another set of processes
    QString pidNamespace; // the process id namespace the id counts in
    qint64 pid = 0;
    qint64 startTicks = 0; // when the process started, in clock ticks after boot

    // This process.
    static ProcessIdentity self();
    // The start time of process `pid` of this process's namespace, -1 when there is none.
    static qint64 startTicksOf(qint64 pid);

    // True only when this process can see that the named process is gone: it ran on this
    // host and in this process id namespace, and this is another boot or the id no longer
    // names a process started at that time. A process of another host or namespace is
    // never known to be gone.
    bool provablyGone() const;

    // One line, "host boot namespace pid start", and back; nothing for text of another form.
    QString encode() const;
    static bool decode(const QString& text, ProcessIdentity& out);

    bool operator==(const ProcessIdentity&) const = default;
};

} // namespace tavik
