// Library listing, statistics and duplicate groups of AppDatabase.

#include "store/app_database.h"
#include "store/listing_row.h"
#include "store/statements.h"

#include <algorithm>
#include <vector>

namespace tavik {

namespace {

// A full-text query that every text LIKE '%<query>%' matches also matches: each run of the
// query between wildcards of at least three characters (what a trigram index can look up)
// as a quoted string, all of them required. The index folds case more widely than LIKE
// does, so it may find more, never less. Nothing when no run is long enough. LIKE reads
// the pattern only up to a NUL character, so the runs end there too.
std::optional<QString> textSearchQuery(const QString& query)
{
    qsizetype end = query.indexOf(QChar(0));
    if (end < 0)
        end = query.size();
    const QStringView text = QStringView(query).left(end);
    QStringList strings;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'%' && text[i] != u'_')
            continue;
        const QStringView piece = text.mid(start, i - start);
        if (piece.toUcs4().size() >= 3)
            strings << QLatin1Char('"') + piece.toString().replace(QLatin1Char('"'), QStringLiteral("\"\""))
                    + QLatin1Char('"');
        start = i + 1;
    }
    if (strings.isEmpty())
        return std::nullopt;
    return strings.join(QStringLiteral(" AND "));
}

// NOT INDEXED keeps SQLite from reading every present file through idx_files_missing and
// sorting them all: in rowid order the scan is already ORDER BY f.id and stops at the limit.
const char* const kLibraryHead = "SELECT f.id, f.source_path, f.ext, f.sha256,\n"
                                 "       p.category, p.sublabel, p.caption, p.date_guess, p.ocr_text,\n"
                                 "       p.confidence, p.orientation,\n"
                                 "       r.action AS review_action\n"
                                 "FROM files f NOT INDEXED\n";

// The groups in ascending hash, as QString orders them (which for the hexadecimal text is
// SQLite's byte order). Most comparisons of a hundred thousand hashes are settled by their
// first four characters, packed into one integer in the same order; only equal ones
// compare the texts.
QList<DuplicateGroup> sortedByHash(QList<DuplicateGroup> groups)
{
    struct Key {
        quint64 prefix;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(groups.size()));
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QString& hash = groups[i].sha256;
        quint64 prefix = 0;
        for (qsizetype k = 0; k < 4; ++k)
            prefix = (prefix << 16) | (k < hash.size() ? hash[k].unicode() : 0);
        keys.push_back({ prefix, i });
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return groups[a.index].sha256 < groups[b.index].sha256;
    });
    QList<DuplicateGroup> sorted;
    sorted.reserve(groups.size());
    for (const Key& key : keys)
        sorted.append(std::move(groups[key.index]));
    return sorted;
}

} // namespace

QString Statements::currentPredictionAndReviewJoins()
{
    // Timestamps have whole seconds: within one, the larger id is the newer row. The order
    // is that of idx_pred_newest and idx_review_newest read backwards, so each file's row is
    // found without a sort.
    return QStringLiteral("LEFT JOIN predictions p ON p.id = (\n"
                          "    SELECT id FROM predictions WHERE file_id = f.id AND status='ok'\n"
                          "    ORDER BY created_at DESC, id DESC LIMIT 1\n"
                          ")\n"
                          "LEFT JOIN review_actions r ON r.id = (\n"
                          "    SELECT id FROM review_actions WHERE file_id = f.id\n"
                          "    ORDER BY created_at DESC, id DESC LIMIT 1\n"
                          ")\n");
}

