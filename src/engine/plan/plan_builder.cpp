/*
 * Builds the apply plan from the store. One query yields each file that is not marked missing,
 * with its current prediction and review. Rows that review skipped are counted and dropped, and
 * every other row becomes an entry with a category folder, a rendered name and a decision. build
 * then resolves name collisions, optionally rewrites scanned backs and makes destinations unique;
 * for each entry it also switches the source to a recorded alias when the source is gone or
 * edited. Counts per decision go into the plan's stats, and buildPlan runs all of it through
 * db.read.
 */
#include "engine/plan/plan_builder.h"

#include "engine/ingest/long_path.h"
#include "engine/plan/epson_foto_logic.h"
#include "engine/plan/renamer.h"
#include "engine/plan/trim.h"
#include "model/prediction.h"
#include "store/app_database.h"
#include "store/statements.h"
#include "store/store_records.h"
#include "store/timestamp.h"

#include <QFile>
#include <sys/stat.h>

namespace tavik {
namespace {

// The current prediction and review come from the same joins as the library list, so a
// tie within one second goes to the later insert there as here.
const QString kPlanQuery = QStringLiteral("SELECT f.id, f.sha256, f.source_path, f.ext,\n"
                                          "       p.category, p.sublabel, p.caption, p.date_guess, p.ocr_text,\n"
                                          "       p.confidence, p.orientation,\n"
                                          "       r.action AS review_action, r.category AS rcat, r.sublabel AS rsub\n"
                                          "FROM files f\n")
    + Statements::currentPredictionAndReviewJoins() + QStringLiteral("WHERE f.missing = 0");

// What a path holds now, as far as its attributes tell.
struct Seen {
    bool regular = false;
    qint64 size = 0;
    // Nanoseconds as sec * 1000000000 + nsec: 2 s and 5 ns give 2000000005, the unit of the
    // store's mtime_ns.
    qint64 mtimeNS = 0;

