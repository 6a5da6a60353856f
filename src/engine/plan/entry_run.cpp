/*
 * Carries one plan entry through an apply. prepare validates the destination and collects the
 * paths holding the content. It then picks a name that is free, already this content (a skip) or
 * replaceable, and for a skip writes the sidecar at once; otherwise it copies, verifies and may
 * rotate into a temporary file. The batch then calls flushFiles, rename, checkPlaced and log in
 * that order. Any failure goes through fail, which records the text, marks the entry Error and
 * drops its temporaries, so log writes an error row.
 */
#include "engine/plan/entry_run.h"

#include "engine/ingest/long_path.h"
#include "engine/plan/apply_steps.h"
#include "engine/plan/apply_temporaries.h"
#include "engine/plan/entry_files.h"
#include "engine/plan/renamer.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "util/logger.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>

namespace tavik::applying {
namespace {

// The paths the library knows for one content: where the plan copies from first, then
// the recorded source and every alias.
QStringList knownPaths(AppDatabase& db, const PlanEntry& entry)
{
    // The plan's source is prepended, so it is tried first; removeDuplicates keeps the first
    // occurrence, so it keeps that place even when also recorded.
    QStringList paths = recordedSourcesOf(db, entry.fileID);
    paths.prepend(entry.src);
    paths.removeDuplicates();
    return paths;
}

} // namespace

std::optional<QString> destinationProblem(const QString& dst, qint64 fileID, const QString& runToken)
{
    if (dst.isEmpty())
        return QStringLiteral("it is empty");
    if (dst.startsWith(u'/'))
        return QStringLiteral("it is absolute");
    if (dst.contains(QChar(0)))
        return QStringLiteral("it holds a NUL character");
    // Each component is checked: "a//b" has an empty one, and "a/../b" has "..".
    const QStringList components = dst.split(u'/');
    for (const QString& component : components) {
        if (component.isEmpty() || component == u"." || component == u"..")
            return QStringLiteral("it has an empty, \".\" or \"..\" component");
        if (component.toUtf8().size() > NAME_MAX)
            return QStringLiteral("a name is longer than %1 bytes").arg(NAME_MAX);
    }
    // Room for a numbered name's suffix and the temporary names.
    if (Applier::rotationTempPath(Applier::partialPath(components.last(), fileID, runToken)).toUtf8().size() + 8
        > NAME_MAX)
        return QStringLiteral("the file name leaves no room for its temporary names");
    return std::nullopt;
}

EntryRun::EntryRun(const PlanEntry& entry, const QString& root, OutputRoot& output, AppDatabase& db,
    const RecordedPaths& recorded, PathResolver& resolver, RunNames& names, bool autoRotate, ApplyReport& report)
    : m_entry(entry)
    , m_root(root)
    , m_output(output)
    , m_db(db)
    , m_recorded(recorded)
    , m_resolver(resolver)
    , m_names(names)
    , m_autoRotate(autoRotate)
    , m_report(report)
    , m_destination(joined(root, entry.dst))
    , m_plannedDst(entry.dst)
    , m_plannedName(entry.renderedName)
{
}

void EntryRun::prepare()
{
    try {
        // Checked before anything touches the disk; the refusal becomes this entry's error only.
        if (const auto problem = destinationProblem(m_entry.dst, m_entry.fileID, m_output.runToken()))
            throw AppError(kDomain, 4, QStringLiteral("refusing destination \"%1\": %2").arg(m_entry.dst, *problem));
        m_sources = knownPaths(m_db, m_entry);
        // Device and inode of each source that still stats; judge uses them to tell a link to an
        // original from a copy.
        for (const QString& path : std::as_const(m_sources)) {
            struct stat st;
            if (LongPath::stat(native(path), &st) == 0)
                m_sourceFiles.push_back({ st.st_dev, st.st_ino });
        }
        m_folder.emplace(m_output.folderFor(m_entry.dst));
        // Remembered for checkLocksHeld, which hands it back to the output.
        m_lockGeneration = m_output.generation();
        // Temporaries under the planned name are cleared before choosing; for a copy,
        // chooseDestination clears them again under the chosen name.
        removeTemporaries(fileNameOf(m_entry.dst));
        const Use use = chooseDestination();
        // Runs after the choice, since the destination may have gained a suffix.
        guardRecordedPaths();
        if (use == Use::Skip)
            prepareSkip();
        else
            prepareCopy();
    } catch (const std::exception& e) {
        fail(e);
    }
}

void EntryRun::flushFiles()
{
    guarded([&] {
        const QString partial = partialName();
        // The copy is reopened by name, and both identities are taken before flushing; checkPlaced
        // later compares the final names against them.
        UniqueFd copy = m_folder->openRegular(partial);
        if (!copy)
            throw AppError(QStringLiteral("File"), ENOENT, QStringLiteral("the copy %1 is gone").arg(partial));
        m_placed = identityOf(copy.get());
        m_placedSidecar = identityOf(m_sidecar.get());
        copy.syncAndClose(m_folder->pathOf(partial));
        m_sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
    });
}

void EntryRun::rename()
{
    guarded([&] {
        // Each refused attempt moves to the next suffix; moveToNextFreeName throws after
        // kMaxTries, which ends the loop.
        while (!placeUnderName())
            moveToNextFreeName();
    });
}

void EntryRun::checkPlaced()
{
    // An entry that already failed has nothing placed to check.
    if (m_outcome == Outcome::Error)
        return;
    try {
        // The copy's name, and for a copy the sidecar's name, must still lead to the very files
        // flushed; a skip checks m_placed from judge.
        const bool copyThere = m_placed && identityAt(*m_folder, m_name) == m_placed;
        const bool sidecarThere = m_outcome != Outcome::Copy
            || (m_placedSidecar && identityAt(*m_folder, Applier::sidecarPath(m_name)) == m_placedSidecar);
        if (!copyThere || !sidecarThere)
            throw AppError(kDomain, 8,
                QStringLiteral("%1 no longer holds the copy just verified: another file took its name "
                               "(the output folder's file system may take different names for one)")
                    .arg(m_folder->pathOf(copyThere ? Applier::sidecarPath(m_name) : m_name)));
    } catch (const std::exception& e) {
        fail(e);
    }
}

void EntryRun::checkLocksHeld()
{
    guarded([&] { m_output.checkPreparedUnder(m_lockGeneration); });
}

void EntryRun::failCopy(const std::exception& e)
{
    if (m_outcome == Outcome::Copy)
        fail(e);
}

void EntryRun::log(qint64 runID)
{
    // The sidecar path follows the destination as it stands after any suffix.
    const QString sidecar = Applier::sidecarPath(m_destination);
    try {
        if (m_outcome == Outcome::Copy) {
            // A copy left unturned is a whole, verified copy; the row says why it was not turned.
            m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, sidecar, QStringLiteral("copy"), m_bytes,
                    m_shaVerified, QStringLiteral("ok"), m_note.isEmpty() ? std::nullopt : std::optional(m_note))
                .waitForFinished();
            ++m_report.copied;
            return;
        }
        if (m_outcome == Outcome::Skip) {
            ApplySteps::reached("skip");
            m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, sidecar, QStringLiteral("skip"), 0, 1,
                    QStringLiteral("ok"), std::nullopt)
                .waitForFinished();
            ++m_report.skipped;
            return;
        }
    } catch (const std::exception& e) {
        fail(e);
    }
    // Reached for an Error outcome, and when logging a copy or skip failed and fail turned it into
    // an error; a failing error row is ignored, and the count still grows.
    try {
        m_db.logApply(m_entry.fileID, runID, m_entry.src, m_destination, std::nullopt, QStringLiteral("copy"), 0, 0,
                QStringLiteral("error"), m_error)
            .waitForFinished();
    } catch (const std::exception&) {
    }
    ++m_report.errors;
}

