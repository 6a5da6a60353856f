/*
 * Checks that Logger writes one escaped line per event. Opening a path empties an existing file
 * and creates a new one closed to group and others, while a symlink, a FIFO or another owner's
 * file is refused. A removed file is not made again, and lines from many threads land whole. It
 * then checks the apply-done notification text, that posts reach an installed sink, and that
 * posting with the default sink and no bus returns.
 */
#include "support/temp_dir.h"
#include "util/logger.h"
#include "util/notifications.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavik;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // An ASSERT inside a void helper ends only the helper, not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

// formatLine takes seconds since the epoch, a level padded to five characters and the message. It
// writes a bracketed time with a +0000 offset, then the level, a space and the message; INFO
// therefore gets two spaces.
TEST(Logger, LineFormat)
{
    // 2026-01-05 09:41:07 UTC
    EXPECT_EQ(Logger::formatLine(1767606067, "INFO ", QStringLiteral("bootstrap ENTER")),
        QByteArray("[2026-01-05 09:41:07 +0000] INFO  bootstrap ENTER\n"));
}

// A file name can hold any byte but "/" and NUL: whatever it holds, its event stays one
// line, and the line can be read back to the name.
TEST(Logger, ControlCharactersAreEscaped)
{
    // Newline and carriage return become \n and \r, and other control bytes become \xNN. A
    // backslash is doubled so escapes stay unambiguous, and non-ASCII text passes through as
    // UTF-8. The second row shows that a forged timestamp inside a message stays in its own line.
    const struct {
        QString message;
        QByteArray line;
    } rows[] = {
        { QStringLiteral("cannot copy a\nb.jpg"), "cannot copy a\\nb.jpg" },
        { QStringLiteral("x\r\n[1970-01-01 00:00:00 +0000] INFO  forged"),
            "x\\r\\n[1970-01-01 00:00:00 +0000] INFO  forged" },
        { QStringLiteral("tab\tbell\aesc\x1b"
                         "del\x7f"
                         "us\x1f"),
            "tab\\tbell\\x07esc\\x1bdel\\x7fus\\x1f" },
        { QString(QChar(0)) + QStringLiteral("nul"), "\\x00nul" },
        { QStringLiteral("C:\\new"), "C:\\\\new" },
        { QStringLiteral("Fotos/Sommer \u00e9t\u00e9 \u2014 \U0001F600.jpg"),
            QStringLiteral("Fotos/Sommer \u00e9t\u00e9 \u2014 \U0001F600.jpg").toUtf8() },
    };
    // Time 0 gives the epoch timestamp.
    for (const auto& row : rows)
        EXPECT_EQ(Logger::formatLine(0, "ERROR", row.message), "[1970-01-01 00:00:00 +0000] ERROR " + row.line + "\n")
            << row.message.toStdString();

    test::TempDir dir;
    Logger log(dir.file("log"));
    log.error(QStringLiteral("cannot move first\nsecond.jpg"));
    log.info(QStringLiteral("next"));
    const QList<QByteArray> lines = readAll(dir.file("log")).split('\n');
    // Two events plus the empty part after the final newline give three pieces.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("] ERROR cannot move first\\nsecond.jpg")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("] INFO  next"));
}

