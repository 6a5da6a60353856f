/*
 * Turns the last apply report, or a failure that stopped the run before its first copy, into what
 * the landing shows. The static *Of functions map a report to its outcome, headline, icon, tone,
 * sentence, notes and tiles. The instance getters read the report and the failure from the app
 * state, and a failure overrides what the report would show. A folder chosen from the landing goes
 * to the app state; when it is taken, the report is cleared so the run pane returns.
 */
#include "ui/pipeline/completion_landing.h"

#include "ui/pipeline/desktop_open.h"
#include "ui/pipeline/output_folder_choice.h"
#include "util/logger.h"

#include <QFileInfo>
#include <QVariantMap>

namespace tavik {
namespace {

// Count with a noun that agrees with it: 1 gives "1 file", while 0 and 3 give "0 files" and "3
// files".
QString files(qint64 n)
{
    return QStringLiteral("%1 file%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// A canceled run counts as stopped even if it also had errors; otherwise any error makes it
// Errors. Failed is chosen by outcome() from failure(), not from a report.
CompletionLanding::Outcome CompletionLanding::outcomeOf(const ApplyReport& report)
{
    if (report.canceled)
        return Outcome::Stopped;
    return report.errors > 0 ? Outcome::Errors : Outcome::Success;
}

QString CompletionLanding::headlineOf(const ApplyReport& report)
{
    switch (outcomeOf(report)) {
    case Outcome::Failed:
        return QStringLiteral("Nothing was copied");
    case Outcome::Stopped:
        return QStringLiteral("Apply stopped");
    case Outcome::Errors:
        // With report.errors at 1 the headline reads "Organized with 1 error"; with 4 it reads
        // "Organized with 4 errors".
        return QStringLiteral("Organized with %1 error%2").arg(report.errors).arg(report.errors == 1 ? "" : "s");
    case Outcome::Success:
        break;
    }
    return QStringLiteral("All organized");
}

QString CompletionLanding::iconOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Outcome::Stopped:
        return QStringLiteral("xmark.circle");
    case Outcome::Errors:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Outcome::Success:
        break;
    }
    // Success leaves the switch and reaches this default.
    return QStringLiteral("checkmark.seal.fill");
}

QString CompletionLanding::toneOf(Outcome outcome)
{
    // Stopped is amber, while both Failed and Errors share coral.
    switch (outcome) {
    case Outcome::Stopped:
        return QStringLiteral("amber");
    case Outcome::Failed:
    case Outcome::Errors:
        return QStringLiteral("coral");
    case Outcome::Success:
        break;
    }
    return QStringLiteral("mint");
}

QString CompletionLanding::sentenceOf(const ApplyReport& report)
{
    // Only the copied count is used: copied 12 gives "12 files copied to your organized folder.
    // Originals untouched."
    return files(report.copied) + QStringLiteral(" copied to your organized folder. Originals untouched.");
}

QStringList CompletionLanding::notesOf(const ApplyReport& report)
{
    // Notes come in a fixed order: errors, then the stop, then pending. A finished run with no
    // errors and nothing pending gives an empty list.
    QStringList notes;
    if (report.errors > 0)
        notes.append(files(report.errors) + QStringLiteral(" could not be copied. The log names each one."));
    if (report.canceled)
        notes.append(QStringLiteral("The run was stopped before every file was handled."));
    // The verb agrees with the count: 1 gives "1 file still awaits review…", 2 gives "2 files
    // still await review…".
    if (report.pending > 0)
        notes.append(files(report.pending)
            + (report.pending == 1 ? QStringLiteral(" still awaits review and was not copied.")
                                   : QStringLiteral(" still await review and were not copied.")));
    return notes;
}

QList<CompletionLanding::Tile> CompletionLanding::tilesOf(const ApplyReport& report)
{
    // The four counters always appear. The Errors tile turns coral from one error up and stays
    // muted at zero.
    QList<Tile> tiles = {
        { QStringLiteral("Copied"), report.copied, QStringLiteral("mint") },
        { QStringLiteral("Rotated"), report.rotated, QStringLiteral("accent") },
        { QStringLiteral("Skipped"), report.skipped, QStringLiteral("amber") },
        { QStringLiteral("Errors"), report.errors,
            report.errors >= 1 ? QStringLiteral("coral") : QStringLiteral("textMuted") },
    };
    // Pending gets a tile only while entries remain.
    if (report.pending > 0)
        tiles.append({ QStringLiteral("Pending"), report.pending, QStringLiteral("textPrimary") });
    return tiles;
}

ApplyReport CompletionLanding::report() const
{
    // Without a state or a stored report, a default-constructed report is returned, so each getter
    // can read counts without checking.
    return app() ? app()->lastApplyReport().value_or(ApplyReport {}) : ApplyReport {};
}

std::optional<QString> CompletionLanding::failure() const
{
    // A failure from a dry run is ignored, because the landing tells only of real runs.
    if (!app() || !app()->applyFailure() || app()->applyFailure()->dryRun)
        return std::nullopt;
    return app()->applyFailure()->sentence;
}

CompletionLanding::Outcome CompletionLanding::outcome() const
{
    // A failure outranks whatever report is stored.
    return failure() ? Outcome::Failed : outcomeOf(report());
}

QString CompletionLanding::headline() const
{
    return failure() ? QStringLiteral("Nothing was copied") : headlineOf(report());
}

QString CompletionLanding::sentence() const
{
    if (const auto why = failure())
        return *why;
    return sentenceOf(report());
}

QStringList CompletionLanding::notes() const
{
    // A failure drops the report's notes. A refused folder choice is appended in both cases, so
    // its reason shows on the failure landing too.
    QStringList list = failure() ? QStringList {} : notesOf(report());
    if (m_refusedChoice)
        list.append(*m_refusedChoice);
    return list;
}

QVariantList CompletionLanding::tiles() const
{
    // No counts for a run that copied nothing before it stopped.
    QVariantList list;
    if (failure())
        return list;
    for (const Tile& t : tilesOf(report()))
        list.append(QVariantMap { { QStringLiteral("label"), t.label.toUpper() }, { QStringLiteral("value"), t.value },
            { QStringLiteral("tone"), t.tone } });
    return list;
}

bool CompletionLanding::hasFolder() const
{
    // The folder of the run this landing tells of, not the destination chosen since.
    if (!app() || failure() || !app()->lastApplyReport())
        return false;
    // This is the folder of the reported run. The row is offered only while that path exists as a
    // directory, so a folder removed since turns hasFolder off and chooseOffered on.
    const QString folder = app()->lastApplyFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString CompletionLanding::folderText() const
{
    return hasFolder() ? app()->lastApplyFolder() : QString();
}

void CompletionLanding::openFolder()
{
    // The folder is checked again on click, so a folder that has vanished opens nothing.
    if (hasFolder())
        DesktopOpen::open(folderText());
}

void CompletionLanding::chooseDestination(const QUrl& folder)
{
    if (!app() || folder.isEmpty())
        return;
    // A non-local URL is passed on as its string form.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    // chooseOrganizedFolder returns a reason when it refuses. The reason is kept for notes(), and
    // an accepted choice clears any earlier refusal.
    m_refusedChoice = app()->chooseOrganizedFolder(path);
    // Back to the run pane, which applies into the folder just chosen.
    if (!m_refusedChoice)
        app()->clearLastApplyReport();
    // The properties are read again on refusal too, so the new note appears.
    update();
}

void CompletionLanding::chooseFolder()
{
    // The chooser may call back after this landing is destroyed; the guarded pointer makes that
    // call do nothing.
    QPointer<CompletionLanding> self(this);
    chooseOutputFolder(app(), [self](const QUrl& url) {
        if (self)
            self->chooseDestination(url);
    });
}

void CompletionLanding::openLog()
{
    DesktopOpen::open(Logger::shared().path());
}

void CompletionLanding::rerun()
{
    // Clearing the report turns ApplyStep's showLanding off, which brings the run pane back.
    if (app())
        app()->clearLastApplyReport();
}

void CompletionLanding::startOver()
{
    if (app())
        app()->startStartFresh();
}

void CompletionLanding::watch(AppState& app)
{
    // Any of these three changes can alter every property, so all three route through the same
    // refresh.
    follow(&app, &AppState::lastApplyReportChanged);
    follow(&app, &AppState::organizedFolderChanged);
    follow(&app, &AppState::applyFailureChanged);
}

} // namespace tavik
