#include "ui/images/thumb_item.h"

#include "ui/design/tokens.h"

#include <QJSValue>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace tavik {
namespace {

// The `id` of a library item however QML handed it over: an object, a gadget, a map.
QVariant idOf(const QVariant& item)
{
    if (!item.isValid() || item.isNull())
        return {};
    if (QObject* object = item.value<QObject*>())
        return object->property("id");
    if (item.metaType() == QMetaType::fromType<QJSValue>())
        return item.value<QJSValue>().property(QStringLiteral("id")).toVariant();
    if (item.metaType() == QMetaType::fromType<QVariantMap>())
        return item.toMap().value(QStringLiteral("id"));
    const QMetaObject* meta = item.metaType().metaObject();
    if (meta && item.metaType().flags().testFlag(QMetaType::IsGadget)) {
        const int index = meta->indexOfProperty("id");
        if (index >= 0)
            return meta->property(index).readOnGadget(item.constData());
    }
    return {};
}

// The file part of the provider's id: QML numbers arrive as doubles, the store's ids as
// 64-bit integers, and both must name the same thumbnail.
QString fileKey(const QVariant& id)
{
    if (!id.isValid() || id.isNull())
        return {};
    bool whole = false;
    const qint64 number = id.toLongLong(&whole);
    return whole ? QString::number(number) : id.toString();
}

// The part of a picture that fills a frame of the given proportions: the picture scaled
// to cover the frame, centred, and the overhang cut off.
QRectF croppedSource(QSizeF picture, QSizeF frame)
{
    const qreal scale = std::max(frame.width() / picture.width(), frame.height() / picture.height());
    const QSizeF part(frame.width() / scale, frame.height() / scale);
    return { QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2), part };
}

} // namespace

ThumbItem::ThumbItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ThumbItem::~ThumbItem()
{
    dropRequest();
}

void ThumbItem::setItem(const QVariant& item)
{
    m_item = item;
    Q_EMIT itemChanged();
    if (!m_fileIdSet)
        applyFileId(idOf(item));
}

void ThumbItem::setFileId(const QVariant& fileId)
{
    // Like a binding overridden in QML: once set, the item no longer decides the file.
    m_fileIdSet = true;
    applyFileId(fileId);
}

void ThumbItem::applyFileId(const QVariant& fileId)
{
    if (fileId == m_fileId)
        return;
    m_fileId = fileId;
    Q_EMIT fileIdChanged();
    const QString key = fileKey(fileId);
    if (key == m_fileKey)
        return;
    m_fileKey = key;
    Q_EMIT sourceChanged();
    if (isComponentComplete())
        reload();
}

void ThumbItem::setSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    Q_EMIT sizeChanged();
    Q_EMIT sourceChanged();
    if (isComponentComplete())
        reload();
}

QString ThumbItem::source() const
{
    if (m_fileKey.isEmpty() || m_size <= 0)
        return {};
    return QStringLiteral("image://thumb/%1/%2").arg(m_fileKey).arg(m_size);
}

void ThumbItem::setSpinner(QQmlComponent* component)
{
    if (component == m_spinner)
        return;
    m_spinner = component;
    Q_EMIT marksChanged();
}

void ThumbItem::setCannotShowMark(QQmlComponent* component)
{
    if (component == m_cannotShowMark)
        return;
    m_cannotShowMark = component;
    Q_EMIT marksChanged();
}

void ThumbItem::componentComplete()
{
    QQuickItem::componentComplete();
    reload();
}

void ThumbItem::reload()
{
    const Shown before = shown();
    if (m_pictureFileKey != m_fileKey) {
        m_picture.reset();
        m_pictureSize = {};
        m_pictureFileKey.clear();
        m_pictureId.clear();
        update();
    }
    dropRequest();
    m_requestedId = m_fileKey.isEmpty() || m_size <= 0 ? QString() : m_fileKey + u'/' + QString::number(m_size);
    m_loadFailed = false;
    m_waitedLong = false;
    if (!m_requestedId.isEmpty() && m_requestedId != m_pictureId)
        request();
    if (!loaded() && !failed() && !m_requestedId.isEmpty())
        m_spinnerDelay.start(kSpinnerDelayMs, this);
    else
        m_spinnerDelay.stop();
    updateMarks();
    notify(before);
}

