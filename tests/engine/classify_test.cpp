/*
 * Checks how ClassifyParser turns a model's free text into a Prediction. It finds the one JSON
 * object in the surrounding text, then reads and normalises each member, falling back to defaults
 * when a member is missing or has the wrong type. The stub classifier's answers are fed back
 * through the same parser, so the stub and the parser are held to one answer format.
 */
#include "engine/classify/classify_parser.h"
#include "engine/classify/stub_classifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

Prediction parsed(const char* text)
{
    const auto p = ClassifyParser::parse(QString::fromUtf8(text));
    // Records a failure when parsing fails but still returns a default Prediction, so one bad case
    // reports mismatches instead of stopping the test.
    EXPECT_TRUE(p) << text;
    return p.value_or(Prediction {});
}

} // namespace

TEST(ClassifyParser, AnswersAroundTheObject)
{
    Prediction want;
    want.category = "portrait";
    want.confidence = 0.9;
    // The category comes back lower-cased, and prose or a code fence around the object is ignored.
    EXPECT_EQ(parsed("Sure! {\"category\": \"Portrait\", \"confidence\": 0.9} Hope that helps."), want);
    EXPECT_EQ(parsed("```json\n{\"category\": \"Portrait\", \"confidence\": 0.9}\n```"), want);

    // Rejected inputs: no object, two objects, braces in the wrong order, an array, and objects
    // that never close.
    for (const char* bad : { "", "just prose", "{\"a\":1} and {\"b\":2}", "{not json}", "} backwards {",
             "} then { open", "[1, 2]", "{\"a\": [1, 2}", "{\"category\": \"photo\"" })
        EXPECT_FALSE(ClassifyParser::parse(QString::fromUtf8(bad))) << bad;
}

TEST(ClassifyParser, MemberTable)
{
    struct Case {
        const char* json;
        // Unknown names, non-strings and names padded with spaces all give other, but case is
        // ignored, so "ID" gives id.
        const char* category;
        // Null, blank, "NULL" and "None" mean no date; other text is trimmed; numbers, booleans
        // and objects are kept as their JSON text, with true as 1.
        std::optional<QString> date;
        // Clamped to 0..1, so 1.7 and 1e300 give 1 and -0.2 gives 0; true counts as 1, while a
        // string leaves the default 0.5.
        double confidence;
        // Whole quarter turns: 89.6 gives 90, values between steps drop to the lower one (135 to
        // 90, 350 to 270), 360 and 450 wrap to 0 and 90, and negative, huge, string, boolean or
        // object values leave 0.
        int orientation;
    };
    const Case cases[] = {
        { R"({"category":"Selfie"})", "other", std::nullopt, 0.5, 0 },
        { R"({"category":7})", "other", std::nullopt, 0.5, 0 },
        { R"({"category":" photo"})", "other", std::nullopt, 0.5, 0 },
        { R"({"category":"ID"})", "id", std::nullopt, 0.5, 0 },
        { R"({"date_guess":null})", "other", std::nullopt, 0.5, 0 },
        { R"({"date_guess":"  "})", "other", std::nullopt, 0.5, 0 },
        { R"({"date_guess":"NULL"})", "other", std::nullopt, 0.5, 0 },
        { R"({"date_guess":"None"})", "other", std::nullopt, 0.5, 0 },
        { R"({"date_guess":" circa 1985 "})", "other", "circa 1985", 0.5, 0 },
        { R"({"date_guess":1987})", "other", "1987", 0.5, 0 },
        { R"({"date_guess":true})", "other", "1", 0.5, 0 },
        { R"({"date_guess":1e300})", "other", "1e+300", 0.5, 0 },
        { R"({"date_guess":{"y":1}})", "other", "{\"y\":1}", 0.5, 0 },
        { R"({"confidence":1.7})", "other", std::nullopt, 1, 0 },
        { R"({"confidence":-0.2})", "other", std::nullopt, 0, 0 },
        { R"({"confidence":"0.9"})", "other", std::nullopt, 0.5, 0 },
        { R"({"confidence":true})", "other", std::nullopt, 1, 0 },
        { R"({"confidence":1e300})", "other", std::nullopt, 1, 0 },
        { R"({"orientation":90})", "other", std::nullopt, 0.5, 90 },
        { R"({"orientation":89.6})", "other", std::nullopt, 0.5, 90 },
        { R"({"orientation":45})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":135})", "other", std::nullopt, 0.5, 90 },
        { R"({"orientation":225})", "other", std::nullopt, 0.5, 180 },
        { R"({"orientation":270})", "other", std::nullopt, 0.5, 270 },
        { R"({"orientation":315})", "other", std::nullopt, 0.5, 270 },
        { R"({"orientation":350})", "other", std::nullopt, 0.5, 270 },
        { R"({"orientation":360})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":450})", "other", std::nullopt, 0.5, 90 },
        { R"({"orientation":-90})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":"90"})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":true})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":1e300})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":-1e300})", "other", std::nullopt, 0.5, 0 },
        { R"({"orientation":{"deg":90}, "nested":{"a":[{"b":{}}]}})", "other", std::nullopt, 0.5, 0 },
    };
    for (const auto& c : cases) {
        const Prediction p = parsed(c.json);
        EXPECT_EQ(p.category, c.category) << c.json;
        EXPECT_EQ(p.dateGuess, c.date) << c.json;
        EXPECT_DOUBLE_EQ(p.confidence, c.confidence) << c.json;
        EXPECT_EQ(p.orientation, c.orientation) << c.json;
    }
}

