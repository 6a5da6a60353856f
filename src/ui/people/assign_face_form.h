#pragma once

// The sheet that names an untagged face: the typed name, up to five existing people that
// match it, and the submission, which the people sheet carries out after this form is gone.

#include "ui/people/people_sheet.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

namespace tavik {

class AssignFaceForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::PeopleSheet* sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(qint64 faceID READ faceID WRITE setFaceID NOTIFY faceChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // Maps with personID, name and faceCount, in the persons list's order.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)

public:
    static constexpr int kMaxSuggestions = 5;

    explicit AssignFaceForm(QObject* parent = nullptr);

    PeopleSheet* sheet() const { return m_sheet; }
    void setSheet(PeopleSheet* sheet);
    qint64 faceID() const { return m_faceID; }
    void setFaceID(qint64 id);
    QString name() const { return m_name; }
    void setName(const QString& name);
    QVariantList suggestions() const;
    bool canSubmit() const;
    // The name without the spaces and tabs around it.
    QString trimmedName() const;

    // Starts the naming and asks to close; does nothing for a blank name or while this face
    // is already being named.
    Q_INVOKABLE void submit();
    // Takes an existing person's name and submits at once.
    Q_INVOKABLE void choose(const QString& personName);

Q_SIGNALS:
    void sheetChanged();
    void faceChanged();
    void nameChanged();
    void suggestionsChanged();
    void canSubmitChanged();
    void closeRequested();

private:
    QPointer<PeopleSheet> m_sheet;
    qint64 m_faceID = 0;
    QString m_name;
};

} // namespace tavik
