#include "ui/people/face_crop_provider.h"

#include "ui/people/face_crop_service.h"

#include <QQuickTextureFactory>
#include <cmath>
#include <mutex>

namespace tavik {

namespace {

// One answer of the provider. The engine deletes it once `finished` was emitted; the
// service's callback reaches it only through the shared link, which cancel() and the
// destructor cut.
class FaceCropResponse final : public QQuickImageResponse {
public:
    struct Link {
        std::mutex mutex;
        FaceCropResponse* response = nullptr;
    };

    FaceCropResponse()
        : m_link(std::make_shared<Link>())
    {
        m_link->response = this;
    }
    // The engine may delete a response it no longer wants without cancelling it first (a
    // delegate that moved on): its crop is not wanted either.
    ~FaceCropResponse() override
    {
        if (!detach())
            return;
        if (auto service = m_service.lock())
            service->cancel(m_ticket);
    }

    std::shared_ptr<Link> link() const { return m_link; }
    void setTicket(std::weak_ptr<FaceCropService> service, std::shared_ptr<FaceCropService::Ticket> ticket)
    {
        m_service = std::move(service);
        m_ticket = std::move(ticket);
    }

    static void deliver(const std::shared_ptr<Link>& link, QImage image)
    {
        std::lock_guard lock(link->mutex);
        if (!link->response)
            return;
        FaceCropResponse* response = link->response;
        response->m_image = std::move(image);
        link->response = nullptr;
        response->finishLater();
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    void cancel() override
    {
        if (!detach())
            return;
        if (auto service = m_service.lock())
            service->cancel(m_ticket);
        finishLater();
    }

    // Through the response's own event queue: the engine connects to `finished` only after
    // requestImageResponse() has returned, and a signal sent before that would be lost. A
    // response deleted meanwhile takes the queued call with it.
    void finishLater()
    {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    }

private:
    // True when the response was still waiting.
    bool detach()
    {
        std::lock_guard lock(m_link->mutex);
        const bool waiting = m_link->response != nullptr;
        m_link->response = nullptr;
        return waiting;
    }

    std::shared_ptr<Link> m_link;
    std::weak_ptr<FaceCropService> m_service;
    std::shared_ptr<FaceCropService::Ticket> m_ticket;
    QImage m_image;
};

} // namespace

QString FaceImageSource::id(const FaceImageKey& key)
{
    const QString box = key.box ? QStringLiteral("%1,%2,%3,%4")
                                      .arg(key.box->x, 0, 'g', 17)
                                      .arg(key.box->y, 0, 'g', 17)
                                      .arg(key.box->w, 0, 'g', 17)
                                      .arg(key.box->h, 0, 'g', 17)
                                : QStringLiteral("all");
    return QStringLiteral("%1/%2/%3").arg(key.fileID).arg(box).arg(key.size, 0, 'g', 17);
}

std::optional<FaceImageKey> FaceImageSource::parse(const QString& id)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return std::nullopt;
    FaceImageKey key;
    bool ok = false;
    key.fileID = parts[0].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    key.size = parts[2].toDouble(&ok);
    if (!ok || !std::isfinite(key.size) || key.size <= 0)
        return std::nullopt;
    if (parts[1] == QLatin1String("all"))
        return key;
    const QStringList numbers = parts[1].split(QLatin1Char(','));
    if (numbers.size() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = numbers[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    key.box = FaceBBox { v[0], v[1], v[2], v[3] };
    return key;
}

FaceCropProvider::FaceCropProvider(std::shared_ptr<FaceCropService> service)
    : m_service(std::move(service))
{
}

QQuickImageResponse* FaceCropProvider::requestImageResponse(const QString& id, const QSize&)
{
    const auto key = FaceImageSource::parse(id);
    if (!key) {
        auto* response = new FaceCropResponse;
        response->finishLater();
        return response;
    }
    return requestFace(*key);
}

QQuickImageResponse* FaceCropProvider::requestFace(const FaceImageKey& key)
{
    auto* response = new FaceCropResponse;
    if (!m_service) {
        response->finishLater();
        return response;
    }
    auto link = response->link();
    auto ticket = m_service->request(
        key.fileID, key.box, key.size, [link](QImage image) { FaceCropResponse::deliver(link, std::move(image)); });
    response->setTicket(m_service, std::move(ticket));
    return response;
}

} // namespace tavik
