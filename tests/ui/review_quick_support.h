#pragma once

// What the reviewer's and apply sheet's Quick tests need beyond the shared harness, as the
// singleton `ReviewTest` of `import Tavik.ReviewTest`: holding the store's queue so an
// apply stays in progress while a test looks at it, counting the copies on disk, files
// with names and captions of a test's choosing, and a loopback web server that counts
// what the views fetch.

#include "app/state/app_state.h"

#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <memory>
#include <semaphore>

namespace tavik::test {

class ReviewTestHelper : public QObject {
    Q_OBJECT
public:
    // Queues a store block that waits until releaseStore(): everything queued after it
    // (an apply's next step) waits too.
    Q_INVOKABLE void holdStore(tavik::AppState* state);
    Q_INVOKABLE void releaseStore();
    // Files under `folder` that are not sidecars.
    Q_INVOKABLE int countCopies(const QString& folder) const;
    // One small photo per name in `folder`, scanned and classified, every caption then set
    // to `caption`; returns the library's size.
    Q_INVOKABLE int seedNamed(
        tavik::AppState* state, const QString& folder, const QStringList& names, const QString& caption);
    // Starts the loopback server (once) and returns its port. It answers every request
    // with 404 and keeps the requested path.
    Q_INVOKABLE int startRequestCounter();
    Q_INVOKABLE int requestsFor(const QString& path) const { return int(m_requests.count(path)); }
    Q_INVOKABLE int requestCount() const { return int(m_requests.size()); }

private:
    void answer(QTcpSocket* socket);

    std::shared_ptr<std::binary_semaphore> m_gate;
    QTcpServer m_server;
    QStringList m_requests;
};

// Registers ReviewTest; call before the Quick tests start.
void registerReviewTestHelper();

} // namespace tavik::test
