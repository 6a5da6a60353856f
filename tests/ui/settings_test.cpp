// The settings window's presenter over the stored preferences and the application state.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/pipeline/apply_step.h"
#include "ui/settings/destination_path.h"
#include "ui/settings/model_choices.h"
#include "ui/settings/settings_presenter.h"
#include "ui_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace tavik {
namespace {

std::unique_ptr<AppState> freshState()
{
    QSettings(QStringLiteral("Tavik"), QStringLiteral("Tavik")).clear();
    return std::make_unique<AppState>(test::answeringFactory(nullptr));
}

TEST(Settings, FreshAccount)
{
    auto state = freshState();
    SettingsPresenter s;
    s.setApp(state.get());
    EXPECT_EQ(s.modelIndex(), 0);
    EXPECT_EQ(s.modelLabels().value(0), "Qwen3-VL-4B-Instruct-8bit");
    EXPECT_EQ(s.autoApplyPercent(), "85%");
    EXPECT_EQ(s.reviewPercent(), "55%");
    EXPECT_EQ(s.skipPercent(), "30%");
    EXPECT_TRUE(s.autoRotate());
    EXPECT_FALSE(s.autoOnly());
    EXPECT_TRUE(s.epsonFotoLogic());
    EXPECT_EQ(s.destination(), "");
    EXPECT_EQ(s.activeName(), "Stub (random JSON)");
    EXPECT_EQ(s.loadTitle(), "Load model");
    EXPECT_EQ(s.errorText(), "");
    EXPECT_EQ(s.databasePath(), QDir(state->supportFolder()).filePath("state.db"));
    EXPECT_EQ(s.thumbnailsPath(), state->thumbCache());
}

TEST(Settings, ModelListLabels)
{
    ASSERT_EQ(ModelChoices::ids().size(), 10);
    EXPECT_EQ(ModelChoices::label(ModelChoices::ids()[3]), "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-4bit");
    EXPECT_EQ(ModelChoices::label(ModelChoices::ids()[9]), "gemma-3-27b-it-qat-4bit");
    EXPECT_EQ(ModelChoices::indexOf(QStringLiteral("someone/else")), -1);
}

TEST(Settings, SlidersStoreAndMoveAtOnce)
{
    auto state = freshState();
    SettingsPresenter s;
    s.setApp(state.get());
    s.setAutoApply(0.9);
    EXPECT_DOUBLE_EQ(state->preferences()->autoApply(), 0.9);
    EXPECT_EQ(state->thresholds(), (Thresholds { 0.9, 0.55, 0.3 }));
    // Nothing keeps the three in order.
    s.setReview(0.95);
    EXPECT_EQ(state->thresholds(), (Thresholds { 0.9, 0.95, 0.3 }));
    EXPECT_EQ(s.reviewPercent(), "95%");

    s.setAutoRotate(false);
    s.setAutoOnly(true);
    s.setEpsonFotoLogic(false);
    EXPECT_FALSE(state->epsonFotoLogic());
    // A later run reads what this one stored; the state exposes the apply seeds.
    Preferences later;
    EXPECT_FALSE(later.autoRotate());
    EXPECT_TRUE(later.autoOnly());
    EXPECT_FALSE(later.epsonFotoLogic());
    EXPECT_FALSE(state->preferences()->autoRotate());
}

TEST(Settings, ShownMovesStoredValuesIntoTheState)
{
    auto state = freshState();
    state->setThresholdValues(0.1, 0.1, 0.1);
    state->setEpsonFotoLogic(false);
    {
        QSettings stored(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
        stored.setValue("autoApply", 0.7);
        stored.setValue("epsonFotoLogic", true);
    }
    SettingsPresenter s;
    s.setApp(state.get());
    s.shown();
    EXPECT_EQ(state->thresholds(), (Thresholds { 0.7, 0.55, 0.3 }));
    EXPECT_TRUE(state->epsonFotoLogic());
}

TEST(Settings, ChoosingAModelLoadsNothingUntilLoad)
{
    auto state = test::bootedState();
    SettingsPresenter s;
    s.setApp(state.get());
    s.chooseModel(4);
    EXPECT_EQ(state->preferences()->modelID(), "mlx-community/Qwen2.5-VL-3B-Instruct-4bit");
    EXPECT_EQ(s.modelIndex(), 4);
    EXPECT_FALSE(state->classifierLoading());
    EXPECT_EQ(s.activeName(), "Stub (random JSON)");

    s.load();
    EXPECT_TRUE(s.loading());
    ASSERT_TRUE(test::waitFor([&] { return !state->classifierLoading(); }));
    EXPECT_EQ(s.activeName(), "mlx-community/Qwen2.5-VL-3B-Instruct-4bit");
    EXPECT_EQ(s.loadTitle(), "Reload model");
}

TEST(Settings, AStoredIdOutsideTheListStillLoads)
{
    auto state = test::bootedState();
    state->preferences()->setModelID(QStringLiteral("someone/own-model"));
    SettingsPresenter s;
    s.setApp(state.get());
    EXPECT_EQ(s.modelIndex(), -1);
    s.load();
    ASSERT_TRUE(test::waitFor([&] { return !state->classifierLoading(); }));
    EXPECT_EQ(s.activeName(), "someone/own-model");
}

TEST(Settings, AFailedLoadShowsItsError)
{
    auto state = test::bootedState(QStringLiteral("no such repository"));
    SettingsPresenter s;
    s.setApp(state.get());
    s.load();
    ASSERT_TRUE(test::waitFor([&] { return !state->classifierLoading(); }));
    EXPECT_TRUE(s.errorText().contains("no such repository")) << s.errorText().toStdString();
    EXPECT_EQ(s.activeName(), "Stub (random JSON)");
    EXPECT_EQ(s.loadTitle(), "Load model");
}

TEST(Settings, AReplacedLoadShowsAsReplacedNotFailed)
{
    QSettings(QStringLiteral("Tavik"), QStringLiteral("Tavik")).clear();
    // "owner/slow" loads until it is stopped; any other model loads at once.
    AppState state(
        [](const QString& modelID, std::function<void(double)>, std::stop_token stop) -> std::shared_ptr<Classifier> {
            if (modelID == QLatin1String("owner/slow")) {
                std::mutex m;
                std::condition_variable cv;
                const std::stop_callback wake(stop, [&] {
                    std::lock_guard lock(m);
                    cv.notify_all();
                });
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop.stop_requested(); });
                throw CancelledError();
            }
            return std::make_shared<test::NamedModel>(modelID);
        });
    SettingsPresenter s;
    s.setApp(&state);
    state.preferences()->setModelID(QStringLiteral("owner/slow"));
    s.load();
    ASSERT_TRUE(s.loading());
    // The button is hidden while the chosen model loads, and back once another is chosen,
    // so a person can replace a load that never ends; pressed, it hides until that is done.
    EXPECT_FALSE(s.canLoad());
    state.preferences()->setModelID(QStringLiteral("owner/quick"));
    EXPECT_TRUE(s.canLoad());
    s.load();
    EXPECT_FALSE(s.canLoad());
    ASSERT_TRUE(test::waitFor([&] { return !state.classifierLoading(); }));
    EXPECT_EQ(s.activeName(), "owner/quick");
    EXPECT_EQ(s.errorText(), "");
    EXPECT_EQ(s.replacedText(), "Replaced: the load of owner/slow stopped for the model chosen after it.");
    EXPECT_TRUE(s.canLoad());

