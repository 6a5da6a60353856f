#include "engine/ingest/ingestor.h"

#include "engine/classify/classify_parser.h"
#include "engine/imaging/exif.h"
#include "engine/imaging/thumbnailer.h"
#include "engine/imaging/vips_runtime.h"
#include "engine/ingest/hash_ahead.h"
#include "engine/ingest/mime_types.h"
#include "engine/ingest/walker.h"
#include "engine/plan/epson_foto_logic.h"
#include "model/errors.h"
#include "util/logger.h"
#include "util/safe_open.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tavik {

namespace {

constexpr int thumbnailSide = 256;

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A JSON form of one property value, or nothing when the writer could not represent it.
std::optional<QJsonValue> jsonValue(const QVariant& v, bool* representable);

QJsonObject reduce(const QVariantMap& map, bool* representable)
{
    QJsonObject out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (auto v = jsonValue(it.value(), representable))
            out.insert(it.key(), *v);
    return out;
}

std::optional<QJsonValue> jsonValue(const QVariant& v, bool* representable)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        return QJsonValue(v.toString());
    case QMetaType::Bool:
        return QJsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d) && representable)
            *representable = false;
        return QJsonValue(d);
    }
    case QMetaType::QVariantMap:
        return QJsonValue(reduce(v.toMap(), representable));
    case QMetaType::QVariantList: {
        // Arrays keep every element; one the writer cannot hold makes the whole text fail.
        QJsonArray array;
        for (const QVariant& element : v.toList()) {
            bool ok = true;
            auto value = jsonValue(element, &ok);
            if (!value || !ok) {
                if (representable)
                    *representable = false;
                continue;
            }
            array.append(*value);
        }
        return QJsonValue(array);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

Ingestor::Ingestor(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache)
    : m_db(std::move(db))
    , m_classifier(std::move(classifier))
    , m_thumbCache(std::move(thumbCache))
    , m_threads(std::min(usableCores(), 8))
{
}

std::optional<QString> Ingestor::folderHint(const QString& path, const QString& dropRoot)
{
    const QString p = QDir::cleanPath(path);
    if (!p.startsWith(dropRoot))
        return std::nullopt;
    const QStringList fields = p.mid(dropRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    return fields.mid(0, fields.size() - 1).join(QStringLiteral(" / "));
}

QJsonObject Ingestor::serializableExif(const QVariantMap& properties)
{
    return reduce(properties, nullptr);
}

std::optional<QString> Ingestor::exifText(const QVariantMap& properties)
{
    bool representable = true;
    const QJsonObject object = reduce(properties, &representable);
    if (!representable)
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QList<Ingestor::ScannedFile> Ingestor::scan(
    const QString& folder, const Progress& onProgress, std::stop_token stop, const QStringList& skipFolders)
{
    const auto progress = [&](const IngestProgress& p) {
        if (onProgress)
            onProgress(p);
    };
    const QString dropRoot = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    progress({ IngestPhase::Walking, 0, 0, QStringLiteral("Walking ") + folder, std::nullopt });
    const Walker::Listing listing = Walker::list(dropRoot, skipFolders);
    // A folder that is gone (a card pulled after it was chosen) is no empty folder.
    if (listing.rootError != 0)
        throw AppError(QStringLiteral("File"), listing.rootError,
            QStringLiteral("The folder %1 cannot be read: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(listing.rootError))));
    const QStringList& files = listing.files;
    const qint64 n = files.size();
    progress({ IngestPhase::Hashing, 0, n, QStringLiteral("Found %1 files").arg(n), std::nullopt });

    const qint64 runID = m_db->startRun(QStringLiteral("scan")).result();
    // Later readers reach the files from the folder the scan started from.
    m_db->setRunRoot(runID, dropRoot).waitForFinished();
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);

    QList<ScannedFile> result;
    // What was hashed at each recorded path, for the thumbnail pass and for the store.
    QList<SeenFile> seen;
    QList<SeenFile> unsaved;
    const auto saveIdentities = [&] {
        if (!unsaved.isEmpty())
            m_db->recordIdentities(runID, std::exchange(unsaved, {})).waitForFinished();
    };
    qint64 failed = 0;
    // Hashed files wait here to be recorded together: one write (and one wait for the disk)
    // for many files. They are written whenever the loop would otherwise wait for the next
    // hash, and at most kBatch at a time, so a crash loses only the last few files hashed
    // and a decision made meanwhile waits for one short write at most.
    constexpr qsizetype kBatch = 256;
    struct Hashed {
        QString path;
        FileIdentity identity;
    };
    QList<AppDatabase::FileSighting> sightings;
    QList<Hashed> hashed;
    const auto recordHashed = [&] {
        if (sightings.isEmpty())
            return;
        QList<AppDatabase::SightingResult> results;
        try {
            // A write ends after its time budget: the rest goes in the next one.
            while (results.size() < sightings.size()) {
                const auto written = m_db->upsertFiles(sightings.mid(results.size()), now).result();
                if (written.isEmpty())
                    throw AppError(QStringLiteral("File"), 0, QStringLiteral("the store recorded none of them"));
                results += written;
            }
        } catch (const std::exception& e) {
            while (results.size() < sightings.size())
                results.append({ std::nullopt, errorText(e) });
        }
        sightings.clear();
        for (qsizetype k = 0; k < hashed.size(); ++k) {
            const Hashed& h = hashed.at(k);
            const AppDatabase::SightingResult& r = results.at(k);
            if (!r.fileID) {
                ++failed;
                Logger::shared().warn(QStringLiteral("hash failed for %1: %2").arg(fileName(h.path), r.error));
                continue;
            }
            result.append({ *r.fileID, h.path });
            seen.append({ *r.fileID, h.path, h.identity });
            unsaved.append(seen.last());
        }
        hashed.clear();
        // One write for many files: a write per file would double the scan's writes.
        if (unsaved.size() >= 512)
            saveIdentities();
    };
    // A folder or a link named like a photo is a path that could not be read, not a file.
    qint64 notFiles = 0;
    {
        HashAhead hashes(files, listing.root, dropRoot, m_threads, 2 * m_threads);
        for (qint64 i = 0; i < n; ++i) {
            const QString& path = files.at(i);
            if (stop.stop_requested()) {
                recordHashed();
                saveIdentities();
                m_db->finishRun(runID, QStringLiteral("canceled")).waitForFinished();
                // What was recorded of the files found so far; the rest is left.
                IngestProgress canceled { IngestPhase::Done, qint64(result.size()), n - notFiles,
                    QStringLiteral("Canceled"), std::nullopt };
                canceled.notRecorded = failed;
                canceled.unreadPaths = listing.errors + notFiles;
                progress(canceled);
                throw CancelledError();
            }
            if (!hashes.ready(i))
                recordHashed();
            FileFacts facts = hashes.take(i);
            if (facts.error) {
                // Only files count as left out; a folder or a link with a photo's name is none.
                if (facts.notAFile)
                    ++notFiles;
                else
                    ++failed;
                Logger::shared().warn(QStringLiteral("hash failed for %1: %2").arg(fileName(path), *facts.error));
            } else {
                const QString ext = QFileInfo(path).suffix().toLower();
                sightings.append({ facts.sha256, path, facts.sizeBytes, facts.mtimeNS, ext,
                    MimeTypes::forExtension(ext), folderHint(path, dropRoot) });
                hashed.append({ path, facts.identity });
                if (sightings.size() >= kBatch)
                    recordHashed();
            }
            if (i % 5 == 0 || i == n - 1)
                progress({ IngestPhase::Hashing, i + 1, n, fileName(path), std::nullopt });
        }
    }
    recordHashed();

    saveIdentities();
    m_db->finishRun(runID, QStringLiteral("ok")).waitForFinished();
    thumbnailPass(seen, listing.root ? listing.root->get() : -1, dropRoot, stop);
    const qint64 r = result.size();
    QString message = QStringLiteral("Scanned %1 files").arg(r);
    // A file left out is not a success: say so where the scan's outcome is read.
    // The files are those the scan tried to record, as the hub counts them.
    if (failed > 0) {
        message += QStringLiteral(", %1 could not be recorded").arg(failed);
        Logger::shared().warn(QStringLiteral("scan finished with errors: %1 of %2 %3 could not be recorded")
                                  .arg(failed)
                                  .arg(r + failed)
                                  .arg(r + failed == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    }
    const qint64 unreadPaths = listing.errors + notFiles;
    if (unreadPaths > 0) {
        message += QStringLiteral(", %1 could not be read").arg(unreadPaths);
        Logger::shared().warn(QStringLiteral("scan finished with errors: %1 %2 could not be read")
                                  .arg(unreadPaths)
                                  .arg(unreadPaths == 1 ? QStringLiteral("path") : QStringLiteral("paths")));
    }
    IngestProgress done { IngestPhase::Done, r, r, message, std::nullopt };
    done.notRecorded = failed;
    done.unreadPaths = unreadPaths;
    progress(done);
    return result;
}

void Ingestor::thumbnailPass(const QList<SeenFile>& files, int rootFd, const QString& root, std::stop_token stop) const
{
    // A content found at two paths has one thumbnail: make it from its first path only.
    std::vector<const SeenFile*> work;
    QSet<qint64> ids;
    for (const auto& f : files)
        if (!ids.contains(f.fileID)) {
            ids.insert(f.fileID);
            work.push_back(&f);
        }
    if (work.empty())
        return;

    std::atomic<size_t> next { 0 };
    const auto body = [&] {
        for (;;) {
            if (stop.stop_requested())
                break;
            const size_t i = next.fetch_add(1);
            if (i >= work.size())
                break;
            const SeenFile& f = *work[i];
            const QString target = Thumbnailer::cacheURL(m_thumbCache, f.fileID, thumbnailSide);
            if (Thumbnailer::cached(target))
                continue;
            OpenFile source;
            try {
                // The file hashed, reached as the hasher reached it; anything else in its
                // place since is not read.
                source = SafeOpen::below(rootFd, root, f.path, f.identity);
            } catch (const AppError& e) {
                // A file gone since its hash only goes without a thumbnail; anything else in
                // its place is worth a line.
                if (e.code() != ENOENT)
                    Logger::shared().warn(
                        QStringLiteral("thumbnail skipped for %1: %2").arg(fileName(f.path), e.message()));
                continue;
            } catch (...) {
                continue;
            }
            try {
                Thumbnailer::generate(source, target, thumbnailSide);
            } catch (...) {
                // A file without a thumbnail shows the placeholder; nothing else depends on it.
            }
        }
        VipsRuntime::releaseThread();
    };
    const size_t helpers = std::min(work.size(), size_t(m_threads)) - 1;
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < helpers; ++t)
        pool.emplace_back(body);
    body();
}

void Ingestor::classify(bool epsonFotoLogic, const Progress& onProgress, std::stop_token stop)
{
    const auto progress = [&](const IngestProgress& p) {
        if (onProgress)
            onProgress(p);
    };
    QList<FileToProcess> rows = m_db->filesNeedingClassification(true).result();
    if (epsonFotoLogic)
        rows.removeIf([](const FileToProcess& row) { return EpsonFotoLogic::isBack(row.sourcePath); });
    const qint64 n = rows.size();
    if (n == 0) {
        progress({ IngestPhase::Classifying, 0, 0, QStringLiteral("Nothing to classify"), std::nullopt });
        progress({ IngestPhase::Done, 0, 0, QStringLiteral("Nothing to classify"), std::nullopt });
        return;
    }
    progress({ IngestPhase::Classifying, 0, n, QStringLiteral("Starting"), std::nullopt });

    const qint64 runID = m_db->startRun(QStringLiteral("process")).result();
    QElapsedTimer clock;
    clock.start();
    qint64 readable = 0;
    qint64 unreadable = 0;
    for (qint64 i = 0; i < n; ++i) {
        if (stop.stop_requested()) {
            m_db->finishRun(runID, QStringLiteral("canceled")).waitForFinished();
            progress({ IngestPhase::Done, i, n, QStringLiteral("Canceled"), std::nullopt, readable, unreadable });
            throw CancelledError();
        }
        switch (classifyOne(rows.at(i), runID, stop)) {
        case Answer::Readable:
            ++readable;
            break;
        case Answer::Unreadable:
            ++unreadable;
            break;
        case Answer::None:
            break;
        }
        if (i % 3 == 0 || i == n - 1) {
            std::optional<double> perItem;
            if (i > 0)
                perItem = double(clock.nsecsElapsed()) / 1e9 / double(i + 1);
            progress(
                { IngestPhase::Classifying, i + 1, n, fileName(rows.at(i).sourcePath), perItem, readable, unreadable });
        }
    }
    m_db->finishRun(runID, QStringLiteral("ok")).waitForFinished();
    progress(
        { IngestPhase::Done, n, n, QStringLiteral("Classified %1 files").arg(n), std::nullopt, readable, unreadable });
}

Ingestor::Answer Ingestor::classifyOne(const FileToProcess& row, qint64 runID, std::stop_token stop)
{
    const QString model = m_classifier->modelID();
    const QString prompt = m_classifier->promptVersion();
    const QString arithmetic = m_classifier->arithmeticVersion();
    const std::optional<QString> arithmeticVersion
        = arithmetic.isEmpty() ? std::nullopt : std::optional<QString>(arithmetic);
    const auto recordFailure = [&](const QString& error) {
        try {
            m_db->insertPrediction(row.id, runID, QStringLiteral("vlm_error"), std::nullopt, std::nullopt, std::nullopt,
                    error, model, prompt, arithmeticVersion)
                .waitForFinished();
        } catch (...) {
            // The file is offered again by the next classify job.
        }
    };
    // EXIF, the classifier and the file's time all come from one opening of the file the
    // scan hashed. One that is no longer that file is not read at all.
    OpenFile file;
    try {
        const std::optional<RecordedFile> recorded = m_db->recordedFile(row.id).result();
        if (!recorded)
            throw AppError(QStringLiteral("File"), ENOENT,
                QStringLiteral("%1 is no longer in the library").arg(fileName(row.sourcePath)));
        file = SafeOpen::recorded(*recorded);
    } catch (const std::exception& e) {
        Logger::shared().warn(QStringLiteral("classify skipped %1: %2").arg(fileName(row.sourcePath), errorText(e)));
        recordFailure(errorText(e));
        return Answer::None;
    }
    const QVariantMap props = Exif::read(file);
    const std::optional<QString> exif = exifText(props);
    try {
        const QString answer = m_classifier->classifyOpened({ file.fd(), file.path() }, row.folderHint, stop);
        std::optional<Prediction> prediction = ClassifyParser::parse(answer);
        if (prediction && !prediction->dateGuess) {
            prediction->dateGuess = Exif::dateTaken(props);
            if (!prediction->dateGuess) {
                const QDateTime modified = QDateTime::fromMSecsSinceEpoch(file.identity().mtimeNS / 1000000);
                if (modified.isValid())
                    prediction->dateGuess = modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
            }
        }
        if (prediction) {
            m_db->insertPrediction(row.id, runID, QStringLiteral("ok"), prediction, answer, exif, std::nullopt, model,
                    prompt, arithmeticVersion)
                .waitForFinished();
            return Answer::Readable;
        }
        m_db->insertPrediction(row.id, runID, QStringLiteral("parse_error"), std::nullopt, answer, exif,
                QStringLiteral("JSON parse failed"), model, prompt, arithmeticVersion)
            .waitForFinished();
        return Answer::Unreadable;
    } catch (const std::exception& e) {
        recordFailure(errorText(e));
    }
    return Answer::None;
}

} // namespace tavik
