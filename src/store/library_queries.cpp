// Library listing, statistics and duplicate groups of AppDatabase.

#include "store/app_database.h"

namespace tavik {

namespace {

// The list's own decision: fixed limits, deliberately independent of the user's
// thresholds (the plan builder decides with those).
DecisionKind computeDecision(std::optional<double> confidence, std::optional<ReviewActionKind> action)
{
    if (action == ReviewActionKind::Accept || action == ReviewActionKind::Override)
        return DecisionKind::Accept;
    if (action == ReviewActionKind::Skip)
        return DecisionKind::Skip;
    if (!confidence)
        return DecisionKind::None;
    if (*confidence < 0.3)
        return DecisionKind::Skip;
    if (*confidence >= 0.85)
        return DecisionKind::Auto;
    return DecisionKind::Review;
}

// Timestamps have whole seconds: within one, the larger id is the newer row.
const char* const kLibraryHead = "SELECT f.id, f.source_path, f.ext, f.sha256,\n"
                                 "       p.category, p.sublabel, p.caption, p.date_guess, p.ocr_text,\n"
                                 "       p.confidence, p.orientation,\n"
                                 "       r.action AS review_action\n"
                                 "FROM files f\n"
                                 "LEFT JOIN predictions p ON p.id = (\n"
                                 "    SELECT id FROM predictions WHERE file_id = f.id AND status='ok'\n"
                                 "    ORDER BY (created_at >= ?) DESC, created_at DESC, id DESC LIMIT 1\n"
                                 ")\n"
                                 "LEFT JOIN review_actions r ON r.id = (\n"
                                 "    SELECT id FROM review_actions WHERE file_id = f.id\n"
                                 "    ORDER BY created_at DESC, id DESC LIMIT 1\n"
                                 ")\n"
                                 "WHERE ";

} // namespace

QFuture<QList<LibraryItem>> AppDatabase::fetchLibraryItems(Filter filter)
{
    return read([filter = std::move(filter)](Connection& c) {
        QStringList clauses { QStringLiteral("1=1") };
        SqlArgs args { predictionCutoff };
        if (filter.category) {
            clauses << QStringLiteral("p.category = ?");
            args << *filter.category;
        }
        if (!filter.query.isEmpty()) {
            // Not escaped on purpose: "%" and "_" in the query act as wildcards.
            const QString pattern = QLatin1Char('%') + filter.query + QLatin1Char('%');
            clauses << QStringLiteral("(f.source_path LIKE ? OR p.caption LIKE ? OR p.sublabel LIKE ?)");
            args << pattern << pattern << pattern;
        }
        if (filter.personID) {
            clauses << QStringLiteral("EXISTS (\n"
                                      "    SELECT 1 FROM face_observations o\n"
                                      "    JOIN face_assignments a ON a.face_id = o.id\n"
                                      "    WHERE o.file_id = f.id AND a.person_id = ?\n"
                                      ")");
            args << *filter.personID;
        }
        const QString sql = QString::fromUtf8(kLibraryHead) + clauses.join(QStringLiteral(" AND "))
            + QStringLiteral(" AND f.missing = 0\nORDER BY f.id\nLIMIT 5000");

        QList<LibraryItem> items;
        c.forEachRow(sql, args, [&](const Row& row) {
            LibraryItem item;
            item.id = row.int64(u"id");
            item.sourcePath = row.text(u"source_path");
            item.ext = row.text(u"ext");
            item.sha256 = row.text(u"sha256");
            item.category = row.optionalText(u"category");
            item.sublabel = row.optionalText(u"sublabel");
            item.caption = row.optionalText(u"caption");
            item.dateGuess = row.optionalText(u"date_guess");
            item.ocrText = row.optionalText(u"ocr_text");
            item.confidence = row.optionalReal(u"confidence");
            item.orientation = int(row.optionalInt64(u"orientation").value_or(0));
            if (const auto action = row.optionalText(u"review_action"))
                item.lastReviewAction = reviewActionKindFromText(*action);
            item.decision = computeDecision(item.confidence, item.lastReviewAction);
            items.append(std::move(item));
            return true;
        });
        return items;
    });
}

QFuture<AppDatabase::LibraryStats> AppDatabase::libraryStats()
{
    return read([](Connection& c) {
        const qint64 total = c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM files WHERE missing=0")).value_or(0);
        const qint64 real = c.fetchInt64(QStringLiteral("SELECT COUNT(DISTINCT p.file_id) FROM predictions p\n"
                                                        "JOIN files f ON f.id = p.file_id AND f.missing = 0\n"
                                                        "WHERE p.status = 'ok'\n"
                                                        "  AND COALESCE(p.model_id, '') <> 'stub'\n"
                                                        "  AND p.created_at >= ?"),
                                 { predictionCutoff })
                                .value_or(0);
        const qint64 any = c.fetchInt64(QStringLiteral("SELECT COUNT(DISTINCT p.file_id) FROM predictions p\n"
                                                       "JOIN files f ON f.id = p.file_id AND f.missing = 0\n"
                                                       "WHERE p.status = 'ok'"))
                               .value_or(0);
        const qint64 groups = c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM (\n"
                                                          "    SELECT file_id FROM file_aliases GROUP BY file_id\n"
                                                          ")"))
                                  .value_or(0);
        const qint64 applied = c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM apply_log\n"
                                                           "WHERE status='ok' AND op IN ('copy','skip')"))
                                   .value_or(0);
        LibraryStats stats;
        stats.totalFiles = total;
        stats.classifiedReal = real;
        stats.classifiedStub = std::max<qint64>(0, any - real);
        stats.unclassified = std::max<qint64>(0, total - any);
        stats.duplicateGroups = groups;
        stats.applied = applied;
        return stats;
    });
}

QFuture<QList<DuplicateGroup>> AppDatabase::duplicateGroups()
{
    return read([](Connection& c) {
        QList<DuplicateGroup> groups;
        const QList<Row> files
            = c.fetchAll(QStringLiteral("SELECT f.id, f.sha256, f.source_path, f.size_bytes\n"
                                        "FROM files f\n"
                                        "WHERE EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = f.id)\n"
                                        "ORDER BY f.sha256"));
        for (const Row& file : files) {
            DuplicateGroup group;
            group.sha256 = file.text(u"sha256");
            const qint64 id = file.int64(u"id");
            group.members.append({ id, file.text(u"source_path"), file.int64(u"size_bytes") });
            // Aliases by id, so the members keep the order in which the copies were found.
            c.forEachRow(QStringLiteral("SELECT id, source_path, size_bytes\n"
                                        "FROM file_aliases WHERE file_id = ?\n"
                                        "ORDER BY id"),
                { id }, [&](const Row& alias) {
                    group.members.append({ -alias.int64(u"id"), alias.text(u"source_path"),
                        alias.optionalInt64(u"size_bytes").value_or(0) });
                    return true;
                });
            groups.append(std::move(group));
        }
        return groups;
    });
}

} // namespace tavik
