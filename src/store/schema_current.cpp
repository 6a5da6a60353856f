// Migration "addCurrentReadings": each file's current prediction's category, confidence
// and orientation and its newest review action, kept on the files row by triggers, so the
// counts of every present file by decision read one small index instead of looking up
// two rows per file.

#include "store/schema.h"

namespace tavik::Schema {

namespace {

// Sets the readings of the file `fileID` (an expression of the trigger) from its rows.
// The current rows are those of the listing's joins: the newest successful prediction and
// the newest review action, ties in one second going to the larger id.
QString refreshPrediction(const QString& fileID)
{
    return QStringLiteral("  UPDATE files SET (current_category, current_confidence, current_orientation) = (\n"
                          "    SELECT category, confidence, orientation FROM predictions WHERE id = (\n"
                          "      SELECT id FROM predictions WHERE file_id = %1 AND status = 'ok'\n"
                          "      ORDER BY created_at DESC, id DESC LIMIT 1))\n"
                          "  WHERE id = %1;\n")
        .arg(fileID);
}

QString refreshReview(const QString& fileID)
{
    return QStringLiteral("  UPDATE files SET current_action = (\n"
                          "    SELECT action FROM review_actions WHERE id = (\n"
                          "      SELECT id FROM review_actions WHERE file_id = %1\n"
                          "      ORDER BY created_at DESC, id DESC LIMIT 1))\n"
                          "  WHERE id = %1;\n")
        .arg(fileID);
}

} // namespace

QStringList currentReadingRefreshes(const QString& fileID)
{
    return { refreshPrediction(fileID), refreshReview(fileID) };
}

QStringList currentReadingDeleteTriggers()
{
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_current_delete AFTER DELETE ON predictions\n"
                       "WHEN old.status = 'ok' BEGIN\n")
            + refreshPrediction(QStringLiteral("old.file_id")) + QStringLiteral("END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS reviews_current_delete AFTER DELETE ON review_actions BEGIN\n")
            + refreshReview(QStringLiteral("old.file_id")) + QStringLiteral("END"),
    };
}

const QStringList& currentReadingDeleteTriggerNames()
{
    static const QStringList names { QStringLiteral("predictions_current_delete"),
        QStringLiteral("reviews_current_delete") };
    return names;
}

void addCurrentReadings(Connection& c)
{
    // What the listing reads of a prediction; a library from before the first schema may
    // lack them.
    addColumnIfMissing(c, QStringLiteral("predictions"), QStringLiteral("confidence"), QStringLiteral("REAL"));
    addColumnIfMissing(c, QStringLiteral("predictions"), QStringLiteral("orientation"), QStringLiteral("INTEGER"));
    addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("current_category"), QStringLiteral("TEXT"));
    addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("current_confidence"), QStringLiteral("REAL"));
    addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("current_orientation"), QStringLiteral("INTEGER"));
    addColumnIfMissing(c, QStringLiteral("files"), QStringLiteral("current_action"), QStringLiteral("TEXT"));
    c.execute(QStringLiteral("UPDATE files SET (current_category, current_confidence, current_orientation) = (\n"
                             "  SELECT category, confidence, orientation FROM predictions WHERE id = (\n"
                             "    SELECT id FROM predictions WHERE file_id = files.id AND status = 'ok'\n"
                             "    ORDER BY created_at DESC, id DESC LIMIT 1)),\n"
                             "  current_action = (\n"
                             "  SELECT action FROM review_actions WHERE id = (\n"
                             "    SELECT id FROM review_actions WHERE file_id = files.id\n"
                             "    ORDER BY created_at DESC, id DESC LIMIT 1))"));
    // The present files by their readings, in the order the counts group them, a category's
    // together; with the column of its condition, so the counts read the index alone.
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_current\n"
                       "ON files(current_category, current_action, current_confidence, current_orientation, missing)\n"
                       "WHERE missing = 0"));
    c.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_current_insert AFTER INSERT ON predictions\n"
                             "WHEN new.status = 'ok' BEGIN\n")
        + refreshPrediction(QStringLiteral("new.file_id")) + QStringLiteral("END"));
    c.execute(
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS predictions_current_update\n"
                       "AFTER UPDATE OF file_id, status, created_at, category, confidence, orientation ON predictions\n"
                       "BEGIN\n")
        + refreshPrediction(QStringLiteral("old.file_id")) + refreshPrediction(QStringLiteral("new.file_id"))
        + QStringLiteral("END"));
    c.execute(
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS reviews_current_insert AFTER INSERT ON review_actions BEGIN\n")
        + refreshReview(QStringLiteral("new.file_id")) + QStringLiteral("END"));
    c.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS reviews_current_update\n"
                             "AFTER UPDATE OF file_id, action, created_at ON review_actions BEGIN\n")
        + refreshReview(QStringLiteral("old.file_id")) + refreshReview(QStringLiteral("new.file_id"))
        + QStringLiteral("END"));
    for (const QString& trigger : currentReadingDeleteTriggers())
        c.execute(trigger);
}

} // namespace tavik::Schema