    // A load that start fresh stops is neither replaced nor failed.
    state.startLoadClassifier(QStringLiteral("owner/slow"));
    state.startStartFresh();
    ASSERT_TRUE(test::waitFor([&] { return !state.classifierLoading(); }));
    EXPECT_EQ(s.replacedText(), "");
    EXPECT_EQ(s.errorText(), "");
}

TEST(Settings, LoadingPercentages)
{
    EXPECT_EQ(SettingsPresenter::percent(0.5), "50%");
    EXPECT_EQ(SettingsPresenter::percent(1.0), "100%");
    EXPECT_EQ(SettingsPresenter::percent(0.0), "0%");
    EXPECT_EQ(SettingsPresenter::percent(0.999), "100%");
}

TEST(SettingsDestination, ParsingTheField)
{
    const QString home = QStringLiteral("/home/me");
    struct Row {
        const char* text;
        DestinationEntry::Kind kind;
        const char* path;
    };
    using K = DestinationEntry::Kind;
    const Row rows[] = {
        { "", K::Empty, "" },
        { "   ", K::Empty, "" },
        { "/home/me/Org", K::Folder, "/home/me/Org" },
        { " /data/out/ ", K::Folder, "/data/out" },
        { "/a/../b//c", K::Folder, "/b/c" },
        { "~", K::Folder, "/home/me" },
        { "~/Organized", K::Folder, "/home/me/Organized" },
        { "Org", K::Invalid, "" },
        { "./Org", K::Invalid, "" },
        { "~other/Org", K::Invalid, "" },
        { ":/resources", K::Invalid, "" },
    };
    for (const auto& row : rows) {
        const DestinationEntry e = DestinationPath::parse(QString::fromUtf8(row.text), home);
        EXPECT_EQ(e.kind, row.kind) << row.text;
        EXPECT_EQ(e.path, row.path) << row.text;
    }
}

