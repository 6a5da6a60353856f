/*
 * Builds the plan in a private SQLite file instead of in memory. Each planned file from the store
 * becomes one row of entries. Then, inside one scratch transaction, the passes run in order:
 * number exact-destination claimants, file back sides beside their fronts when the option is on,
 * make destinations unique by folded name, and count decisions. Every pass reads entries in pages
 * keyed by file id, so memory grows with the page size, not the library. The names table that the
 * uniqueness pass leaves, all unclaimed, is what an apply starts from.
 */
#include "engine/plan/plan_pages.h"

#include "engine/plan/epson_foto_logic.h"
#include "engine/plan/plan_builder.h"
#include "engine/plan/renamer.h"
#include "store/app_database.h"
#include "store/timestamp.h"

namespace tavik {
namespace {

// src_key and the two front keys are filled only when back sides are filed beside their
// fronts; a back side is a row with front keys.
const QString kSchema = QStringLiteral(
    "CREATE TABLE entries(file_id INTEGER PRIMARY KEY, src TEXT NOT NULL, sha256 TEXT NOT NULL,\n"
    "  category TEXT NOT NULL, sublabel TEXT NOT NULL, rendered TEXT NOT NULL, ext TEXT NOT NULL,\n"
    "  dst TEXT NOT NULL, confidence REAL NOT NULL, decision INTEGER NOT NULL, orientation INTEGER NOT NULL,\n"
    "  is_back INTEGER NOT NULL DEFAULT 0, name_key TEXT NOT NULL, src_key TEXT, front_a TEXT, front TEXT);\n"
    "CREATE INDEX idx_entries_dst ON entries(dst, file_id);\n"
    "CREATE INDEX idx_entries_src_key ON entries(src_key, file_id) WHERE src_key IS NOT NULL;\n"
    "CREATE TABLE collisions(file_id INTEGER PRIMARY KEY, k INTEGER NOT NULL);\n"
    "CREATE TABLE backs(file_id INTEGER PRIMARY KEY, category TEXT NOT NULL, sublabel TEXT NOT NULL,\n"
    "  confidence REAL NOT NULL, decision INTEGER NOT NULL, rendered TEXT NOT NULL, dst TEXT NOT NULL,\n  name_key "
    "TEXT NOT NULL);\n"
    "CREATE TABLE names(key TEXT PRIMARY KEY, claimed INTEGER NOT NULL) WITHOUT ROWID;");

// name_key is stored as Renamer::nameKey of dst. Every later statement that changes dst rewrites
// it too, so the two never disagree.
const QString kInsertEntry = QStringLiteral(
    "INSERT INTO entries(file_id, src, sha256, category, sublabel, rendered, ext, dst, confidence, decision,\n"
    "  orientation, name_key, src_key, front_a, front) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

// The k-th claimant (from 0, by file id) of each exact destination.
const QString kNumberClaimants
    = QStringLiteral("INSERT INTO collisions(file_id, k) SELECT file_id, k FROM (SELECT file_id,\n"
                     "  row_number() OVER (PARTITION BY dst ORDER BY file_id) - 1 AS k FROM entries) WHERE k > 0");

// Pages collisions by file id. Only files with k above 0 are in it, so first claimants are never
// read here.
const QString kCollisionsPage
    = QStringLiteral("SELECT c.file_id, c.k, e.rendered, e.dst FROM collisions c\n"
                     "JOIN entries e ON e.file_id = c.file_id WHERE c.file_id > ? ORDER BY c.file_id LIMIT ?");
const QString kRename = QStringLiteral("UPDATE entries SET rendered = ?, dst = ?, name_key = ? WHERE file_id = ?");

// Only back sides carry a front key. Each one's front is then searched among all entries by
// src_key.
const QString kBacksPage = QStringLiteral(
    "SELECT file_id, ext, front_a, front FROM entries WHERE front IS NOT NULL AND file_id > ? ORDER BY file_id "
    "LIMIT ?");
// The later of two files with one key is the front, as in the plan held whole.
const QString kFrontByKey = QStringLiteral("SELECT category, sublabel, confidence, decision, dst FROM entries\n"
                                           "WHERE src_key = ? ORDER BY file_id DESC LIMIT 1");
// Staged into backs rather than written into entries row by row. A back whose front is never found
// gets no row and keeps its own plan.
const QString kInsertBack
    = QStringLiteral("INSERT INTO backs(file_id, category, sublabel, confidence, decision, rendered, dst, name_key)\n"
                     "VALUES (?,?,?,?,?,?,?,?)");
// Touches only rows present in backs, taking the front's category, sublabel, confidence and
// decision, and marking them as back sides.
const QString kFileBacks = QStringLiteral(
    "UPDATE entries SET category = b.category, sublabel = b.sublabel, confidence = b.confidence,\n"
    "  decision = b.decision, rendered = b.rendered, dst = b.dst, name_key = b.name_key, orientation = 0,\n"
    "  is_back = 1\n"
    "FROM backs b WHERE entries.file_id = b.file_id");

const QString kEntriesPage
    = QStringLiteral("SELECT file_id, src, sha256, category, sublabel, rendered, ext, dst, confidence, decision,\n"
                     "  orientation, is_back FROM entries WHERE file_id > ? ORDER BY file_id LIMIT ?");

// OR IGNORE leaves one unclaimed row per folded name, however many entries share it.
const QString kTakeNames = QStringLiteral("INSERT OR IGNORE INTO names(key, claimed) SELECT name_key, 0 FROM entries");
// The page of the last pass, with each entry's name key.
const QString kKeysPage
    = QStringLiteral("SELECT file_id, rendered, dst, name_key FROM entries WHERE file_id > ? ORDER BY file_id LIMIT ?");
const QString kNameClaimed = QStringLiteral("SELECT claimed FROM names WHERE key = ?");
const QString kClaimName = QStringLiteral("UPDATE names SET claimed = 1 WHERE key = ?");
const QString kAddClaimedName = QStringLiteral("INSERT INTO names(key, claimed) VALUES (?, 1)");
const QString kForgetClaims = QStringLiteral("UPDATE names SET claimed = 0 WHERE claimed = 1");

// Pages of `sql` (its last two arguments: the file id after which a page starts, and its
// size) until one comes back short.
void forEachRowPage(Connection& c, const QString& sql, qsizetype pageSize,
    const std::function<void(const QList<Row>&)>& onPage, const std::function<bool()>& more = {})
{
    // The first page takes file ids above 0.
    qint64 after = 0;
    for (;;) {
        const QList<Row> rows = c.fetchAll(sql, { after, qint64(pageSize) });
        if (rows.isEmpty())
            return;
        onPage(rows);
        // A short page means the end. A full final page costs one more fetch that comes back
        // empty, handled above. For example, 4500 rows at 2000 per page are read as 2000, 2000 and
        // 500. `more` is asked after the page, so a consumer that stops has still seen that page.
        if (rows.size() < pageSize || (more && !more()))
            return;
        // Keyset paging: the next page starts after the last id seen, so `sql` must order by
        // file_id ascending.
        after = rows.last().int64(u"file_id");
    }
}

// Reads the columns of kEntriesPage; the key columns stay in the scratch file.
PlanEntry entryOf(const Row& row)
{
    PlanEntry e;
    e.fileID = row.int64(u"file_id");
    e.src = row.text(u"src");
    e.sha256 = row.text(u"sha256");
    e.category = row.text(u"category");
    e.sublabel = row.text(u"sublabel");
    e.renderedName = row.text(u"rendered");
    e.ext = row.text(u"ext");
    e.dst = row.text(u"dst");
    e.confidence = row.real(u"confidence");
    e.decision = DecisionKind(row.int64(u"decision"));
    e.orientation = int(row.int64(u"orientation"));
    e.isBack = row.int64(u"is_back") != 0;
    return e;
}

} // namespace

void PlanPages::createSchema(Connection& scratch)
{
    scratch.execute(kSchema);
}

std::shared_ptr<PlanPages> PlanPages::build(Connection& store, const Thresholds& thresholds, const QString& root,
    bool epsonFotoLogic, qsizetype pageSize, const QString& scratchFolder)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<PlanPages> plan(new PlanPages);
    plan->m_scratch = std::make_unique<applying::ScratchStore>(scratchFolder);
    plan->m_planID = Plan::newPlanID();
    plan->m_generatedAt = Timestamp::now();
    plan->m_root = root;
    // A page size of 0 or less would make LIMIT return nothing, and no entry would ever be read.
    plan->m_pageSize = std::max<qsizetype>(1, pageSize);
    Connection& c = plan->m_scratch->connection();
    createSchema(c);
    plan->m_scratch->inTransaction([&] {
        const qint64 skipped = PlanBuilder::forEachPlannedFile(store, thresholds, [&](PlanEntry&& e) {
            // The back-side rule reads the source as recorded, before an alias takes its place.
            std::optional<QString> key, frontA, front;
            if (epsonFotoLogic) {
                key = EpsonFotoLogic::folderStemKey(e.src);
                // frontKeys gives two candidate keys, tried in that order by
                // fileBacksBesideFronts.
                if (EpsonFotoLogic::isBack(e.src)) {
                    const QStringList keys = EpsonFotoLogic::frontKeys(e.src);
                    frontA = keys[0];
                    front = keys[1];
                }
            }
            PlanBuilder::useAliasIfChanged(store, e);
            // The name key is taken from the destination as first rendered; numbering and back
            // filing update it with dst.
            c.execute(kInsertEntry,
                { e.fileID, e.src, e.sha256, e.category, e.sublabel, e.renderedName, e.ext, e.dst, e.confidence,
                    qint64(e.decision), qint64(e.orientation), Renamer::nameKey(e.dst), key, frontA, front });
        });
        // The order matters. Backs are filed after numbering, so they take their front's final
        // destination. Uniqueness runs after both, so back destinations are checked too. Counting
        // runs last, on the finished rows.
        plan->numberCollisions();
        if (epsonFotoLogic)
            plan->fileBacksBesideFronts();
        plan->makeDestinationsUnique();
        plan->countDecisions(skipped);
    });
    return plan;
}

QFuture<std::shared_ptr<PlanPages>> PlanPages::buildAsync(
    AppDatabase& db, Thresholds thresholds, QString root, bool epsonFotoLogic, QString scratchFolder)
{
    // The lambda holds its own copies of the arguments, so it does not depend on the caller's
    // variables living on.
    return db.read(
        [thresholds, root = std::move(root), epsonFotoLogic, scratchFolder = std::move(scratchFolder)](
            Connection& c) { return build(c, thresholds, root, epsonFotoLogic, kDefaultPageSize, scratchFolder); });
}

// Each claimant after the first gets "_NNN" by its rank. With three entries for "Photos/a.jpg" at
// ids 4, 7 and 9, id 4 keeps the name, id 7 gets "Photos/a_001.jpg" and id 9 gets
// "Photos/a_002.jpg".
void PlanPages::numberCollisions()
{
    Connection& c = m_scratch->connection();
    c.execute(kNumberClaimants);
    // Claimants are already numbered and each kRename changes dst, so without the index no index
    // entry is rewritten per rename.
    c.execute(QStringLiteral("DROP INDEX idx_entries_dst"));
    forEachRowPage(c, kCollisionsPage, m_pageSize, [&](const QList<Row>& rows) {
        for (const Row& row : rows) {
            const QString suffix = Renamer::collisionSuffix(row.int64(u"k"));
            const QString dst = Renamer::suffixDst(row.text(u"dst"), suffix);
            c.execute(kRename, { row.text(u"rendered") + suffix, dst, Renamer::nameKey(dst), row.int64(u"file_id") });
        }
    });
}

void PlanPages::fileBacksBesideFronts()
{
    Connection& c = m_scratch->connection();
    forEachRowPage(c, kBacksPage, m_pageSize, [&](const QList<Row>& rows) {
        for (const Row& row : rows) {
            std::optional<Row> front = c.fetchOne(kFrontByKey, { row.text(u"front_a") });
            if (!front)
                front = c.fetchOne(kFrontByKey, { row.text(u"front") });
            // A back side whose front is found under neither key keeps its own category and
            // destination.
            if (!front)
                continue;
            // The back's name and destination come from the front's final destination and the
            // back's own extension.
            const auto [name, dst] = EpsonFotoLogic::besideFront(front->text(u"dst"), row.text(u"ext"));
            c.execute(kInsertBack,
                { row.int64(u"file_id"), front->text(u"category"), front->text(u"sublabel"), front->real(u"confidence"),
                    front->int64(u"decision"), name, dst, Renamer::nameKey(dst) });
        }
    });
    // Every front is read as it was before any back side changed.
    c.execute(kFileBacks);
}

void PlanPages::makeDestinationsUnique()
{
    Connection& c = m_scratch->connection();
    c.execute(kTakeNames);
    // The first entry of each name keeps it; a later one takes the first numbered name that
    // no entry has.
    forEachRowPage(c, kKeysPage, m_pageSize, [&](const QList<Row>& rows) {
        for (const Row& row : rows) {
            const QString key = row.text(u"name_key");
            // An absent key counts as claimed and sends the entry to numbering. For example, ids 3
            // "Photos/A.jpg" and 5 "Photos/a.jpg" share one key. Id 3 claims it, and id 5 moves on
            // to try "Photos/a_001.jpg".
            if (c.fetchInt64(kNameClaimed, { key }).value_or(1) == 0) {
                c.execute(kClaimName, { key });
                continue;
            }
            const QString dst = row.text(u"dst");
            for (qint64 k = 1;; ++k) {
                const QString suffix = Renamer::collisionSuffix(k);
                const QString candidate = Renamer::suffixDst(dst, suffix);
                const QString folded = Renamer::nameKey(candidate);
                // A candidate is refused if the key is present at all, claimed or not. So no entry
                // takes a name that a later entry still holds as its own.
                if (c.fetchInt64(kNameClaimed, { folded }))
                    continue;
                // The new name is added already claimed, so a later entry cannot take it as well.
                c.execute(kAddClaimedName, { folded });
                c.execute(kRename, { row.text(u"rendered") + suffix, candidate, folded, row.int64(u"file_id") });
                break;
            }
        }
    });
    // What remains is every planned name, none claimed yet by a run.
    c.execute(kForgetClaims);
}

// Every entry counts toward "total"; entries with DecisionKind::None add to nothing else.
void PlanPages::countDecisions(qint64 skippedViaReview)
{
    m_stats = { { "total", 0 }, { "auto", 0 }, { "accept", 0 }, { "review", 0 }, { "skip", 0 },
        { "skipped_via_review", skippedViaReview } };
    forEachPage([&](const QList<PlanEntry>& page) {
        m_stats["total"] += page.size();
        for (const PlanEntry& e : page) {
            if (e.decision != DecisionKind::None)
                ++m_stats[toText(e.decision)];
        }
        return true;
    });
}

void PlanPages::forEachPage(const std::function<bool(const QList<PlanEntry>&)>& onPage)
{
    // Holds onPage's answer, so paging stops right after the page that returned false.
    bool more = true;
    forEachRowPage(
        m_scratch->connection(), kEntriesPage, m_pageSize,
        [&](const QList<Row>& rows) {
            QList<PlanEntry> page;
            page.reserve(rows.size());
            for (const Row& row : rows)
                page.append(entryOf(row));
            more = onPage(page);
        },
        [&] { return more; });
}

// Loads every entry at once, in file id order, with the metadata and counts gathered at build
// time.
Plan PlanPages::toPlan()
{
    Plan plan;
    plan.planID = m_planID;
    plan.generatedAt = m_generatedAt;
    plan.root = m_root;
    plan.stats = m_stats;
    forEachPage([&](const QList<PlanEntry>& page) {
        plan.entries.append(page);
        return true;
    });
    return plan;
}

// Each example supplies exactly as many arguments as its statement has placeholders; kInsertEntry
// takes fifteen.
QList<std::pair<QString, SqlArgs>> PlanPages::repeatedStatements()
{
    return {
        { kInsertEntry, { 1, "/s", "h", "c", "s", "r", "jpg", "d", 0.5, 1, 0, "n", "k", "a", "b" } },
        { kCollisionsPage, { 0, 10 } },
        { kRename, { "r", "d", "n", 1 } },
        { kBacksPage, { 0, 10 } },
        { kFrontByKey, { "k" } },
        { kInsertBack, { 1, "c", "s", 0.5, 1, "r", "d", "n" } },
        { kEntriesPage, { 0, 10 } },
        { kKeysPage, { 0, 10 } },
        { kNameClaimed, { "k" } },
        { kClaimName, { "k" } },
        { kAddClaimedName, { "k" } },
    };
}

} // namespace tavik
