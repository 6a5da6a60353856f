// The hub's rules over hand-built snapshots of the application state.
#include "ui/format/number_text.h"
#include "ui/hub/hub_rules.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Fills the six counts in order: total files, unclassified, stub-classified, real-classified,
// duplicate groups and applied; any other field of LibraryStats keeps its default.
AppDatabase::LibraryStats stats(qint64 t, qint64 u, qint64 b, qint64 r, qint64 g, qint64 applied)
{
    AppDatabase::LibraryStats s;
    s.totalFiles = t;
    s.unclassified = u;
    s.classifiedStub = b;
    s.classifiedReal = r;
    s.duplicateGroups = g;
    s.applied = applied;
    return s;
}

// Derives the recommendation with the application's own AppState::recommendFrom, so the cards see
// the same recommendation the running app would give. libraryEmpty follows totalFiles being zero.
// The running flags, tallies, answers and persons keep their defaults until a test sets them.
HubSnapshot snapshotWith(AppDatabase::LibraryStats st, bool stub = true, QString modelID = QStringLiteral("stub"))
{
    HubSnapshot s;
    s.stats = st;
    s.recommended = AppState::recommendFrom(st);
    s.classifierIsStub = stub;
    s.modelID = std::move(modelID);
    s.libraryEmpty = st.totalFiles == 0;
    return s;
}

// Indexes by the enum's value, so it depends on HubRules::cards returning one card per kind in
// HubCardKind order. The size check of 5 below guards that.
const HubCard& card(const QList<HubCard>& cards, HubCardKind kind)
{
    return cards[int(kind)];
}

// Forty unclassified files with the stub classifier make Classify the recommended card. The stub
// rows of ClassifyEstimates fit 0.05 s a photo: 40 × 0.05 = 2 gives "~2 sec". Only Classify
// carries a model label.
TEST(HubCards, JustScannedWithTheStub)
{
    const auto cards = HubRules::cards(snapshotWith(stats(40, 40, 0, 0, 0, 0)));
    ASSERT_EQ(cards.size(), 5);
    const HubCard& classify = card(cards, HubCardKind::Classify);
    EXPECT_TRUE(classify.recommended);
    EXPECT_TRUE(classify.enabled);
    EXPECT_EQ(classify.subtitle, "40 photos still need a real-model label.");
    EXPECT_EQ(classify.eta, "~2 sec");
    EXPECT_EQ(classify.modelLabel, "stub");
    EXPECT_FALSE(card(cards, HubCardKind::Review).enabled);
    EXPECT_EQ(card(cards, HubCardKind::Review).subtitle, "Nothing real-classified yet.");
    EXPECT_FALSE(card(cards, HubCardKind::Apply).enabled);
    EXPECT_EQ(card(cards, HubCardKind::Apply).subtitle, "Need to classify first.");
    EXPECT_TRUE(card(cards, HubCardKind::Dedupe).enabled);
    EXPECT_TRUE(card(cards, HubCardKind::People).enabled);
    for (HubCardKind k : { HubCardKind::Dedupe, HubCardKind::Review, HubCardKind::Apply, HubCardKind::People })
        EXPECT_FALSE(card(cards, k).modelLabel);
}

// With zero files, no card is enabled or recommended, whatever the derived recommendation says.
// Classify reports "Nothing pending" because nothing is pending.
TEST(HubCards, BeforeTheFirstStatisticsEverythingIsOff)
{
    const auto cards = HubRules::cards(snapshotWith(stats(0, 0, 0, 0, 0, 0)));
    for (const HubCard& c : cards) {
        EXPECT_FALSE(c.enabled) << c.title.toStdString();
        EXPECT_FALSE(c.recommended) << c.title.toStdString();
    }
    EXPECT_EQ(card(cards, HubCardKind::Classify).eta, "Nothing pending");
    EXPECT_EQ(card(cards, HubCardKind::Dedupe).subtitle, "No duplicate groups yet.");
}

// An empty recommended means no card at all may carry the recommendation.
struct RecommendationRow {
    const char* name;
    AppDatabase::LibraryStats stats;
    std::optional<HubCardKind> recommended;
};

