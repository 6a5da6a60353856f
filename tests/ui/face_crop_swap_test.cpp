// The people views' face crops read only the file the scan hashed: a photo swapped for a
// link to a file outside the scanned folder after the scan shows no picture, and a photo
// replaced at its path is another record's, whose crops never come from the old photo (nor
// the old record's from the new one).
#include "people_helpers.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/people/face_crop_service.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {
namespace {

using namespace tavik::test;

// The crop of the file's face box, waited for; a null image when none is given.
QImage cropOf(FaceCropService& service, qint64 fileID, FaceBBox box)
{
    std::atomic<bool> answered = false;
    QImage crop;
    service.request(fileID, box, 80, [&](QImage image) {
        crop = std::move(image);
        answered = true;
    });
    EXPECT_TRUE(spinUntil([&] { return answered.load(); }));
    return crop;
}

bool isRed(const QImage& crop)
{
    const QColor c(crop.pixel(crop.width() / 2, crop.height() / 2));
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

TEST(FaceCropSwap, AFileSwappedForALinkSinceTheScanGivesNoCrop)
{
    TempDir dir;
    auto state = bootedPeopleState();
    ASSERT_TRUE(state->database());
    QQmlEngine engine;
    FaceCropService* crops = faceCropServiceOf(engine, state.get());
    ASSERT_TRUE(crops);
    FaceCropService& service = *crops;

    QDir(dir.path()).mkpath(QStringLiteral("scan"));
    writeImage(dir.file(QStringLiteral("scan/kept.jpg")), { .width = 400, .height = 300 });
    writeImage(dir.file(QStringLiteral("scan/swapped.jpg")), { .width = 300, .height = 400 });
    writeImage(dir.file(QStringLiteral("secret.jpg")), { .width = 400, .height = 300, .noise = true });
    finish(state->scanFolder(dir.file(QStringLiteral("scan"))));
    ASSERT_EQ(state->library().size(), 2);
    const QString swapped = dir.file(QStringLiteral("scan/swapped.jpg"));
    ASSERT_TRUE(QFile::remove(swapped));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("secret.jpg"))).constData(),
                  QFile::encodeName(swapped).constData()),
        0);

    for (const LibraryItem& item : state->library()) {
        std::atomic<int> answered = 0;
        bool shown = false;
        service.request(item.id, FaceBBox { 0.2, 0.2, 0.3, 0.3 }, 80, [&](QImage image) {
            shown = !image.isNull();
            ++answered;
        });
        ASSERT_TRUE(spinUntil([&] { return answered == 1; }));
        EXPECT_EQ(shown, item.sourcePath != swapped) << item.sourcePath.toStdString();
    }
}

// Replaced as cp -p, rsync -t or a restore do: the new bytes written over the old file, and
// its time set back (or to a new one); an uncompressed TIFF keeps the size too.
TEST(FaceCropSwap, APhotoReplacedAtItsPathGivesItsOwnCropsAndTheOldRecordNone)
{
    for (const bool keepTime : { true, false }) {
        SCOPED_TRACE(keepTime ? "size and time kept" : "a new time");
        TempDir dir;
        auto state = bootedPeopleState();
        ASSERT_TRUE(state->database());
        AppDatabase& db = *state->database();
        QQmlEngine engine;
        FaceCropService* crops = faceCropServiceOf(engine, state.get());
        ASSERT_TRUE(crops);

        QDir(dir.path()).mkpath(QStringLiteral("scan"));
        const QString photo = dir.file(QStringLiteral("scan/a.tif"));
        const QString other = dir.file(QStringLiteral("other.tif"));
        writeImage(photo, { .width = 400, .height = 300 });
        writeImage(other, { .width = 400, .height = 300, .noise = true });
        ASSERT_EQ(QFileInfo(photo).size(), QFileInfo(other).size());
        finish(state->scanFolder(dir.file(QStringLiteral("scan"))));
        ASSERT_EQ(state->library().size(), 1);
        const qint64 oldID = state->library().front().id;
        // The upper half of the first photo is red.
        const FaceBBox box { 0.4, 0.1, 0.2, 0.2 };
        const qint64 oldFace = addFace(db, oldID, box);
        const qint64 person = db.upsertPerson(QStringLiteral("Ada")).result();
        db.assignFace(oldFace, person, 1.0, AssignmentSource::Manual).waitForFinished();
        ASSERT_TRUE(isRed(cropOf(*crops, oldID, box)));

        struct stat before { };
        ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &before), 0);
        QFile source(other), target(photo);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(target.write(source.readAll()), before.st_size);
        target.close();
        timespec times[2] = { before.st_atim, before.st_mtim };
        if (!keepTime)
            times[1].tv_sec += 60;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0);
        finish(state->scanFolder(dir.file(QStringLiteral("scan"))));
        ASSERT_EQ(state->library().size(), 1);
        const qint64 newID = state->library().front().id;
        ASSERT_NE(newID, oldID);
        addFace(db, newID, box);

        // The new record's crop is cut from the new photo, the old record gives none.
        const QImage fresh = cropOf(*crops, newID, box);
        EXPECT_FALSE(fresh.isNull());
        EXPECT_FALSE(isRed(fresh));
        EXPECT_TRUE(cropOf(*crops, oldID, box).isNull());
        // Nor are the old record's faces listed, on their own or on the person's card.
        for (const FaceObservation& face : db.allFaceObservations(true).result())
            EXPECT_NE(face.fileID, oldID);
        EXPECT_TRUE(db.fileIDs(person).result().isEmpty());
    }
}

} // namespace
} // namespace tavik
