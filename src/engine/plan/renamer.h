#pragma once

// Turns a file's date, category and caption into a short, file-system-safe name, and
// numbers the second and later claimants of one destination. Pure text work.

#include "engine/plan/plan.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik {

class Renamer {
public:
    // Lower-case ASCII letters and digits with single hyphens between runs; "untitled"
    // when nothing is left.
    static QString slugify(const QString& text, int maxLen);

    // "<date>_<category>[_<sublabel>][_<desc>]", without extension, in Unicode NFC: a
    // name never depends on how its source text happened to compose its accents.
    static QString render(
        const std::optional<QString>& date, const QString& category, const QString& sublabel, const QString& desc);

    // Numbers the second and later entries of each exact destination "_001", "_002", ...
    // in fileID order; the result is sorted by fileID.
    static QList<PlanEntry> resolveCollisions(QList<PlanEntry> entries);

    // Final pass after every rewrite: a destination already taken by an earlier entry of
    // the list (compared by nameKey, as the output may live on a disk that ignores letter
    // case or Unicode normalisation) gets the next free "_NNN". Entries that collide with
    // nothing are left alone.
    static QList<PlanEntry> makeDestinationsUnique(QList<PlanEntry> entries);

    // What two names share when some file system may take them for one name: the text in
    // NFC with full Unicode case folding (macOS, SMB shares and ZFS with formD normalise
    // names; many of them, and ext4 or tmpfs case-folded folders, also ignore case, "ß"
    // matching "ss"). Names that folding keeps apart ("İ" and "i") stay apart.
    static QString nameKey(const QString& name);

    // "a/b.jpg" with "_001" gives "a/b_001.jpg".
    static QString suffixDst(const QString& dst, const QString& suffix);
    static QString collisionSuffix(qint64 k);

    // The longest date a name may carry, in UTF-8 bytes, so that a name with its
    // suffixes, extension and ".partial" stays within a file name's 255 bytes.
    static constexpr int kMaxDateBytes = 100;
};

} // namespace tavik
