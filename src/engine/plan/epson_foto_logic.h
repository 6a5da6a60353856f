#pragma once

// Scanner file naming of the FastFoto kind: "<base>.<ext>" front as scanned,
// "<base>_a.<ext>" enhanced front, "<base>_b.<ext>" back of the print.

#include "engine/plan/plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tavik {

class EpsonFotoLogic {
public:
    // Whether the file name without its extension ends in "_b", in any letter case.
    static bool isBack(const QString& path);
    // The stem without its last two characters ("IMG_0001_b" gives "IMG_0001").
    static QString baseStem(const QString& backStem);
    // "<folder>#<stem>" of a path: what a back side and its front share.
    static QString folderStemKey(const QString& path);
    // The keys a back side's front may have, the enhanced front's first.
    static QStringList frontKeys(const QString& backPath);
    // The name (without extension) and destination of a back side filed beside the front
    // planned for `frontDst`.
    static std::pair<QString, QString> besideFront(const QString& frontDst, const QString& ext);
};

// Files every back side beside its front, under the front's planned name plus "_b" and
// with the front's category and decision. Same entries, same order.
QList<PlanEntry> applyFastFotoBackRewrite(const QList<PlanEntry>& entries);

} // namespace tavik
