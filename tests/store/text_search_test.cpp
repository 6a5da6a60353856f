// The library's text filter finds its candidates through the trigram index over the
// predictions' texts, then decides with LIKE. Whatever the query and the stored texts, it
// lists exactly the files that LIKE alone, over every file, lists.

#include "store/statements.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

const QString kTime = QStringLiteral("2026-05-01T00:00:00Z");

// The filter as plain LIKE over every present file and its current prediction.
Statements::Statement likeOnly(const QString& query)
{
    Statements::Statement s = Statements::libraryListing({}, false);
    const QString where = QStringLiteral("WHERE 1=1");
    EXPECT_TRUE(s.sql.contains(where));
    s.sql.replace(
        where, where + QStringLiteral(" AND (f.source_path LIKE ? OR p.caption LIKE ? OR p.sublabel LIKE ?)"));
    const QString pattern = QLatin1Char('%') + query + QLatin1Char('%');
    s.args << pattern << pattern << pattern;
    return s;
}

// Every query, through the store and through LIKE alone; counts the queries that list something.
void expectSameAsLike(StoreFixture& f, const QStringList& queries, int& matched)
{
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        Filter filter;
        filter.query = query;
        const Statements::Statement listing = Statements::libraryListing(filter, false);
        const auto expected = rows(f, likeOnly(query));
        EXPECT_EQ(rows(f, listing), expected);
        QList<qint64> ids;
        for (const LibraryItem& item : await(f.db->fetchLibraryItems(filter)))
            ids << item.id;
        ASSERT_EQ(ids.size(), expected.size());
        for (qsizetype i = 0; i < ids.size(); ++i)
            EXPECT_EQ(SqlValue(ids[i]), expected[i][0]);
        matched += expected.isEmpty() ? 0 : 1;
    }
}

const QStringList kQueries {
    // Plain, in both cases; shorter than three characters (LIKE alone).
    "beach",
    "BEACH",
    "Beach House",
    "be",
    "a",
    " ",
    // Wildcards: runs between them of three characters or more are looked up.
    "%",
    "_",
    "%%",
    "___",
    "100%",
    "0% s",
    "50_5",
    "r_sc",
    "under_score",
    "a%ch",
    "be%ch",
    "bea_h",
    "%house",
    "sun%",
    // Quotes and the index's own syntax, all to be taken literally.
    "\"quoted\"",
    "\"",
    "\"\"\"",
    "it's",
    "'",
    "x\"y",
    "OR",
    "beach OR sun",
    "NEAR(beach",
    "beach*",
    "^beach",
    "caption:beach",
    "NOT",
    "AND",
    "(",
    "-beach",
    "{caption}",
    // Beyond ASCII: LIKE folds only A to Z, the index folds more.
    "straße",
    "STRASSE",
    "STRAßE",
    "Straße",
    "ünï",
    "ÜNÏ",
    "Ünï",
    "日本語",
    "本語",
    "写",
    "😀😀",
    "😀😀 p",
    "😀",
    "\u212a",
    "kelvin",
    "KELVIN",
    "\u212aelvin",
    "ǆemal",
    "ǅEMAL",
    "İst",
    "ist",
    // A NUL ends the pattern for LIKE.
    QStringLiteral("nul") + QChar(0) + QStringLiteral("zzz"),
    QChar(0) + QStringLiteral("beach"),
    // Paths.
    "IMG_",
    "/lib/",
    "Pictures/Beach",
    "jpg",
};

} // namespace

