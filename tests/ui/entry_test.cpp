// The entry's command-line modes: the decision table, and the two modes run end to end as
// the real binary with no display.
#include "ui/entry/launch_mode.h"
#include "ui/entry/render_backend.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using Kind = LaunchMode::Kind;

// Only Mesa's software rasterisers turn the window to the software renderer.
TEST(RenderBackend, SoftwareRasterisersByName)
{
    // A name counts as software only by its rasteriser name, not by containing "LLVM": the AMD row
    // has "LLVM" and must be false. The empty name is not software.
    const std::pair<const char*, bool> rows[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer", true },
        { "Mesa DRI swrast", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "", false },
    };
    for (const auto& [name, software] : rows)
        EXPECT_EQ(RenderBackend::isSoftwareRasteriser(QString::fromLatin1(name)), software) << name;
}

// The rows pin down the rules. "--render-icon" counts only when an argument follows it, and that
// argument is the folder whatever it looks like. Otherwise "--test-mlx" picks the model check,
// taking the first "mlx-community/" argument anywhere on the line, or the fallback. Options are
// matched case-sensitively, so the mixed-case row opens the window.
TEST(LaunchMode, ArgumentTable)
{
    // The expected model id when "--test-mlx" is given but no argument starts with
    // "mlx-community/", as with "other/C" alone.
    const QString fallback = QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit");
    struct Row {
        QStringList args;
        Kind kind;
        QString value; // icon folder or model id
    } rows[] = {
        { { "tavik" }, Kind::Window, {} },
        { { "tavik", "--render-icon" }, Kind::Window, {} },
        { { "tavik", "--render-icon", "out" }, Kind::RenderIcon, "out" },
        // The argument after the option is the folder, whatever it looks like.
        { { "tavik", "--render-icon", "--test-mlx" }, Kind::RenderIcon, "--test-mlx" },
        { { "tavik", "--test-mlx", "--render-icon", "out" }, Kind::RenderIcon, "out" },
        { { "tavik", "--test-mlx", "--render-icon" }, Kind::TestModelLoad, fallback },
        { { "tavik", "--test-mlx" }, Kind::TestModelLoad, fallback },
        { { "tavik", "mlx-community/A", "--test-mlx", "mlx-community/B" }, Kind::TestModelLoad, "mlx-community/A" },
        { { "tavik", "--test-mlx", "other/C", "mlx-community/D" }, Kind::TestModelLoad, "mlx-community/D" },
        { { "tavik", "--Render-Icon", "out", "--TEST-MLX" }, Kind::Window, {} },
    };
    for (const Row& row : rows) {
        const LaunchMode mode = decideLaunchMode(row.args);
        SCOPED_TRACE(row.args.join(' ').toStdString());
        EXPECT_EQ(mode.kind, row.kind);
        // Only the field that belongs to the expected kind is compared; a Window row checks the
        // kind alone.
        if (row.kind == Kind::RenderIcon) {
            EXPECT_EQ(mode.iconFolder, row.value);
        } else if (row.kind == Kind::TestModelLoad) {
            EXPECT_EQ(mode.modelID, row.value);
        }
    }
}

// Exit code and both output streams of one child run, decoded as UTF-8 by Binary::run.
struct ProcessRun {
    int status = -1;
    QString out;
    QString err;
};

// The binary with fresh folders of its own, no display and no network.
class Binary {
public:
    // Runs the built binary in a child process with the display variables removed. Its XDG and HF
    // folders point inside home, so each Binary starts from an empty tree of its own. It waits,
    // then returns whatever exit code and output there are.
    ProcessRun run(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, so no platform choice is inherited from the environment the
        // tests run in.
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HF_HOME"), home.filePath(QStringLiteral("hf")));
        // Together with the empty HF_HOME, no model can be fetched or found, which the failing
        // model-load test relies on.
        env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        // TAVIK_BINARY_DIR is a macro holding a string literal, joined to "/tavik" at compile
        // time.
        process.start(QStringLiteral(TAVIK_BINARY_DIR "/tavik"), args);
        // Two minutes; on timeout the test fails, but the run still returns what was read so far.
        EXPECT_TRUE(process.waitForFinished(120000));
        return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }

