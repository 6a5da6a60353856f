/*
 * Keeps the state of the in-app folder dialog: the folder shown, its entries, the selected row,
 * the path field, any problem sentence and the new-folder row. Its actions end in an answer to the
 * shared FolderChooser request. start reads the pending request's options and picks a start
 * folder. show then reloads the entries and resets the selection, naming, problem and path field.
 * The chosen folder is the edited path if there is one, else the selected row, else the shown
 * folder. answerWith runs the request's check, makes a missing absolute folder when creation is
 * allowed, and confirms a folder exists before answering.
 */
#include "ui/services/folder_browser.h"

#include "app/state/output_folder.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/folder_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace tavik {

FolderBrowser::FolderBrowser(QObject* parent)
    : QObject(parent)
{
}

QString FolderBrowser::title() const
{
    return FolderChooser::title();
}

QString FolderBrowser::acceptText() const
{
    return m_acceptLabel.isEmpty() ? QStringLiteral("Open") : m_acceptLabel;
}

bool FolderBrowser::canGoUp() const
{
    // False for no folder and for the root, so goUp never asks for the parent of /.
    return !m_folder.isEmpty() && m_folder != QLatin1String("/");
}

QString FolderBrowser::emptyText() const
{
    // An unreadable folder's sentence takes precedence. An empty string means the list has rows to
    // show.
    if (!m_readable)
        return QStringLiteral("This folder cannot be read.");
    return m_entries.rowCount() == 0 ? QStringLiteral("This folder is empty.") : QString();
}

void FolderBrowser::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    m_showHidden = show;
    // The selection is kept by path: rows move when hidden entries come and go.
    const FolderEntries::Entry* selected = m_entries.at(m_selectedRow);
    // Example: /a/x sits at row 3, and showing hidden entries pushes it to row 5. It is found
    // again by path.
    const QString selectedPath = selected ? selected->path : QString();
    m_readable = m_entries.load(m_folder, m_showHidden);
    m_selectedRow = selectedPath.isEmpty() ? -1 : m_entries.rowOf(selectedPath);
    Q_EMIT folderChanged();
    Q_EMIT selectionChanged();
    Q_EMIT choiceChanged();
}

QString FolderBrowser::chosenFolder() const
{
    // A typed path beats any selection. It is resolved against the shown folder and the home
    // folder.
    if (m_pathEdited)
        return FolderPaths::resolveTyped(m_pathText, m_folder, QDir::homePath());
    if (const FolderEntries::Entry* entry = m_entries.at(m_selectedRow))
        return entry->path;
    return m_folder;
}

void FolderBrowser::start(const QString& startFolder)
{
    const FolderChooser& chooser = FolderChooser::shared();
    m_acceptLabel = chooser.acceptLabel();
    m_canCreate = chooser.canCreate();
    m_places.clear();
    for (const FolderPaths::Place& place : FolderPaths::places(QDir::homePath()))
        m_places.push_back(
            QVariantMap { { QStringLiteral("name"), place.name }, { QStringLiteral("path"), place.path } });
    Q_EMIT optionsChanged();
    setNaming(false);
    setProblem({});
    // Candidates in order: the caller's, the one last chosen for the purpose, then home. The first
    // existing directory is shown, made absolute and cleaned; if none exists, the root is shown.
    for (const QString& candidate : { startFolder, chooser.startFolder(), QDir::homePath() }) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
            show(QDir::cleanPath(QFileInfo(candidate).absoluteFilePath()));
            return;
        }
    }
    show(QStringLiteral("/"));
}

bool FolderBrowser::goTo(const QString& path)
{
    const QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    // Only a path with no problem is shown; otherwise the problem is set and the view stays put.
    if (const QString problem = FolderPaths::folderProblem(clean); !problem.isEmpty()) {
        setProblem(problem);
        return false;
    }
    show(clean);
    return true;
}

void FolderBrowser::goUp()
{
    if (canGoUp())
        goTo(QFileInfo(m_folder).path());
}

void FolderBrowser::enter(int row)
{
    // File rows and rows out of range do nothing.
    if (const FolderEntries::Entry* entry = m_entries.at(row); entry && entry->isFolder)
        goTo(entry->path);
}

void FolderBrowser::show(const QString& folder)
{
    m_folder = folder;
    m_readable = m_entries.load(m_folder, m_showHidden);
    m_selectedRow = -1;
    setNaming(false);
    setProblem({});
    setPathText(m_folder, false);
    Q_EMIT folderChanged();
    Q_EMIT selectionChanged();
    Q_EMIT choiceChanged();
}

void FolderBrowser::select(int row)
{
    const FolderEntries::Entry* entry = m_entries.at(row);
    // Files and invalid rows cannot be selected, and the current selection stays.
    if (!entry || !entry->isFolder)
        return;
    // Picking in the list puts aside whatever was typed in the path field.
    setPathText(m_folder, false);
    setProblem({});
    setSelectedRow(row);
}

