// Onboarding: which drops start an ingest, and the default output folder.
#include "support/temp_dir.h"
#include "ui/onboarding/onboarding_presenter.h"
#include "ui/services/window_notice.h"
#include "ui_helpers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tavik {
namespace {

QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Each row checks the folder a drop would ingest, whether the drag is refused, and the drop zone's
// title for that refusal.
TEST(OnboardingDrop, WhichItemIsIngested)
{
    test::TempDir dir;
    const QString a = dir.file(QStringLiteral("A")), b = dir.file(QStringLiteral("B")),
                  c = dir.file(QStringLiteral("C"));
    for (const QString& folder : { a, b, c })
        QDir().mkpath(folder);
    const QString image = dir.file(QStringLiteral("one.jpg"));
    // Opening for writing creates an empty one.jpg, so the file rows point at a path that exists.
    QFile(image).open(QIODevice::WriteOnly);
    QFile::link(a, dir.file(QStringLiteral("link")));

    // `refused`: the drop zone and the window show the refusal while this is dragged.
    struct Row {
        const char* name;
        QList<QUrl> urls;
        std::optional<QString> folder;
        bool refused;
    };
    // The first folder in drop order is taken (b, not a). Any existing non-folder refuses the
    // whole drop, even before a folder. A link is kept as its own path. A missing path refuses.
    // Non-local URLs are skipped without refusing, so a web link followed by a folder yields that
    // folder.
    const Row rows[] = {
        { "three folders: the first", { local(b), local(a), local(c) }, b, false },
        { "one image file", { local(image) }, std::nullopt, true },
        { "a file before a folder", { local(image), local(a) }, std::nullopt, true },
        { "a link to a folder", { local(dir.file(QStringLiteral("link"))) }, dir.file(QStringLiteral("link")), false },
        { "missing path", { local(dir.file(QStringLiteral("gone"))) }, std::nullopt, true },
        { "no local file", { QUrl(QStringLiteral("https://example.com/x")) }, std::nullopt, false },
        { "a web link before a folder", { QUrl(QStringLiteral("https://example.com/x")), local(a) }, a, false },
        { "nothing", {}, std::nullopt, false },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OnboardingRules::droppedFolder(row.urls), row.folder) << row.name;
        EXPECT_EQ(OnboardingPresenter::refusesDrag(row.urls), row.refused) << row.name;
        EXPECT_EQ(OnboardingPresenter::zoneTitle(OnboardingPresenter::refusesDrag(row.urls)),
            row.refused ? "Drop a folder, not a file." : "Drop a folder here")
            << row.name;
    }
}

TEST(OnboardingDrop, OutputFolderIsSetOnlyWhenNone)
{
    test::TempDir dir;
    const QString scans = dir.file(QStringLiteral("Scans"));
    test::writeImages(scans, 1);

    // No database: the output folder is still set, no scan starts.
    AppState bare;
    OnboardingPresenter noDb;
    noDb.setApp(&bare);
    EXPECT_TRUE(noDb.drop({ local(scans) }));
    EXPECT_EQ(bare.organizedFolder(), dir.file(QStringLiteral("Organized")));
    EXPECT_EQ(bare.ingest().phase, IngestPhase::Idle);

    auto state = test::bootedState();
    state->setOrganizedFolder(dir.file(QStringLiteral("Chosen")));
    OnboardingPresenter onboarding;
    onboarding.setApp(state.get());
    // A chosen folder starts the ingest but keeps the output folder already set.
    onboarding.folderChosen(local(scans));
    EXPECT_EQ(state->organizedFolder(), dir.file(QStringLiteral("Chosen")));
    EXPECT_TRUE(state->ingestRunning());
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    EXPECT_EQ(state->library().size(), 1);

    // A dropped file starts nothing and writes no log line; the window says to drop a
    // folder, naming what was dropped.
    WindowNotice::shared().dismiss();
    const QString file = scans + QStringLiteral("/img000.jpg");
    EXPECT_FALSE(onboarding.drop({ local(file) }));
    EXPECT_FALSE(state->ingestRunning());
    EXPECT_EQ(WindowNotice::shared().message(), "Drop a folder, not a file.");
    EXPECT_EQ(WindowNotice::shared().path(), file);
    WindowNotice::shared().dismiss();
}

} // namespace
} // namespace tavik