    // Both modes create the support and thumbnail folders, and never the database.
    void expectFoldersWithoutDatabase()
    {
        // These paths follow the variables set in run: data/Tavik under XDG_DATA_HOME,
        // cache/Tavik/thumbs under XDG_CACHE_HOME.
        EXPECT_TRUE(QDir(home.filePath(QStringLiteral("data/Tavik"))).exists());
        EXPECT_TRUE(QDir(home.filePath(QStringLiteral("cache/Tavik/thumbs"))).exists());
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("data/Tavik/state.db"))));
    }

    // Removed with the Binary, so each test's folders and files go away afterwards.
    QTemporaryDir home;
};

TEST(RenderIconMode, WritesTheTenFilesWithoutADisplay)
{
    Binary tavik;
    // The folder is named like the "--test-mlx" option to check, end to end, that the argument
    // after "--render-icon" is taken as the folder; no "[mlx-test]" line may reach stderr.
    const QString dir = tavik.home.filePath(QStringLiteral("--test-mlx"));
    const ProcessRun run = tavik.run({ QStringLiteral("--render-icon"), dir });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("[mlx-test]")));
    const struct {
        const char* name;
        int side;
    } files[] = { { "icon_16x16.png", 16 }, { "icon_16x16@2x.png", 32 }, { "icon_32x32.png", 32 },
        { "icon_32x32@2x.png", 64 }, { "icon_128x128.png", 128 }, { "icon_128x128@2x.png", 256 },
        { "icon_256x256.png", 256 }, { "icon_256x256@2x.png", 512 }, { "icon_512x512.png", 512 },
        { "icon_512x512@2x.png", 1024 } };
    for (const auto& file : files) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(file.name);
        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(file.side, file.side)) << file.name;
        // stdout reports each file as "name -> full path".
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(file.name) + QStringLiteral(" -> ") + path)) << file.name;
        // The logo fills the middle of the square.
        EXPECT_EQ(qAlpha(image.pixel(file.side / 2, file.side / 2)), 255) << file.name;
    }
    // Exactly ten files, nothing else in the folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 10);
    tavik.expectFoldersWithoutDatabase();
}

TEST(RenderIconMode, AFolderThatCannotBeWrittenFailsWithANonZeroStatus)
{
    Binary tavik;
    const QString blocker = tavik.home.filePath(QStringLiteral("plain-file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const ProcessRun run = tavik.run({ QStringLiteral("--render-icon"), blocker + QStringLiteral("/icons") });
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("icon_16x16.png"))) << run.err.toStdString();
    // stdout has no " -> " line, so no file was reported as written.
    EXPECT_FALSE(run.out.contains(QStringLiteral(" -> ")));
}

TEST(ModelLoadMode, AModelThatCannotLoadReportsTheErrorAndFails)
{
    Binary tavik;
    // The first "mlx-community/" argument is chosen over the one after the option, as in the
    // decision table, and it cannot load offline from an empty hub folder.
    const ProcessRun run = tavik.run({ QStringLiteral("mlx-community/Missing-Model"), QStringLiteral("--test-mlx"),
        QStringLiteral("mlx-community/Other") });
    // The status must be exactly 1, not merely non-zero.
    EXPECT_EQ(run.status, 1);
    // Only the "[mlx-test]" lines of stderr are kept, in order. The id and start lines come first
    // and the error line last.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("[mlx-test]"));
    ASSERT_GE(lines.size(), 3) << run.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("[mlx-test] modelID=mlx-community/Missing-Model"));
    EXPECT_EQ(lines[1], QStringLiteral("[mlx-test] starting load"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[mlx-test] ERROR: "))) << lines.last().toStdString();
    tavik.expectFoldersWithoutDatabase();
}

} // namespace
} // namespace tavik
