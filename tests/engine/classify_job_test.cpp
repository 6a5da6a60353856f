/*
 * Runs the ingestor's classify pass over scanned test images and checks its progress reports, the
 * run and prediction rows it writes, and how it treats back sides, failed or unreadable answers,
 * date fallbacks and a stop in mid-run. ScriptedClassifier plays the model: a test fills its
 * answers and failing names, then passes it to f.ingestor. addFiles must run before classify so
 * that a scan has recorded the files. Exif text conversion is checked on its own at the end.
 */
#include "ingest_helpers.h"
#include "model/errors.h"
#include "support/test_images.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <utime.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Answers by file name: "<name>" -> text, or throws for names listed in `failing`.
class ScriptedClassifier : public Classifier {
public:
    // Keyed by file name only; a name with no entry gets the default answer below.
    QHash<QString, QString> answers;
    QSet<QString> failing;
    // Called before the stop check, so a stop requested from inside it makes that same call throw
    // CancelledError, as the cancel test relies on.
    std::function<void(const QString&)> onCall;

    QString classify(const QString& path, const std::optional<QString>&, std::stop_token stop) override
    {
        const QString name = QFileInfo(path).fileName();
        if (onCall)
            onCall(name);
        if (stop.stop_requested())
            throw CancelledError();
        if (failing.contains(name))
            throw AppError("Test", 7, "model fell over");
        return answers.value(name, R"({"category":"art","date_guess":"1990","confidence":0.9})");
    }
    QString modelID() const override { return "test-model"; }
    QString promptVersion() const override { return "t1"; }
    QString arithmeticVersion() const override { return "a7"; }
};

void addFiles(IngestFixture& f, const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i) {
        ImageOptions opts;
        // Each image gets its own width (8, 9, 10, ...), so no two files have the same bytes.
        opts.width = 8 + i;
        writeImage(f.source(names[i]), opts);
    }
    // The scan gets a stop source that is never signalled and a callback that drops its reports,
    // so f.reports later holds only the classify pass.
    std::stop_source none;
    f.ingestor().scan(
        f.sourceRoot(), [](const IngestProgress&) {}, none.get_token());
}

QStringList numbered(int n)
{
    QStringList names;
    for (int i = 0; i < n; ++i)
        names << QString("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

} // namespace

TEST(ClassifyJob, NothingToClassify)
{
    IngestFixture f;
    f.ingestor().classify(true, f.progress(), f.stop.get_token());
    const QList<IngestProgress> want {
        { IngestPhase::Classifying, 0, 0, "Nothing to classify", {} },
        { IngestPhase::Done, 0, 0, "Nothing to classify", {} },
    };
    EXPECT_EQ(f.reports, want);
    // With no files, no process run is recorded at all.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM runs WHERE kind='process'"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM predictions"), 0);
}

TEST(ClassifyJob, BackSidesAndCadence)
{
    for (bool epson : { true, false }) {
        IngestFixture f;
        addFiles(f, { "IMG_0001.jpg", "IMG_0001_a.jpg", "IMG_0001_b.jpg" });
        f.ingestor().classify(epson, f.progress(), f.stop.get_token());
        // With the flag on, the _b back side is left out of the count, giving 2 of 3 files; with
        // it off, all 3 count.
        EXPECT_EQ(f.reports.first().total, epson ? 2 : 3);
        EXPECT_EQ(f.reports.first().message, "Starting");
    }
    // Pairs a file count with the processed values its Classifying reports carry, so 7 files are
    // reported at 1, 4 and 7.
    const std::pair<int, QList<qint64>> cases[] = { { 7, { 1, 4, 7 } }, { 4, { 1, 4 } }, { 1, { 1 } } };
    for (const auto& [n, want] : cases) {
        IngestFixture f;
        addFiles(f, numbered(n));
        f.ingestor().classify(true, f.progress(), f.stop.get_token());
        EXPECT_EQ(processedCounts(f.reports, IngestPhase::Classifying), want) << n;
        for (const auto& p : f.reports) {
            if (p.phase == IngestPhase::Classifying && p.processed > 0) {
                // A per-item time appears only once more than one file is done.
                EXPECT_EQ(p.secondsPerItem.has_value(), p.processed > 1);
            }
        }
        EXPECT_EQ(f.reports.last(),
            (IngestProgress { IngestPhase::Done, n, n, QString("Classified %1 files").arg(n), {}, n, 0 }));
        EXPECT_EQ(
            f.rows("SELECT kind, status FROM runs WHERE kind='process'"), QStringList { "kind=process|status=ok" });
        // The default classifier writes its own model and prompt names and leaves the arithmetic
        // version empty.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM predictions WHERE model_id='stub' AND prompt_version='v1' "
                          "AND arithmetic_version IS NULL"),
            n);
    }
}

