/*
 * Turns a job's last reported progress into a JobTally, and turns the tally into the sentence the
 * user reads. The of* functions clamp every count at zero and cap it by what the earlier counts
 * leave, so the parts add up to `files`. The text functions then name only the parts above zero.
 * The classify and face texts are empty for a complete tally.
 */
#include "app/state/job_tally.h"

#include <QStringList>
#include <algorithm>

namespace tavik::JobTallies {

namespace {

qint64 atLeastZero(qint64 n)
{
    return std::max<qint64>(n, 0);
}

QString number(qint64 n)
{
    return QString::number(n);
}

// "2 of 6 photos labelled, 4 got no label." from the first part and the others.
QString sentence(const QString& lead, const QStringList& parts)
{
    // With no parts, only the lead and a full stop remain.
    QString text = lead;
    if (!parts.isEmpty())
        text += QStringLiteral(", ") + parts.join(QStringLiteral(", "));
    return text + QLatin1Char('.');
}

} // namespace

JobTally ofScan(const IngestProgress& end, bool stopped)
{
    JobTally t;
    t.stopped = stopped;
    t.done = atLeastZero(end.processed);
    t.notRead = atLeastZero(end.notRecorded);
    t.unreadPaths = atLeastZero(end.unreadPaths);
    // A finished scan reports what it recorded; a stopped one also the files it had found.
    t.files = t.done + t.notRead;
    if (stopped) {
        // For example, a stop after 10 files recorded and 2 not recorded, out of 30 found, gives
        // files 30 and left 18. The max keeps `left` from going negative when the reported total
        // is below what was counted.
        t.files = std::max(t.files, atLeastZero(end.total));
        t.left = t.files - t.done - t.notRead;
    }
    return t;
}

JobTally ofClassify(const IngestProgress& end, bool stopped)
{
    JobTally t;
    t.stopped = stopped;
    t.files = atLeastZero(end.total);
    // Each count is capped by what remains, in the order labelled, no label, not read. With total
    // 6, processed 6, readable 2 and unreadable 9, the result is done 2, noLabel 4 and notRead 0.
    const qint64 processed = std::min(atLeastZero(end.processed), t.files);
    t.done = std::min(atLeastZero(end.readable), processed);
    t.noLabel = std::min(atLeastZero(end.unreadable), processed - t.done);
    t.notRead = processed - t.done - t.noLabel;
    t.left = t.files - processed;
    return t;
}

JobTally ofFaces(const FaceIndexProgress& end)
{
    JobTally t;
    t.stopped = end.canceled;
    t.files = atLeastZero(end.total);
    const qint64 processed = std::min(atLeastZero(end.processed), t.files);
    // Unreadable photos come off `processed` first, and whatever remains counts as searched.
    t.notRead = std::min(atLeastZero(end.unreadable), processed);
    t.done = processed - t.notRead;
    t.left = t.files - processed;
    return t;
}

QString counted(qint64 n, const char* word)
{
    // The plural is made by adding "s": counted(1, "photo") gives "1 photo" and counted(0, "file")
    // gives "0 files".
    return number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

QString scanText(const JobTally& t)
{
    // Unlike the other texts, this one has no lead and is a run of full sentences joined by
    // spaces. A tally with nothing to tell gives an empty string.
    QStringList parts;
    if (t.notRead > 0)
        parts << QStringLiteral("%1 of %2 could not be recorded.").arg(number(t.notRead), counted(t.files, "file"));
    if (t.unreadPaths > 0)
        parts << QStringLiteral("%1 could not be read.").arg(counted(t.unreadPaths, "path"));
    if (t.left > 0)
        parts
            << QStringLiteral("The scan was stopped with %1 of %2 left.").arg(number(t.left), counted(t.files, "file"));
    return parts.join(QLatin1Char(' '));
}

QString classifyText(const JobTally& t)
{
    // A complete tally gives no text, even when the job was stopped with nothing left.
    if (t.complete())
        return {};
    QStringList parts;
    if (t.noLabel > 0)
        parts << QStringLiteral("%1 got no label (the model's answer could not be read)").arg(number(t.noLabel));
    if (t.notRead > 0)
        parts << QStringLiteral("%1 could not be read").arg(number(t.notRead));
    if (t.left > 0)
        parts << QStringLiteral("%1 left (stopped)").arg(number(t.left));
    return sentence(
        QStringLiteral("Classification: %1 of %2 labelled").arg(number(t.done), counted(t.files, "photo")), parts);
}

QString facesText(const JobTally& t)
{
    if (t.complete())
        return {};
    QStringList parts;
    if (t.notRead > 0)
        parts << QStringLiteral("%1 could not be read").arg(number(t.notRead));
    if (t.left > 0)
        parts << QStringLiteral("%1 left (stopped)").arg(number(t.left));
    return sentence(
        QStringLiteral("Face detection: %1 of %2 searched").arg(number(t.done), counted(t.files, "photo")), parts);
}

} // namespace tavik::JobTallies
