/*
 * Hashes duplicate records for Qt's hashed containers and picks the member of a duplicate group to
 * keep, judged by how long each path looks to a reader.
 */
#include "store/store_records.h"

#include <QTextBoundaryFinder>

namespace tavik {

size_t qHash(const DuplicateMember& m, size_t seed)
{
    return qHashMulti(seed, m.fileID, m.sourcePath, m.sizeBytes);
}

size_t qHash(const DuplicateGroup& g, size_t seed)
{
    // The group hash starts from the content hash and folds in each member in list order, so the
    // same members in another order generally hash differently.
    size_t h = qHash(g.sha256, seed);
    for (const DuplicateMember& m : g.members)
        h = qHash(m, h);
    return h;
}

qsizetype perceivedLength(const QString& text)
{
    // A quick scan for any code unit at or above 0x80 lets pure ASCII skip the grapheme finder,
    // since there every character is exactly one cluster.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start closes one cluster: an "e" followed by a combining accent
    // counts 1, where size() would give 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

std::optional<DuplicateMember> DuplicateGroup::recommendedKeeper() const
{
    if (members.isEmpty())
        return std::nullopt;
    DuplicateMember kept = members.first();
    qsizetype keptLength = perceivedLength(kept.sourcePath);
    for (qsizetype i = 1; i < members.size(); ++i) {
        const DuplicateMember& m = members[i];
        const qsizetype length = perceivedLength(m.sourcePath);
        // A strictly shorter path wins, and an equal length goes to the smaller fileID: with
        // lengths 5 and 5 and ids 7 and -3, the alias with -3 is kept.
        if (length < keptLength || (length == keptLength && m.fileID < kept.fileID)) {
            kept = m;
            keptLength = length;
        }
    }
    return kept;
}

} // namespace tavik
