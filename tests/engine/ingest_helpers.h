#pragma once

// A fresh store, thumbnail folder and progress recorder for the scan and classify tests.

#include "engine/ingest/ingestor.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <memory>
#include <stop_token>

namespace tavik::test {

struct IngestFixture {
    IngestFixture();

    QString source(const QString& relative) const { return dir.file("src/" + relative); }
    QString sourceRoot() const { return dir.file("src"); }
    QString thumbs() const { return dir.file("thumbs"); }
    QStringList thumbnailFiles() const;
    Ingestor ingestor(std::shared_ptr<Classifier> classifier = nullptr) const;

    // Rows of a query, each as "col=value" pairs joined by "|", in the query's order.
    QStringList rows(const QString& sql) const;
    qint64 count(const QString& sql) const;

    TempDir dir;
    std::shared_ptr<AppDatabase> db;
    QList<IngestProgress> reports;
    // Called with every report, after it is recorded; may request a stop.
    std::function<void(const IngestProgress&)> onReport;
    std::stop_source stop;
    Ingestor::Progress progress();
};

// The processed counts of the per-file reports of one phase.
QList<qint64> processedCounts(const QList<IngestProgress>& reports, IngestPhase phase);

// Makes `levels` folders named `name` one inside the other below `root`, through folder
// descriptors (the path soon exceeds what one call takes), and writes `bytes` at the
// bottom as `file`. Returns the file's path, or nothing when it could not be written.
QString writeDeep(
    const QString& root, const QByteArray& name, int levels, const QByteArray& file, const QByteArray& bytes);

} // namespace tavik::test
