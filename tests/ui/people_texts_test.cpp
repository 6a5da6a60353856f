// The people views' texts: plurals, counts without grouping, the merge alert, distances.
#include "ui/people/people_texts.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Each case pairs a text from PeopleTexts with the exact string wanted. Counts are plain digits,
// as in 1234, and candidates keeps its plural even for 1.
TEST(PeopleTexts, CountsArePlainDigitsWithTheirPlural)
{
    struct Case {
        QString got, want;
    } cases[] = {
        { PeopleTexts::faces(0), "0 faces" },
        { PeopleTexts::faces(1), "1 face" },
        { PeopleTexts::faces(12), "12 faces" },
        { PeopleTexts::photos(1), "1 photo" },
        { PeopleTexts::photos(0), "0 photos" },
        { PeopleTexts::photos(1234), "1234 photos" },
        { PeopleTexts::progressCount(0, 0), "0/0" },
        { PeopleTexts::progressCount(17, 1234), "17/1234" },
        { PeopleTexts::candidates(1), "1 candidates" },
        { PeopleTexts::confirm(0), "Confirm 0" },
        { PeopleTexts::noPhotosFor("Mara"), "No photos found for Mara." },
        { PeopleTexts::suggestionTitle("Mara"), "More photos of Mara?" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// After a Stop, or photos that could not be read, the hint says so instead of claiming
// that every photo was scanned.
TEST(PeopleTexts, DetectHintTellsWhatTheLastRunLeft)
{
    const QString scanned = QStringLiteral("All photos have been scanned. Re-run after adding new ones.");
    // As the expected sentences show, a JobTally's first number is the total, its fourth the
    // unreadable photos and its fifth the photos left.
    const struct {
        std::optional<JobTally> run;
        QString want;
    } rows[] = {
        { std::nullopt, scanned },
        { JobTally { 96, 96, 0, 0, 0, 0, false }, scanned },
        { JobTally { 71, 16, 0, 0, 55, 0, true },
            QStringLiteral("Stopped with 55 of 71 photos left: \"Re-detect faces\" goes on with them.") },
        { JobTally { 71, 14, 0, 2, 55, 0, true },
            QStringLiteral("Stopped with 55 of 71 photos left: \"Re-detect faces\" goes on with them. 2 photos could "
                           "not be read (the log names each one); a rescan picks up files that changed.") },
        { JobTally { 3, 2, 0, 1, 0, 0, false },
            QStringLiteral(
                "1 photo could not be read (the log names each one); a rescan picks up files that changed.") },
    };
    // Every row is checked with false as the first argument.
    for (const auto& row : rows)
        EXPECT_EQ(PeopleTexts::detectHint(false, row.run), row.want);
}

TEST(PeopleTexts, MergeAlertNamesBothPeopleAndTheFaces)
{
    EXPECT_EQ(PeopleTexts::mergeTitle("Mara", "Tomas"), "Merge Mara into Tomas?");
    EXPECT_EQ(PeopleTexts::mergeMessage("Mara", 1, "Tomas"),
        "1 face will be reassigned to Tomas and Mara will be removed. This can't be undone.");
    EXPECT_TRUE(PeopleTexts::mergeMessage("Mara", 3, "Tomas").startsWith("3 faces will be reassigned"));
}

TEST(PeopleTexts, DistancesHaveTwoDecimalsWithAPointInAnyLocale)
{
    // The locale name is copied into a std::string because a later setlocale call may overwrite
    // the buffer this one returns.
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    // If the locale is not installed, setlocale fails and the checks run under the current locale.
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // where present, it writes a comma
    EXPECT_EQ(PeopleTexts::distance(0.1234), "0.12");
    EXPECT_EQ(PeopleTexts::distance(0.0), "0.00");
    // As a double, 0.185 is slightly below 0.185, so it rounds to two decimals as 0.18.
    EXPECT_EQ(PeopleTexts::distance(0.185), "0.18"); // 0.185 is stored just below itself
    // 1.999 rounds up, carrying into the units digit.
    EXPECT_EQ(PeopleTexts::distance(1.999), "2.00");
    // EXPECT_EQ does not abort the test, so this restore always runs and later tests see the
    // original locale.
    setlocale(LC_NUMERIC, restore.c_str());
}

} // namespace
} // namespace tavik
