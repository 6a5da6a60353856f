/*
 * Builds the English texts of the people views from counts and names. Counts go through
 * QString::number, so their digits are never grouped, and a counted noun gains an "s" except when
 * the count is exactly 1. The detect hint for an unfinished run joins up to two sentences: one
 * about photos left by a Stop and one about photos that could not be read. The distance text is
 * formatted apart from any process locale.
 */
#include "ui/people/people_texts.h"

#include <QStringList>
#include <charconv>

namespace tavik::PeopleTexts {

namespace {

// Example: counted(0, "photo") gives "0 photos", counted(1, "photo") gives "1 photo" and
// counted(12, "face") gives "12 faces".
QString counted(qint64 n, const char* word)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString faces(qint64 n)
{
    return counted(n, "face");
}

QString photos(qint64 n)
{
    return counted(n, "photo");
}

QString progressCount(qint64 processed, qint64 total)
{
    return QString::number(processed) + QLatin1Char('/') + QString::number(total);
}

QString detectButton(bool needsIndex)
{
    return needsIndex ? QStringLiteral("Detect faces") : QStringLiteral("Re-detect faces");
}

QString detectHint(bool needsIndex)
{
    return needsIndex ? QStringLiteral("Vision will scan every photo for faces. On-device, no upload.")
                      : QStringLiteral("All photos have been scanned. Re-run after adding new ones.");
}

// A missing or complete tally falls back to the plain hint. Otherwise, for example, left 3, files
// 10 and notRead 2 give both sentences joined by one space, the first naming "3 of 10 photos" and
// the second "2 photos".
QString detectHint(bool needsIndex, const std::optional<JobTally>& lastRun)
{
    if (!lastRun || lastRun->complete())
        return detectHint(needsIndex);
    QStringList parts;
    if (lastRun->left > 0)
        parts << QStringLiteral("Stopped with %1 of %2 left: \"%3\" goes on with them.")
                     .arg(QString::number(lastRun->left), photos(lastRun->files), detectButton(needsIndex));
    // Trying them again reads the same files: only a rescan records what changed.
    if (lastRun->notRead > 0)
        parts << QStringLiteral("%1 could not be read (the log names each one); a rescan picks up files that changed.")
                     .arg(photos(lastRun->notRead));
    return parts.join(u' ');
}

QString emptyUntagged(bool anyPerson)
{
    return anyPerson ? QStringLiteral("Every detected face has been tagged. Nice.")
                     : QStringLiteral("No untagged faces yet. Run face detection above.");
}

QString mergeTitle(const QString& name, const QString& target)
{
    return QStringLiteral("Merge %1 into %2?").arg(name, target);
}

QString mergeMessage(const QString& name, qint64 faceCount, const QString& target)
{
    return faces(faceCount) + QStringLiteral(" will be reassigned to ") + target + QStringLiteral(" and ") + name
        + QStringLiteral(" will be removed. This can't be undone.");
}

QString suggestionTitle(const QString& personName)
{
    return QStringLiteral("More photos of ") + personName + QLatin1Char('?');
}

QString candidates(qint64 n)
{
    return QString::number(n) + QStringLiteral(" candidates");
}

QString confirm(qint64 checked)
{
    return QStringLiteral("Confirm ") + QString::number(checked);
}

QString distance(double d)
{
    // to_chars: always a point whatever the process locale, and exact ties rounded to even
    // as the C library's "%.2f" does.
    char buffer[64];
    // Example: 0.125 is exactly representable and ties to even, giving "0.12"; 0.126 gives "0.13".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 2);
    // The length comes from the returned pointer, because to_chars writes no terminating null.
    return QString::fromLatin1(buffer, int(end.ptr - buffer));
}

QString noPhotosFor(const QString& name)
{
    return QStringLiteral("No photos found for ") + name + QLatin1Char('.');
}

} // namespace tavik::PeopleTexts
