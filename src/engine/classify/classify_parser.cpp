/*
 * Turns a model's free-text answer into a Prediction. It cuts out the span from the first { to the
 * last }, parses that as a JSON object and reads each field leniently. A category outside the
 * fixed list becomes "other", and sublabel, caption and date are trimmed of blanks and tabs. The
 * confidence is clamped to 0 to 1, or set to 0.5 when it is missing or not a number, and the
 * orientation is snapped to 0, 90, 180 or 270. An answer without such an object gives nothing.
 */
#include "engine/classify/classify_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdlib>

namespace tavik {

namespace {

bool isBlank(QChar c)
{
    // Separator_Space covers the ordinary space and the other Unicode space separators, but not
    // line breaks.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Blanks and tabs off both ends; line breaks stay.
QString trimBlanks(const QString& s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && isBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

QString numberText(double d)
{
    // Whole numbers below 2^53 print without a decimal part, so 2019.0 becomes "2019". Fractional
    // or larger values use the shortest round-trip form.
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString textForm(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        // Booleans become "1" or "0", matching how `numeric` treats them.
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        return numberText(v.toDouble());
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined give an empty string.
    default:
        return {};
    }
}

// Numbers and booleans (false 0, true 1); anything else has no numeric value.
std::optional<double> numeric(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

int snapOrientation(const QJsonValue& v)
{
    const std::optional<double> n = numeric(v);
    if (!n || !std::isfinite(*n))
        return 0;
    // The remainder of the truncated value, taken in floating point so that a huge number
    // never meets an integer conversion; it keeps the sign of the value.
    const int r = static_cast<int>(std::fmod(std::trunc(*n), 360.0));
    int best = 0;
    // The candidate nearest to the remainder wins, and the strict comparison keeps the earlier one
    // on a tie. For example, 45 gives 0, 100 gives 90, and 450 (remainder 90) gives 90.
    for (int candidate : { 90, 180, 270 })
        if (std::abs(candidate - r) < std::abs(best - r))
            best = candidate;
    return best;
}

} // namespace

const QStringList& ClassifyParser::categories()
{
    static const QStringList list { "photo", "portrait", "group", "travel", "event", "card", "letter", "document", "id",
        "art", "screenshot", "receipt", "other" };
    return list;
}

std::optional<Prediction> ClassifyParser::parse(const QString& answer)
{
    if (answer.isEmpty())
        return std::nullopt;
    const qsizetype open = answer.indexOf(QLatin1Char('{'));
    const qsizetype close = answer.lastIndexOf(QLatin1Char('}'));
    // An answer with no braces, or with the last } before the first {, has no object to read.
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;

    QJsonParseError error {};
    // Text around the braces is dropped, and a parse error gives nothing.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject obj = doc.object();

    Prediction p;
    const QJsonValue category = obj.value(QLatin1String("category"));
    p.category = QStringLiteral("other");
    if (category.isString()) {
        // The category is matched after lowering it. An unknown or non-string category stays
        // "other".
        const QString lower = category.toString().toLower();
        if (categories().contains(lower))
            p.category = lower;
    }
    const auto trimmedText = [&](const char* key) {
        const QJsonValue v = obj.value(QLatin1String(key));
        return v.isString() ? trimBlanks(v.toString()) : QString();
    };
    p.sublabel = trimmedText("sublabel");
    p.caption = trimmedText("caption");

    const QJsonValue date = obj.value(QLatin1String("date_guess"));
    // A date given as a number, such as 1998, is kept as the text "1998". Null, empty text and the
    // words null or none, in any case, leave no date.
    if (!date.isUndefined() && !date.isNull()) {
        const QString text = trimBlanks(textForm(date));
        if (!text.isEmpty() && text.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0
            && text.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
            p.dateGuess = text;
    }

    const QJsonValue ocr = obj.value(QLatin1String("ocr_text"));
    // The OCR text is kept exactly as given, without trimming.
    p.ocrText = ocr.isString() ? ocr.toString() : QString();

    const std::optional<double> confidence = numeric(obj.value(QLatin1String("confidence")));
    // For example, 1.4 becomes 1, -0.2 becomes 0, and a missing or string confidence becomes 0.5.
    p.confidence = confidence ? (*confidence <= 0 ? 0.0 : *confidence > 1 ? 1.0 : *confidence) : 0.5;
    // A NaN fails both comparisons above and passes through unchanged, so it is caught here.
    if (std::isnan(p.confidence))
        p.confidence = 0.5;

    p.orientation = snapOrientation(obj.value(QLatin1String("orientation")));
    return p;
}

} // namespace tavik