Statements::Statement Statements::libraryListing(const Filter& filter, bool capped)
{
    QStringList clauses { QStringLiteral("1=1") };
    SqlArgs args;
    // A file can only match through its current prediction if one of its successful
    // predictions matches: those files come from one pass over predictions, so the lookup
    // of the current prediction runs only for them, not for every file.
    if (filter.category) {
        clauses << QStringLiteral("f.id IN (SELECT file_id FROM predictions INDEXED BY idx_pred_category\n"
                                  "    WHERE status='ok' AND category = ?)")
                << QStringLiteral("p.category = ?");
        args << *filter.category << *filter.category;
    }
    if (!filter.query.isEmpty()) {
        // Not escaped on purpose: "%" and "_" in the query act as wildcards.
        const QString pattern = QLatin1Char('%') + filter.query + QLatin1Char('%');
        // The candidates: files whose path, and files with a successful prediction whose
        // texts, hold every literal piece of the query (each found through its trigram
        // index). A query with no piece of three characters reads every text instead.
        if (const auto pieces = textSearchQuery(filter.query)) {
            clauses << QStringLiteral(
                "f.id IN (\n"
                "    SELECT rowid FROM files_path_text WHERE files_path_text MATCH ?\n"
                "    UNION ALL\n"
                "    SELECT p.file_id FROM predictions_text\n"
                "    CROSS JOIN predictions p INDEXED BY idx_pred_ok_by_id ON p.id = predictions_text.rowid\n"
                "    WHERE predictions_text MATCH ? AND p.status = 'ok'\n"
                ")");
            args << *pieces << *pieces;
        } else {
            clauses << QStringLiteral("(f.source_path LIKE ? OR f.id IN (\n"
                                      "    SELECT file_id FROM predictions\n"
                                      "    WHERE status='ok' AND (caption LIKE ? OR sublabel LIKE ?)\n"
                                      "))");
            args << pattern << pattern << pattern;
        }
        clauses << QStringLiteral("(f.source_path LIKE ? OR p.caption LIKE ? OR p.sublabel LIKE ?)");
        args << pattern << pattern << pattern;
    }
    if (filter.personID) {
        // From the person's assignments to their faces' files, rather than a look-up of
        // faces for every file.
        clauses << QStringLiteral("f.id IN (\n"
                                  "    SELECT o.file_id FROM face_assignments a\n"
                                  "    JOIN face_observations o ON o.id = a.face_id\n"
                                  "    WHERE a.person_id = ?\n"
                                  ")");
        args << *filter.personID;
    }
    const QString sql = QString::fromUtf8(kLibraryHead) + currentPredictionAndReviewJoins() + QStringLiteral("WHERE ")
        + clauses.join(QStringLiteral(" AND ")) + QStringLiteral(" AND f.missing = 0\nORDER BY f.id")
        + (capped ? QStringLiteral("\nLIMIT 5000") : QString());
    return { sql, args };
}

QFuture<QList<LibraryItem>> AppDatabase::fetchLibraryItems(Filter filter)
{
    return listLibrary(std::move(filter), true);
}

QFuture<QList<LibraryItem>> AppDatabase::fetchAllLibraryItems(Filter filter)
{
    return listLibrary(std::move(filter), false);
}

QFuture<QList<LibraryItem>> AppDatabase::listLibrary(Filter filter, bool capped)
{
    return read([filter = std::move(filter), capped](Connection& c) {
        const Statements::Statement statement = Statements::libraryListing(filter, capped);
        QList<LibraryItem> items;
        c.forEachRow(statement.sql, statement.args, [&](const Row& row) {
            items.append(ListingRow::itemOf(row));
            return true;
        });
        return items;
    });
}

qint64 AppDatabase::ListingCounts::decided(DecisionKind kind) const
{
    switch (kind) {
    case DecisionKind::Auto:
        return decidedAuto;
    case DecisionKind::Review:
        return decidedReview;
    case DecisionKind::Skip:
        return decidedSkip;
    case DecisionKind::Accept:
        return decidedAccept;
    case DecisionKind::None:
        break;
    }
    return undecidable;
}

Statements::Statement Statements::currentReadingCounts(const std::optional<QString>& category)
{
    // The present files (of one category) by the readings their listing rows would show,
    // from the index that holds them in this order: a few hundred groups, whatever the
    // library's size.
    if (category)
        return { QStringLiteral("SELECT current_action, current_confidence, current_orientation, COUNT(*)\n"
                                "FROM files INDEXED BY idx_files_current\n"
                                "WHERE missing = 0 AND current_category = ?\n"
                                "GROUP BY current_action, current_confidence, current_orientation"),
            { *category } };
    return { QStringLiteral("SELECT current_action, current_confidence, current_orientation, COUNT(*)\n"
                            "FROM files INDEXED BY idx_files_current\n"
                            "WHERE missing = 0\n"
                            "GROUP BY current_category, current_action, current_confidence, current_orientation"),
        {} };
}