    bool matches(const std::optional<qint64>& recordedSize, const std::optional<qint64>& recordedMtime) const
    {
        // A missing recorded value never equals the seen one, so a row with no size or time counts
        // as edited.
        return regular && recordedSize == size && recordedMtime == mtimeNS;
    }
};

Seen seen(const QString& path)
{
    struct stat st;
    // A failed stat or anything but a regular file reads as nothing there.
    if (LongPath::stat(QFile::encodeName(path), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return { true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

// A file whose recorded source is gone, or edited since the scan (its size or time differ
// from the recorded ones), is copied from a copy of the same content found at another
// path: any that exists when the source is gone, one that looks untouched since its scan
// when the source was edited. Aliases are recorded by the scan only when their hash
// matched, and the applier checks the copy against the hash again.
void useAliasesForChangedSources(Connection& c, PlanEntry& e)
{
    const Seen source = seen(e.src);
    // Only a source that exists is compared with its record; one that is gone goes straight to the
    // aliases.
    if (source.regular) {
        std::optional<qint64> size, mtime;
        c.forEachRow(
            QStringLiteral("SELECT size_bytes, mtime_ns FROM files WHERE id = ?"), { e.fileID }, [&](const Row& row) {
                size = row.optionalInt64(u"size_bytes");
                mtime = row.optionalInt64(u"mtime_ns");
                // Returning false stops after the single row.
                return false;
            });
        if (source.matches(size, mtime))
            return;
    }
    // Shortest path first, then lowest id, so among several usable aliases the same one is chosen
    // on every build.
    c.forEachRow(QStringLiteral("SELECT source_path, size_bytes, mtime_ns FROM file_aliases WHERE file_id = ? "
                                "ORDER BY length(source_path), id"),
        { e.fileID }, [&](const Row& row) {
            const QString alias = row.text(u"source_path");
            const Seen there = seen(alias);
            const bool usable = source.regular
                ? there.matches(row.optionalInt64(u"size_bytes"), row.optionalInt64(u"mtime_ns"))
                : there.regular;
            // Returning true moves on to the next alias; when none qualifies, src keeps the
            // recorded path.
            if (!usable)
                return true;
            e.src = alias;
            return false;
        });
}

} // namespace

QString PlanBuilder::displayCategory(const QString& category)
{
    static const QHash<QString, QString> folders = {
        { "photo", "Photos" },
        { "portrait", "Portraits" },
        { "group", "Group Photos" },
        { "travel", "Travel" },
        { "event", "Events" },
        { "card", "Cards" },
        { "letter", "Letters" },
        { "document", "Documents" },
        { "id", "IDs" },
        { "art", "Art" },
        { "screenshot", "Screenshots" },
        { "receipt", "Receipts" },
    };
    // Matched case-insensitively; a word not in the table, such as "misc", is filed under Other.
    return folders.value(category.toLower(), QStringLiteral("Other"));
}

QString PlanBuilder::renderedName(
    const std::optional<QString>& dateGuess, const QString& category, const QString& caption)
{
    // Only the first 50 characters of the caption reach the name, and the sublabel argument is
    // passed empty.
    return Renamer::render(dateGuess, category, QString(), caption.left(50));
}

QString PlanBuilder::destination(const QString& category, const QString& renderedName, const QString& ext)
{
    // NFC makes a name spelled with combining marks equal to its precomposed form; category
    // "photo" with name "x" gives "Photos/x.<ext>".
    return (displayCategory(category) + u'/' + renderedName + u'.' + trimmedOf(ext, u'.'))
        .normalized(QString::NormalizationForm_C);
}

qint64 PlanBuilder::forEachPlannedFile(
    Connection& c, const Thresholds& thresholds, const std::function<void(PlanEntry&&)>& onEntry)
{
    qint64 skippedViaReview = 0;
    c.forEachRow(kPlanQuery, {}, [&](const Row& row) {
        // Any other stored text reads as no review action.
        const ReviewActionKind none = ReviewActionKind::Reset;
        const ReviewActionKind action
            = reviewActionKindFromText(row.optionalText(u"review_action").value_or(QString())).value_or(none);
        // Skipped files add to skipped_via_review but produce no entry.
        if (action == ReviewActionKind::Skip) {
            ++skippedViaReview;
            return true;
        }
        Prediction p;
        // A file with no prediction row is filed as "other", with zero confidence and no rotation.
        p.category = row.optionalText(u"category").value_or(QStringLiteral("other"));
        p.sublabel = row.optionalText(u"sublabel").value_or(QString());
        p.caption = row.optionalText(u"caption").value_or(QString());
        p.dateGuess = row.optionalText(u"date_guess");
        p.ocrText = row.optionalText(u"ocr_text").value_or(QString());
        p.confidence = row.optionalReal(u"confidence").value_or(0);
        p.orientation = int(row.optionalInt64(u"orientation").value_or(0));

        // A reviewed category or sublabel replaces the predicted one, and the name below is
        // rendered with the reviewed category.
        const QString category = row.optionalText(u"rcat").value_or(p.category);
        const QString sublabel = row.optionalText(u"rsub").value_or(p.sublabel);
        // The decision still comes from the prediction against the thresholds; an Accept or
        // Override review lifts it to Accept whatever that gave.
        DecisionKind decision = Decisioner::decide(p, thresholds);
        if (action == ReviewActionKind::Accept || action == ReviewActionKind::Override)
            decision = DecisionKind::Accept;

        const QString ext = row.text(u"ext");
        const QString name = renderedName(p.dateGuess, category, p.caption);
        PlanEntry e;
        e.fileID = row.int64(u"id");
        e.src = row.text(u"source_path");
        e.sha256 = row.text(u"sha256");
        e.category = category;
        e.sublabel = sublabel;
        e.renderedName = name;
        e.ext = ext;
        e.dst = destination(category, name, ext);
        e.confidence = p.confidence;
        e.decision = decision;
        e.orientation = p.orientation;
        onEntry(std::move(e));
        return true;
    });
    return skippedViaReview;
}

void PlanBuilder::useAliasIfChanged(Connection& c, PlanEntry& entry)
{
    useAliasesForChangedSources(c, entry);
}

Plan PlanBuilder::build(Connection& c, const Thresholds& thresholds, const QString& root, bool epsonFotoLogic)
{
    QList<PlanEntry> entries;
    const qint64 skippedViaReview
        = forEachPlannedFile(c, thresholds, [&](PlanEntry&& e) { entries.append(std::move(e)); });

    // Collisions are resolved before the back rewrite and destinations made unique after it, so
    // the final names are checked after every rename.
    entries = Renamer::resolveCollisions(std::move(entries));
    if (epsonFotoLogic)
        entries = applyFastFotoBackRewrite(entries);
    entries = Renamer::makeDestinationsUnique(std::move(entries));
    // Alias switching comes last and changes only src, so destinations do not depend on which copy
    // is read.
    for (PlanEntry& e : entries)
        useAliasesForChangedSources(c, e);

    Plan plan;
    plan.planID = Plan::newPlanID();
    plan.generatedAt = Timestamp::now();
    plan.root = root;
    // Each decision bucket starts at zero so it appears in the stats even when empty.
    plan.stats = { { "total", entries.size() }, { "auto", 0 }, { "accept", 0 }, { "review", 0 }, { "skip", 0 },
        { "skipped_via_review", skippedViaReview } };
    for (const PlanEntry& e : entries) {
        // Entries with DecisionKind None count only in total; every other entry adds one to the
        // bucket named by its decision's text.
        if (e.decision != DecisionKind::None)
            ++plan.stats[toText(e.decision)];
    }
    plan.entries = std::move(entries);
    return plan;
}

QFuture<Plan> PlanBuilder::buildPlan(AppDatabase& db, Thresholds thresholds, QString root, bool epsonFotoLogic)
{
    // The thresholds and root are captured by value because the read may run after this call
    // returns; the future yields the built plan.
    return db.read([thresholds, root = std::move(root), epsonFotoLogic](
                       Connection& c) { return build(c, thresholds, root, epsonFotoLogic); });
}

} // namespace tavik
