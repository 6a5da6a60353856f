/*
 * Recognizes scanner back-side files by a "_b" at the end of the stem, finds their front among the
 * entries of the same plan, and files each back beside that front. split() breaks a path into
 * folder and stem, and every key helper builds "<folder>#<stem>" from it, so lookups compare like
 * with like. applyFastFotoBackRewrite first indexes every entry by that key. It then walks the
 * entries once, giving each back whose front it finds the front's category, decision and planned
 * name.
 */
#include "engine/plan/epson_foto_logic.h"

#include "engine/plan/trim.h"

#include <QHash>
#include <algorithm>

namespace tavik {
namespace {

struct PathParts {
    QString folder; // without trailing "/"
    QString stem; // file name without its extension
};

// Example: "a/b/IMG_1.jpg" gives folder "a/b" and stem "IMG_1"; "x.jpg" gives an empty folder;
// ".hidden" keeps the stem ".hidden".
PathParts split(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension.
    const QString stem = dot <= 0 ? name : name.left(dot);
    return { slash < 0 ? QString() : path.left(slash), stem };
}

} // namespace

bool EpsonFotoLogic::isBack(const QString& path)
{
    // Lower-casing makes a stem such as "IMG_0001_B" count as a back side too.
    return split(path).stem.toLower().endsWith(u"_b");
}

QString EpsonFotoLogic::baseStem(const QString& backStem)
{
    // For a one-character stem, size minus two is -1, and left(-1) would return the whole stem;
    // the clamp gives an empty one instead.
    return backStem.left(std::max<qsizetype>(0, backStem.size() - 2));
}

QString EpsonFotoLogic::folderStemKey(const QString& path)
{
    const PathParts p = split(path);
    return p.folder + u'#' + p.stem;
}

QStringList EpsonFotoLogic::frontKeys(const QString& backPath)
{
    const PathParts p = split(backPath);
    const QString base = baseStem(p.stem);
    // The loop in applyFastFotoBackRewrite tries these keys in order, so an enhanced "_a" front is
    // preferred when both fronts are planned.
    return { p.folder + u'#' + base + QStringLiteral("_a"), p.folder + u'#' + base };
}

std::pair<QString, QString> EpsonFotoLogic::besideFront(const QString& frontDst, const QString& ext)
{
    const PathParts fd = split(frontDst);
    const QString name = fd.stem + QStringLiteral("_b");
    const QString file = name + u'.' + trimmedOf(ext, u'.');
    // Without a folder the result is the bare file name, with no leading "/".
    return { name, fd.folder.isEmpty() ? file : fd.folder + u'/' + file };
}

QList<PlanEntry> applyFastFotoBackRewrite(const QList<PlanEntry>& entries)
{
    // insert() replaces an existing key, so when two entries share folder and stem ("IMG.jpg" and
    // "IMG.tif"), the later position is kept.
    QHash<QString, qsizetype> index; // "<folder>#<stem>" -> position; the later one wins
    for (qsizetype i = 0; i < entries.size(); ++i)
        index.insert(EpsonFotoLogic::folderStemKey(entries[i].src), i);

    QList<PlanEntry> out;
    out.reserve(entries.size());
    for (const PlanEntry& e : entries) {
        if (!EpsonFotoLogic::isBack(e.src)) {
            out.append(e);
            continue;
        }
        const QStringList keys = EpsonFotoLogic::frontKeys(e.src);
        auto front = index.constFind(keys[0]);
        if (front == index.constEnd())
            front = index.constFind(keys[1]);
        // A back whose front is not in this plan keeps its own planned destination unchanged.
        if (front == index.constEnd()) {
            out.append(e);
            continue;
        }
        const PlanEntry& f = entries[*front];
        const auto [name, dst] = EpsonFotoLogic::besideFront(f.dst, e.ext);
        PlanEntry back = e;
        back.category = f.category;
        back.sublabel = f.sublabel;
        back.confidence = f.confidence;
        back.decision = f.decision;
        back.renderedName = name;
        back.dst = dst;
        // With isBack set, EntryRun::wouldRotate never turns the back's copy, whatever the
        // orientation was.
        back.orientation = 0;
        back.isBack = true;
        out.append(back);
    }
    return out;
}

} // namespace tavik