TEST(ClassifyJob, StatusesAndDateFallback)
{
    IngestFixture f;
    ImageOptions dated;
    dated.dateTimeOriginal = "2003:04:05 06:07:08";
    writeImage(f.source("exif.jpg"), dated);
    writeImage(f.source("plain.jpg"), { .width = 30 });
    // A fixed modification time at local noon, so the local date is the same in any zone.
    const QDateTime noon(QDate(2011, 12, 13), QTime(12, 0));
    // Sets both the access and the modification time to that noon.
    utimbuf times { noon.toSecsSinceEpoch(), noon.toSecsSinceEpoch() };
    ::utime(QFile::encodeName(f.source("plain.jpg")).constData(), &times);
    for (const char* name : { "kept.jpg", "prose.jpg", "broken.jpg" })
        writeImage(f.source(name), { .width = 10 + int(std::strlen(name)) });
    // Writes no new images; the scan records the five files written above.
    addFiles(f, {});

    auto classifier = std::make_shared<ScriptedClassifier>();
    // exif.jpg's answer has no date and takes the Exif one, plain.jpg's null date falls back to
    // the modification time, kept.jpg's object is found inside prose, and prose.jpg holds no
    // object at all.
    classifier->answers = {
        { "exif.jpg", R"({"category":"photo","confidence":0.7})" },
        { "plain.jpg", R"({"category":"card","date_guess":null})" },
        { "kept.jpg", R"(Here: {"date_guess":"around the war"})" },
        { "prose.jpg", "I cannot tell what this is." },
    };
    classifier->failing = { "broken.jpg" };
    f.ingestor(classifier).classify(true, f.progress(), f.stop.get_token());

    const auto row = [&](const char* name) {
        return f.rows(QString("SELECT p.status, p.date_guess, p.error, p.model_id, p.prompt_version, "
                              "p.arithmetic_version, "
                              "p.raw_json IS NOT NULL AS has_raw, p.exif_json IS NOT NULL AS has_exif "
                              "FROM predictions p JOIN files f ON f.id = p.file_id "
                              "WHERE f.source_path LIKE '%/%1'")
                          .arg(name));
    };
    const QString tail = "|model_id=test-model|prompt_version=t1|arithmetic_version=a7";
    EXPECT_EQ(
        row("exif.jpg"), QStringList { "status=ok|date_guess=2003-04-05|error=NULL" + tail + "|has_raw=1|has_exif=1" });
    EXPECT_EQ(row("plain.jpg"),
        QStringList { "status=ok|date_guess=2011-12-13|error=NULL" + tail + "|has_raw=1|has_exif=1" });
    EXPECT_EQ(row("kept.jpg"),
        QStringList { "status=ok|date_guess=around the war|error=NULL" + tail + "|has_raw=1|has_exif=1" });
    EXPECT_EQ(row("prose.jpg"),
        QStringList { "status=parse_error|date_guess=NULL|error=JSON parse failed" + tail + "|has_raw=1|has_exif=1" });
    EXPECT_EQ(row("broken.jpg"),
        QStringList { "status=vlm_error|date_guess=NULL|error=model fell over" + tail + "|has_raw=0|has_exif=0" });
    // The unparsable answer is stored exactly as it came.
    EXPECT_EQ(f.rows("SELECT raw_json FROM predictions WHERE status='parse_error'"),
        QStringList { "raw_json=I cannot tell what this is." });
    EXPECT_EQ(f.reports.last().message, "Classified 5 files");
    // Three answers read, one the parser could not read; the failed call gave no answer.
    EXPECT_EQ(f.reports.last().readable, 3);
    EXPECT_EQ(f.reports.last().unreadable, 1);
    // Files whose classification did not count are offered again; the others are not.
    EXPECT_EQ(f.db->filesNeedingClassification(true).result().size(), 2);
}

TEST(ClassifyJob, ExifTextKeepsWhatJsonHolds)
{
    // MakerNote holds bytes and is dropped from the nested map; every other value survives,
    // written with its keys in sorted order.
    QVariantMap props { { "PixelWidth", qint64(4) },
        { "{Exif}",
            QVariantMap { { "DateTimeOriginal", "2001:01:01 00:00:00" }, { "MakerNote", QByteArray("\x01\x02") } } },
        { "Flag", true }, { "List", QVariantList { 1, 2.5 } } };
    EXPECT_EQ(Ingestor::exifText(props),
        R"({"Flag":true,"List":[1,2.5],"PixelWidth":4,"{Exif}":{"DateTimeOriginal":"2001:01:01 00:00:00"}})");
    // Bytes inside a list make the whole conversion fail instead of being dropped.
    props["Bad"] = QVariantList { QByteArray("raw") };
    EXPECT_EQ(Ingestor::exifText(props), std::nullopt);
    EXPECT_EQ(Ingestor::exifText({}), "{}");
}

TEST(ClassifyJob, CancelWhileTheClassifierWorks)
{
    IngestFixture f;
    addFiles(f, numbered(10));
    auto classifier = std::make_shared<ScriptedClassifier>();
    // The stop arrives while file 5 is being classified, as a model would see it.
    classifier->onCall = [&](const QString& name) {
        // f04.jpg is the fifth name, so four files finish before the stop.
        if (name == "f04.jpg")
            f.stop.request_stop();
    };
    EXPECT_THROW(f.ingestor(classifier).classify(true, f.progress(), f.stop.get_token()), CancelledError);
    // Five processed of ten but four readable: the interrupted file counts as processed without a
    // readable answer.
    EXPECT_EQ(f.reports.last(), (IngestProgress { IngestPhase::Done, 5, 10, "Canceled", {}, 4, 0 }));
    EXPECT_EQ(f.rows("SELECT status FROM runs WHERE kind='process'"), QStringList { "status=canceled" });
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM predictions WHERE status='ok'"), 4);
    // The interrupted file still gets a vlm_error row, which carries the cancellation's message.
    EXPECT_EQ(f.rows("SELECT status, error FROM predictions WHERE status <> 'ok'"),
        QStringList { "status=vlm_error|error=" + QString::fromUtf8(CancelledError().what()) });
}
