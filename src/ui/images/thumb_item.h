#pragma once

// One file's cached thumbnail as a single item (`ThumbItem` under "Tavik.Core"): the
// picture at a long side of `size` pixels from the engine's "thumb" image provider,
// cropped to fill the frame, or a surfaceHigh placeholder until it is there. Grids make a
// row of these in every frame while they scroll, so a cell that loads fine is this one
// object with one scene-graph node, and runs no script: no Image elements, no timer
// object, no bindings.
//
// The request goes to the provider as soon as the file or size changes; the provider
// answers from its own threads. A different file drops the shown picture at once, so a
// recycled delegate never shows the previous file; a new size of the same file keeps the
// shown picture until the sharper one has arrived. When 300 ms pass without a picture,
// the item makes its `spinner` component, and once the load has failed its
// `cannotShowMark` component, each as a child centred in it, and drops them when they no
// longer apply.

#include "ui/images/provider_picture.h"

#include <QBasicTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QVariant>

namespace tavik {

class ThumbItem : public ProviderPicture {
    Q_OBJECT
    // An object with an `id` (a library item), or null; its id is the file unless
    // `fileId` is set.
    Q_PROPERTY(QVariant item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QVariant fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    // "image://thumb/<fileId>/<size>", or empty without a file or a positive size.
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    // The pixel size of the shown picture (0 x 0 without one), for frames that fit the
    // picture instead of filling with it.
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY loadedChanged)
    // The load of the current file and size failed and no picture shows.
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(QQmlComponent* spinner READ spinner WRITE setSpinner NOTIFY marksChanged)
    Q_PROPERTY(QQmlComponent* cannotShowMark READ cannotShowMark WRITE setCannotShowMark NOTIFY marksChanged)
public:
    static constexpr int kSpinnerDelayMs = 300;

    explicit ThumbItem(QQuickItem* parent = nullptr);
    ~ThumbItem() override;

    QVariant item() const { return m_item; }
    void setItem(const QVariant& item);
    QVariant fileId() const { return m_fileId; }
    void setFileId(const QVariant& fileId);
    int size() const { return m_size; }
    void setSize(int size);
    QString source() const;
    bool loaded() const { return hasPicture(); }
    bool failed() const { return m_loadFailed && !loaded(); }
    QQmlComponent* spinner() const { return m_spinner; }
    void setSpinner(QQmlComponent* component);
    QQmlComponent* cannotShowMark() const { return m_cannotShowMark; }
    void setCannotShowMark(QQmlComponent* component);

Q_SIGNALS:
    void itemChanged();
    void fileIdChanged();
    void sizeChanged();
    void sourceChanged();
    void loadedChanged();
    void failedChanged();
    void marksChanged();

protected:
    void componentComplete() override;
    void answered(bool ok) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // What QML was last told of the load, to signal only what changed.
    struct Shown {
        bool loaded = false;
        bool failed = false;
        QSize pictureSize;
    };

    void applyFileId(const QVariant& fileId);
    // Starts loading the current file and size, dropping what no longer applies.
    void reload();
    void notify();
    void updateMarks();
    void showChild(QPointer<QQuickItem>& child, QQmlComponent* component, bool wanted);

    QVariant m_item;
    QVariant m_fileId;
    bool m_fileIdSet = false;
    int m_size = 256;
    // The file part of the provider's id; empty without a file.
    QString m_fileKey;
    QString m_requestedId;

    bool m_loadFailed = false;
    bool m_waitedLong = false;
    QBasicTimer m_spinnerDelay;

    // Which file and which request the shown picture came from.
    QString m_pictureFileKey;
    QString m_pictureId;

    QQmlComponent* m_spinner = nullptr;
    QQmlComponent* m_cannotShowMark = nullptr;
    QPointer<QQuickItem> m_spinnerItem;
    QPointer<QQuickItem> m_markItem;
    Shown m_shown;
};

} // namespace tavik
