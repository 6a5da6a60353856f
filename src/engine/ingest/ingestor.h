#pragma once

// The worker of the scan and classify jobs, made for one job. Its operations block until
// done, so they run on the job's own thread, never on the GUI thread. Each checks `stop`
// before every file and ends with CancelledError when it was requested in the file loop.

#include "model/classifier.h"
#include "model/records.h"
#include "store/app_database.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavik {

class Ingestor {
public:
    // Called on the worker's thread, in order; the caller forwards to the GUI thread.
    using Progress = std::function<void(const IngestProgress&)>;

    struct ScannedFile {
        qint64 id = 0;
        QString path;
        bool operator==(const ScannedFile&) const = default;
    };

    Ingestor(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbCache);

    // Walks `folder`, hashes and records every file in walk order, then makes the missing
    // 256-pixel thumbnails. One pair per recorded file, in walk order (a second copy of known
    // content repeats the id). A stop during the thumbnail pass only shortens that pass.
    // Files (not folders or links under a photo's name) that could not be read, hashed or
    // recorded are counted in the end report
    // ("Scanned <R> files, <F> could not be recorded") and a warning in the log; so are
    // the paths the walk could not handle at all (", <W> could not be read").
    // Files are read through the folder the walk opened, never through a link, so nothing
    // outside `folder` is recorded. Throws CancelledError, AppError("File") when `folder`
    // itself cannot be read (gone, not a folder, not readable), before a run is opened, or
    // the store's error when the run cannot be opened or closed. The walk never enters
    // `skipFolders` (the output folder).
    QList<ScannedFile> scan(
        const QString& folder, const Progress& progress, std::stop_token stop, const QStringList& skipFolders = {});

    // Sends every file that lacks a current real classification through the classifier and
    // records one prediction row per file, whatever the outcome. With `epsonFotoLogic`,
    // scanned back sides are left out. Throws CancelledError, or the store's error when the
    // work list cannot be read or the run cannot be opened or closed.
    void classify(bool epsonFotoLogic, const Progress& progress, std::stop_token stop);

    // Threads for hashing ahead and for the thumbnail pass; by default the usable cores.
    void setThreads(int threads) { m_threads = std::max(1, threads); }

    // The folders between `dropRoot` and the file, joined by " / "; none directly inside.
    static std::optional<QString> folderHint(const QString& path, const QString& dropRoot);
    // The image properties reduced to what JSON holds: texts, numbers and booleans, maps
    // with text keys, arrays of those. Anything else is left out with its key.
    static QJsonObject serializableExif(const QVariantMap& properties);
    // The EXIF text stored with a prediction; none when it cannot be written as JSON.
    static std::optional<QString> exifText(const QVariantMap& properties);

private:
    // The missing 256-pixel thumbnails of `files`, each file reached below `rootFd` (the
    // scanned folder `root`) as the hasher reached it and only when it is the file hashed.
    void thumbnailPass(const QList<SeenFile>& files, int rootFd, const QString& root, std::stop_token stop) const;
    enum class Answer { Readable, Unreadable, None };
    Answer classifyOne(const FileToProcess& row, qint64 runID, std::stop_token stop);

    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<Classifier> m_classifier;
    QString m_thumbCache;
    int m_threads;
};

} // namespace tavik
