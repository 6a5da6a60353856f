/*
 * Builds a random but well-formed classifier answer for an image path without reading the file.
 * The extension fixes the category for PDF and HEIC/HEIF files; every other category, and the
 * caption and confidence, come from the global random generator. The result is serialised as
 * compact JSON text.
 */
#include "engine/classify/stub_classifier.h"

#include "model/errors.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace tavik {

const QStringList& StubClassifier::categories()
{
    // Built once on first call and shared, and its size bounds the random index in classify().
    static const QStringList list { "photo", "portrait", "group", "travel", "event", "card", "letter", "document",
        "art", "screenshot" };
    return list;
}

const QStringList& StubClassifier::captions()
{
    static const QStringList list { "untitled scene", "snapshot", "scanned page", "greeting card", "vacation moment",
        "old photograph", "document scan" };
    return list;
}

QString StubClassifier::classify(const QString& imagePath, const std::optional<QString>&, std::stop_token stop)
{
    // Cancellation is checked only on entry, since nothing after it waits on anything.
    if (stop.stop_requested())
        throw CancelledError();
    auto* rng = QRandomGenerator::global();
    // The suffix after the last dot, lower-cased, so "SCAN.PDF" still counts as a PDF.
    const QString ext = QFileInfo(imagePath).suffix().toLower();
    QString category;
    if (ext == QLatin1String("pdf"))
        category = QStringLiteral("document");
    else if (ext == QLatin1String("heic") || ext == QLatin1String("heif"))
        category = QStringLiteral("photo");
    else
        category = categories().at(int(rng->bounded(quint32(categories().size()))));
    // Both ends of 0.45 ... 0.95 can come out.
    constexpr quint64 steps = quint64(1) << 53;
    // bounded(steps + 1) draws from 0 to 2^53 inclusive, so the fraction spans exactly 0 to 1, and
    // 2^53 keeps every step exact in a double; a draw of 2^52 gives 0.45 + 0.25 = 0.70.
    const double confidence = 0.45 + 0.5 * (double(rng->bounded(steps + 1)) / double(steps));
    const QString caption = captions().at(int(rng->bounded(quint32(captions().size()))));

    // QJsonObject keeps its keys sorted, which is the order callers see.
    const QJsonObject answer {
        { "category", category },
        { "sublabel", QString() },
        { "caption", caption },
        { "date_guess", QJsonValue::Null },
        { "ocr_text", QString() },
        { "orientation", 0 },
        { "confidence", confidence },
    };
    // Compact output carries no spaces or line breaks.
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace tavik
