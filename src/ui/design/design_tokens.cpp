/*
 * Backs the QML Design singleton and a few plain helpers. Each colour getter turns a token
 * constant into a QColor. Each font getter asks the shared font table for a text style. The
 * Q_INVOKABLE methods forward to free functions so QML and tests share the same rules.
 * decisionColor takes either a decision's text or its index into allDecisionKinds and falls back
 * to DecisionKind::None.
 */
#include "ui/design/design_tokens.h"

#include "ui/design/tokens.h"
#include "ui/icons/symbol_table.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>

namespace tavik::design {

double progressFraction(qint64 processed, qint64 total)
{
    // For example, processed 3 with total 0 gives a denominator of 1 and 3.0, which the clamp
    // limits to 1. Processed 0 with total 0 gives 0.
    const double denominator = double(std::max<qint64>(total, 1));
    return std::clamp(double(processed) / denominator, 0.0, 1.0);
}

QString progressCounter(qint64 processed, qint64 total)
{
    return QStringLiteral("%1 / %2").arg(processed).arg(total);
}

double wheelScrollPixels(QPoint angleDelta, QPoint pixelDelta, int scrollLines)
{
    // A non-null pixel delta always wins over the angle delta.
    if (!pixelDelta.isNull())
        return pixelDelta.y();
    // For example, one notch (120) with 3 scroll lines moves 1 × 3 × 20 = 60 pixels, and −240
    // moves −120.
    return angleDelta.y() / 120.0 * scrollLines * wheelLineHeight;
}

QColor DesignTokens::background() const
{
    // fromRgba takes the alpha from the token as well, so translucent tokens such as scrim keep
    // their transparency.
    return QColor::fromRgba(colors::background);
}
QColor DesignTokens::surface() const
{
    return QColor::fromRgba(colors::surface);
}
QColor DesignTokens::surfaceHigh() const
{
    return QColor::fromRgba(colors::surfaceHigh);
}
QColor DesignTokens::border() const
{
    return QColor::fromRgba(colors::border);
}
QColor DesignTokens::textPrimary() const
{
    return QColor::fromRgba(colors::textPrimary);
}
QColor DesignTokens::textMuted() const
{
    return QColor::fromRgba(colors::textMuted);
}
QColor DesignTokens::accent() const
{
    return QColor::fromRgba(colors::accent);
}
QColor DesignTokens::amber() const
{
    return QColor::fromRgba(colors::amber);
}
QColor DesignTokens::coral() const
{
    return QColor::fromRgba(colors::coral);
}
QColor DesignTokens::mint() const
{
    return QColor::fromRgba(colors::mint);
}

QColor DesignTokens::focusRing() const
{
    return QColor::fromRgba(colors::focusRing);
}

QColor DesignTokens::scrim() const
{
    return QColor::fromRgba(colors::scrim);
}
QFont DesignTokens::small() const
{
    return font(TextStyle::Small);
}
QFont DesignTokens::body() const
{
    return font(TextStyle::Body);
}
QFont DesignTokens::bodyEmph() const
{
    return font(TextStyle::BodyEmph);
}
QFont DesignTokens::title() const
{
    return font(TextStyle::Title);
}
QFont DesignTokens::display() const
{
    return font(TextStyle::Display);
}
QFont DesignTokens::mono() const
{
    return font(TextStyle::Mono);
}
QString DesignTokens::textFamily() const
{
    return design::textFamily();
}
QString DesignTokens::symbolFamily() const
{
    return design::symbolFamily();
}

QFont DesignTokens::textFont(qreal pixelSize, int weight) const
{
    return design::textFont(pixelSize, QFont::Weight(weight));
}

QColor DesignTokens::decisionColor(const QVariant& decision) const
{
    std::optional<DecisionKind> kind;
    // A string is always read as text, even when it holds digits; unknown text yields no kind.
    if (decision.typeId() == QMetaType::QString)
        kind = decisionKindFromText(decision.toString());
    else if (decision.canConvert<int>() && decision.isValid()) {
        const int value = decision.toInt();
        // An integer outside the range of allDecisionKinds leaves the kind empty, which then reads
        // as None.
        if (value >= 0 && value < allDecisionKinds().size())
            kind = allDecisionKinds().at(value);
    }
    return design::decisionColor(kind.value_or(DecisionKind::None));
}

QString DesignTokens::symbol(const QString& name) const
{
    return icons::symbolText(name);
}

double DesignTokens::progressFraction(qint64 processed, qint64 total) const
{
    return design::progressFraction(processed, total);
}

QString DesignTokens::progressCounter(qint64 processed, qint64 total) const
{
    return design::progressCounter(processed, total);
}

double DesignTokens::wheelStep(QPoint angleDelta, QPoint pixelDelta) const
{
    // The platform's wheel scroll lines setting is read on every call, so changes made while
    // running take effect.
    return wheelScrollPixels(angleDelta, pixelDelta, QGuiApplication::styleHints()->wheelScrollLines());
}

} // namespace tavik::design
