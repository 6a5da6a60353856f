// The people views' texts: plurals, counts without grouping, the merge alert, distances.
#include "ui/people/people_texts.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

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

TEST(PeopleTexts, MergeAlertNamesBothPeopleAndTheFaces)
{
    EXPECT_EQ(PeopleTexts::mergeTitle("Mara", "Tomas"), "Merge Mara into Tomas?");
    EXPECT_EQ(PeopleTexts::mergeMessage("Mara", 1, "Tomas"),
        "1 face will be reassigned to Tomas and Mara will be removed. This can't be undone.");
    EXPECT_TRUE(PeopleTexts::mergeMessage("Mara", 3, "Tomas").startsWith("3 faces will be reassigned"));
}

TEST(PeopleTexts, DistancesHaveTwoDecimalsWithAPointInAnyLocale)
{
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // where present, it writes a comma
    EXPECT_EQ(PeopleTexts::distance(0.1234), "0.12");
    EXPECT_EQ(PeopleTexts::distance(0.0), "0.00");
    EXPECT_EQ(PeopleTexts::distance(0.185), "0.18"); // 0.185 is stored just below itself
    EXPECT_EQ(PeopleTexts::distance(1.999), "2.00");
    setlocale(LC_NUMERIC, restore.c_str());
}

} // namespace
} // namespace tavik