// Comparing the optional with c.kind is false for every card when the row holds nullopt, so the
// last row demands that nothing is recommended. The first row still recommends Classify although
// nothing is unclassified, because stub labels count as pending. People is never recommended.
TEST(HubCards, RecommendationFollowsTheStatistics)
{
    const RecommendationRow rows[] = {
        { "stub-classified files pending", stats(5, 0, 5, 0, 3, 0), HubCardKind::Classify },
        { "classified, nothing applied", stats(5, 0, 0, 5, 3, 0), HubCardKind::Apply },
        { "applied, two groups", stats(5, 0, 0, 5, 2, 5), HubCardKind::Dedupe },
        { "applied, no groups", stats(5, 0, 0, 5, 0, 5), HubCardKind::Review },
        { "nothing real", stats(5, 0, 0, 0, 0, 0), std::nullopt },
    };
    for (const auto& row : rows) {
        const auto cards = HubRules::cards(snapshotWith(row.stats, false, QStringLiteral("m")));
        for (const HubCard& c : cards)
            EXPECT_EQ(c.recommended, row.recommended == c.kind) << row.name << ": " << c.title.toStdString();
        EXPECT_FALSE(card(cards, HubCardKind::People).recommended);
    }
}

// With every file real-classified, Classify turns off and shows the real model id "m". The group
// count picks singular or plural: 2 gives "groups", 1 gives "group".
TEST(HubCards, ClassifiedAndDuplicateTexts)
{
    auto cards = HubRules::cards(snapshotWith(stats(7, 0, 0, 7, 2, 0), false, QStringLiteral("m")));
    EXPECT_FALSE(card(cards, HubCardKind::Classify).enabled);
    EXPECT_EQ(card(cards, HubCardKind::Classify).subtitle, "Everything is classified.");
    EXPECT_EQ(card(cards, HubCardKind::Classify).eta, "Nothing pending");
    EXPECT_EQ(card(cards, HubCardKind::Classify).modelLabel, "m");
    EXPECT_EQ(card(cards, HubCardKind::Dedupe).subtitle, "2 duplicate groups found.");
    EXPECT_EQ(card(cards, HubCardKind::Review).subtitle, "7 photos labeled — open the focus reviewer.");
    EXPECT_EQ(card(cards, HubCardKind::Apply).subtitle, "Copy + rotate 7 photos into the destination.");

    // 12345 unclassified files: the subtitle must not group the digits, unlike the counters'
    // NumberText::grouped.
    cards = HubRules::cards(snapshotWith(stats(12345, 12345, 0, 0, 1, 0)));
    EXPECT_EQ(card(cards, HubCardKind::Dedupe).subtitle, "1 duplicate group found.");
    // Subtitles carry plain digits, whatever the locale.
    EXPECT_EQ(card(cards, HubCardKind::Classify).subtitle, "12345 photos still need a real-model label.");
}

