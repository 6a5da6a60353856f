#pragma once

// The "face" image provider: `image://face/<fileID>/<x>,<y>,<w>,<h>/<size>` is the crop around
// a normalised face box at a display size in logical pixels, `image://face/<fileID>/all/<size>`
// the whole photo. Requests go to a FaceCropService; an image the view no longer wants is
// cancelled there.

#include "model/faces.h"

#include <QQuickAsyncImageProvider>
#include <memory>
#include <optional>

namespace tavik {

class FaceCropService;

struct FaceImageKey {
    qint64 fileID = 0;
    std::optional<FaceBBox> box;
    double size = 0;

    bool operator==(const FaceImageKey&) const = default;
};

namespace FaceImageSource {
// The id part of the URL (what follows "image://face/").
QString id(const FaceImageKey& key);
// Nothing for an id that is not of that form.
std::optional<FaceImageKey> parse(const QString& id);
} // namespace FaceImageSource

class FaceCropProvider : public QQuickAsyncImageProvider {
public:
    explicit FaceCropProvider(std::shared_ptr<FaceCropService> service);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
    // The same for a key at hand, without writing it out and reading it back: the people
    // sheet asks for a page of crops per frame while it scrolls.
    QQuickImageResponse* requestFace(const FaceImageKey& key);
    FaceCropService* service() const { return m_service.get(); }

private:
    std::shared_ptr<FaceCropService> m_service;
};

} // namespace tavik
