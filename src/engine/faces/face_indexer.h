#pragma once

// The worker of the face-indexing job, made for one job. indexAll blocks until done, so it
// runs on the job's own thread, never on the GUI thread; it checks `stop` before every file
// and ends with CancelledError when a stop was requested.

#include "engine/faces/face_pipeline.h"
#include "model/faces.h"
#include "store/app_database.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace tavik {

class FaceIndexer {
public:
    // Called on the worker's thread, in order; the caller forwards to the GUI thread.
    using Progress = std::function<void(const FaceIndexProgress&)>;

    explicit FaceIndexer(std::shared_ptr<AppDatabase> db);
    ~FaceIndexer();

    // Finds and stores the faces of every present file without a face row: one row per face,
    // or one marker row for a file that was read but holds no usable face. A file that cannot
    // be read, or whose faces cannot be computed, is logged and left without rows, so a later
    // job tries it again. Throws AppError "FaceModels" (logged, nothing stored or reported)
    // when the networks cannot be loaded, the store's error when the pending files cannot
    // be read, and CancelledError.
    void indexAll(const Progress& progress, std::stop_token stop);

    // The faces of one file; see FacePipeline::detectAndEmbed. Loads the networks on first use.
    std::vector<faces::DetectedFace> detectAndEmbed(const QString& path);
    // The same for a file opened and checked by the caller, read through its descriptor.
    std::vector<faces::DetectedFace> detectAndEmbed(const OpenFile& file);

    // Called with the file's path and the face's index before each face's embedding; a throw
    // fails that file as a failing network would. For tests.
    void setFaceHook(std::function<void(const QString&, int)> hook) { m_faceHook = std::move(hook); }

private:
    faces::FacePipeline& pipeline();

    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<faces::FacePipeline> m_pipeline;
    std::function<void(const QString&, int)> m_faceHook;
};

} // namespace tavik
