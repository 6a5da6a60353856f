#pragma once

// Helpers of the view tests: an application state on a fresh store whose model loads
// answer as the test says, and waiting on events with a time bound.

#include "app/state/app_state.h"
#include "model/classifier.h"

#include <functional>
#include <memory>

namespace tavik::test {

class NamedModel final : public Classifier {
public:
    explicit NamedModel(QString id)
        : m_id(std::move(id))
    {
    }
    QString classify(const QString&, const std::optional<QString>&, std::stop_token) override;
    QString modelID() const override { return m_id; }
    QString promptVersion() const override { return QStringLiteral("test"); }

private:
    QString m_id;
};

// Loads fail with `error` when it is set, else succeed with a NamedModel.
ClassifierFactory answeringFactory(std::shared_ptr<std::optional<QString>> error);

// A state booted on a fresh state.db, with fresh settings. The bootstrap's own model load
// has failed and ended, so the stub is active; later loads fail with `laterLoadError`
// when it is given, else succeed.
std::unique_ptr<AppState> bootedState(std::optional<QString> laterLoadError = std::nullopt);

// Runs the event loop until `done` holds, for at most a generous bound.
bool waitFor(const std::function<bool()>& done);

// `count` small JPEGs in `folder`.
void writeImages(const QString& folder, int count);

} // namespace tavik::test
