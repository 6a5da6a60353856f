/*
 * Checks Decisioner::decide against a table of predictions judged under default-constructed
 * Thresholds.
 */
#include "model/prediction.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(Decisioner, Table)
{
    struct Case {
        const char* category;
        const char* ocr;
        std::optional<QString> date;
        double confidence;
        DecisionKind want;
    };
    const QString d = QStringLiteral("1990-01-01");
    // Paired rows mark the edges: 0.29 against 0.3 for Skip, and 0.84 against 0.85 for a portrait
    // going Auto. A photo or travel picture without a date goes to review even at 0.99, while a
    // portrait without one can still be Auto.
    const Case cases[] = {
        { "document", "text", d, 0.29, DecisionKind::Skip },
        { "portrait", "", d, 0.3, DecisionKind::Review },
        { "letter", "Dear", d, 0.95, DecisionKind::Review },
        { "document", "Invoice", d, 0.95, DecisionKind::Auto },
        { "photo", "", std::nullopt, 0.99, DecisionKind::Review },
        { "travel", "", std::nullopt, 0.99, DecisionKind::Review },
        { "photo", "", d, 0.99, DecisionKind::Auto },
        { "portrait", "", std::nullopt, 0.85, DecisionKind::Auto },
        { "portrait", "", d, 0.84, DecisionKind::Review },
        { "card", " ", d, 0.95, DecisionKind::Review },
    };
    for (const auto& c : cases) {
        Prediction p;
        p.category = QString::fromLatin1(c.category);
        p.ocrText = QString::fromLatin1(c.ocr);
        p.dateGuess = c.date;
        p.confidence = c.confidence;
        EXPECT_EQ(Decisioner::decide(p, Thresholds {}), c.want) << c.category << " " << c.confidence;
    }
}
