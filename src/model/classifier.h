#pragma once

// What labels one image: the stub until a model loads, then the vision-language model.
// Holders share it as std::shared_ptr<Classifier>.

#include <QString>
#include <optional>
#include <stop_token>

namespace tavik {

// An image file its caller opened and checked (the file the scan hashed): readers go through
// `descriptor` and never open `path`, which names the file in messages and by its extension.
// The descriptor stays the caller's.
struct OpenedImage {
    int descriptor = -1;
    QString path;
};

class Classifier {
public:
    virtual ~Classifier() = default;

    // Blocks until the answer text (one JSON object, as the parser expects) is ready, so
    // it is called from a worker thread, never from the GUI thread. Safe to call from
    // several threads; implementations serialise what must be serialised. Throws AppError
    // on failure and CancelledError once `stop` is requested.
    virtual QString classify(const QString& imagePath, const std::optional<QString>& folderHint, std::stop_token stop)
        = 0;

    // The same for an opened file. Classifiers that read the picture override it; the
    // default hands on the path, for those that look at the name only.
    virtual QString classifyOpened(
        const OpenedImage& image, const std::optional<QString>& folderHint, std::stop_token stop)
    {
        return classify(image.path, folderHint, std::move(stop));
    }

    virtual QString modelID() const = 0;
    virtual QString promptVersion() const = 0;
    // The version of the arithmetic the answers were computed with, recorded beside the
    // model id (empty where none applies, as for the stub).
    virtual QString arithmeticVersion() const { return {}; }
    // The views tell the stub from a real model by this.
    virtual bool isStub() const { return false; }
};

} // namespace tavik
