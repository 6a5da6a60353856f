/*
 * Shows one picture from an asynchronous image provider of the engine. request() or watch()
 * replaces any earlier response and tags its finished() with a generation number, and finished()
 * accepts only the current one. It keeps the texture factory when the answer has no error and a
 * non-empty size, and calls the subclass's answered(). updatePaintNode() returns a square image
 * node, a rounded image drawn here, or a flat placeholder, and reuses the held node unless m_node,
 * m_pictureChanged or the rounded key call for another.
 */
#include "ui/images/provider_picture.h"

#include <QPainter>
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
    // Without this flag updatePaintNode() is never called.
    setFlag(ItemHasContents);
}

ProviderPicture::~ProviderPicture()
{
    // The pending response is disconnected and cancelled, so no finished() reaches a freed item.
    dropRequest();
}

QQuickAsyncImageProvider* ProviderPicture::asyncProvider(const QString& name) const
{
    QQmlEngine* engine = qmlEngine(this);
    // Null also when the item has no engine or the provider of that name is not asynchronous.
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
    // Each response gets its own number: after watch(A) got 1 and watch(B) got 2, a late queued
    // finished(1) is ignored.
    const quint64 generation = ++m_generation;
    connect(m_response, &QQuickImageResponse::finished, this, [this, generation] { finished(generation); });
}

void ProviderPicture::dropRequest()
{
    if (!m_response)
        return;
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    // Disconnected before cancel(), so a finished() that cancel() may emit never reaches
    // finished().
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
    // Cleared before answered() runs, so requesting() is false there and the subclass may start a
    // new request.
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    response->disconnect(this);
    response->deleteLater();
    std::unique_ptr<QQuickTextureFactory> picture(
        response->errorString().isEmpty() ? response->textureFactory() : nullptr);
    // An error text or an empty texture size counts as a failure, and the picture on show stays.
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
    // Fills the item by cropping the longer side: a 400x400 picture in a 200x100 item gives scale
    // 0.5, part 400x200 and source origin (0, 100).
    const qreal scale = std::max(target.width() / picture.width(), target.height() / picture.height());
    const QSizeF part(target.width() / scale, target.height() / scale);
    source = { QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2), part };
}

void ProviderPicture::setCornerRadius(qreal radius)
{
    radius = std::max<qreal>(radius, 0);
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    // The node on show is square or rounded: the next sync makes the other kind.
    m_pictureChanged = m_picture != nullptr;
    update();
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
    // Node rects are in item coordinates, so only a size change needs a new sync.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* ProviderPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    if (!old)
        m_node = Node::None;
    const QRectF frame = boundingRect();
    // An empty item gets no node; m_pictureChanged stays set, so the picture is built once the
    // item has a size.
    if (frame.isEmpty()) {
        delete old;
        m_node = Node::None;
        return nullptr;
    }
    if (m_picture && m_cornerRadius > 0) {
        const QImage image = m_picture->image();
        if (!image.isNull())
            return roundedPictureNode(old, image);
    }
    if (m_picture) {
        // The cast holds because Node::Picture always means an image node.
        auto* picture = m_node == Node::Picture && !m_pictureChanged ? static_cast<QSGImageNode*>(old) : nullptr;
        if (!picture) {
            // If no texture comes, picture stays null and the placeholder below is drawn instead.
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

QSGNode* ProviderPicture::roundedPictureNode(QSGNode* old, const QImage& image)
{
    QRectF target, source;
    place(image.size(), target, source);
    // Only what lies inside the item is drawn, so the corners fall on the item's edges even
    // when the placement reaches past them.
    const QRectF visible = target.intersected(boundingRect());
    // A target that misses the item draws nothing; an empty one would divide by zero below.
    if (visible.isEmpty() || target.isEmpty()) {
        delete old;
        m_node = Node::None;
        m_pictureChanged = false;
        return nullptr;
    }
    // Maps the visible rectangle back into picture pixels: with target (-50, 0, 300, 100), source
    // (0, 0, 600, 200) and a 200x100 item, sx is 2 and part is (100, 0, 400, 200).
    const qreal sx = source.width() / target.width(), sy = source.height() / target.height();
    const QRectF part(source.x() + (visible.x() - target.x()) * sx, source.y() + (visible.y() - target.y()) * sy,
        visible.width() * sx, visible.height() * sy);
    // The key holds the device pixel ratio too, so a move to a denser screen redraws.
    const RoundedKey key { visible, part, m_cornerRadius, window()->effectiveDevicePixelRatio() };
    if (m_node == Node::Picture && !m_pictureChanged && key == m_rounded)
        return old;
    m_pictureChanged = false;

    // One pass: the rounded shape filled with the picture, scaled and moved onto it by the
    // brush, at the window's pixels (a painter's clip path would have hard edges).
    const QSize pixels = (visible.size() * key.dpr).toSize().expandedTo(QSize(1, 1));
    QImage rounded(pixels, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    {
        QPainter painter(&rounded);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setPen(Qt::NoPen);
        QBrush brush(image);
        // The translation applies first: picture point part.topLeft lands on pixel (0, 0), and
        // then the part is scaled onto the whole image.
        brush.setTransform(QTransform::fromScale(pixels.width() / part.width(), pixels.height() / part.height())
                               .translate(-part.x(), -part.y()));
        painter.setBrush(brush);
        // Capped at half of each side: a 40x20-pixel image with a radius of 16 pixels gets 10.
        const qreal radius = std::min({ m_cornerRadius * key.dpr, pixels.width() / 2.0, pixels.height() / 2.0 });
        painter.drawRoundedRect(QRectF(QPointF(), QSizeF(pixels)), radius, radius);
    }
    QSGTexture* texture = window()->createTextureFromImage(rounded);
    if (!texture) {
        delete old;
        m_node = Node::None;
        return nullptr;
    }
    delete old;
    auto* node = window()->createImageNode();
    node->setTexture(texture);
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    // The texture holds only the visible part, so the node covers visible, not target.
    node->setRect(visible);
    m_node = Node::Picture;
    m_rounded = key;
    return node;
}

} // namespace tavik
