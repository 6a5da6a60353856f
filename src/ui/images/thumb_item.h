#pragma once

// One file's cached thumbnail as a single item (`ThumbItem` under "Tavik.Core"): the
// picture at a long side of `size` pixels from the engine's "thumb" image provider,
// cropped to fill the frame, or a surfaceHigh placeholder until it is there. Grids make a
// row of these in every frame while they scroll, so a cell that loads fine is this one
// object and two scene-graph nodes at most, and runs no script: no Image elements, no
// timer object, no bindings.
//
// The request goes to the provider as soon as the file or size changes; the provider
// answers from its own threads. A different file drops the shown picture at once, so a
// recycled delegate never shows the previous file; a new size of the same file keeps the
// shown picture until the sharper one has arrived. When 300 ms pass without a picture,
// the item makes its `spinner` component, and once the load has failed its
// `cannotShowMark` component, each as a child centred in it, and drops them when they no
// longer apply.

#include <QBasicTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSize>
#include <QVariant>
#include <memory>

class QQuickImageResponse;
class QQuickTextureFactory;

namespace tavik {

class ThumbItem : public QQuickItem {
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
    bool loaded() const { return m_picture != nullptr; }
    QSize pictureSize() const { return m_pictureSize; }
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
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // What QML sees of the load, to signal only what changed.
    struct Shown {
        bool loaded = false;
        bool failed = false;
        QSize pictureSize;
    };

    void applyFileId(const QVariant& fileId);
    // Starts loading the current file and size, dropping what no longer applies.
    void reload();
    void request();
    void dropRequest();
    void answered(quint64 generation);
    Shown shown() const;
    void notify(const Shown& before);
    void updateMarks();
    void showChild(QPointer<QQuickItem>& child, QQmlComponent* component, bool wanted);

    QVariant m_item;
    QVariant m_fileId;
    bool m_fileIdSet = false;
    int m_size = 256;
    // The file part of the provider's id; empty without a file.
    QString m_fileKey;
    QString m_requestedId;

    QQuickImageResponse* m_response = nullptr;
    quint64 m_generation = 0;
    bool m_loadFailed = false;
    bool m_waitedLong = false;
    QBasicTimer m_spinnerDelay;

    std::unique_ptr<QQuickTextureFactory> m_picture;
    QString m_pictureFileKey;
    QString m_pictureId;
    QSize m_pictureSize;
    // Set on the GUI thread when a new picture arrives; the next sync makes its texture.
    bool m_pictureChanged = false;
    // Which node the scene graph holds; read and written only while it syncs.
    enum class Node { None, Placeholder, Picture } m_node = Node::None;

    QQmlComponent* m_spinner = nullptr;
    QQmlComponent* m_cannotShowMark = nullptr;
    QPointer<QQuickItem> m_spinnerItem;
    QPointer<QQuickItem> m_markItem;
};

} // namespace tavik
