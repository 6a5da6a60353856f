// Every statement the scan, the reloads, the reviewer, the people sheet and the apply log
// repeat is planned on the index meant for it, and none walks one of the large tables: at a
// million files a walk per recorded file makes a scan quadratic, and one per reload makes
// the window wait. The plans are those of a fresh store, which is what every library has:
// the store keeps no statistics, so SQLite plans by the schema alone.

#include "store/schema.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

struct Case {
    const char* name;
    Statements::Statement statement;
    // A fragment of the plan that names the index the statement is meant for; empty for a
    // plain insert or update by rowid, which has no plan beyond its target row.
    QString index;
    // Plan lines allowed to read a whole table (or, with a LIMIT, its first rows): reads
    // whose result is that table's every row, the applied files' count over the index of
    // exactly the rows it counts, and the persons table, which holds a few dozen.
    QStringList allowedScans = {};
};

Statements::Statement sql(const char* text, SqlArgs args)
{
    return { QLatin1String(text), std::move(args) };
}

QList<Case> cases()
{
    using namespace Statements;
    Filter text;
    text.query = QStringLiteral("beach");
    Filter category;
    category.category = QStringLiteral("photo");
    Filter person;
    person.personID = 1;
    Filter both = text;
    both.category = QStringLiteral("photo");
    both.personID = 1;
    const QList<Statement> stats = libraryStats();
    const QStringList refreshes = Schema::currentReadingRefreshes(QStringLiteral("?1"));
    return {
        // Recording a file.
        { "file by hash", sql(kFileByHash, { "h" }), QStringLiteral("sqlite_autoindex_files_1 (sha256=?)") },
        { "insert file", sql(kInsertFile, { "h", "/p", 1, 1, "jpg", "m", "t", "t", "x" }), {} },
        { "file path", sql(kFilePath, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "refresh file", sql(kRefreshFile, { 1, "t", "x", 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "insert alias", sql(kInsertAlias, { 1, "/p", 1, 1, "t" }), {} },
        { "touch file", sql(kTouchFile, { "t", 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "drop aliases at a path", sql(kDropAliasesAtPath, { "/p", 1 }),
            QStringLiteral("idx_aliases_path (source_path=?)") },
        { "other files at a path", sql(kOtherFilesAtPath, { "/p", 1 }),
            QStringLiteral("idx_files_path (source_path=?)") },
        { "first alias", sql(kFirstAlias, { 1 }), QStringLiteral("sqlite_autoindex_file_aliases_1 (file_id=?)") },
        { "mark missing", sql(kMarkMissing, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "move to an alias", sql(kMoveToAlias, { 1, 2 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "delete alias", sql(kDeleteAlias, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "duplicate role", sql(kSetDuplicateRole, { "keep", 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "record identity", sql(kRecordIdentity, { 1, 1, 1, 1, 1, 1, "/p" }),
            QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "record alias identity", sql(kRecordAliasIdentity, { 1, 1, 1, 1, 1, 1, "/p" }),
            QStringLiteral("sqlite_autoindex_file_aliases_1 (file_id=? AND source_path=?)") },
        { "recorded file", sql(kRecordedFile, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "root a file recorded before", sql(kRootRecordedBefore, { 1, 1, 1, 1, 1, 1, "/p" }),
            QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        // Classifying, reviewing, applying.
        { "files to classify", filesNeedingClassification(true),
            QStringLiteral("COVERING INDEX idx_files_unclassified (missing=?)") },
        // The look-up of review actions that name the new row runs only while a foreign-key
        // violation is pending, which a committed block never leaves.
        { "insert prediction",
            sql(kInsertPrediction, { 1, 1, "c", "s", "c", "d", "o", 0.5, 0, "r", "e", "m", "v", "t", "ok", "e", "2" }),
            {}, { QStringLiteral("SCAN review_actions") } },
        { "newest prediction", sql(kNewestPrediction, { 1 }), QStringLiteral("(file_id=? AND status=?)") },
        { "insert review", sql(kInsertReview, { 1, 1, "accept", "c", "s", "f", "n", "app", "t" }), {} },
        { "log apply", sql(kLogApply, { 1, 1, "s", "d", "x", "copy", 1, 1, "t", "ok", "e" }), {} },
        // Reloads.
        { "listing", libraryListing({}), QStringLiteral("idx_review_newest (file_id=?)"),
            { QStringLiteral("SCAN f") } },
        { "listing, text", libraryListing(text), QStringLiteral("files_path_text VIRTUAL TABLE INDEX 0:M") },
        { "listing, category", libraryListing(category),
            QStringLiteral("COVERING INDEX idx_pred_category (category=? AND status=?)") },
        { "listing, person", libraryListing(person), QStringLiteral("idx_face_asgn_person (person_id=?)") },
        { "listing, all filters", libraryListing(both),
            QStringLiteral("COVERING INDEX idx_pred_category (category=? AND status=?)") },
        { "listing uncapped, text", libraryListing(text, false),
            QStringLiteral("COVERING INDEX idx_pred_ok_by_id (id=? AND status=?)") },
        { "listing uncapped", libraryListing({}, false), QStringLiteral("idx_pred_newest"),
            { QStringLiteral("SCAN f") } },
        { "counts", stats[0], QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "applied files", stats[1], QStringLiteral("COVERING INDEX idx_apply_done"),
            { QStringLiteral("SCAN apply_log USING COVERING INDEX idx_apply_done") } },
        // What the triggers run for each prediction and review action written.
        { "a file's readings from its predictions", { refreshes[0], { 1 } }, QStringLiteral("idx_pred_newest") },
        { "a file's readings from its reviews", { refreshes[1], { 1 } }, QStringLiteral("idx_review_newest") },
        { "present files by reading", currentReadingCounts(), QStringLiteral("COVERING INDEX idx_files_current"),
            { QStringLiteral("SCAN files USING COVERING INDEX idx_files_current") } },
        { "a category's files by reading", currentReadingCounts(QStringLiteral("photo")),
            QStringLiteral("COVERING INDEX idx_files_current (current_category=?)") },
        { "page of duplicate groups", duplicateGroupsPage(QStringLiteral("ab"), 50, 0)[0],
            QStringLiteral("sqlite_autoindex_files_1 (sha256>?)") },
        { "aliases of a group", duplicateGroupsPage({}, 0, 1)[1],
            QStringLiteral("sqlite_autoindex_file_aliases_1 (file_id=?)") },
        { "duplicate members", duplicateMembers(), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)"),
            { QStringLiteral("SCAN a USING INDEX sqlite_autoindex_file_aliases_1") } },
        // Faces and people.
        { "persons", listPersons(), QStringLiteral("idx_face_asgn_person (person_id=?)"),
            { QStringLiteral("SCAN p") } },
        { "faces of a file", sql(kFacesOfFile, { 1 }), QStringLiteral("idx_face_obs_file (file_id=?)") },
        { "files of a person", sql(kFilesOfPerson, { 1 }), QStringLiteral("idx_face_asgn_person (person_id=?)") },
        { "every face", sql(kAllFaces, {}), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)"),
            { QStringLiteral("SCAN o") } },
        { "person by name", sql(kPersonByName, { "Ann" }), {},
            { QStringLiteral("SCAN persons USING COVERING INDEX sqlite_autoindex_persons_1") } },
        { "assign face", sql(kAssignFace, { 1, 1, 1.0, "manual", "t" }), {} },
        { "unassign face", sql(kUnassignFace, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
        { "move assignments", sql(kMoveAssignments, { 2, 1 }), QStringLiteral("idx_face_asgn_person (person_id=?)") },
        { "delete person", sql(kDeletePerson, { 1 }), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)") },
    };
}

QStringList planOf(StoreFixture& f, const Statements::Statement& s)
{
    return await(f.db->read([s](Connection& c) {
        QStringList lines;
        for (const Row& row : c.fetchAll(QStringLiteral("EXPLAIN QUERY PLAN ") + s.sql, s.args))
            lines << row.text(u"detail");
        return lines;
    }));
}

// A walk of a table, as opposed to one of a subquery's rows, a constant row or a full-text
// index searched by its MATCH.
bool walksTable(const QString& line)
{
    if (!line.startsWith(QLatin1String("SCAN ")))
        return false;
    return !line.startsWith(QLatin1String("SCAN CONSTANT ROW")) && !line.startsWith(QLatin1String("SCAN (subquery"))
        && !(line.contains(QLatin1String("VIRTUAL TABLE INDEX")) && line.contains(QLatin1String(":M")));
}

} // namespace

TEST(QueryPlans, EveryRepeatedStatementUsesItsIndexAndWalksNoLargeTable)
{
    StoreFixture f;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QStringList plan = planOf(f, c.statement);
        const QString text = plan.join(u'\n');
        SCOPED_TRACE(text.toStdString());
        if (!c.index.isEmpty()) {
            EXPECT_TRUE(text.contains(c.index)) << "expected " << c.index.toStdString();
        }
        for (const QString& line : plan)
            EXPECT_FALSE(walksTable(line) && !c.allowedScans.contains(line)) << line.toStdString();
    }
}

// The listings, the files to classify and the duplicates come in the order read: no sort
// of every file or alias.
TEST(QueryPlans, CappedListingNeedsNoSort)
{
    StoreFixture f;
    Filter text;
    text.query = QStringLiteral("beach");
    for (const Statements::Statement& s : { Statements::libraryListing({}),
             Statements::filesNeedingClassification(true), Statements::libraryListing(text) })
        EXPECT_FALSE(planOf(f, s).join(u'\n').contains(QLatin1String("TEMP B-TREE FOR ORDER BY")))
            << s.sql.toStdString();
    // The counts by reading group in the index's order, a page of groups takes the hashes'.
    for (const Statements::Statement& s : { Statements::currentReadingCounts(),
             Statements::currentReadingCounts(QStringLiteral("photo")), Statements::duplicateGroupsPage({}, 50, 0)[0] })
        EXPECT_FALSE(planOf(f, s).join(u'\n').contains(QLatin1String("TEMP B-TREE"))) << s.sql.toStdString();
}
