#pragma once

// Shared ground of the pipeline presenter tests: a booted state (the stub active) over a
// scanned folder of generated images, and predictions written with chosen fields.

#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui_helpers.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tavik::test {

struct PredictionFields {
    QString category = QStringLiteral("photo");
    QString caption = QStringLiteral("c");
    // A photo without a date goes to review; most tests want it decided.
    std::optional<QString> dateGuess = QStringLiteral("2001");
    double confidence = 0.95;
    int orientation = 0;
};

void addPrediction(AppDatabase& db, qint64 fileID, const PredictionFields& fields);

template <typename T> T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

// Runs the events already posted (queued calls such as a presenter's first check).
inline void drainEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// `n` generated images under `dir`/Scans, scanned by a freshly booted state.
std::unique_ptr<AppState> scannedState(const TempDir& dir, int n);

} // namespace tavik::test
