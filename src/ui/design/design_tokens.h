#pragma once

// The QML face of the design tokens: the `Design` singleton under "Tavik.Core". The QML
// `Tokens` singleton reads its colours and fonts from here, so C++ painters and QML show
// the same values, and the few rules the building blocks hold (a decision's colour, a
// progress counter) are plain functions a test can call.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>

namespace tavik::design {

// The progress bar's value: `processed` of `total`, with a total below 1 counted as 1 so
// an unknown total shows an empty bar. Clamped to 0..1.
double progressFraction(qint64 processed, qint64 total);
// "<processed> / <total>", both plain decimal integers, the total as given.
QString progressCounter(qint64 processed, qint64 total);

// The height of one line of a scrolling list, for the wheel: the step desktop scroll
// areas take.
inline constexpr double wheelLineHeight = 20;
// How far a wheel event scrolls a list, in pixels, positive towards its start (the sign
// of the wheel's own delta): a touchpad's pixel delta as it is; else each notch of a
// mouse wheel (120 eighths of a degree) moves `scrollLines` lines.
double wheelScrollPixels(QPoint angleDelta, QPoint pixelDelta, int scrollLines);

class DesignTokens : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor surfaceHigh READ surfaceHigh CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor mint READ mint CONSTANT)
    Q_PROPERTY(QColor focusRing READ focusRing CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(QFont small READ small CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont bodyEmph READ bodyEmph CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont display READ display CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)
    Q_PROPERTY(QString textFamily READ textFamily CONSTANT)
    Q_PROPERTY(QString symbolFamily READ symbolFamily CONSTANT)
public:
    using QObject::QObject;

    QColor background() const;
    QColor surface() const;
    QColor surfaceHigh() const;
    QColor border() const;
    QColor textPrimary() const;
    QColor textMuted() const;
    QColor accent() const;
    QColor amber() const;
    QColor coral() const;
    QColor mint() const;
    QColor focusRing() const;
    QColor scrim() const;
    QFont small() const;
    QFont body() const;
    QFont bodyEmph() const;
    QFont title() const;
    QFont display() const;
    QFont mono() const;
    QString textFamily() const;
    QString symbolFamily() const;

    // The text font at a size and weight of a view's own (the pills' fixed fonts).
    Q_INVOKABLE QFont textFont(qreal pixelSize, int weight) const;
    // A decision as its enumeration value or its stored text ("auto", "accept", ...);
    // anything else reads as no decision.
    Q_INVOKABLE QColor decisionColor(const QVariant& decision) const;
    // The symbol font's glyph for a design symbol name; empty when the name is unknown.
    Q_INVOKABLE QString symbol(const QString& name) const;
    Q_INVOKABLE double progressFraction(qint64 processed, qint64 total) const;
    Q_INVOKABLE QString progressCounter(qint64 processed, qint64 total) const;
    // wheelScrollPixels with the platform's wheel scroll lines.
    Q_INVOKABLE double wheelStep(QPoint angleDelta, QPoint pixelDelta) const;
};

} // namespace tavik::design