TEST(ClassifyParser, TextMembers)
{
    // sublabel is trimmed of spaces and tabs, caption and ocr_text are kept as given, and unknown
    // members are ignored.
    const Prediction p = parsed(R"({"sublabel":" \tbeach\t ","caption":"sunset\n","ocr_text":" ","extra":1})");
    EXPECT_EQ(p.sublabel, "beach");
    EXPECT_EQ(p.caption, "sunset\n");
    EXPECT_EQ(p.ocrText, " ");
    // A non-string sublabel becomes empty.
    EXPECT_EQ(parsed(R"({"sublabel":3,"ocr_text":false})").sublabel, "");
}

TEST(StubClassifier, Answers)
{
    StubClassifier stub;
    EXPECT_EQ(stub.modelID(), "stub");
    EXPECT_EQ(stub.promptVersion(), "v1");
    EXPECT_TRUE(stub.isStub());
    // Two hundred answers, each held to the same shape and ranges.
    for (int i = 0; i < 200; ++i) {
        const QString answer = stub.classify("/nowhere/x.jpg", std::nullopt, {});
        // The answer's member order is fixed, with caption first and sublabel last.
        ASSERT_TRUE(answer.startsWith("{\"caption\":")) << answer.toStdString();
        ASSERT_TRUE(answer.endsWith("\"sublabel\":\"\"}")) << answer.toStdString();
        const auto p = ClassifyParser::parse(answer);
        ASSERT_TRUE(p);
        EXPECT_TRUE(StubClassifier::categories().contains(p->category));
        EXPECT_TRUE(StubClassifier::captions().contains(p->caption));
        EXPECT_GE(p->confidence, 0.45);
        EXPECT_LE(p->confidence, 0.95);
        EXPECT_EQ(p->sublabel, "");
        EXPECT_EQ(p->ocrText, "");
        EXPECT_EQ(p->dateGuess, std::nullopt);
        EXPECT_EQ(p->orientation, 0);
    }
    // The extension decides the category for PDF and HEIC/HEIF files, whatever its letter case.
    for (const char* name : { "a.PDF", "b.pdf" })
        EXPECT_EQ(ClassifyParser::parse(stub.classify(name, std::nullopt, {}))->category, "document");
    for (const char* name : { "a.HEIC", "b.heif" })
        EXPECT_EQ(ClassifyParser::parse(stub.classify(name, std::nullopt, {}))->category, "photo");
}