TEST(TextSearch, ListsWhatLikeListsForAwkwardTextsAndQueries)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const QList<SqlValue> texts { "a day at the beach", "BEACH house", "Ünïcode Straße", "strasse", "ǅemal",
        "it's \"quoted\"", "100% sure", "50_50", "under_score", "ab", "a", "", SqlValue(), "日本語の写真",
        "emoji 😀😀 party", "\u212aelvin", "İstanbul", "tab\there", "line\nbreak", "x\"y",
        QStringLiteral("nul") + QChar(0) + QStringLiteral("zzz"), "sun (NEAR beach) OR {caption}: -x ^y *" };
    int n = 0;
    for (const SqlValue& caption : texts) {
        // Each text as a caption, then as a sub-label; paths are awkward too.
        for (int asSublabel = 0; asSublabel < 2; ++asSublabel) {
            ++n;
            const QString path = n % 5 == 0 ? QStringLiteral("/Pictures/Beach/%1 100%_x.jpg").arg(n)
                                            : QStringLiteral("/lib/IMG_%1.jpg").arg(n);
            const qint64 file = f.addFile(path, n);
            f.exec(QStringLiteral("INSERT INTO predictions(file_id, run_id, caption, sublabel, model_id, created_at, "
                                  "status) VALUES (?, ?, ?, ?, 'real', ?, 'ok')"),
                { file, run, asSublabel ? SqlValue(QStringLiteral("sub")) : caption,
                    asSublabel ? caption : SqlValue(QStringLiteral("sub")), kTime });
        }
    }
    // A failed prediction's text and an older one's never count; a missing file never shows.
    const qint64 failed = f.addFile(QStringLiteral("/failed.jpg"), 1000);
    f.exec(QStringLiteral("INSERT INTO predictions(file_id, run_id, caption, created_at, status) "
                          "VALUES (?, ?, 'a day at the beach', ?, 'parse_error')"),
        { failed, run, kTime });
    const qint64 older = f.addFile(QStringLiteral("/older.jpg"), 1001);
    f.exec(QStringLiteral("INSERT INTO predictions(file_id, run_id, caption, created_at, status) "
                          "VALUES (?, ?, 'a day at the beach', '2026-04-01T00:00:00Z', 'ok'), "
                          "(?, ?, 'nothing', ?, 'ok')"),
        { older, run, older, run, kTime });
    f.exec(QStringLiteral("UPDATE files SET missing = 1 WHERE id = 2"));
    f.addFile(QStringLiteral("/unclassified beach.jpg"), 1002);

    int matched = 0;
    expectSameAsLike(f, kQueries, matched);
    EXPECT_GT(matched, kQueries.size() / 2);

    // Which queries go through the index: only those with a run of three characters.
    const auto indexed = [](const QString& query) {
        Filter filter;
        filter.query = query;
        return Statements::libraryListing(filter).sql.contains(QStringLiteral("MATCH"));
    };
    for (const char* query : { "beach", "day%ch", "100%", "straße", "😀😀 p", "\"\"\"" })
        EXPECT_TRUE(indexed(QString::fromUtf8(query))) << query;
    for (const char* query : { "be", "%", "___", "r_sc", "😀😀", "写" })
        EXPECT_FALSE(indexed(QString::fromUtf8(query))) << query;
}

TEST(TextSearch, IndexFollowsInsertsUpdatesAndDeletes)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 a = f.addFile(QStringLiteral("/a.jpg"), 1);
    const qint64 b = f.addFile(QStringLiteral("/b.jpg"), 2);
    const QStringList queries { "beach", "forest", "sunset", "harbour" };
    const auto check = [&](const char* step, const QList<qint64>& beach) {
        SCOPED_TRACE(step);
        int matched = 0;
        expectSameAsLike(f, queries, matched);
        Filter filter;
        filter.query = QStringLiteral("beach");
        QList<qint64> ids;
        for (const LibraryItem& item : await(f.db->fetchLibraryItems(filter)))
            ids << item.id;
        EXPECT_EQ(ids, beach);
        // The index agrees with the rows it is built from.
        EXPECT_NO_THROW(f.exec(QStringLiteral("INSERT INTO predictions_text(predictions_text, rank) "
                                              "VALUES ('integrity-check', 1)")));
    };
    check("empty", {});
    const qint64 first = f.addPrediction(a, run, kTime, 0.9);
    f.exec(QStringLiteral("UPDATE predictions SET caption = 'a day at the beach', sublabel = 'forest' WHERE id = ?"),
        { first });
    check("caption changed", { a });
    await(f.db->insertPrediction(b, run, QStringLiteral("ok"),
        Prediction { QStringLiteral("travel"), QStringLiteral("harbour"), QStringLiteral("Beach at sunset"),
            std::nullopt, QString(), 0.8, 0 },
        std::nullopt, std::nullopt, std::nullopt, QStringLiteral("real"), std::nullopt));
    check("inserted", { a, b });
    f.exec(QStringLiteral("UPDATE predictions SET caption = NULL WHERE id = ?"), { first });
    check("caption cleared", { b });
    f.exec(QStringLiteral("UPDATE predictions SET id = 100, caption = 'beach again' WHERE id = ?"), { first });
    check("renumbered", { a, b });
    f.exec(QStringLiteral("DELETE FROM predictions WHERE file_id = ?"), { b });
    check("deleted", { a });
    f.exec(QStringLiteral("DELETE FROM predictions"));
    check("all deleted", {});
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM predictions_text WHERE predictions_text MATCH 'beach'")), 0);
}
