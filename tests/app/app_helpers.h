#pragma once

// Shared helpers of the application-state tests: a fake model loader the test releases, a
// notification sink that records, and a few ways to fill a store.

#include "app/state/app_state.h"
#include "model/classifier.h"
#include "util/notifications.h"

#include <QCoro/QCoroTask>
#include <condition_variable>
#include <mutex>

namespace tavik::test {

class FakeModel final : public Classifier {
public:
    explicit FakeModel(QString id)
        : m_id(std::move(id))
    {
    }
    QString classify(const QString&, const std::optional<QString>&, std::stop_token) override;
    QString modelID() const override { return m_id; }
    QString promptVersion() const override { return QStringLiteral("v5-exemplars"); }

private:
    QString m_id;
};

// Hands out a factory whose loads wait until the test releases them or stops them (or
// fail at once with `failWith` when it is set).
class FakeLoader {
public:
    ClassifierFactory factory();
    // Lets the oldest waiting load finish: with a model, or failing with `error`.
    void release(std::optional<QString> error = std::nullopt);
    bool gated = false;
    std::optional<QString> failWith;
    QStringList requested() const;
    // Blocks until `n` loads have started.
    void waitForRequests(int n);
    // Loads that ended by their stop, before any release.
    int stopped() const;
    // Waits up to `seconds` until `n` loads have ended by their stop; false when not.
    bool waitForStopped(int n, int seconds);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QStringList m_requested;
    QList<std::optional<QString>> m_releases;
    int m_stopped = 0;
};

class RecordingSink final : public NotificationSink {
public:
    void requestAuthorization() override { ++authorizations; }
    void post(const QString& title, const QString& subtitle, const QString& body) override
    {
        posts.append({ title, subtitle, body });
    }
    int authorizations = 0;
    QList<QStringList> posts;
};

// Installs a recording sink for the life of the object.
struct SinkGuard {
    SinkGuard();
    ~SinkGuard();
    std::shared_ptr<RecordingSink> sink;
};

// QCoro::waitFor never returns when the task throws: the exception is carried out here.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<std::shared_ptr<Outcome<T>>> captured(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    try {
        out->value = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    co_return out;
}
QCoro::Task<std::shared_ptr<Outcome<bool>>> capturedVoid(QCoro::Task<> task);

template <typename T> T await(QCoro::Task<T>&& task)
{
    auto out = QCoro::waitFor(captured(std::move(task)));
    if (out->error)
        std::rethrow_exception(out->error);
    return std::move(*out->value);
}

void await(QCoro::Task<>&& task);

// Runs the event loop until `done` holds (or a generous bound of iterations passes).
bool spinUntil(const std::function<bool()>& done);

// A fresh state.db in the support folder, opened by a new state's bootstrap.
std::unique_ptr<AppState> bootedState(FakeLoader& loader);

// Adds a file with a fake content hash; returns its id.
qint64 addFile(AppDatabase& db, const QString& path);
// Adds an ok prediction for the file (created now, so it counts as current).
void addPrediction(AppDatabase& db, qint64 fileID, double confidence, int orientation = 0,
    const QString& modelID = QStringLiteral("fake-model"));

QString sha(int n);

// The ids of the state's library list, in list order.
QList<qint64> listedIDs(const AppState& state);

// `count` small noise JPEGs "img000.jpg"... in `folder`, created with its parents.
void writeImages(const QString& folder, int count, int width = 16, int height = 8);

} // namespace tavik::test
