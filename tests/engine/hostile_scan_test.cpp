/*
 * Fills a source folder with awkward entries and scans it through IngestFixture. The entries are
 * an empty file, a cut-off image, text, a newline in a name, an oversized PNG header, an
 * unreadable file, a file deleted mid-scan, a FIFO, a link loop, a link to the parent and a name
 * that is not UTF-8. It then checks which files are recorded, that each stored hash matches a hash
 * computed here, the log lines for the rest and the peak memory. A second scan of the same folder
 * must leave the rows and thumbnails as they were.
 */
#include "ingest_helpers.h"
#include "support/test_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Hashes the file separately from the code under test; returns an empty string when it cannot be
// opened, so the comparison fails rather than the test crashing.
QString sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

// The POSIX calls below take char paths, so names are passed in the local file name encoding.
QByteArray raw(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// Files a scan meets in the wild: nothing crashes or hangs, every readable file is recorded
// with its true hash, the rest is logged and left out, and memory stays small.
TEST(HostileScan, EndsNormallyAndRecordsWhatCanBeRead)
{
    IngestFixture f;
    // A name starting with a dot is hidden, so the walk must not list it at all, not even as a
    // failure.
    writeBytes(f.source(".jpg"), ""); // hidden by its name: never listed
    writeBytes(f.source("empty.jpg"), "");
    ImageOptions photo;
    photo.width = 64;
    photo.height = 48;
    photo.noise = true;
    writeImage(f.source("whole.jpg"), photo);
    QFile whole(f.source("whole.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first half of a real JPEG can still be read and hashed even though it cannot be fully
    // decoded.
    writeBytes(f.source("truncated.jpg"), whole.read(whole.size() / 2));
    writeBytes(f.source("text.jpg"), "just some words\n");
    writeBytes(f.source("new\nline.jpg"), "newline in the name");
    // IHDR of 100000 x 100000 pixels and no image data: decoding it would need 40 GB.
    writeBytes(f.source("huge.png"),
        QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000e4b7b2e6"
                            "0000000049454e44ae426082"));
    // Mode 0 removes every permission, but root reads it anyway, so the expected lists below take
    // it as readable only when geteuid is 0.
    writeBytes(f.source("unreadable.jpg"), "secret");
    ::chmod(raw(f.source("unreadable.jpg")).constData(), 0);
    writeBytes(f.source("vanishing.jpg"), "here for the walk only");
    ASSERT_EQ(::mkfifo(raw(f.source("fifo.jpg")).constData(), 0600), 0);
    // Each link points at the other, so resolving either one fails instead of reaching a file.
    ASSERT_EQ(::symlink("loop-b.jpg", raw(f.source("loop-a.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("loop-a.jpg", raw(f.source("loop-b.jpg")).constData()), 0);
    QDir(f.sourceRoot()).mkpath("sub");
    // Leads back to the source root, which a walk following folder links would enter again and
    // again.
    ASSERT_EQ(::symlink("..", raw(f.source("sub/up")).constData()), 0);
    // The bytes 0xff 0xfe make a name that is not valid UTF-8; it is written with fopen on raw
    // bytes because a QString path cannot carry it.
    const QByteArray badName = raw(f.sourceRoot()) + "/bad-\xff\xfe.jpg";
    {
        FILE* out = std::fopen(badName.constData(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("not utf-8", out);
        std::fclose(out);
    }

    // At the first hashing report the walk has already listed vanishing.jpg, so removing it now
    // makes its hash fail and be logged.
    f.onReport = [&](const IngestProgress& p) {
        if (p.phase == IngestPhase::Hashing && p.processed == 0)
            QFile::remove(f.source("vanishing.jpg"));
    };
    // The scan must run to the Done report even though several files fail.
    const auto result = f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    EXPECT_EQ(f.reports.last().phase, IngestPhase::Done);

    QStringList readable { "empty.jpg", "whole.jpg", "truncated.jpg", "text.jpg", "new\nline.jpg", "huge.png" };
    QStringList leftOut { "fifo.jpg", "loop-a.jpg", "loop-b.jpg", "vanishing.jpg" };
    (::geteuid() == 0 ? readable : leftOut) << "unreadable.jpg";
    QStringList recorded;
    // Every recorded row's stored hash must equal a fresh hash of the file at its path.
    for (const auto& r : result) {
        const QString name = QFileInfo(r.path).fileName();
        recorded << name;
        EXPECT_EQ(f.rows(QString("SELECT sha256 FROM files WHERE id = %1").arg(r.id)),
            QStringList { "sha256=" + sha256Of(r.path) })
            << name.toStdString();
    }
    recorded.sort();
    readable.sort();
    EXPECT_EQ(recorded, readable);
    const QString log = logContents();
    for (const QString& name : leftOut)
        EXPECT_TRUE(log.contains("hash failed for " + name + ": ")) << name.toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("walk skipped a name that is not valid text")) << log.toStdString();

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux, so the bound is 512 MiB; decoding the header of huge.png in
    // full would go far beyond it.
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak resident KiB";

    // Scanning again changes nothing but the last-seen times.
    const QString filesSql = "SELECT id, sha256, source_path, size_bytes, mtime_ns, ext, mime, first_seen_at, "
                             "folder_hint, missing FROM files ORDER BY id";
    const QString aliasSql = "SELECT * FROM file_aliases ORDER BY id";
    // The snapshot leaves out the last-seen time, the one column a repeat scan may change.
    const QStringList files = f.rows(filesSql), aliases = f.rows(aliasSql), thumbs = f.thumbnailFiles();
    // Cleared so the second scan does not delete anything.
    f.onReport = nullptr;
    f.ingestor().scan(f.sourceRoot(), f.progress(), f.stop.get_token());
    EXPECT_EQ(f.rows(filesSql), files);
    EXPECT_EQ(f.rows(aliasSql), aliases);
    EXPECT_EQ(f.thumbnailFiles(), thumbs);
    ::chmod(raw(f.source("unreadable.jpg")).constData(), 0600);
}
