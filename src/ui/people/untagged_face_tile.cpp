/*
 * Draws one untagged face as a single scene-graph item. A texture shared per window and pixel
 * ratio holds the crop's placeholder and the label, and a FacePicture child lies on top for the
 * crop itself. Face properties mark the crop stale and ask for a polish, so updatePolish hands the
 * file and box to the picture once per batch of changes. A click inside the button rectangle,
 * Space and the Accessible press action all reach tag(), which emits only while the item is
 * enabled; the sheet's naming state sets that flag.
 */
#include "ui/people/untagged_face_tile.h"

#include "ui/design/tokens.h"
#include "ui/format/number_text.h"
#include "ui/images/window_textures.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QVariantMap>
#include <cmath>

namespace tavik {
namespace {

// The fixed label, measured as a Text element measures it, once for every tile.
struct Label {
    QString text = QStringLiteral("Tag…");
    QFont font = design::textFont(10, QFont::Normal);
    qreal x = 0;
    qreal ascent = 0;
    qreal height = 0;

    Label()
    {
        const QFontMetricsF metrics(font);
        // Centres the label's whole-pixel width in the button and rounds to a pixel: a width of
        // 29.3 ceils to 30, giving x = round((108 − 30) / 2) = 39.
        x = std::round((UntaggedFaceTileItem::kButtonWidth - std::ceil(metrics.horizontalAdvance(text))) / 2);
        ascent = metrics.ascent();
        // Rounded up so the chrome's height, kLabelTop plus this, is a whole number of item units.
        height = std::ceil(metrics.height());
    }
};

const Label& label()
{
    // Built on first use, then shared by every tile and by the chrome texture.
    static const Label shared;
    return shared;
}

// The button's fixed look: the crop's placeholder and the label under it.
QSizeF chromeSize()
{
    // kLabelTop (110) plus the label's height; buttonRect adds 4 more below this for the press
    // area.
    return { UntaggedFaceTileItem::kButtonWidth, UntaggedFaceTileItem::kLabelTop + label().height };
}

QImage paintChrome(qreal dpr)
{
    const QSizeF size = chromeSize();
    // Sized in device pixels and rounded up, so at a ratio of 2 the 108-wide chrome is 216 pixels
    // wide; setDevicePixelRatio lets the painter keep working in item units.
    QImage image(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage's pixels are uninitialised, so the corners outside the rounded rect must be
    // cleared.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(design::colors::surfaceHigh));
    const qreal inset = UntaggedFaceTileItem::kCropInset, side = UntaggedFaceTileItem::kCropSide;
    painter.drawRoundedRect(
        QRectF(inset, inset, side, side), UntaggedFaceTileItem::kCropRadius, UntaggedFaceTileItem::kCropRadius);
    painter.setFont(label().font);
    painter.setPen(QColor::fromRgb(design::colors::textMuted));
    // The point is on the baseline: label top plus ascent puts the top of the text at kLabelTop.
    painter.drawText(QPointF(label().x, UntaggedFaceTileItem::kLabelTop + label().ascent), label().text);
    return image;
}

// The Accessible attached type: found by name through a tile's imports the first time
// (QtQuick has no public C++ name for it), made straight from its function afterwards; a
// lookup by name took about an eighth of the time the grid spent making each tile.
struct AccessibleType {
    // The attached-properties factory; makeAccessible calls it directly for every tile after the
    // first.
    QQmlAttachedPropertiesFunc make = nullptr;
    QMetaProperty role;
    QMetaProperty name;
    QMetaMethod pressAction;

    explicit AccessibleType(QObject* attached)
    {
        const QMetaObject* meta = attached->metaObject();
        // Taken through the attached object's parent, the item it was attached to.
        make = qmlAttachedPropertiesFunction(attached->parent(), meta);
        role = meta->property(meta->indexOfProperty("role"));
        name = meta->property(meta->indexOfProperty("name"));
        // Looked up by signature so makeAccessible can connect it in the QMetaMethod form.
        pressAction = meta->method(meta->indexOfSignal("pressAction()"));
    }
};

} // namespace

UntaggedFaceTileItem::UntaggedFaceTileItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_picture(new FacePicture(this))
{
    // Without ItemHasContents, updatePaintNode is never called.
    setFlag(ItemHasContents);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setImplicitSize(kButtonWidth, kHeight);
    m_picture->setSize(kCropSide);
    m_picture->setCornerRadius(kCropRadius);
    // Qualified because FacePicture's one-argument setSize hides QQuickItem's; both sizes are the
    // 100-unit crop side.
    m_picture->QQuickItem::setSize(QSizeF(kCropSide, kCropSide));
    placePicture();
}

void UntaggedFaceTileItem::setFaceID(const QVariant& faceID)
{
    if (faceID == m_faceID)
        return;
    m_faceID = faceID;
    // Named after the face so each tile can be found by its face id.
    setObjectName(QStringLiteral("untaggedFace-") + NumberText::idText(faceID));
    // A recycled tile may now show a face that is being named, or one that no longer is.
    updateEnabled();
    faceMoved();
}

void UntaggedFaceTileItem::setFileID(const QVariant& fileID)
{
    if (fileID == m_fileID)
        return;
    m_fileID = fileID;
    faceMoved();
}

void UntaggedFaceTileItem::setBoxPart(int part, qreal value)
{
    // An unchanged value asks for no polish, so rebinding the same box leaves the crop alone.
    if (value == m_box[part])
        return;
    m_box[part] = value;
    faceMoved();
}

QVariant UntaggedFaceTileItem::box() const
{
    return QVariantMap { { QStringLiteral("x"), m_box[0] }, { QStringLiteral("y"), m_box[1] },
        { QStringLiteral("w"), m_box[2] }, { QStringLiteral("h"), m_box[3] } };
}

void UntaggedFaceTileItem::faceMoved()
{
    m_cropStale = true;
    // Before completion no polish is asked for; componentComplete calls updatePolish itself, and
    // m_cropStale stays set until then.
    if (isComponentComplete())
        polish();
    Q_EMIT faceChanged();
}

void UntaggedFaceTileItem::setSheet(PeopleSheet* sheet)
{
    if (sheet == m_sheet)
        return;
    // Drops every connection from the old sheet to this tile, including the namingChanged one
    // below.
    if (m_sheet)
        disconnect(m_sheet, nullptr, this, nullptr);
    m_sheet = sheet;
    if (m_sheet)
        connect(m_sheet, &PeopleSheet::namingChanged, this, &UntaggedFaceTileItem::updateEnabled);
    updateEnabled();
    Q_EMIT sheetChanged();
}

void UntaggedFaceTileItem::updateEnabled()
{
    // Disabled only while the sheet is naming this very face; with no sheet, always enabled.
    setEnabled(!m_sheet || !m_sheet->isNaming(m_faceID.toLongLong()));
}

void UntaggedFaceTileItem::tag()
{
    // Checked here because the accessible press action connects straight to this slot.
    if (isEnabled())
        Q_EMIT tagRequested(m_faceID, m_fileID, box());
}

void UntaggedFaceTileItem::componentComplete()
{
    QQuickItem::componentComplete();
    QQmlContext* context = qmlContext(this);
    // A tile made outside QML has no context, so it gets no crop provider, no accessibility and no
    // first polish.
    if (!context)
        return;
    // The crop asks the engine's "face" provider, which it finds through a context.
    QQmlEngine::setContextForObject(m_picture, context);
    makeAccessible(context);
    // Called directly so a face whose properties all arrived before completion gets its crop now.
    updatePolish();
}

void UntaggedFaceTileItem::makeAccessible(QQmlContext* context)
{
    // Looked up by name once per process, then kept for the rest of it.
    static const AccessibleType* type = nullptr;
    QObject* accessible = nullptr;
    if (type) {
        accessible = qmlAttachedPropertiesObject(this, type->make);
    } else {
        // Reading the attached property through the tile's context makes QML create this tile's
        // Accessible object.
        QQmlProperty role(this, QStringLiteral("Accessible.role"), context);
        // An object equal to the tile means no attached object was reached.
        accessible = role.object() != this ? role.object() : nullptr;
        if (accessible)
            type = new AccessibleType(accessible);
    }
    if (!accessible)
        return;
    type->role.write(accessible, QVariant::fromValue(QAccessible::Button));
    type->name.write(accessible, QStringLiteral("Tag this face"));
    // The slot as a QMetaMethod, because the signal is only known at run time and connect needs
    // both in the same form.
    static const QMetaMethod tagMethod = staticMetaObject.method(staticMetaObject.indexOfMethod("tag()"));
    connect(accessible, type->pressAction, this, tagMethod);
}

void UntaggedFaceTileItem::updatePolish()
{
    // Polishes can come from other causes, and then the picture is left as it is.
    if (!m_cropStale)
        return;
    m_cropStale = false;
    m_picture->setFace(m_fileID, box());
}

QRectF UntaggedFaceTileItem::buttonRect() const
{
    // Centred and rounded to a pixel: an item 150 wide puts the button at x = round(42 / 2) = 21;
    // it reaches 4 units below the label.
    return { std::round((width() - kButtonWidth) / 2), 0, kButtonWidth, kLabelTop + label().height + 4 };
}

void UntaggedFaceTileItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Only the width moves the centred button; a height change leaves it in place.
    if (newGeometry.width() == oldGeometry.width())
        return;
    placePicture();
    update();
}

void UntaggedFaceTileItem::placePicture()
{
    m_picture->setPosition(QPointF(buttonRect().x() + kCropInset, kCropInset));
}

void UntaggedFaceTileItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    // A new ratio picks a different shared texture on the next updatePaintNode.
    if (change == ItemDevicePixelRatioHasChanged)
        update();
}

