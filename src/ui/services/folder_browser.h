#pragma once

// Our own folder dialog's rules, used where no desktop portal answers. It shows one folder
// at a time; the accept button takes that folder, unless the person has selected one of
// its sub-folders in the list (a click, or the arrow keys), or has typed a location in the
// path field, which then wins. A file is never taken. Where the request allows, a new
// folder can be made inside the one shown (it is then the selected one), and a typed
// folder that is not there yet is made when it is chosen.

#include "ui/services/folder_entries.h"

#include <QObject>
#include <QString>
#include <QVariantList>

namespace tavik {

class FolderBrowser : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString acceptText READ acceptText NOTIFY optionsChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY optionsChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY folderChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY folderChanged)
    Q_PROPERTY(tavik::FolderEntries* entries READ entries CONSTANT)
    Q_PROPERTY(QVariantList places READ places NOTIFY optionsChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(QString pathText READ pathText NOTIFY pathTextChanged)
    Q_PROPERTY(QString chosenFolder READ chosenFolder NOTIFY choiceChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool naming READ naming NOTIFY namingChanged)
    Q_PROPERTY(QString suggestedName READ suggestedName NOTIFY namingChanged)

public:
    explicit FolderBrowser(QObject* parent = nullptr);

    QString title() const;
    QString acceptText() const;
    bool canCreate() const { return m_canCreate; }
    QString folder() const { return m_folder; }
    bool canGoUp() const;
    QString emptyText() const;
    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool show);
    FolderEntries* entries() { return &m_entries; }
    QVariantList places() const { return m_places; }
    int selectedRow() const { return m_selectedRow; }
    QString pathText() const { return m_pathText; }
    QString chosenFolder() const;
    QString problem() const { return m_problem; }
    bool naming() const { return m_naming; }
    QString suggestedName() const { return m_suggestedName; }

    // Takes the pending request's options and shows `startFolder`, or the folder last
    // chosen for the request's purpose, or the home folder.
    Q_INVOKABLE void start(const QString& startFolder = {});

    // Navigation. goTo refuses (with a problem) anything but an existing folder.
    Q_INVOKABLE bool goTo(const QString& path);
    Q_INVOKABLE void goUp();
    Q_INVOKABLE void enter(int row);

    // Selection in the list: only folder rows; -1 is none.
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void moveSelection(int step);
    Q_INVOKABLE void clearSelection();
    // Return in the list: enters the selected folder, or accepts when none is selected.
    Q_INVOKABLE bool activate();

    // The path field: each edit, and Return (which chooses the typed folder when it is one).
    Q_INVOKABLE void editPath(const QString& text);
    Q_INVOKABLE bool submitPath();

    // The accept button: answers the request with `chosenFolder` when it is a folder and
    // returns true (the dialog closes); otherwise shows why and returns false.
    Q_INVOKABLE bool accept();
    Q_INVOKABLE void cancel();

    // "New folder": a name row with a free name proposed, then the folder made.
    Q_INVOKABLE void startNewFolder();
    Q_INVOKABLE bool createFolder(const QString& name);
    Q_INVOKABLE void cancelNewFolder();

Q_SIGNALS:
    void optionsChanged();
    void folderChanged();
    void selectionChanged();
    void pathTextChanged();
    void choiceChanged();
    void problemChanged();
    void namingChanged();

private:
    void show(const QString& folder);
    void setSelectedRow(int row);
    void setPathText(const QString& text, bool edited);
    void setProblem(const QString& problem);
    void setNaming(bool naming);
    bool answerWith(const QString& path);

    FolderEntries m_entries;
    QString m_acceptLabel;
    bool m_canCreate = false;
    QString m_folder;
    bool m_readable = true;
    bool m_showHidden = false;
    QVariantList m_places;
    int m_selectedRow = -1;
    QString m_pathText;
    bool m_pathEdited = false;
    QString m_problem;
    bool m_naming = false;
    QString m_suggestedName;
};

} // namespace tavik
