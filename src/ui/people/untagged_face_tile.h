#pragma once

// One untagged face of the people sheet as a single item (`UntaggedFaceTileItem` under
// "Tavik.Core"): the face's crop with "Tag…" under it, in a 108-pixel button centred in
// the item. A click, Space or the accessible press action asks for the sheet that names
// the face (tagRequested); while the face is being named the item is disabled, so it
// cannot be asked for twice.
//
// The people sheet makes or rebinds a page of these per frame while it scrolls, so a tile
// runs no script and lays out no text: the crop's placeholder and the label come from one
// texture its window paints once and shares with every tile, and the crop is a
// FacePicture child. The face's properties may arrive one by one (a recycled tile gets
// the next face role by role); the crop is asked for once they are all there, when the
// item is polished.

#include "ui/people/face_picture.h"
#include "ui/people/people_sheet.h"

#include <QPointer>
#include <QQuickItem>
#include <QVariant>

class QQmlContext;

namespace tavik {

class UntaggedFaceTileItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QVariant faceID READ faceID WRITE setFaceID NOTIFY faceChanged REQUIRED)
    Q_PROPERTY(QVariant fileID READ fileID WRITE setFileID NOTIFY faceChanged REQUIRED)
    // The face's box in its photo, normalised.
    Q_PROPERTY(qreal boxX READ boxX WRITE setBoxX NOTIFY faceChanged REQUIRED)
    Q_PROPERTY(qreal boxY READ boxY WRITE setBoxY NOTIFY faceChanged REQUIRED)
    Q_PROPERTY(qreal boxW READ boxW WRITE setBoxW NOTIFY faceChanged REQUIRED)
    Q_PROPERTY(qreal boxH READ boxH WRITE setBoxH NOTIFY faceChanged REQUIRED)
    // The same box as an object with x, y, w, h, as tagRequested hands it on.
    Q_PROPERTY(QVariant box READ box NOTIFY faceChanged)
    // Whose naming disables the tile; without one the tile is always enabled.
    Q_PROPERTY(tavik::PeopleSheet* sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(tavik::FacePicture* picture READ picture CONSTANT)
public:
    static constexpr qreal kButtonWidth = 108;
    static constexpr qreal kCropInset = 4;
    static constexpr qreal kCropSide = 100;
    static constexpr qreal kCropRadius = 8;
    static constexpr qreal kLabelTop = 110;
    static constexpr qreal kHeight = 136;

    explicit UntaggedFaceTileItem(QQuickItem* parent = nullptr);

    QVariant faceID() const { return m_faceID; }
    void setFaceID(const QVariant& faceID);
    QVariant fileID() const { return m_fileID; }
    void setFileID(const QVariant& fileID);
    qreal boxX() const { return m_box[0]; }
    void setBoxX(qreal v) { setBoxPart(0, v); }
    qreal boxY() const { return m_box[1]; }
    void setBoxY(qreal v) { setBoxPart(1, v); }
    qreal boxW() const { return m_box[2]; }
    void setBoxW(qreal v) { setBoxPart(2, v); }
    qreal boxH() const { return m_box[3]; }
    void setBoxH(qreal v) { setBoxPart(3, v); }
    QVariant box() const;
    PeopleSheet* sheet() const { return m_sheet; }
    void setSheet(PeopleSheet* sheet);
    FacePicture* picture() const { return m_picture; }

    // Asks for the naming sheet, unless the tile is disabled.
    Q_INVOKABLE void tag();

Q_SIGNALS:
    void faceChanged();
    void sheetChanged();
    void tagRequested(const QVariant& faceID, const QVariant& fileID, const QVariant& box);

protected:
    void componentComplete() override;
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setBoxPart(int part, qreal value);
    // The face changed: its name and enabled state now, its crop at the next polish.
    void faceMoved();
    void updateEnabled();
    // The role, name and press action of a button, on the Accessible attached object.
    void makeAccessible(QQmlContext* context);
    // The button's area in the item: centred, as wide as the button, down to the label.
    QRectF buttonRect() const;
    void placePicture();

    QVariant m_faceID;
    QVariant m_fileID;
    qreal m_box[4] = { 0, 0, 0, 0 };
    QPointer<PeopleSheet> m_sheet;
    FacePicture* m_picture = nullptr;
    bool m_cropStale = false;
    bool m_pressed = false;
};

} // namespace tavik
