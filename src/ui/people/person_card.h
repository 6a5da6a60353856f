#pragma once

// One card of the "Tagged people" grid: name, face count and cover of a person, and the
// menu's merge and removal. The name and count follow the persons list; the cover (the
// person's photo with the lowest file id) is read once.

#include "app/state/app_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace tavik {

class PersonCard : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(qint64 personID READ personID WRITE setPersonID NOTIFY personChanged)
    Q_PROPERTY(QString name READ name NOTIFY personChanged)
    Q_PROPERTY(QString faceCountText READ faceCountText NOTIFY personChanged)
    // The cover's file id; undefined until found (and when the person has no photo).
    Q_PROPERTY(QVariant coverFileID READ coverFileID NOTIFY coverChanged)
    // Everyone else, in the persons list's order: maps with personID and name.
    Q_PROPERTY(QVariantList otherPersons READ otherPersons NOTIFY personChanged)
    // A merge or removal of this person is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit PersonCard(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    qint64 personID() const { return m_personID; }
    void setPersonID(qint64 id);
    QString name() const;
    QString faceCountText() const;
    QVariant coverFileID() const { return m_cover ? QVariant(*m_cover) : QVariant(); }
    QVariantList otherPersons() const;
    bool busy() const { return m_busy; }

    Q_INVOKABLE QString mergeTitle(qint64 targetID) const;
    Q_INVOKABLE QString mergeMessage(qint64 targetID) const;
    // After the confirmation: this person's faces go to the target and this person goes.
    Q_INVOKABLE void merge(qint64 targetID);
    Q_INVOKABLE void remove();

Q_SIGNALS:
    void appChanged();
    void personChanged();
    void coverChanged();
    void busyChanged();

private:
    std::optional<Person> find(qint64 id) const;
    void maybeLoadCover();
    QCoro::Task<> loadCover();
    QCoro::Task<> runBusy(QCoro::Task<> task);

    QPointer<AppState> m_app;
    qint64 m_personID = 0;
    std::optional<qint64> m_cover;
    bool m_coverRequested = false;
    bool m_busy = false;
};

} // namespace tavik