QFuture<AppDatabase::ListingCounts> AppDatabase::listingCounts(Filter filter)
{
    return read([filter = std::move(filter)](Connection& c) {
        ListingCounts counts;
        // The decision of a file from what its listing row holds, as the listing gives it.
        const auto add = [&counts](std::optional<QString> action, std::optional<double> confidence, qint64 orientation,
                             qint64 files) {
            std::optional<ReviewActionKind> kind;
            if (action)
                kind = reviewActionKindFromText(*action);
            const DecisionKind decision = ListingRow::decisionOf(confidence, kind);
            if (orientation != 0)
                counts.rotated += files;
            if (!action && decision != DecisionKind::Skip)
                counts.undecided += files;
            switch (decision) {
            case DecisionKind::Auto:
                counts.decidedAuto += files;
                break;
            case DecisionKind::Review:
                counts.decidedReview += files;
                break;
            case DecisionKind::Skip:
                counts.decidedSkip += files;
                break;
            case DecisionKind::Accept:
                counts.decidedAccept += files;
                break;
            case DecisionKind::None:
                counts.undecidable += files;
                break;
            }
        };
        if (filter.query.isEmpty() && !filter.personID) {
            // Every present file, or a category's (the files whose current prediction has
            // it): from the readings the triggers keep on each row.
            const Statements::Statement groups = Statements::currentReadingCounts(filter.category);
            c.forEachRow(groups.sql, groups.args, [&](const Row& row) {
                add(Row::toText(row.at(0)), Row::toReal(row.at(1)), Row::toInt64(row.at(2)).value_or(0),
                    Row::toInt64(row.at(3)).value_or(0));
                return true;
            });
            return counts;
        }
        // Counted over the listing's own rows, so a count always matches what a bulk
        // accept reads through fetchAllLibraryItems() and picks with the same rules, and
        // what the list would show without its cap.
        const Statements::Statement listing = Statements::libraryListing(filter, false);
        const QString sql = QStringLiteral("SELECT review_action, confidence, COALESCE(orientation, 0), COUNT(*)\n"
                                           "FROM (\n")
            + listing.sql + QStringLiteral("\n)\nGROUP BY 1, 2, 3");
        c.forEachRow(sql, listing.args, [&](const Row& row) {
            add(Row::toText(row.at(0)), Row::toReal(row.at(1)), Row::toInt64(row.at(2)).value_or(0),
                Row::toInt64(row.at(3)).value_or(0));
            return true;
        });
        return counts;
    });
}

QList<Statements::Statement> Statements::libraryStats()
{
    // The file counts are kept by triggers as the files and their predictions and aliases
    // are written ("addLibraryCounts"), so a reload reads one row instead of every file.
    // Applied counts files, not log rows: one applied in three runs is one file applied.
    // idx_apply_done holds exactly the rows counted, in file order, so the distinct files
    // are counted without a temporary tree.
    return {
        { QStringLiteral("SELECT present, present_real, present_any, alias_groups FROM library_counts WHERE id = 1"),
            {} },
        { QStringLiteral("SELECT COUNT(DISTINCT file_id) FROM apply_log INDEXED BY idx_apply_done\n"
                         "WHERE status='ok' AND op IN ('copy','skip')"),
            {} },
    };
}

Statements::Statement Statements::duplicateMembers()
{
    // One statement for all groups instead of one per group: the same members, far fewer
    // statements when thousands of contents have copies. In file order, as the aliases'
    // unique index holds them, so each group's rows come together without a sort of every
    // row; the members are put in alias id order (the order in which the copies were found)
    // and the groups in hash order afterwards, one entry per group.
    return { QStringLiteral("SELECT f.id, f.sha256, f.source_path, f.size_bytes,\n"
                            "       a.id AS alias_id, a.source_path AS alias_path, a.size_bytes AS alias_size\n"
                            "FROM file_aliases a INDEXED BY sqlite_autoindex_file_aliases_1\n"
                            "CROSS JOIN files f ON f.id = a.file_id\n"
                            "ORDER BY a.file_id"),
        {} };
}