void ThumbItem::request()
{
    QQmlEngine* engine = qmlEngine(this);
    auto* provider
        = engine ? dynamic_cast<QQuickAsyncImageProvider*>(engine->imageProvider(QStringLiteral("thumb"))) : nullptr;
    if (!provider) {
        m_loadFailed = true;
        return;
    }
    // The thumb provider only files the request with its job pool here; the decoding
    // happens on the pool, and the answer comes back as a queued call.
    m_response = provider->requestImageResponse(m_requestedId, QSize());
    const quint64 generation = ++m_generation;
    connect(m_response, &QQuickImageResponse::finished, this, [this, generation] { answered(generation); });
}

void ThumbItem::dropRequest()
{
    if (!m_response)
        return;
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    response->disconnect(this);
    response->cancel();
    response->deleteLater();
}

void ThumbItem::answered(quint64 generation)
{
    // A provider that answers from its own thread reaches here by a queued call, which may
    // arrive after the request was dropped.
    if (generation != m_generation || !m_response)
        return;
    QQuickImageResponse* response = std::exchange(m_response, nullptr);
    response->disconnect(this);
    response->deleteLater();
    std::unique_ptr<QQuickTextureFactory> picture(
        response->errorString().isEmpty() ? response->textureFactory() : nullptr);
    const Shown before = shown();
    if (!picture || picture->textureSize().isEmpty()) {
        m_loadFailed = true;
    } else {
        m_picture = std::move(picture);
        m_pictureSize = m_picture->textureSize();
        m_pictureFileKey = m_fileKey;
        m_pictureId = m_requestedId;
        m_pictureChanged = true;
        update();
    }
    m_spinnerDelay.stop();
    updateMarks();
    notify(before);
}

ThumbItem::Shown ThumbItem::shown() const
{
    return { loaded(), failed(), m_pictureSize };
}

void ThumbItem::notify(const Shown& before)
{
    if (before.loaded != loaded() || before.pictureSize != m_pictureSize)
        Q_EMIT loadedChanged();
    if (before.failed != failed())
        Q_EMIT failedChanged();
}

void ThumbItem::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_spinnerDelay.timerId()) {
        QQuickItem::timerEvent(event);
        return;
    }
    m_spinnerDelay.stop();
    m_waitedLong = true;
    updateMarks();
}

void ThumbItem::updateMarks()
{
    showChild(m_spinnerItem, m_spinner, m_waitedLong && !loaded() && !failed() && !m_requestedId.isEmpty());
    showChild(m_markItem, m_cannotShowMark, failed());
}

void ThumbItem::showChild(QPointer<QQuickItem>& child, QQmlComponent* component, bool wanted)
{
    if (!wanted) {
        if (child) {
            child->setVisible(false);
            child->setParentItem(nullptr);
            child->deleteLater();
            child.clear();
        }
        return;
    }
    if (child || !component)
        return;
    QQmlContext* context = component->creationContext() ? component->creationContext() : qmlContext(this);
    QObject* object = component->beginCreate(context);
    if (!object) {
        qWarning() << "ThumbItem:" << component->errorString();
        return;
    }
    // Parented before its bindings run, so it can centre itself in this item.
    child = qobject_cast<QQuickItem*>(object);
    object->setParent(this);
    if (child)
        child->setParentItem(this);
    component->completeCreate();
    if (!child)
        delete object;
}

void ThumbItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* ThumbItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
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
            picture->setRect(frame);
            picture->setSourceRect(croppedSource(picture->texture()->textureSize(), frame.size()));
            return picture;
        }
    }
    auto* placeholder = m_node == Node::Placeholder ? static_cast<QSGRectangleNode*>(old) : nullptr;
    if (!placeholder) {
        delete old;
        placeholder = window()->createRectangleNode();
        placeholder->setColor(QColor::fromRgb(design::colors::surfaceHigh));
        m_node = Node::Placeholder;
    }
    placeholder->setRect(frame);
    return placeholder;
}

} // namespace tavik