TEST(SettingsDestination, EachEditIsStoredAtOnce)
{
    test::TempDir dir;
    auto state = freshState();
    SettingsPresenter s;
    s.setApp(state.get());
    int replaced = 0;
    QObject::connect(&s, &SettingsPresenter::destinationReplaced, [&replaced] { ++replaced; });

    // Typed a character at a time: every text is stored and in force as it is made.
    const QString org = dir.file(QStringLiteral("out/Org"));
    for (const QString& edit : { dir.path(), dir.file(QStringLiteral("out/")), org }) {
        s.editDestination(edit);
        const QString cleaned = QDir::cleanPath(edit);
        EXPECT_TRUE(s.destinationError().isEmpty()) << s.destinationError().toStdString();
        EXPECT_EQ(state->preferences()->organizedPath(), cleaned) << edit.toStdString();
        EXPECT_EQ(state->organizedFolder(), cleaned) << edit.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(org)) << "typing makes no folder";

    // Refused texts are stored as typed and in force all the same: the reason shows here
    // and, the same, at the apply step, whose run stays off. Typed a character at a time
    // past a file, what is stored is the last text, never the last prefix that passed.
    ApplyStep step;
    step.setApp(state.get());
    test::writeBytes(dir.file(QStringLiteral("display")), "not a folder");
    const QString blocked = dir.file(QStringLiteral("display/out"));
    for (qsizetype n = dir.path().size() + 2; n <= blocked.size(); ++n) {
        const QString typed = blocked.left(n);
        s.editDestination(typed);
        EXPECT_EQ(state->preferences()->organizedPath(), QDir::cleanPath(typed));
        EXPECT_EQ(state->organizedFolder(), QDir::cleanPath(typed));
        EXPECT_EQ(step.destinationError(), s.destinationError()) << typed.toStdString();
        EXPECT_EQ(step.runEnabled(), s.destinationError().isEmpty()) << typed.toStdString();
    }
    EXPECT_EQ(s.destinationError(), QStringLiteral("Tavik cannot create %1: Not a directory").arg(blocked));
    s.editDestination(QStringLiteral("Org"));
    EXPECT_EQ(state->preferences()->organizedPath(), QStringLiteral("Org"));
    EXPECT_EQ(s.destinationError(), QStringLiteral("The destination must be an absolute folder path."));
    EXPECT_EQ(step.destinationError(), s.destinationError());
    EXPECT_FALSE(step.runEnabled());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("Org")));

    s.editDestination(QStringLiteral("~/Pictures/Org"));
    EXPECT_TRUE(s.destinationError().isEmpty());
    EXPECT_EQ(state->organizedFolder(), QDir::homePath() + "/Pictures/Org");
    EXPECT_EQ(s.destination(), QDir::homePath() + "/Pictures/Org");

    // Cleared: the empty text is stored, the last folder stays in force.
    s.editDestination(QString());
    EXPECT_EQ(state->preferences()->organizedPath(), "");
    EXPECT_EQ(state->organizedFolder(), QDir::homePath() + "/Pictures/Org");
    // Edits in the field never rewrite it.
    EXPECT_EQ(replaced, 0);

    // A folder from "Choose…" passes the same check: refused, it is neither stored nor
    // taken, and the reason shows until the next edit.
    s.chooseDestination(QUrl::fromLocalFile(QStringLiteral("/proc/self")));
    EXPECT_TRUE(s.destinationError().startsWith(QStringLiteral("Tavik cannot write to /proc/self: ")))
        << s.destinationError().toStdString();
    EXPECT_EQ(state->preferences()->organizedPath(), "");
    EXPECT_EQ(state->organizedFolder(), QDir::homePath() + "/Pictures/Org");
    EXPECT_EQ(replaced, 0);

    const QString photos = dir.file(QStringLiteral("photos"));
    QDir().mkpath(photos);
    s.chooseDestination(QUrl::fromLocalFile(photos));
    EXPECT_TRUE(s.destinationError().isEmpty());
    EXPECT_EQ(state->organizedFolder(), photos);
    EXPECT_EQ(s.destination(), photos);
    EXPECT_EQ(replaced, 1);

    // A folder chosen for an apply is the stored destination too: the field shows it.
    const QString applied = dir.file(QStringLiteral("applied"));
    state->chooseOrganizedFolder(applied);
    EXPECT_EQ(s.destination(), applied);
    EXPECT_EQ(replaced, 2);
}

} // namespace
} // namespace tavik
