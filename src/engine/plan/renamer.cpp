#include "engine/plan/renamer.h"

#include "engine/plan/trim.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tavik {
namespace {

// Characters that must not reach a file name: the C0 and C1 controls, and the
// bidirectional overrides and isolates that make a name display as something it is not.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Cuts UTF-8 text to at most maxBytes without splitting a character.
QString cutToBytes(const QString& text, int maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return text;
    qsizetype n = maxBytes;
    while (n > 0 && (quint8(utf8[n]) & 0xC0) == 0x80)
        --n;
    return QString::fromUtf8(utf8.left(n));
}

void sortByFileID(QList<PlanEntry>& entries)
{
    std::stable_sort(
        entries.begin(), entries.end(), [](const PlanEntry& a, const PlanEntry& b) { return a.fileID < b.fileID; });
}

} // namespace

QString Renamer::slugify(const QString& text, int maxLen)
{
    QString out;
    bool lastWasHyphen = false;
    for (char32_t c : text.toLower().toUcs4()) {
        if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z')) {
            out.append(QChar(char16_t(c)));
            lastWasHyphen = false;
        } else {
            if (!lastWasHyphen)
                out.append(u'-');
            lastWasHyphen = true;
        }
    }
    out = trimmedOf(out, u'-');
    if (out.size() > maxLen)
        out = trimmedOf(out.left(std::max(0, maxLen)), u'-');
    return out.isEmpty() ? QStringLiteral("untitled") : out;
}

QString Renamer::render(
    const std::optional<QString>& date, const QString& category, const QString& sublabel, const QString& desc)
{
    QStringList fields;
    if (date && !date->isEmpty()) {
        // A date never adds a folder level, and control characters from a model's answer
        // or a file's EXIF never reach a file name.
        QString d;
        for (char32_t c : date->toUcs4())
            d.append(c == U'/' || isControl(c) ? QStringLiteral("-") : QString::fromUcs4(&c, 1));
        // A name starting with "." is hidden by file managers and by our own walker.
        qsizetype dots = 0;
        while (dots < d.size() && d[dots] == u'.')
            ++dots;
        d.remove(0, dots);
        if (!d.isEmpty())
            fields.append(cutToBytes(d, kMaxDateBytes));
    }
    fields.append(slugify(category, 20));
    if (!sublabel.isEmpty())
        fields.append(slugify(sublabel, 30));
    if (!desc.isEmpty())
        fields.append(slugify(desc, 40));
    fields.removeAll(QString());
    return fields.join(u'_').normalized(QString::NormalizationForm_C);
}

QString Renamer::collisionSuffix(qint64 k)
{
    return QStringLiteral("_%1").arg(k, 3, 10, QLatin1Char('0'));
}

QString Renamer::suffixDst(const QString& dst, const QString& suffix)
{
    const qsizetype slash = dst.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : dst.left(slash);
    const QString name = slash < 0 ? dst : dst.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    QString renamed = stem + suffix;
    if (!ext.isEmpty())
        renamed += u'.' + ext;
    return folder.isEmpty() ? renamed : folder + u'/' + renamed;
}

QList<PlanEntry> Renamer::resolveCollisions(QList<PlanEntry> entries)
{
    sortByFileID(entries);
    QHash<QString, qint64> seen; // destination -> claimants so far
    for (PlanEntry& e : entries) {
        const qint64 k = seen[e.dst]++;
        if (k == 0)
            continue;
        const QString suffix = collisionSuffix(k);
        e.renderedName += suffix;
        e.dst = suffixDst(e.dst, suffix);
        e.isBack = false;
    }
    return entries;
}

QString Renamer::nameKey(const QString& name)
{
    // Full case folding, as case-insensitive file systems compare (ß and "ss", the ligature
    // ﬁ and "fi" are one name there); QString::toCaseFolded() folds one character to one.
    // Folding can undo a composition (İ folds to i and a combining dot), so the result is
    // composed again.
    const QString composed = name.normalized(QString::NormalizationForm_C);
    const auto* source = reinterpret_cast<const UChar*>(composed.utf16());
    const auto length = static_cast<int32_t>(composed.size());
    QString folded(composed.size() + 8, Qt::Uninitialized);
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t needed = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()),
            static_cast<int32_t>(folded.size()), source, length, U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.resize(needed);
            continue;
        }
        if (U_FAILURE(status))
            return composed.toCaseFolded().normalized(QString::NormalizationForm_C);
        folded.resize(needed);
        return folded.normalized(QString::NormalizationForm_C);
    }
}

QList<PlanEntry> Renamer::makeDestinationsUnique(QList<PlanEntry> entries)
{
    QSet<QString> taken;
    for (const PlanEntry& e : entries)
        taken.insert(nameKey(e.dst));
    QSet<QString> claimed;
    for (PlanEntry& e : entries) {
        const QString key = nameKey(e.dst);
        if (!claimed.contains(key)) {
            claimed.insert(key);
            continue;
        }
        for (qint64 k = 1;; ++k) {
            const QString suffix = collisionSuffix(k);
            const QString candidate = suffixDst(e.dst, suffix);
            const QString folded = nameKey(candidate);
            if (taken.contains(folded))
                continue;
            e.renderedName += suffix;
            e.dst = candidate;
            taken.insert(folded);
            claimed.insert(folded);
            break;
        }
    }
    return entries;
}

} // namespace tavik
