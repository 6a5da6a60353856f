#pragma once

// The screen of one person: the header texts, the person's photos read from the store,
// removal of the person, and for each photo the person's face in it with its outline.
//
// The photos and the empty-state sentence belong to the person as opened; the header follows
// the persons list, so a rename or an untagging shows at once. The photos are read when the
// screen opens and after every change of the persons list.

#include "app/qml/record_list_model.h"
#include "app/state/app_state.h"
#include "model/faces.h"
#include "model/records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <optional>

namespace tavik {

class PersonDetail : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(qint64 personID READ personID WRITE setPersonID NOTIFY personChanged)
    Q_PROPERTY(QString name READ name NOTIFY headerChanged)
    Q_PROPERTY(QString photoCountText READ photoCountText NOTIFY headerChanged)
    // "· 3 faces"
    Q_PROPERTY(QString faceCountText READ faceCountText NOTIFY headerChanged)
    // The library roles (fileID, sourcePath, ...) and fileName.
    Q_PROPERTY(tavik::RecordListModelBase* photos READ photosModel CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY headerChanged)
    Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY headerChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY personChanged)
    Q_PROPERTY(bool removing READ removing NOTIFY removingChanged)

public:
    explicit PersonDetail(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    qint64 personID() const { return m_opened.id; }
    // Takes the person as the persons list holds it now.
    void setPersonID(qint64 id);
    // The person as opened, and as the persons list holds it now (the opened one once gone).
    const Person& opened() const { return m_opened; }
    Person current() const;
    QString name() const { return current().name; }
    QString photoCountText() const;
    QString faceCountText() const;
    RecordListModelBase* photosModel() const { return m_photos; }
    const QList<LibraryItem>& photos() const { return m_photos->items(); }
    bool loading() const { return m_reads > 0; }
    bool showSpinner() const { return loading() && photos().isEmpty(); }
    bool showEmpty() const { return !loading() && photos().isEmpty(); }
    QString emptyText() const;
    bool removing() const { return m_removing; }

    Q_INVOKABLE void startReload();
    // Removes the person at once, then asks to leave the screen whatever the outcome.
    Q_INVOKABLE void remove();

    QCoro::Task<> reload();

Q_SIGNALS:
    void appChanged();
    void personChanged();
    void headerChanged();
    void loadingChanged();
    void removingChanged();
    void closeRequested();

private:
    QCoro::Task<> runRemove(qint64 personID);

    QPointer<AppState> m_app;
    Person m_opened;
    RecordListModel<LibraryItem>* m_photos = nullptr;
    int m_reads = 0;
    quint64 m_generation = 0;
    bool m_removing = false;
};

// One photo tile's face of the person: the first face of the photo, in the store's order,
// that is assigned to the person, looked up when the tile is shown.
class PersonPhotoFace : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY keyChanged)
    Q_PROPERTY(qint64 fileID READ fileID WRITE setFileID NOTIFY keyChanged)
    Q_PROPERTY(qint64 personID READ personID WRITE setPersonID NOTIFY keyChanged)
    Q_PROPERTY(bool hasFace READ hasFace NOTIFY faceChanged)
    Q_PROPERTY(bool untagging READ untagging NOTIFY untaggingChanged)

public:
    explicit PersonPhotoFace(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    qint64 fileID() const { return m_fileID; }
    void setFileID(qint64 id);
    qint64 personID() const { return m_personID; }
    void setPersonID(qint64 id);
    bool hasFace() const { return m_face.has_value(); }
    const std::optional<FaceObservation>& face() const { return m_face; }
    bool untagging() const { return m_untagging; }

    // Where the picture of `pictureWidth` x `pictureHeight` pixels is drawn aspect-filled into
    // a frame of `frameWidth` x `frameHeight`: around the face when there is one, else centred.
    Q_INVOKABLE QRectF placement(
        double pictureWidth, double pictureHeight, double frameWidth, double frameHeight) const;
    // The outline of the face on the picture drawn so; empty without a face.
    Q_INVOKABLE QRectF outline(double pictureWidth, double pictureHeight, double frameWidth, double frameHeight) const;
    // Takes the person's name off this face.
    Q_INVOKABLE void untag();

Q_SIGNALS:
    void keyChanged();
    void faceChanged();
    void untaggingChanged();

private:
    void restart();
    QCoro::Task<> load(quint64 generation);
    QCoro::Task<> runUntag(FaceObservation face);

    QPointer<AppState> m_app;
    qint64 m_fileID = 0;
    qint64 m_personID = 0;
    std::optional<FaceObservation> m_face;
    quint64 m_generation = 0;
    bool m_untagging = false;
};

} // namespace tavik
