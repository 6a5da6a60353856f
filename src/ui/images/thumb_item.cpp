/*
 * Turns the item's properties into one "thumb" provider request. The file comes from fileId once
 * that has been set, otherwise from the id read off item, and each change after completion calls
 * reload(). reload() drops the shown picture only for another file, replaces the request and
 * starts the spinner delay. answered() records where the picture came from, notify() signals only
 * what changed, and updateMarks() makes or drops the spinner and cannot-show children.
 */
#include "ui/images/thumb_item.h"

#include "ui/design/tokens.h"
#include "ui/format/number_text.h"

#include <QJSValue>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTimerEvent>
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
    // A gadget's id is read through its meta-object, from the variant's own data.
    if (meta && item.metaType().flags().testFlag(QMetaType::IsGadget)) {
        const int index = meta->indexOfProperty("id");
        if (index >= 0)
            return meta->property(index).readOnGadget(item.constData());
    }
    return {};
}

} // namespace

ThumbItem::ThumbItem(QQuickItem* parent)
    : ProviderPicture(parent)
{
    setPlaceholderColor(QColor::fromRgb(design::colors::surfaceHigh));
}

ThumbItem::~ThumbItem() = default;

void ThumbItem::setItem(const QVariant& item)
{
    m_item = item;
    Q_EMIT itemChanged();
    // Once fileId has been set, a new item still signals but no longer changes the file.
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
    // The file part of the provider's id, the same for a QML number and a store id.
    const QString key = NumberText::idText(fileId);
    // Two ids with the same key, as a QML number and a store id for one file, change no request.
    if (key == m_fileKey)
        return;
    m_fileKey = key;
    Q_EMIT sourceChanged();
    // Before completion nothing loads: componentComplete() does one reload for all the initial
    // properties.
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
    ProviderPicture::componentComplete();
    reload();
}

void ThumbItem::reload()
{
    if (m_pictureFileKey != m_fileKey) {
        dropPicture();
        m_pictureFileKey.clear();
        m_pictureId.clear();
    }
    dropRequest();
    // File key "42" and size 256 give "42/256"; no file or a size of 0 gives an empty id and no
    // request.
    m_requestedId = m_fileKey.isEmpty() || m_size <= 0 ? QString() : m_fileKey + u'/' + QString::number(m_size);
    m_loadFailed = false;
    m_waitedLong = false;
    // An id already on show is not asked again; a missing provider counts as a failure at once.
    if (!m_requestedId.isEmpty() && m_requestedId != m_pictureId)
        m_loadFailed = !request(QStringLiteral("thumb"), m_requestedId);
    // The delay runs only while a picture is still awaited.
    if (!loaded() && !failed() && !m_requestedId.isEmpty())
        m_spinnerDelay.start(kSpinnerDelayMs, this);
    else
        m_spinnerDelay.stop();
    updateMarks();
    notify();
}

void ThumbItem::answered(bool ok)
{
    if (ok) {
        m_pictureFileKey = m_fileKey;
        m_pictureId = m_requestedId;
    } else {
        m_loadFailed = true;
    }
    m_spinnerDelay.stop();
    updateMarks();
    notify();
}

void ThumbItem::notify()
{
    const Shown before = std::exchange(m_shown, { loaded(), failed(), pictureSize() });
    // pictureSize shares loadedChanged, so a sharper picture of the same file signals it too.
    if (before.loaded != m_shown.loaded || before.pictureSize != m_shown.pictureSize)
        Q_EMIT loadedChanged();
    if (before.failed != m_shown.failed)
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
    // The spinner waits for the delay and goes once a picture shows or the load fails.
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
    // The component's own context comes first, so its ids resolve where it was written; this
    // item's context is used otherwise.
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
    // An object that is not an item is completed and then deleted.
    if (!child)
        delete object;
}

} // namespace tavik
