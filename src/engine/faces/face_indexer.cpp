#include "engine/faces/face_indexer.h"

#include "engine/faces/weights.h"
#include "engine/imaging/vips_runtime.h"
#include "model/errors.h"
#include "util/logger.h"
#include "util/safe_open.h"

#include <QFileInfo>
#include <cerrno>

namespace tavik {

FaceIndexer::FaceIndexer(std::shared_ptr<AppDatabase> db)
    : m_db(std::move(db))
{
}

FaceIndexer::~FaceIndexer() = default;

faces::FacePipeline& FaceIndexer::pipeline()
{
    if (!m_pipeline)
        m_pipeline = faces::FacePipeline::load(faces::modelsDir());
    return *m_pipeline;
}

std::vector<faces::DetectedFace> FaceIndexer::detectAndEmbed(const QString& path)
{
    faces::FacePipeline& p = pipeline();
    if (m_faceHook)
        p.setFaceHook([this, path](int face) { m_faceHook(path, face); });
    else
        p.setFaceHook({});
    return p.detectAndEmbed(path);
}

std::vector<faces::DetectedFace> FaceIndexer::detectAndEmbed(const OpenFile& file)
{
    faces::FacePipeline& p = pipeline();
    if (m_faceHook)
        p.setFaceHook([this, path = file.path()](int face) { m_faceHook(path, face); });
    else
        p.setFaceHook({});
    return p.detectAndEmbed(file);
}

namespace {

// A file that changed since the scan says so; one that cannot be opened is unreadable, as
// the face reader words it.
OpenFile openRecorded(const RecordedFile& file)
{
    try {
        return SafeOpen::recorded(file);
    } catch (const AppError& e) {
        if (e.code() == SafeOpen::kChangedSinceScan)
            throw;
        throw AppError(
            QStringLiteral("FaceImage"), 1, QStringLiteral("cannot read %1: %2").arg(file.path, e.message()));
    }
}

} // namespace

void FaceIndexer::indexAll(const Progress& progress, std::stop_token stop)
{
    // libvips keeps buffers per thread; the job's thread gives them back when the job ends.
    VipsRuntime::ensure();
    struct ThreadRelease {
        ~ThreadRelease() { VipsRuntime::releaseThread(); }
    } release;

    // A broken installation fails the job before anything is read or written.
    try {
        pipeline();
    } catch (const AppError& e) {
        Logger::shared().error(QStringLiteral("face index cannot start: ") + e.message());
        throw;
    }

    const QList<FileToProcess> pending = m_db->filesNeedingFaceIndex().result();
    const qint64 total = pending.size();
    progress(
        { 0, total, total > 0 ? QStringLiteral("Detecting faces") : QStringLiteral("Faces are up to date"), false });
    if (total == 0) {
        progress({ 0, 0, QStringLiteral("Done"), false });
        return;
    }

    qint64 faceCount = 0;
    qint64 fileCount = 0;
    qint64 failed = 0;
    const auto counts = [&] { return QStringLiteral("%1 faces in %2 files").arg(faceCount).arg(fileCount); };
    for (qint64 i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            progress({ i, total, QStringLiteral("Canceled"), true, failed });
            throw CancelledError();
        }
        const FileToProcess& file = pending[i];
        try {
            // The file the scan hashed, reached as the scan reached it; one that is no longer
            // that file is not read, and is tried again by a later job.
            const std::optional<RecordedFile> recorded = m_db->recordedFile(file.id).result();
            if (!recorded)
                throw AppError(QStringLiteral("File"), ENOENT, QStringLiteral("it is no longer in the library"));
            const std::vector<faces::DetectedFace> found = detectAndEmbed(openRecorded(*recorded));
            if (found.empty()) {
                m_db->insertFaceSentinel(file.id).waitForFinished();
            } else {
                QList<NewFaceObservation> rows;
                for (const faces::DetectedFace& f : found)
                    rows.append({ f.bbox, f.embedding, f.quality });
                m_db->insertFaceObservations(file.id, rows).waitForFinished();
            }
            faceCount += qint64(found.size());
            ++fileCount;
        } catch (const std::exception& e) {
            ++failed;
            Logger::shared().warn(QStringLiteral("face index failed for %1: %2")
                                      .arg(QFileInfo(file.sourcePath).fileName(), errorText(e)));
        }
        if (i % 5 == 0 || i == total - 1)
            progress({ i + 1, total, counts(), false, failed });
    }
    progress({ total, total, QStringLiteral("Indexed ") + counts(), false, failed });
}

} // namespace tavik
