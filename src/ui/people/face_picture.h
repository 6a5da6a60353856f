#pragma once

// A photo or the part of it around a face, from the "face" image provider, for QML
// (`FacePicture` under "Tavik.Core"): one item instead of an Image whose address a script
// puts together, since the people sheet makes a page of these per frame while it scrolls.
// It shows nothing until the picture is there (the caller draws the placeholder) and
// nothing of an earlier address once the address changed. Like an Image it reports
// `source`, `status` (the Image.Status values) and the picture's size as its implicit
// size.

#include "ui/images/provider_picture.h"
#include "ui/people/face_crop_provider.h"

#include <QRectF>
#include <QVariant>

namespace tavik {

class FacePicture : public ProviderPicture {
    Q_OBJECT
    Q_PROPERTY(QVariant fileID READ fileID WRITE setFileID NOTIFY sourceChanged)
    // An object with x, y, w, h (normalised), or undefined for the whole photo.
    Q_PROPERTY(QVariant box READ box WRITE setBox NOTIFY sourceChanged)
    // The side the crop is made for, in logical pixels.
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sourceChanged)
    // The frame's corner radius, which the picture's corners follow.
    Q_PROPERTY(qreal radius READ cornerRadius WRITE setCornerRadius NOTIFY sourceChanged)
    // Where the picture is drawn, stretched, in this item (the caller's placement around a
    // face); an empty rectangle fills the item, cut to its proportions.
    Q_PROPERTY(QRectF placement READ placement WRITE setPlacement NOTIFY placementChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
public:
    // As QQuickImageBase::Status, which QML compares with Image.Ready and the others.
    enum Status { Null, Ready, Loading, Error };

    explicit FacePicture(QQuickItem* parent = nullptr);

    QVariant fileID() const { return m_fileID; }
    void setFileID(const QVariant& fileID);
    QVariant box() const { return m_box; }
    void setBox(const QVariant& box);
    // Both at once, with one request for the pair rather than one for a new file with the
    // old box first.
    void setFace(const QVariant& fileID, const QVariant& box);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QRectF placement() const { return m_placement; }
    void setPlacement(const QRectF& placement);
    QString source() const;
    int status() const { return m_status; }

Q_SIGNALS:
    void sourceChanged();
    void placementChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void answered(bool ok) override;
    void place(QSizeF picture, QRectF& target, QRectF& source) const override;

private:
    // What the provider is asked for with the current properties; nothing without a file.
    std::optional<FaceImageKey> key() const;
    // Asks the engine's "face" provider, in its own terms when it is the application's.
    bool request(const FaceImageKey& key);
    void reload();
    void setStatus(Status status);

    QVariant m_fileID;
    QVariant m_box;
    qreal m_size = 100;
    QRectF m_placement;
    std::optional<FaceImageKey> m_key;
    Status m_status = Null;
};

} // namespace tavik
