/*
 * Backs IngestFixture with a temporary folder holding src and state.db. An Ingestor is built on
 * the shared database, with the thumbs folder and a classifier. Query results are read back as
 * plain text. Progress reports are recorded before the optional onReport hook runs. Two free
 * helpers filter per-file progress counts and build folder trees too deep for one path.
 */
#include "ingest_helpers.h"

#include "engine/classify/stub_classifier.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::test {

IngestFixture::IngestFixture()
{
    QDir(dir.path()).mkpath("src");
    db = AppDatabase::open(dir.file("state.db"));
}

QStringList IngestFixture::thumbnailFiles() const
{
    // Hidden files are included and names are sorted, so two listings compare equal only when the
    // thumbnails are the same.
    return QDir(thumbs()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

Ingestor IngestFixture::ingestor(std::shared_ptr<Classifier> classifier) const
{
    // With no classifier given, the stub is used, so scan tests need no real model.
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
    // Yields -1 when the query gives no value.
    return db->read([sql](Connection& c) { return c.fetchInt64(sql).value_or(-1); }).result();
}

Ingestor::Progress IngestFixture::progress()
{
    return [this](const IngestProgress& p) {
        // The report is appended before onReport runs, so a hook already sees it in reports.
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

QString writeDeep(
    const QString& root, const QByteArray& name, int levels, const QByteArray& file, const QByteArray& bytes)
{
    // Each level is opened relative to its parent, and the parent is then closed, so no call is
    // ever given the whole long path; a failed open ends the loop with fd below 0.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path = QFile::encodeName(root);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.constData(), 0777);
        const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = child;
        path += '/' + name;
    }
    const int out = fd < 0 ? -1 : ::openat(fd, file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A short write counts as a failure, and then the function returns an empty string.
    const bool written = out >= 0 && ::write(out, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (out >= 0)
        ::close(out);
    if (fd >= 0)
        ::close(fd);
    return written ? QFile::decodeName(path + '/' + file) : QString();
}

} // namespace tavik::test