TEST(Logger, EmptiesOldFileAndAppendsLevels)
{
    test::TempDir dir;
    const QString path = dir.file("log");
    writeFile(path, "old line\n");
    // Opening an existing file empties it before anything is written.
    Logger log(path);
    EXPECT_TRUE(log.fileEnabled());
    EXPECT_TRUE(readAll(path).isEmpty());
    log.warn(QStringLiteral("x"));
    log.error(QStringLiteral("x"));
    log.info(QStringLiteral("x"));
    const QList<QByteArray> lines = readAll(path).split('\n');
    // Three lines plus the empty trailing part; the lines keep the order they were written in.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("] WARN  x"));
    EXPECT_TRUE(lines[1].endsWith("] ERROR x"));
    EXPECT_TRUE(lines[2].endsWith("] INFO  x"));

    const QString fresh = dir.file("fresh");
    Logger created(fresh);
    // The newly created file has no group-read, other-read or other-write permission.
    EXPECT_EQ(QFileInfo(fresh).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
}

TEST(Logger, RemovedFileStaysRemoved)
{
    test::TempDir dir;
    const QString path = dir.file("log");
    Logger log(path);
    log.info(QStringLiteral("one"));
    ASSERT_TRUE(QFile::remove(path));
    // After removal, writing again does not create the path anew.
    log.info(QStringLiteral("two"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Logger, RefusesLinksAndForeignFiles)
{
    test::TempDir dir;
    const QString victim = dir.file("victim");
    writeFile(victim, "precious\n");
    const QString link = dir.file("log-link");
    ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    // The symlink points at another file. The logger must turn file output off and leave the
    // target unchanged.
    Logger linked(link);
    linked.info(QStringLiteral("must not land"));
    EXPECT_FALSE(linked.fileEnabled());
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));

    const QString fifo = dir.file("log-fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Logger piped(fifo);
    EXPECT_FALSE(piped.fileEnabled());

    // A file owned by someone else can only be made as root; skip that case otherwise.
    if (::geteuid() == 0) {
        const QString foreign = dir.file("foreign");
        writeFile(foreign, "theirs\n");
        ASSERT_EQ(::chown(foreign.toLocal8Bit().constData(), 65534, 65534), 0);
        Logger other(foreign);
        EXPECT_FALSE(other.fileEnabled());
        EXPECT_EQ(readAll(foreign), QByteArray("theirs\n"));
    }
}

TEST(Logger, ConcurrentLinesLandWhole)
{
    test::TempDir dir;
    const QString path = dir.file("log");
    Logger log(path);
    // The 2000-character payload makes each line long enough that interleaved writes would break
    // lines apart.
    const QString payload(2000, QLatin1Char('p'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                log.info(QStringLiteral("t%1 i%2 ").arg(t).arg(i) + payload);
        });
    }
    for (auto& th : threads)
        th.join();
    const QList<QByteArray> lines = readAll(path).split('\n');
    // Eight threads times 200 lines, plus the empty part after the last newline.
    ASSERT_EQ(lines.size(), 8 * 200 + 1);
    // Each line must be one whole record: one timestamp, the level, one thread and index tag, and
    // exactly 2000 p characters.
    const QRegularExpression shape(QStringLiteral(R"(^\[[^\]]+\] INFO  t\d i\d+ p{2000}$)"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(shape.match(QString::fromUtf8(lines[i])).hasMatch()) << i;
}

TEST(Notifications, ApplyDoneBodyAndSink)
{
    ApplyReport r;
    r.copied = 5;
    r.rotated = 2;
    r.errors = 1;
    // The total does not appear in the body, and skipped defaults to 0.
    r.total = 99;
    EXPECT_EQ(Notifications::applyDoneBody(r), QStringLiteral("copied: 5  skipped: 0  rotated: 2  errors: 1"));

    struct Recorder : NotificationSink {
        QStringList posts;
        void requestAuthorization() override { }
        // Each post is recorded as title, subtitle and body joined by vertical bars.
        void post(const QString& t, const QString& s, const QString& b) override { posts << t + '|' + s + '|' + b; }
    };
    auto rec = std::make_shared<Recorder>();
    Notifications::setSink(rec);
    Notifications::postApplyDone(r);
    Notifications::postApplyDone(r);
    // The sink is cleared afterwards so the recorder gets no posts from later tests.
    Notifications::setSink(nullptr);
    // Two identical posts give two records; nothing merges repeats.
    ASSERT_EQ(rec->posts.size(), 2);
    EXPECT_EQ(rec->posts[0], QStringLiteral("Tavik|Apply finished|copied: 5  skipped: 0  rotated: 2  errors: 1"));
}

TEST(Notifications, DefaultSinkWithoutBusDoesNotFail)
{
    // CI has no session bus: posting must log and return.
    Notifications::requestAuthorization();
    Notifications::postApplyDone(ApplyReport {});
    SUCCEED();
}
