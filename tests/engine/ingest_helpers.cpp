#include "ingest_helpers.h"

#include "engine/classify/stub_classifier.h"

#include <QDir>

namespace tavik::test {

IngestFixture::IngestFixture()
{
    QDir(dir.path()).mkpath("src");
    db = AppDatabase::open(dir.file("state.db"));
}

QStringList IngestFixture::thumbnailFiles() const
{
    return QDir(thumbs()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

Ingestor IngestFixture::ingestor(std::shared_ptr<Classifier> classifier) const
{
    if (!classifier)
        classifier = std::make_shared<StubClassifier>();
    return Ingestor(db, classifier, thumbs());
}

QStringList IngestFixture::rows(const QString& sql) const
{
    return db
        ->read([sql](Connection& c) {
            QStringList out;
            for (const Row& row : c.fetchAll(sql)) {
                QStringList cells;
                for (int i = 0; i < row.columnCount(); ++i)
                    cells << row.columnNames().at(i) + "=" + Row::toText(row.at(i)).value_or("NULL");
                out << cells.join("|");
            }
            return out;
        })
        .result();
}

qint64 IngestFixture::count(const QString& sql) const
{
    return db->read([sql](Connection& c) { return c.fetchInt64(sql).value_or(-1); }).result();
}

Ingestor::Progress IngestFixture::progress()
{
    return [this](const IngestProgress& p) {
        reports.append(p);
        if (onReport)
            onReport(p);
    };
}

QList<qint64> processedCounts(const QList<IngestProgress>& reports, IngestPhase phase)
{
    QList<qint64> out;
    for (const auto& p : reports)
        if (p.phase == phase && p.processed > 0)
            out << p.processed;
    return out;
}

} // namespace tavik::test
