#pragma once

// The base of the items that show one picture from one of the engine's asynchronous image
// providers ("thumb", "face") without an Image element: it files the request with the
// provider (whose work runs on its own threads), keeps the answer's texture factory, and
// draws the picture as one texture node, over an optional flat placeholder node. Views
// that make many of these per frame pay for one object and no script per cell.
//
// What a new request means for the picture on show is the subclass's choice: nothing here
// drops it but dropPicture().

#include <QColor>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <memory>

class QQuickAsyncImageProvider;
class QQuickImageResponse;
class QQuickTextureFactory;

namespace tavik {

class ProviderPicture : public QQuickItem {
    Q_OBJECT
public:
    explicit ProviderPicture(QQuickItem* parent = nullptr);
    ~ProviderPicture() override;

    bool hasPicture() const { return m_picture != nullptr; }
    // Corners of this radius cut off the picture where it meets the item's own edges; 0
    // draws it square. A Rectangle's clip is square, so a rounded frame needs this.
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    // The shown picture's size in pixels; 0 x 0 without one.
    QSize pictureSize() const { return m_pictureSize; }

protected:
    // Asks the provider for `id`, dropping a request still running. False (and nothing
    // asked) when the engine has no such asynchronous provider.
    bool request(const QString& provider, const QString& id);
    // The engine's asynchronous provider of that name, for subclasses that ask it in its
    // own terms; null when there is none.
    QQuickAsyncImageProvider* asyncProvider(const QString& name) const;
    // Waits for a response made by such a provider, as request() does for its own.
    void watch(QQuickImageResponse* response);
    void dropRequest();
    bool requesting() const { return m_response != nullptr; }
    void dropPicture();
    // The answer to the last request has arrived: shown already when `ok`, the old picture
    // (if any) kept when not.
    virtual void answered(bool ok) = 0;
    // Where the picture goes in the item (`target`) and which part of it shows (`source`,
    // in pixels); by default it fills the item, cut to the item's proportions, centred.
    virtual void place(QSizeF picture, QRectF& target, QRectF& source) const;
    // Drawn where no picture is; transparent draws nothing.
    void setPlaceholderColor(QColor color);

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void finished(quint64 generation);
    // The picture's part inside the item with its corners cut off, at the window's pixels:
    // made again only when the picture, its placement or the radius change.
    QSGNode* roundedPictureNode(QSGNode* old, const QImage& image);

    QQuickImageResponse* m_response = nullptr;
    quint64 m_generation = 0;
    std::unique_ptr<QQuickTextureFactory> m_picture;
    QSize m_pictureSize;
    QColor m_placeholder = Qt::transparent;
    qreal m_cornerRadius = 0;
    // What the rounded texture on show was made for (read and written while it syncs).
    struct RoundedKey {
        QRectF visible, source;
        qreal radius = 0, dpr = 0;
        bool operator==(const RoundedKey&) const = default;
    } m_rounded;
    // Set on the GUI thread when a new picture arrives; the next sync makes its texture.
    bool m_pictureChanged = false;
    // Which node the scene graph holds; read and written only while it syncs.
    enum class Node { None, Placeholder, Picture } m_node = Node::None;
};

} // namespace tavik