void EntryRun::fail(const std::exception& e)
{
    m_error = QStringLiteral("%1 -> %2: %3").arg(m_entry.src, m_destination, errorText(e));
    m_outcome = Outcome::Error;
    Logger::shared().warn(QStringLiteral("apply copy failed: %1").arg(m_error));
    // The unflushed sidecar is dropped; once a name is chosen, this run's temporaries under it are
    // removed, while an empty m_name removes nothing.
    m_sidecar = UniqueFd();
    if (m_folder && !m_name.isEmpty())
        removeOwnTemporaries(m_name);
}

bool EntryRun::placeUnderName()
{
    const QString sidecar = Applier::sidecarPath(m_name);
    // The sidecar is placed first; if the copy's name then proves taken, that sidecar is taken
    // back, provided it is still this entry's file.
    if (!take(sidecarTempName(), sidecar, m_replaceableSidecar))
        return false;
    ApplySteps::reached("sidecar");
    if (!take(partialName(), m_name, m_replaceable)) {
        // This entry's sidecar must not describe the file that holds the name.
        if (m_placedSidecar && identityAt(*m_folder, sidecar) == m_placedSidecar)
            m_folder->removeQuietly(sidecar);
        return false;
    }
    ApplySteps::reached("moved");
    return true;
}

bool EntryRun::take(const QString& from, const QString& to, const std::optional<FileIdentity>& replaceable)
{
    // A name is overwritten only while it still holds the very file judge found replaceable;
    // otherwise renameIfFree moves only onto a free name and returns false when it is taken.
    if (replaceable && identityAt(*m_folder, to) == replaceable) {
        m_folder->rename(from, to);
        return true;
    }
    return m_folder->renameIfFree(from, to);
}