void FolderBrowser::moveSelection(int step)
{
    if (step == 0)
        return;
    const int count = m_entries.rowCount();
    // Example: with no selection, step 1 starts from -1, so row 0 is tried first, and step -1
    // starts from count, so the last row is tried first. File rows are skipped. Running off either
    // end leaves the selection as it was.
    int row = m_selectedRow < 0 ? (step > 0 ? -1 : count) : m_selectedRow;
    for (row += step; row >= 0 && row < count; row += step) {
        if (m_entries.at(row)->isFolder) {
            select(row);
            return;
        }
    }
}

void FolderBrowser::clearSelection()
{
    setSelectedRow(-1);
}

bool FolderBrowser::activate()
{
    // With a row selected, Return enters it and returns false, so the dialog stays open. Otherwise
    // it acts like the accept button.
    if (m_entries.at(m_selectedRow)) {
        enter(m_selectedRow);
        return false;
    }
    return accept();
}

void FolderBrowser::setSelectedRow(int row)
{
    if (row == m_selectedRow)
        return;
    m_selectedRow = row;
    Q_EMIT selectionChanged();
    Q_EMIT choiceChanged();
}

void FolderBrowser::editPath(const QString& text)
{
    setProblem({});
    setPathText(text, true);
}

void FolderBrowser::setPathText(const QString& text, bool edited)
{
    // A change in either the text or the edited flag counts. The fields are written either way.
    const bool changed = text != m_pathText || edited != m_pathEdited;
    m_pathText = text;
    m_pathEdited = edited;
    if (!changed)
        return;
    Q_EMIT pathTextChanged();
    Q_EMIT choiceChanged();
}

bool FolderBrowser::submitPath()
{
    // Uses the field's text whether or not it was edited. Unedited, it holds the shown folder's
    // path.
    const QString path = FolderPaths::resolveTyped(m_pathText, m_folder, QDir::homePath());
    return answerWith(path);
}

bool FolderBrowser::accept()
{
    return answerWith(chosenFolder());
}

bool FolderBrowser::answerWith(const QString& path)
{
    // The request's own check comes first, so a folder it refuses is never made; where new
    // folders may be made (a destination), a typed folder that is not there yet is then
    // made with its parents; one that cannot be says why, and nothing is answered.
    if (const auto refused = FolderChooser::shared().checkChoice(path)) {
        setProblem(*refused);
        return false;
    }
    // Only an absolute path that neither exists nor is a dangling symlink is made.
    if (m_canCreate && path.startsWith(QLatin1Char('/')) && !QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        if (const auto problem = OutputFolder::prepare(path)) {
            setProblem(*problem);
            return false;
        }
    }
    // Final check after any creation: only an existing folder is answered.
    if (const QString problem = FolderPaths::folderProblem(path); !problem.isEmpty()) {
        setProblem(problem);
        return false;
    }
    FolderChooser::shared().answer(QUrl::fromLocalFile(path));
    return true;
}

void FolderBrowser::cancel()
{
    FolderChooser::shared().cancel();
}

void FolderBrowser::setProblem(const QString& problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    Q_EMIT problemChanged();
}

void FolderBrowser::setNaming(bool naming)
{
    // A free name is worked out only when the naming row opens. Closing the row clears it.
    const QString suggested = naming ? FolderPaths::freeNewFolderName(m_folder) : QString();
    if (naming == m_naming && suggested == m_suggestedName)
        return;
    m_naming = naming;
    m_suggestedName = suggested;
    Q_EMIT namingChanged();
}

void FolderBrowser::startNewFolder()
{
    if (!m_canCreate)
        return;
    setProblem({});
    setNaming(true);
}

bool FolderBrowser::createFolder(const QString& name)
{
    if (!m_canCreate)
        return false;
    QString error;
    // An empty result means failure, with the reason in error.
    const QString made = FolderPaths::makeFolder(m_folder, name, &error);
    if (made.isEmpty()) {
        setProblem(error);
        return false;
    }
    setNaming(false);
    setProblem({});
    // A name starting with "." would be hidden; it must be listed to be selected.
    if (QFileInfo(made).fileName().startsWith(QLatin1Char('.')))
        m_showHidden = true;
    m_readable = m_entries.load(m_folder, m_showHidden);
    // Reset before select, so that setSelectedRow sees a change and emits even if the new row had
    // the old number.
    m_selectedRow = -1;
    Q_EMIT folderChanged();
    // The new folder is the one the person wants: selected, so accept takes it.
    select(m_entries.rowOf(made));
    return true;
}

void FolderBrowser::cancelNewFolder()
{
    setNaming(false);
    setProblem({});
}

} // namespace tavik
