/*
 * Turns the QML properties fileID, box and size into a FaceImageKey and keeps one request open for
 * it. Every setter calls reload, which waits for component completion and does nothing while the
 * key is unchanged. Otherwise it drops the earlier request and picture, emits sourceChanged and
 * asks again. request calls FaceCropProvider::requestFace directly when the registered "face"
 * provider is one, else goes through ProviderPicture with the id string.
 */
#include "ui/people/face_picture.h"

#include "ui/people/face_crop_provider.h"

#include <QJSValue>
#include <QVariantMap>

namespace tavik {
namespace {

// The box however QML handed it over: a JavaScript object or a map of its numbers.
std::optional<FaceBBox> boxOf(const QVariant& box)
{
    // Undefined or null means the whole photo.
    if (!box.isValid() || box.isNull())
        return std::nullopt;
    const QVariantMap map
        = box.metaType() == QMetaType::fromType<QJSValue>() ? box.value<QJSValue>().toVariant().toMap() : box.toMap();
    // An object without entries also means the whole photo; a missing coordinate in a non-empty
    // map reads as 0.
    if (map.isEmpty())
        return std::nullopt;
    return FaceBBox { map.value(QStringLiteral("x")).toDouble(), map.value(QStringLiteral("y")).toDouble(),
        map.value(QStringLiteral("w")).toDouble(), map.value(QStringLiteral("h")).toDouble() };
}

} // namespace

FacePicture::FacePicture(QQuickItem* parent)
    : ProviderPicture(parent)
{
}

void FacePicture::setFileID(const QVariant& fileID)
{
    if (fileID == m_fileID)
        return;
    m_fileID = fileID;
    reload();
}

void FacePicture::setBox(const QVariant& box)
{
    // A box is a new object every time its binding runs, so only its numbers count.
    m_box = box;
    reload();
}

void FacePicture::setFace(const QVariant& fileID, const QVariant& box)
{
    // No equality check, since reload compares the resulting keys.
    m_fileID = fileID;
    m_box = box;
    reload();
}

void FacePicture::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    reload();
}

void FacePicture::setPlacement(const QRectF& placement)
{
    if (placement == m_placement)
        return;
    m_placement = placement;
    update();
    Q_EMIT placementChanged();
}

std::optional<FaceImageKey> FacePicture::key() const
{
    bool ok = false;
    // A null fileID or one that is not a number leaves ok false and gives no key, as does a size
    // of zero or less.
    const qint64 file = m_fileID.isNull() ? 0 : m_fileID.toLongLong(&ok);
    if (!ok || m_size <= 0)
        return std::nullopt;
    return FaceImageKey { file, boxOf(m_box), m_size };
}

QString FacePicture::source() const
{
    return m_key ? QStringLiteral("image://face/") + FaceImageSource::id(*m_key) : QString();
}

bool FacePicture::request(const FaceImageKey& key)
{
    QQuickAsyncImageProvider* provider = asyncProvider(QStringLiteral("face"));
    if (auto* faces = dynamic_cast<FaceCropProvider*>(provider)) {
        watch(faces->requestFace(key));
        return true;
    }
    return provider && ProviderPicture::request(QStringLiteral("face"), FaceImageSource::id(key));
}

void FacePicture::componentComplete()
{
    ProviderPicture::componentComplete();
    reload();
}

void FacePicture::reload()
{
    if (!isComponentComplete())
        return;
    std::optional<FaceImageKey> next = key();
    // Comparing keys is what keeps a rebound box with the same numbers from starting a new
    // request.
    if (next == m_key)
        return;
    m_key = std::move(next);
    dropRequest();
    dropPicture();
    // The implicit size stays zero until the new picture has arrived.
    setImplicitSize(0, 0);
    Q_EMIT sourceChanged();
    if (!m_key)
        setStatus(Null);
    else
        setStatus(request(*m_key) ? Loading : Error);
}

void FacePicture::answered(bool ok)
{
    if (ok)
        setImplicitSize(pictureSize().width(), pictureSize().height());
    setStatus(ok ? Ready : Error);
}

void FacePicture::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void FacePicture::place(QSizeF picture, QRectF& target, QRectF& source) const
{
    if (m_placement.isEmpty()) {
        // Without a placement the base class decides where the picture goes.
        ProviderPicture::place(picture, target, source);
        return;
    }
    target = m_placement;
    source = QRectF(QPointF(), picture);
}

} // namespace tavik