void EntryRun::moveToNextFreeName()
{
    const QString taken = m_destination;
    // Resumes after the last suffix tried, passing over names planned for other entries and names
    // where a file or sidecar already lies.
    for (++m_suffix; m_suffix < kMaxTries; ++m_suffix) {
        const QString suffix = Renamer::collisionSuffix(m_suffix);
        const QString dst = Renamer::suffixDst(m_plannedDst, suffix);
        const QString key = Renamer::nameKey(dst);
        if (m_names.isPlanned(key))
            continue;
        const QString name = fileNameOf(dst);
        if (m_folder->kindOf(name) != FolderHandle::Kind::Absent
            || m_folder->kindOf(Applier::sidecarPath(name)) != FolderHandle::Kind::Absent)
            continue;
        Logger::shared().warn(QStringLiteral("apply: %1 was taken by another file, which stays; copying to %2")
                                  .arg(taken, joined(m_root, dst)));
        const QString oldPartial = partialName();
        const QString oldSidecarTemp = sidecarTempName();
        // The state changes before the renames, so partialName and sidecarTempName below yield
        // names under the new name, while the old ones were kept above.
        m_names.claim(key);
        m_entry.renderedName = m_plannedName + suffix;
        m_entry.dst = dst;
        m_destination = joined(m_root, dst);
        m_name = name;
        // The new name was absent, so nothing there may be replaced.
        m_replaceable.reset();
        m_replaceableSidecar.reset();
        m_folder->rename(oldPartial, partialName());
        m_folder->removeQuietly(oldSidecarTemp);
        // Rewritten because the entry's name and destination changed, and flushed here because
        // flushFiles has already run.
        UniqueFd sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, m_appliedRotation, m_output.runToken());
        m_placedSidecar = identityOf(sidecar.get());
        sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
        return;
    }
    throw AppError(kDomain, 7, QStringLiteral("no free name for %1").arg(taken));
}

