#include "ui/images/provider_picture.h"

#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <algorithm>
#include <utility>

namespace tavik {

ProviderPicture::ProviderPicture(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ProviderPicture::~ProviderPicture()
{
    dropRequest();
}

QQuickAsyncImageProvider* ProviderPicture::asyncProvider(const QString& name) const
{
    QQmlEngine* engine = qmlEngine(this);
    return engine ? dynamic_cast<QQuickAsyncImageProvider*>(engine->imageProvider(name)) : nullptr;
}

bool ProviderPicture::request(const QString& provider, const QString& id)
{
    dropRequest();
    QQuickAsyncImageProvider* source = asyncProvider(provider);
    if (!source)
        return false;
    watch(source->requestImageResponse(id, QSize()));
    return true;
}

void ProviderPicture::watch(QQuickImageResponse* response)
{
    dropRequest();
    // The providers only file the request with their own threads when asked, and answer
    // by a queued call, after this connection is made.
    m_response = response;
    const quint64 generation = ++m_generation;
    connect(m_response, &QQuickImageResponse::finished, this, [this, generation] { finished(generation); });
}

void ProviderPicture::dropRequest()
{
    if (!m_response)
        return;
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    response->disconnect(this);
    response->cancel();
    response->deleteLater();
}

void ProviderPicture::finished(quint64 generation)
{
    // A response that finishes on another thread reaches here by a queued call, which may
    // arrive after its request was dropped.
    if (generation != m_generation || !m_response)
        return;
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    response->disconnect(this);
    response->deleteLater();
    std::unique_ptr<QQuickTextureFactory> picture(
        response->errorString().isEmpty() ? response->textureFactory() : nullptr);
    const bool ok = picture && !picture->textureSize().isEmpty();
    if (ok) {
        m_picture = std::move(picture);
        m_pictureSize = m_picture->textureSize();
        m_pictureChanged = true;
        update();
    }
    answered(ok);
}

void ProviderPicture::dropPicture()
{
    if (!m_picture)
        return;
    m_picture.reset();
    m_pictureSize = {};
    update();
}

void ProviderPicture::place(QSizeF picture, QRectF& target, QRectF& source) const
{
    target = boundingRect();
    const qreal scale = std::max(target.width() / picture.width(), target.height() / picture.height());
    const QSizeF part(target.width() / scale, target.height() / scale);
    source = { QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2), part };
}

void ProviderPicture::setPlaceholderColor(QColor color)
{
    if (color == m_placeholder)
        return;
    m_placeholder = color;
    update();
}

void ProviderPicture::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* ProviderPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    if (!old)
        m_node = Node::None;
    const QRectF frame = boundingRect();
    if (frame.isEmpty()) {
        delete old;
        m_node = Node::None;
        return nullptr;
    }
    if (m_picture) {
        auto* picture = m_node == Node::Picture && !m_pictureChanged ? static_cast<QSGImageNode*>(old) : nullptr;
        if (!picture) {
            if (QSGTexture* texture = m_picture->createTexture(window())) {
                delete old;
                old = picture = window()->createImageNode();
                picture->setTexture(texture);
                picture->setOwnsTexture(true);
                picture->setFiltering(QSGTexture::Linear);
                m_node = Node::Picture;
            }
        }
        m_pictureChanged = false;
        if (picture) {
            QRectF target, source;
            place(picture->texture()->textureSize(), target, source);
            picture->setRect(target);
            picture->setSourceRect(source);
            return picture;
        }
    }
    if (m_placeholder.alpha() == 0) {
        delete old;
        m_node = Node::None;
        return nullptr;
    }
    auto* placeholder = m_node == Node::Placeholder ? static_cast<QSGRectangleNode*>(old) : nullptr;
    if (!placeholder) {
        delete old;
        placeholder = window()->createRectangleNode();
        m_node = Node::Placeholder;
    }
    placeholder->setColor(m_placeholder);
    placeholder->setRect(frame);
    return placeholder;
}

} // namespace tavik