QSGNode* UntaggedFaceTileItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    QQuickWindow* win = window();
    const qreal dpr = win ? win->effectiveDevicePixelRatio() : 1.0;
    // Keyed by the ratio, so each window has one texture per ratio, painted once and used by all
    // its tiles.
    QSGTexture* texture = sharedWindowTexture(
        win, QStringLiteral("untaggedFaceTile@") + QString::number(dpr), [dpr] { return paintChrome(dpr); });
    if (!texture) {
        // Without a texture the old node is freed and the item draws nothing.
        delete old;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = win->createImageNode();
        // The texture belongs to the window's shared store, so deleting this node must not delete
        // it.
        node->setOwnsTexture(false);
        // The texture has the window's pixels, one to one: sampled without smoothing it
        // stays as sharp as text at half-pixel positions of the grid's columns.
        node->setFiltering(QSGTexture::Nearest);
    }
    if (node->texture() != texture)
        node->setTexture(texture);
    // Placed at the button's left so it follows the centring, at the chrome's size in item units.
    node->setRect(QRectF(QPointF(buttonRect().x(), 0), chromeSize()));
    return node;
}

void UntaggedFaceTileItem::mousePressEvent(QMouseEvent* event)
{
    // A press outside the button is refused, so it passes on to items below.
    m_pressed = buttonRect().contains(event->position());
    event->setAccepted(m_pressed);
}

void UntaggedFaceTileItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Press and release must both fall inside the button; dragging out and back in while the grab
    // is held still counts.
    const bool clicked = m_pressed && buttonRect().contains(event->position());
    m_pressed = false;
    if (clicked)
        tag();
}

void UntaggedFaceTileItem::mouseUngrabEvent()
{
    // Losing the grab to another item cancels the press, so a later release does not tag.
    m_pressed = false;
}

void UntaggedFaceTileItem::keyPressEvent(QKeyEvent* event)
{
    // Other keys are ignored so they go on to the items above.
    if (event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    tag();
}

} // namespace tavik