EntryRun::Use EntryRun::chooseDestination()
{
    // k = 0 is the planned name, and k = 1 tries it with Renamer::collisionSuffix(1); suffixed
    // names planned for other entries are passed over, and a name claimed earlier in this run is
    // never reused.
    for (qint64 k = 0; k < kMaxTries; ++k) {
        QString dst = m_entry.dst;
        if (k > 0) {
            dst = Renamer::suffixDst(m_entry.dst, Renamer::collisionSuffix(k));
            if (m_names.isPlanned(Renamer::nameKey(dst)))
                continue; // another entry's destination
        }
        const QString key = Renamer::nameKey(dst);
        if (m_names.isClaimed(key))
            continue; // an earlier entry of this run writes there
        const QString name = fileNameOf(dst);
        if (const auto use = judge(name, joined(m_root, dst))) {
            if (k > 0) {
                Logger::shared().warn(QStringLiteral("apply: %1 holds another file, which stays; copying to %2")
                                          .arg(m_destination, joined(m_root, dst)));
                // A suffixed name is planned as well as claimed, so later entries pass over it.
                m_entry.renderedName += Renamer::collisionSuffix(k);
                m_entry.dst = dst;
                m_destination = joined(m_root, dst);
                m_names.plan(key);
            }
            m_names.claim(key);
            m_suffix = k;
            m_name = name;
            // A skip keeps what lies at the name, so only a copy clears temporaries there.
            if (*use == Use::Copy)
                removeTemporaries(m_name);
            return *use;
        }
    }
    throw AppError(kDomain, 7, QStringLiteral("no free name for %1").arg(m_destination));
}

std::optional<EntryRun::Use> EntryRun::judge(const QString& name, const QString& absolute)
{
    using Kind = FolderHandle::Kind;
    // Cleared on each call, so a rejected name leaves no replaceable identity behind.
    m_replaceable.reset();
    m_replaceableSidecar.reset();
    const Kind kind = m_folder->kindOf(name);
    const QString sidecar = Applier::sidecarPath(name);
    const Kind sidecarKind = m_folder->kindOf(sidecar);
    // A sidecar name held by anything but a regular file or nothing rules the name out.
    if (sidecarKind == Kind::Other)
        return std::nullopt;
    const bool ownSidecar = sidecarKind == Kind::Regular && sidecarNames(*m_folder, sidecar, m_entry);
    if (ownSidecar)
        m_replaceableSidecar = identityAt(*m_folder, sidecar);
    if (kind == Kind::Absent)
        return sidecarKind == Kind::Absent || ownSidecar ? std::optional(Use::Copy) : std::nullopt;
    if (kind != Kind::Regular)
        return std::nullopt;
    const auto same = holdingHash(*m_folder, name, m_entry.sha256);
    // A link to one of the originals holds their content without being a copy of it.
    if (same && std::find(m_sourceFiles.begin(), m_sourceFiles.end(), *same) == m_sourceFiles.end()) {
        // Identical to the source yet due to be turned: a run stopped before its rotation.
        if (wouldRotate() && Applier::needsRotation(*m_folder, name, m_entry.orientation)) {
            m_replaceable = same;
            return Use::Copy;
        }
        m_placed = same;
        return Use::Skip;
    }
    // A file with other content is replaced only when it is this entry's earlier copy, shown by
    // its sidecar or an ok copy row for this path; anything else stays, and the next suffix is
    // tried.
    if (ownSidecar || loggedAsOwnCopy(absolute)) {
        m_replaceable = identityAt(*m_folder, name);
        return Use::Copy;
    }
    return std::nullopt;
}

bool EntryRun::loggedAsOwnCopy(const QString& absolute)
{
    return m_db
        .read([id = m_entry.fileID, absolute](Connection& c) {
            bool found = false;
            c.forEachRow(QStringLiteral("SELECT 1 FROM apply_log WHERE file_id = ? AND dst_path = ? "
                                        "AND op = 'copy' AND status = 'ok' LIMIT 1"),
                { id, absolute }, [&](const Row&) {
                    found = true;
                    return false;
                });
            return found;
        })
        .result();
}

void EntryRun::guardRecordedPaths()
{
    // Every name this entry may write, temporaries included, is resolved and refused when it is a
    // recorded file of the library.
    const QString partial = Applier::partialPath(m_destination, m_entry.fileID, m_output.runToken());
    const QString names[]
        = { m_destination, partial, Applier::rotationTempPath(partial), Applier::sidecarPath(m_destination),
              Applier::sidecarTempPath(m_destination, m_entry.fileID, m_output.runToken()) };
    for (const QString& name : names) {
        if (m_recorded.contains(m_resolver.resolve(native(name))))
            throw AppError(kDomain, 3, QStringLiteral("refusing to write %1: it is a file of the library").arg(name));
    }
}

