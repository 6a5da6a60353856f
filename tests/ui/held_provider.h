#pragma once

// An image provider for view tests whose answers the test releases one by one: each
// request waits until the test answers its id with a picture, or with a null image for a
// failed load.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace tavik::test {

class HeldResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override
    {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_image.isNull() ? QStringLiteral("no picture") : QString(); }
    void answer(const QImage& image)
    {
        m_image = image;
        Q_EMIT finished();
    }

private:
    QImage m_image;
};

// Hands out responses that finish only when the test answers them, keyed by request id.
class HeldProvider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize&) override
    {
        auto* response = new HeldResponse;
        QMutexLocker lock(&m_mutex);
        m_pending.insert(id, response);
        return response;
    }
    bool has(const QString& id)
    {
        QMutexLocker lock(&m_mutex);
        return m_pending.contains(id);
    }
    void answer(const QString& id, const QImage& image)
    {
        QPointer<HeldResponse> response;
        {
            QMutexLocker lock(&m_mutex);
            response = m_pending.take(id);
        }
        if (response)
            response->answer(image);
    }

private:
    QMutex m_mutex;
    QHash<QString, QPointer<HeldResponse>> m_pending;
};

} // namespace tavik::test
