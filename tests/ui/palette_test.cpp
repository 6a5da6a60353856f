// The command palette: its rows, its filter and what a click does.
#include "support/temp_dir.h"
#include "ui/services/folder_chooser.h"
#include "ui/palette/command_palette_presenter.h"
#include "ui_helpers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavik {
namespace {

// Labels of the rows, in row order.
QStringList labels(const QList<PaletteRow>& rows)
{
    QStringList out;
    for (const auto& row : rows)
        out.append(row.label);
    return out;
}

// Matching is a case-insensitive substring test ("FOCUS" finds "Focus mode", "filter" also finds
// "Clear filters"). An empty query keeps all eight. A lone blank keeps all eight too, since each
// label contains one.
TEST(PaletteFilter, Queries)
{
    const QStringList all { "Open folder…", "Build & apply (dry-run)", "Focus mode", "Filter: Auto", "Filter: Review",
        "Filter: Skip", "Clear filters", "Reload library" };
    struct Row {
        const char* query;
        QStringList expected;
    };
    const Row rows[] = {
        { "", all },
        { "FOCUS", { "Focus mode" } },
        { "filter", { "Filter: Auto", "Filter: Review", "Filter: Skip", "Clear filters" } },
        { " ",
            { "Open folder…", "Build & apply (dry-run)", "Focus mode", "Filter: Auto", "Filter: Review", "Filter: Skip",
                "Clear filters", "Reload library" } },
        { "zzz", {} },
        // No trimming: a trailing blank matches only labels with a blank after the word.
        { "focus ", { "Focus mode" } },
        { "library ", {} },
    };
    for (const auto& row : rows)
        EXPECT_EQ(labels(PaletteActions::filtered(QString::fromUtf8(row.query))), row.expected) << row.query;
    // Row 0 is "Open folder…" and row 6 is "Clear filters".
    EXPECT_EQ(PaletteActions::all()[0].icon, "folder");
    EXPECT_EQ(PaletteActions::all()[6].icon, "xmark.bin");
}

// Focus mode and the apply sheet must already be open when closeRequested fires. The handler
// records both flags at that moment.
TEST(PaletteRun, SheetFlagsAreSetBeforeClosing)
{
    AppState state;
    CommandPalettePresenter palette;
    palette.setApp(&state);
    bool focusAtClose = false;
    bool applyAtClose = false;
    QObject::connect(&palette, &CommandPalettePresenter::closeRequested, [&] {
        focusAtClose = state.focusOpen();
        applyAtClose = state.applySheetOpen();
    });
    palette.run(int(PaletteAction::FocusMode));
    EXPECT_TRUE(focusAtClose);
    palette.run(int(PaletteAction::BuildApply));
    EXPECT_TRUE(applyAtClose);
}

TEST(PaletteRun, FilterActionsReplaceTheDecisionAndKeepTheRest)
{
    AppState state;
    Filter f;
    f.category = QStringLiteral("photo");
    f.query = QStringLiteral("beach");
    f.personID = 7;
    f.personName = QStringLiteral("Ada");
    state.setFilter(f);
    CommandPalettePresenter palette;
    palette.setApp(&state);
    QSignalSpy closed(&palette, &CommandPalettePresenter::closeRequested);

    // The second decision replaces the first, while category, query and person stay. ClearFilters
    // resets to a default Filter. Each of the three runs emits one close.
    palette.run(int(PaletteAction::FilterReview));
    palette.run(int(PaletteAction::FilterSkip));
    EXPECT_EQ(state.filter().decision, DecisionKind::Skip);
    EXPECT_EQ(state.filter().category, "photo");
    EXPECT_EQ(state.filter().query, "beach");
    EXPECT_EQ(state.filter().personID, 7);
    palette.run(int(PaletteAction::ClearFilters));
    EXPECT_EQ(state.filter(), Filter {});
    EXPECT_EQ(closed.count(), 3);
}

// OpenFolder closes the palette only once the chooser has answered or been cancelled.
TEST(PaletteRun, OpenFolderClosesOnlyAfterTheChooserAnswers)
{
    auto state = test::bootedState();
    CommandPalettePresenter palette;
    palette.setApp(state.get());
    QSignalSpy closed(&palette, &CommandPalettePresenter::closeRequested);
    FolderChooser& chooser = FolderChooser::shared();
    // An empty responder makes the chooser wait for an explicit answer or cancel.
    chooser.setResponder({});

    // Cancelled in the dialog: nothing starts, and the palette still closes.
    palette.run(int(PaletteAction::OpenFolder));
    EXPECT_TRUE(chooser.pending());
    EXPECT_EQ(closed.count(), 0);
    chooser.cancel();
    // The close after a cancel arrives later, hence the wait.
    EXPECT_TRUE(test::waitFor([&] { return closed.count() == 1; }));
    EXPECT_FALSE(state->ingestRunning());
    EXPECT_EQ(state->ingest().phase, IngestPhase::Idle);
    // A cancelled choice sets no output folder.
    EXPECT_FALSE(state->organizedFolder());

    test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("Photos"));
    test::writeImages(folder, 1);
    palette.run(int(PaletteAction::OpenFolder));
    // An answer closes the palette at once and sets the source folder.
    chooser.answer(QUrl::fromLocalFile(folder));
    EXPECT_EQ(closed.count(), 2);
    EXPECT_EQ(state->sourceFolder(), folder);
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    // The deferred cancel check saw the answer: no second close.
    EXPECT_EQ(closed.count(), 2);

    // A test responder answers at once; a cancel there closes too.
    chooser.setResponder([](const FolderChooser::Options&) { return std::optional<QUrl>(); });
    // A responder answers during run, so a cancel from it closes immediately.
    palette.run(int(PaletteAction::OpenFolder));
    EXPECT_EQ(closed.count(), 3);
    // Restores the empty responder on the shared chooser, which outlives this test.
    chooser.setResponder({});
}

} // namespace
} // namespace tavik