// Each row is traced through classifyEta as pending × seconds a photo. For the non-stub default of
// 1.5 s, 39 photos take 58.5 s and show "~58 sec". 40 photos take 60 s and turn into "~1 min".
// 2400 take 3600 s and become "~1.0 hr". A "27b" id costs 12 s a photo, so 1000 photos take 12000
// s, shown as "~3.3 hr". The minute rows drop the fraction: 400 s is 6.67 min and shows "~6 min".
TEST(HubCards, ClassifyEstimates)
{
    struct Row {
        qint64 pending;
        bool stub;
        const char* model;
        const char* eta;
    };
    const Row rows[] = {
        { 0, false, "x", "Nothing pending" },
        { 1, true, "stub", "~0 sec" },
        { 40, true, "stub", "~2 sec" },
        { 39, false, "x", "~58 sec" },
        { 40, false, "x", "~1 min" },
        { 2400, false, "x", "~1.0 hr" },
        { 1000, false, "mlx-community/gemma-3-27b-it-qat-4bit", "~3.3 hr" },
        // 5 s a photo: "12b" is tested before "8B".
        { 100, false, "a-12b-8B", "~8 min" },
        { 100, false, "mlx-community/gemma-3-12b-it-qat-4bit", "~8 min" },
        // 4 s a photo.
        { 100, false, "Qwen-8B", "~6 min" },
        // An 8 only before a lower-case b: the default 1.5 s.
        { 100, false, "mlx-community/Qwen3-VL-4B-Instruct-8bit", "~2 min" },
        // The stub wins over any id.
        { 100, true, "gemma-3-27b", "~5 sec" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(HubRules::classifyEta(row.pending, row.stub, QString::fromUtf8(row.model)), row.eta)
            << row.pending << " " << row.model;
}

// Each row sets only the busy action, the ingest phase and the three running flags over the given
// stats. It then checks the robot action, the status line derived from that action, and the hub's
// content.
TEST(HubHeader, MascotAndStatusLine)
{
    struct Row {
        const char* name;
        std::optional<HubAction> busy;
        IngestPhase phase;
        bool scanRunning, classifyRunning, applyRunning;
        AppDatabase::LibraryStats stats;
        RobotAction action;
        const char* status;
        HubContent content;
    };
    // allReal gives the robot a reason for Done. "stub only" has four files as well, but only stub
    // labels, so the robot stays Idle.
    const auto none = stats(0, 0, 0, 0, 0, 0);
    const auto allReal = stats(4, 0, 0, 4, 0, 0);
    const Row rows[] = {
        { "scan", HubAction::Scan, IngestPhase::Walking, true, false, false, none, RobotAction::Scanning,
            "Walking and hashing files…", HubContent::ScanJob },
        { "hashing", HubAction::Scan, IngestPhase::Hashing, true, false, false, none, RobotAction::Scanning,
            "Walking and hashing files…", HubContent::ScanJob },
        { "classify", HubAction::Classify, IngestPhase::Classifying, false, true, false, none, RobotAction::Classifying,
            "Sorting photos with the model…", HubContent::ClassifyJob },
        { "scan while classify reports", HubAction::Scan, IngestPhase::Classifying, true, true, false, none,
            RobotAction::Scanning, "Walking and hashing files…", HubContent::ClassifyJob },
        { "apply running", std::nullopt, IngestPhase::Done, false, false, true, allReal, RobotAction::Applying,
            "Copying into the organized folder…", HubContent::CardPage },
        { "all sorted", std::nullopt, IngestPhase::Done, false, false, false, allReal, RobotAction::Done, "All sorted!",
            HubContent::CardPage },
        { "face indexing", HubAction::FaceIndex, IngestPhase::Done, false, false, false, allReal, RobotAction::Done,
            "All sorted!", HubContent::CardPage },
        { "nothing yet", std::nullopt, IngestPhase::Idle, false, false, false, none, RobotAction::Idle,
            "Ready when you are.", HubContent::CardPage },
        { "stub only", std::nullopt, IngestPhase::Done, false, false, false, stats(4, 0, 4, 0, 0, 0), RobotAction::Idle,
            "Ready when you are.", HubContent::CardPage },
        // A failed classification leaves its phase; no job runs, so nothing shows it as busy.
        { "failed classify", std::nullopt, IngestPhase::Classifying, false, false, false, none, RobotAction::Idle,
            "Ready when you are.", HubContent::CardPage },
        { "failed scan", std::nullopt, IngestPhase::Hashing, false, false, false, none, RobotAction::Idle,
            "Ready when you are.", HubContent::CardPage },
    };
    // In the row "scan while classify reports", the busy action picks the Scanning robot, while
    // the running classification picks the ClassifyJob content. The two rules follow different
    // inputs.
    for (const auto& row : rows) {
        HubSnapshot s = snapshotWith(row.stats);
        s.hubBusy = row.busy;
        s.ingest.phase = row.phase;
        s.scanRunning = row.scanRunning;
        s.classifyRunning = row.classifyRunning;
        s.applyRunning = row.applyRunning;
        const RobotAction action = HubRules::robotAction(s);
        EXPECT_EQ(action, row.action) << row.name;
        EXPECT_EQ(HubRules::statusLine(action), row.status) << row.name;
        EXPECT_EQ(HubRules::content(s), row.content) << row.name;
    }
}

// A classification phase whose message is an error, with no job running, leaves the card page
// showing that error as the failed-job message.
TEST(HubContent, FailedJobShowsItsErrorOnTheCardPage)
{
    HubSnapshot s = snapshotWith(stats(3, 3, 0, 0, 0, 0));
    s.ingest = IngestProgress { IngestPhase::Classifying, 1, 3, QStringLiteral("Error: model vanished"), 2.0 };
    EXPECT_EQ(HubRules::content(s), HubContent::CardPage);
    EXPECT_EQ(HubRules::failedJobMessage(s), "Error: model vanished");

    // Once the classification runs again, the job view replaces the card page and the old error is
    // withdrawn.
    s.classifyRunning = true;
    s.hubBusy = HubAction::Classify;
    EXPECT_EQ(HubRules::content(s), HubContent::ClassifyJob);
    EXPECT_FALSE(HubRules::failedJobMessage(s));

    // A Done phase whose message is "Canceled" is not treated as a failure.
    s = snapshotWith(stats(3, 3, 0, 0, 0, 0));
    s.ingest = IngestProgress { IngestPhase::Done, 3, 3, QStringLiteral("Canceled"), std::nullopt };
    EXPECT_FALSE(HubRules::failedJobMessage(s));
}

// A model whose every answer fails to parse leaves the files needing a label; the card
// page says why, once the job has ended, and only when no answer at all could be read.
TEST(HubContent, UnreadableAnswersAreNamedOnTheCardPage)
{
    // The answers are the store's, of the newest classification run, whatever the ingest
    // progress of this session says (none after a restart).
    const struct {
        // Only the first row gets a message: no answer readable, some unreadable, and no
        // classification running. Readable answers, zero unreadable or a running job each suppress
        // it.
        bool anyReadable;
        qint64 total, unreadable;
        bool running;
        const char* expected; // nullptr: no message
    } rows[] = {
        { false, 38, 29, false, "The model's answers could not be read: 29 of 38 photos got no label." },
        { true, 0, 0, false, nullptr },
        { false, 38, 0, false, nullptr },
        { false, 38, 12, true, nullptr },
    };
    for (const auto& row : rows) {
        HubSnapshot s = snapshotWith(stats(38, 38, 0, 0, 0, 0));
        s.classifierIsStub = false;
        // Fills the answers in order: whether any answer was readable, the total and the
        // unreadable count.
        s.answers = { row.anyReadable, row.total, row.unreadable };
        s.classifyRunning = row.running;
        const auto message = HubRules::failedJobMessage(s);
        // Tags any failure with the row's unreadable count, since the rows have no names.
        SCOPED_TRACE(row.unreadable);
        if (row.expected)
            EXPECT_EQ(message, QString::fromUtf8(row.expected));
        else
            EXPECT_FALSE(message);
    }
}

// Each job's skips stay on the card page until that job runs again: a line per job, the
// log named once when it names some of them, nothing while a scan or classification runs.
TEST(HubContent, JobProblemsAreCountedOnTheCardPage)
{
    // The expected texts trace the tally fields. Scan {56, 55, …, 1, …, 1} reads as 1 of 56 not
    // recorded and 1 path unreadable. Classify's third field 4 gives "got no label". Faces' fifth
    // field 49 with the final true gives "left (stopped)".
    const JobTally scan { 56, 55, 0, 1, 0, 1, false };
    const JobTally classify { 6, 2, 4, 0, 0, 0, false };
    const JobTally faces { 96, 47, 0, 0, 49, 0, true };
    const JobTally clean { 6, 6, 0, 0, 0, 0, false };
    const struct {
        std::optional<JobTally> scan, classify, faces;
        bool running;
        const char* expected; // nullptr: nothing
    } rows[] = {
        { scan, std::nullopt, std::nullopt, false,
            "1 of 56 files could not be recorded. 1 path could not be read. The log names each one." },
        // The scan's line outlives a classification that read everything.
        { scan, clean, std::nullopt, false,
            "1 of 56 files could not be recorded. 1 path could not be read. The log names each one." },
        { scan, classify, faces, false,
            "1 of 56 files could not be recorded. 1 path could not be read.\n"
            "Classification: 2 of 6 photos labelled, 4 got no label (the model's answer could not be read).\n"
            "Face detection: 47 of 96 photos searched, 49 left (stopped). The log names each one." },
        // Photos a Stop left are named nowhere: no pointer to the log.
        { std::nullopt, std::nullopt, faces, false, "Face detection: 47 of 96 photos searched, 49 left (stopped)." },
        { clean, clean, std::nullopt, false, nullptr },
        { scan, classify, std::nullopt, true, nullptr },
    };
    // Every row runs over the same 56-file stats, so only the tallies and the running flag change
    // the text. Row order checks the line order: scan, then classification, then face detection.
    for (const auto& row : rows) {
        HubSnapshot s = snapshotWith(stats(56, 56, 0, 0, 0, 0));
        s.scanTally = row.scan;
        s.classifyTally = row.classify;
        s.faceTally = row.faces;
        s.classifyRunning = row.running;
        const auto text = HubRules::jobProblems(s);
        SCOPED_TRACE(row.expected ? row.expected : "nothing");
        if (row.expected)
            EXPECT_EQ(text, QString::fromUtf8(row.expected));
        else
            EXPECT_FALSE(text);
    }

    // Where no answer could be read, the card page's message says it; the classification's
    // line comes only for what that message leaves out.
    HubSnapshot s = snapshotWith(stats(5, 5, 0, 0, 0, 0));
    // All four answers unreadable: the failed-job message already says so, so a tally holding only
    // those four adds no line.
    s.answers = { false, 4, 4 };
    s.classifyTally = JobTally { 4, 0, 4, 0, 0, 0, false };
    EXPECT_EQ(HubRules::failedJobMessage(s), "The model's answers could not be read: 4 of 4 photos got no label.");
    EXPECT_FALSE(HubRules::jobProblems(s));
    // One more photo that could not be read is something the message leaves out. The
    // classification line appears, with the pointer to the log.
    s.classifyTally = JobTally { 5, 0, 4, 1, 0, 0, false };
    EXPECT_EQ(HubRules::jobProblems(s),
        "Classification: 0 of 5 photos labelled, 4 got no label (the model's answer could not be read), 1 could not "
        "be read. The log names each one.");
}

// The fourth Person field is summed into the face count: 3 + 1 = 4, and with four people 3 + 1 + 2
// + 1 = 7. Past three names, the list ends after the third with an ellipsis.
TEST(HubPeople, Subtitle)
{
    EXPECT_EQ(HubRules::peopleSubtitle({}), "Run face detection, then label one person to find more matches.");
    const QList<Person> two { { 1, QStringLiteral("Ada"), {}, 3 }, { 2, QStringLiteral("Bo"), {}, 1 } };
    EXPECT_EQ(HubRules::peopleSubtitle(two), "2 tagged · 4 faces (Ada, Bo)");
    QList<Person> four = two;
    four.append({ 3, QStringLiteral("Cy"), {}, 2 });
    four.append({ 4, QStringLiteral("Di"), {}, 1 });
    EXPECT_EQ(HubRules::peopleSubtitle(four), "4 tagged · 7 faces (Ada, Bo, Cy…)");

    // The People card's title depends only on whether any person exists: "Identify people" for
    // none, "People" once there are some.
    HubSnapshot s = snapshotWith(stats(1, 1, 0, 0, 0, 0));
    EXPECT_EQ(HubRules::cards(s)[int(HubCardKind::People)].title, "Identify people");
    s.persons = four;
    EXPECT_EQ(HubRules::cards(s)[int(HubCardKind::People)].title, "People");
}

// The CLASSIFIED counter shows stub labels only as a hint, "(+2 stub)" for two, and no hint when
// the stub count is zero.
TEST(HubCounters, ValuesLabelsAndStubHint)
{
    auto c = HubRules::counters(stats(12345, 0, 2, 9, 3, 4));
    ASSERT_EQ(c.size(), 4);
    EXPECT_EQ(c[0].label, "FOUND");
    EXPECT_EQ(c[0].value, 12345);
    EXPECT_EQ(c[1].label, "CLASSIFIED");
    EXPECT_EQ(c[1].hint, "(+2 stub)");
    EXPECT_EQ(c[2].label, "DUPE GROUPS");
    EXPECT_EQ(c[3].label, "APPLIED");
    EXPECT_EQ(c[3].value, 4);
    EXPECT_FALSE(HubRules::counters(stats(1, 0, 0, 1, 0, 0))[1].hint);
    // Grouping follows the locale's separator: a comma in US English and in the C locale, a dot in
    // German.
    EXPECT_EQ(NumberText::grouped(12345, QLocale(QLocale::English, QLocale::UnitedStates)), "12,345");
    EXPECT_EQ(NumberText::grouped(12345, QLocale(QLocale::German, QLocale::Germany)), "12.345");
    EXPECT_EQ(NumberText::grouped(12345, QLocale::c()), "12,345");
}

TEST(NumberText, FixedRoundsOneWay)
{
    struct Row {
        double value;
        int decimals;
        const char* text;
    };
    const Row rows[] = {
        { 85.00000000000001, 0, "85" }, { 0.5 * 100, 0, "50" }, { 1.0 * 100, 0, "100" }, { 3.3333, 1, "3.3" },
        { 1.0, 1, "1.0" }, { 1.1111, 1, "1.1" }, { 0.5, 0, "0" }, { 2.5, 0, "2" }, { 1.25, 1, "1.2" },
        { 1.35, 1, "1.4" }, // 1.35 is stored a little above the tie
    };
    for (const auto& row : rows)
        EXPECT_EQ(NumberText::fixed(row.value, row.decimals), row.text) << row.value;
}

} // namespace
} // namespace tavik