QList<Statements::Statement> Statements::duplicateGroupsPage(const QString& afterHash, int limit, qint64 fileID)
{
    // The contents with aliases in hash order from the hashes' own index, each checked for
    // an alias by the aliases' index: a page reads its own groups and the files between
    // them, never the whole table. Then each group's aliases by its file.
    return {
        { QStringLiteral("SELECT f.id, f.sha256, f.source_path, f.size_bytes\n"
                         "FROM files f INDEXED BY sqlite_autoindex_files_1\n"
                         "WHERE f.sha256 > ?\n"
                         "  AND EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = f.id)\n"
                         "ORDER BY f.sha256\n"
                         "LIMIT ?"),
            { afterHash, qint64(limit) } },
        { QStringLiteral("SELECT id, source_path, size_bytes FROM file_aliases WHERE file_id = ? ORDER BY id"),
            { fileID } },
    };
}

QFuture<QList<DuplicateGroup>> AppDatabase::duplicateGroupsPage(QString afterHash, int limit)
{
    return read([afterHash, limit](Connection& c) {
        QList<DuplicateGroup> groups;
        const QList<Statements::Statement> first = Statements::duplicateGroupsPage(afterHash, std::max(0, limit), 0);
        c.forEachRow(first[0].sql, first[0].args, [&](const Row& row) {
            groups.append({ Row::toText(row.at(1)).value_or(QString()),
                { { Row::toInt64(row.at(0)).value_or(0), Row::toText(row.at(2)).value_or(QString()),
                    Row::toInt64(row.at(3)).value_or(0) } } });
            return true;
        });
        for (DuplicateGroup& group : groups) {
            const Statements::Statement aliases = Statements::duplicateGroupsPage({}, 0, group.members[0].fileID)[1];
            c.forEachRow(aliases.sql, aliases.args, [&](const Row& row) {
                group.members.append({ -Row::toInt64(row.at(0)).value_or(0), Row::toText(row.at(1)).value_or(QString()),
                    Row::toInt64(row.at(2)).value_or(0) });
                return true;
            });
        }
        return groups;
    });
}

QFuture<AppDatabase::LibraryStats> AppDatabase::libraryStats()
{
    return read([](Connection& c) {
        QList<qint64> counts;
        for (const Statements::Statement& s : Statements::libraryStats()) {
            // Each gives exactly one row.
            const Row row = c.fetchOne(s.sql, s.args).value();
            for (int i = 0; i < row.columnCount(); ++i)
                counts << Row::toInt64(row.at(i)).value_or(0);
        }
        const qint64 total = counts[0], real = counts[1], any = counts[2];
        LibraryStats stats;
        stats.totalFiles = total;
        stats.classifiedReal = real;
        stats.classifiedStub = std::max<qint64>(0, any - real);
        stats.unclassified = std::max<qint64>(0, total - any);
        stats.duplicateGroups = counts[3];
        stats.applied = counts[4];
        return stats;
    });
}

QFuture<QList<DuplicateGroup>> AppDatabase::duplicateGroups()
{
    return read([](Connection& c) {
        QList<DuplicateGroup> groups;
        groups.reserve(
            c.fetchInt64(QStringLiteral("SELECT alias_groups FROM library_counts WHERE id = 1")).value_or(0));
        const auto byAliasID = [](const DuplicateMember& a, const DuplicateMember& b) { return a.fileID > b.fileID; };
        const auto finish = [&] {
            if (!groups.isEmpty())
                std::sort(groups.last().members.begin() + 1, groups.last().members.end(), byAliasID);
        };
        std::optional<qint64> current;
        const Statements::Statement members = Statements::duplicateMembers();
        // By position, in the statement's column order: a hundred thousand groups need no
        // name look-ups.
        c.forEachRow(members.sql, members.args, [&](const Row& row) {
            const qint64 id = Row::toInt64(row.at(0)).value_or(0);
            if (current != id) {
                finish();
                current = id;
                groups.append({ Row::toText(row.at(1)).value_or(QString()),
                    { { id, Row::toText(row.at(2)).value_or(QString()), Row::toInt64(row.at(3)).value_or(0) } } });
            }
            groups.last().members.append({ -Row::toInt64(row.at(4)).value_or(0),
                Row::toText(row.at(5)).value_or(QString()), Row::toInt64(row.at(6)).value_or(0) });
            return true;
        });
        finish();
        return sortedByHash(std::move(groups));
    });
}

} // namespace tavik
