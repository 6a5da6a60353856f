#pragma once

// One entry of a real apply: where its copy goes, the copy itself under its temporary
// names, and, once its batch is flushed, its final names and its log row.

#include "engine/plan/applier.h"
#include "engine/plan/apply_util.h"
#include "engine/plan/folder_handle.h"
#include "engine/plan/library_paths.h"
#include "engine/plan/output_root.h"
#include "engine/plan/plan.h"
#include "model/records.h"
#include "util/unique_fd.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

namespace tavik {
class AppDatabase;
class Connection;
} // namespace tavik

namespace tavik::applying {

// The destinations of one run, by Renamer::nameKey: every planned one, so that a numbered
// name never takes another entry's, and those already chosen, so that no two entries of
// a run share a name even on a file system that takes different texts for one name.
// They live in a table of the run's scratch file: a million names would take a few hundred
// MB in memory.
class RunNames {
public:
    // The table starts with the keys of `plannedTable` ("names" of a paged plan's file) when
    // given, else empty.
    explicit RunNames(Connection& scratch, const QString& plannedTable = {});

    bool isPlanned(const QString& key) const;
    bool isClaimed(const QString& key) const;
    void plan(const QString& key);
    void claim(const QString& key); // planned as well

    static QList<std::pair<QString, SqlArgs>> repeatedStatements();

private:
    Connection& m_scratch;
};

// Why a planned destination may not be used, or nothing. Names built from model answers
// must never lead out of the output folder.
std::optional<QString> destinationProblem(const QString& dst, qint64 fileID, const QString& runToken);

// One entry of a real run. prepare() looks at the destination and, for a copy, writes the
// copy (checked, turned upright) and its sidecar under their temporary names; the batch
// then flushes, renames and logs a number of prepared entries together.
class EntryRun {
public:
    enum class Outcome { Copy, Skip, Error };

    EntryRun(const PlanEntry& entry, const QString& root, OutputRoot& output, AppDatabase& db,
        const RecordedPaths& recorded, PathResolver& resolver, RunNames& names, bool autoRotate, ApplyReport& report);

    void prepare();

    Outcome outcome() const { return m_outcome; }
    qint64 bytes() const { return m_bytes; }
    const FolderHandle& folder() const { return *m_folder; }

    // The copy and its sidecar reach the disk under their temporary names.
    void flushFiles();

    // Sidecar, then copy, take their names: the copy appears only with its sidecar beside it.
    // Neither replaces a file other than this entry's own earlier one. A name found taken
    // now (a file came meanwhile, or the file system takes this name for another one, as
    // a case-folding one takes "ss" for "ß") sends the entry on to the next free "_NNN".
    void rename();

    // After every rename of the batch: the name must still lead to the file this entry
    // verified. On a file system that takes two different texts for one name, a later
    // entry's rename would otherwise replace this copy while its row said "ok".
    void checkPlaced();

    // A copy prepared before the run took its locks again (another run may have written
    // there since) fails.
    void checkLocksHeld();

    // A copy not yet under its name fails: its folder could not be flushed, or the run lost
    // its locks.
    void failCopy(const std::exception& e);

    void log(qint64 runID);

private:
    enum class Use { Copy, Skip };

    // The row's error and the log line name the source, the destination and the cause.
    void fail(const std::exception& e);

    template <typename Step> void guarded(Step step)
    {
        if (m_outcome != Outcome::Copy)
            return;
        try {
            step();
        } catch (const std::exception& e) {
            fail(e);
        }
    }

    // False when a name was taken; nothing of this entry is left under the final names then.
    bool placeUnderName();

    // `from` takes the name `to`. A file there is replaced only when it is the very one
    // judged to be this entry's own earlier copy (or sidecar).
    bool take(const QString& from, const QString& to, const std::optional<FileIdentity>& replaceable);

    // The copy, still under its temporary name, moves on to the next numbered name that is
    // free of files and of this run's other names; its sidecar is written again for it.
    void moveToNextFreeName();

    static constexpr qint64 kMaxTries = 10000;

    // The first of the destination and its numbered variants that is free or holds this
    // file's own copy. Anything else lying there (another file, a link, a folder) stays.
    Use chooseDestination();

    // Which files under the name and its sidecar's name the copy may replace are noted
    // here, by the file they are.
    std::optional<Use> judge(const QString& name, const QString& absolute);

    bool loggedAsOwnCopy(const QString& absolute);

    // Nothing this entry writes, replaces or removes may be a file of the library.
    void guardRecordedPaths();

    // This run's temporaries beside `name`, and what earlier versions left there that
    // can be shown to be a copy of this entry (Leftovers::removeBeside).
    void removeTemporaries(const QString& name);
    void removeOwnTemporaries(const QString& name);

    QString partialName() const { return Applier::partialPath(m_name, m_entry.fileID, m_output.runToken()); }
    QString sidecarTempName() const { return Applier::sidecarTempPath(m_name, m_entry.fileID, m_output.runToken()); }

    bool wouldRotate() const { return m_autoRotate && !m_entry.isBack; }

    void prepareSkip();

    // The copy is checked and turned upright under its temporary name, with its sidecar
    // written beside it; nothing has its final name yet.
    void prepareCopy();

    // Copies from the first known path that still holds the recorded content: a source
    // edited in place may have an untouched copy elsewhere.
    void copyFromAPathHoldingTheContent(const QString& partial);

    PlanEntry m_entry; // as applied: its destination may take a free numbered name
    QString m_root;
    OutputRoot& m_output;
    AppDatabase& m_db;
    const RecordedPaths& m_recorded;
    PathResolver& m_resolver;
    RunNames& m_names;
    bool m_autoRotate;
    ApplyReport& m_report;
    QString m_destination;
    std::optional<FolderHandle> m_folder;
    QString m_name; // the file name chosen in m_folder
    Outcome m_outcome = Outcome::Error;
    QString m_error;
    QString m_note; // said of a copy that succeeded (why it was not turned upright)
    UniqueFd m_sidecar; // the written temporary sidecar
    qint64 m_bytes = 0;
    int m_shaVerified = 0;
    QStringList m_sources; // where the content may be read, in order
    std::vector<FileIdentity> m_sourceFiles; // the files those paths lead to
    std::optional<FileIdentity> m_placed; // the verified file the final name must hold
    std::optional<FileIdentity> m_placedSidecar;
    std::optional<FileIdentity> m_replaceable; // this entry's own earlier copy under the name
    std::optional<FileIdentity> m_replaceableSidecar;
    QString m_plannedDst; // the destination as planned, before numbering
    QString m_plannedName;
    qint64 m_suffix = 0; // the "_NNN" the name carries, 0 for none
    int m_appliedRotation = 0;
    qint64 m_lockGeneration = 0; // the output's lock generation the entry was judged under
};

} // namespace tavik::applying
