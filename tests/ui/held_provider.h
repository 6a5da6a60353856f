#pragma once

// An image provider for view tests whose answers the test releases one by one: each
// request waits until the test answers its id with a picture, or with a null image for a
// failed load; and a window that shows one item over it.

#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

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

// A 200 x 200 window of the application's QML engine showing the one item `qml` makes,
// with the provider `name` replaced by a HeldProvider.
struct HeldView {
    AppState state;
    QQuickView view;
    HeldProvider* provider = nullptr;
    QQuickItem* item = nullptr;

    // The reason, or empty once the item shows.
    QString show(const QString& name, const QByteArray& qml)
    {
        setUpQmlEngine(*view.engine(), &state);
        view.engine()->removeImageProvider(name);
        provider = new HeldProvider;
        view.engine()->addImageProvider(name, provider);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(200, 200);
        QQmlComponent component(view.engine());
        component.setData(qml, QUrl());
        item = qobject_cast<QQuickItem*>(component.create());
        if (!item)
            return component.errorString();
        view.setContent(QUrl(), nullptr, item);
        view.show();
        return QTest::qWaitForWindowExposed(&view) ? QString() : QStringLiteral("the window was not exposed");
    }
};

} // namespace tavik::test
