#pragma once

// The rename sheet: the edited name, the store's refusal shown under the field, and one
// rename at a time.

#include "app/state/app_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace tavik {

class RenameForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    // Setting it takes the person's current name into the field.
    Q_PROPERTY(qint64 personID READ personID WRITE setPersonID NOTIFY personChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)

public:
    static QString emptyNameError() { return QStringLiteral("Name can't be empty."); }

    explicit RenameForm(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    qint64 personID() const { return m_personID; }
    void setPersonID(qint64 id);
    QString originalName() const { return m_original; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString error() const { return m_error; }
    bool saving() const { return m_saving; }
    bool canSubmit() const;

    // Return in the field and "Save": refuses a blank name with its own error, closes on an
    // unchanged name, otherwise renames and closes on success or shows the store's error.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void appChanged();
    void personChanged();
    void nameChanged();
    void errorChanged();
    void savingChanged();
    void canSubmitChanged();
    void closeRequested();

private:
    void takeCurrentName();
    void setError(const QString& error);
    void setSaving(bool saving);
    QCoro::Task<> runRename(QString name);

    QPointer<AppState> m_app;
    qint64 m_personID = 0;
    QString m_original;
    QString m_name;
    QString m_error;
    bool m_saving = false;
};

} // namespace tavik