void EntryRun::removeTemporaries(const QString& name)
{
    removeOwnTemporaries(name);
    // Leftovers beside the name are handed to the output's leftovers, with this entry's sources.
    m_output.leftovers().removeBeside(*m_folder, name, m_entry.fileID, m_sources);
}

void EntryRun::removeOwnTemporaries(const QString& name)
{
    applying::removeOwnTemporaries(*m_folder, name, m_entry.fileID, m_output.runToken());
}

void EntryRun::prepareSkip()
{
    m_outcome = Outcome::Skip;
    // An existing sidecar, whatever it holds, stays.
    if (m_folder->kindOf(Applier::sidecarPath(m_name)) != FolderHandle::Kind::Absent)
        return;
    // A run stopped between copy and sidecar.
    UniqueFd sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, 0, m_output.runToken());
    sidecar.syncAndClose(m_folder->pathOf(sidecarTempName()));
    // Something took the sidecar's name meanwhile: it stays, and the copy goes without.
    if (!m_folder->renameIfFree(sidecarTempName(), Applier::sidecarPath(m_name)))
        m_folder->removeQuietly(sidecarTempName());
    // Synced here, because the batch's folder sync covers only copies.
    m_folder->sync();
}

void EntryRun::prepareCopy()
{
    const QString partial = partialName();
    copyFromAPathHoldingTheContent(partial);

    int appliedRotation = 0;
    bool rewritten = false;
    QString notTurned;
    // Rotation works on the temporary copy after its hash was checked; notTurned may be set even
    // when nothing is turned.
    if (wouldRotate() && Applier::rotateInPlace(*m_folder, partial, m_entry.orientation, m_name, false, &notTurned)) {
        rewritten = true;
        ++m_report.rotated;
        appliedRotation = m_entry.orientation;
    }
    if (!notTurned.isEmpty()) {
        m_note = notTurned;
        Logger::shared().warn(QStringLiteral("apply: %1 (from %2) %3").arg(m_destination, m_entry.src, notTurned));
    }
    ApplySteps::reached("rotated");
    // Taken after any rotation, so the logged bytes are those on disk.
    m_bytes = m_folder->sizeOf(partial);
    // The copy was checked before it was turned; an upright rewrite no longer matches
    // the source's hash by nature.
    m_shaVerified = rewritten ? 0 : 1;
    m_appliedRotation = appliedRotation;
    m_sidecar = writeSidecarTemp(*m_folder, m_name, m_entry, appliedRotation, m_output.runToken());
    m_outcome = Outcome::Copy;
}

void EntryRun::copyFromAPathHoldingTheContent(const QString& partial)
{
    QStringList changed;
    std::optional<AppError> firstFailure;
    for (const QString& from : std::as_const(m_sources)) {
        // Each attempt starts with no partial file; a failing copy is kept only as the first
        // failure, and the next path is tried.
        m_folder->removeQuietly(partial);
        ApplySteps::reached("copy");
        try {
            copyInto(from, *m_folder, partial);
        } catch (const AppError& e) {
            if (!firstFailure)
                firstFailure = e;
            continue;
        }
        ApplySteps::reached("copied");
        // The first path whose copy matches the recorded hash becomes the entry's source.
        if (hashEquals(*m_folder, partial, m_entry.sha256)) {
            if (from != m_entry.src)
                Logger::shared().warn(QStringLiteral("apply: %1 no longer holds its recorded content; copying %2")
                                          .arg(m_entry.src, from));
            m_entry.src = from;
            return;
        }
        changed.append(from);
    }
    m_folder->removeQuietly(partial);
    // Changed content is reported before a copy error; the last error is left for when no path was
    // tried at all.
    if (!changed.isEmpty())
        throw AppError(kDomain, 5,
            QStringLiteral("no path of this file holds its recorded content hash any more (%1 changed since "
                           "the scan); scan the folder again to record the new content")
                .arg(changed.join(QStringLiteral(", "))));
    if (firstFailure)
        throw *firstFailure;
    throw AppError(kDomain, 5, QStringLiteral("no known path of %1").arg(m_entry.src));
}

} // namespace tavik::applying
