#pragma once

// What the reviewer's and apply sheet's Quick tests need beyond the shared harness, as the
// singleton `ReviewTest` of `import Tavik.ReviewTest`: holding the store's queue so an
// apply stays in progress while a test looks at it, and counting the copies on disk.

#include "app/state/app_state.h"

#include <QObject>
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

private:
    std::shared_ptr<std::binary_semaphore> m_gate;
};

// Registers ReviewTest; call before the Quick tests start.
void registerReviewTestHelper();

} // namespace tavik::test
