/*
 * Builds what the view tests share: a classifier that returns one fixed JSON answer, and a factory
 * whose loads succeed or throw according to a shared optional error. bootedState wipes settings
 * and the support folder, then boots a state with that error set, so the boot load fails and the
 * stub stays. After the boot load ends it replaces the error with the caller's choice, so the same
 * factory treats later loads differently. writeImages fills a folder with numbered JPEGs.
 */
#include "ui_helpers.h"

#include "model/errors.h"
#include "support/test_images.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QSettings>
#include <QTest>

namespace tavik::test {

QString NamedModel::classify(const QString&, const std::optional<QString>&, std::stop_token)
{
    // The answer is the same whatever the image or hint.
    return QStringLiteral(R"({"category":"photo","sublabel":"x","caption":"c","date_guess":null,)"
                          R"("ocr_text":"","orientation":0,"confidence":0.9})");
}

ClassifierFactory answeringFactory(std::shared_ptr<std::optional<QString>> error)
{
    return [error](const QString& modelID, std::function<void(double)> progress,
               std::stop_token) -> std::shared_ptr<Classifier> {
        // Progress reaches 1.0 before the error check, so even a failing load reports full
        // progress first.
        progress(1.0);
        // The error is read at call time through the shared pointer, so changes made after the
        // factory is built apply to later loads.
        if (error && *error)
            throw AppError(QStringLiteral("MLXClassifier"), 1, **error);
        return std::make_shared<NamedModel>(modelID);
    };
}

bool waitFor(const std::function<bool()>& done)
{
    // Gives up after 60 seconds and then returns false.
    return QTest::qWaitFor(done, 60000);
}

std::unique_ptr<AppState> bootedState(std::optional<QString> laterLoadError)
{
    QSettings(QStringLiteral("Tavik"), QStringLiteral("Tavik")).clear();
    QDir(AppState::makeSupportFolder()).removeRecursively();
    // The bootstrap's background load fails, so the stub stays active.
    auto bootError = std::make_shared<std::optional<QString>>(QStringLiteral("offline"));
    auto state = std::make_unique<AppState>(answeringFactory(bootError));
    QCoro::waitFor(state->bootstrap());
    // The flag may only change once the boot load has ended, or the boot load could see
    // laterLoadError.
    waitFor([&] { return !state->classifierLoading(); });
    *bootError = laterLoadError;
    return state;
}

void writeImages(const QString& folder, int count)
{
    QDir().mkpath(folder);
    ImageOptions options;
    options.noise = true;
    for (int i = 0; i < count; ++i)
        writeImage(folder + QStringLiteral("/img%1.jpg").arg(i, 3, 10, QLatin1Char('0')), options);
}

} // namespace tavik::test
