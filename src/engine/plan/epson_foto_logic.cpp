#include "engine/plan/epson_foto_logic.h"

#include "engine/plan/trim.h"

#include <QHash>

#include <algorithm>

namespace tavik {
namespace {

struct PathParts {
    QString folder; // without trailing "/"
    QString stem;   // file name without its extension
};

PathParts split(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension.
    const QString stem = dot <= 0 ? name : name.left(dot);
    return {slash < 0 ? QString() : path.left(slash), stem};
}

} // namespace

bool EpsonFotoLogic::isBack(const QString& path) { return split(path).stem.toLower().endsWith(u"_b"); }

QString EpsonFotoLogic::baseStem(const QString& backStem) { return backStem.left(std::max<qsizetype>(0, backStem.size() - 2)); }

QList<PlanEntry> applyFastFotoBackRewrite(const QList<PlanEntry>& entries)
{
    QHash<QString, qsizetype> index; // "<folder>#<stem>" -> position; the later one wins
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PathParts p = split(entries[i].src);
        index.insert(p.folder + u'#' + p.stem, i);
    }

    QList<PlanEntry> out;
    out.reserve(entries.size());
    for (const PlanEntry& e : entries) {
        if (!EpsonFotoLogic::isBack(e.src)) {
            out.append(e);
            continue;
        }
        const PathParts p = split(e.src);
        const QString base = EpsonFotoLogic::baseStem(p.stem);
        auto front = index.constFind(p.folder + u'#' + base + QStringLiteral("_a"));
        if (front == index.constEnd())
            front = index.constFind(p.folder + u'#' + base);
        if (front == index.constEnd()) {
            out.append(e);
            continue;
        }
        const PlanEntry& f = entries[*front];
        const PathParts fd = split(f.dst);
        const QString name = fd.stem + QStringLiteral("_b");
        PlanEntry back = e;
        back.category = f.category;
        back.sublabel = f.sublabel;
        back.confidence = f.confidence;
        back.decision = f.decision;
        back.renderedName = name;
        const QString file = name + u'.' + trimmedOf(e.ext, u'.');
        back.dst = fd.folder.isEmpty() ? file : fd.folder + u'/' + file;
        back.orientation = 0;
        back.isBack = true;
        out.append(back);
    }
    return out;
}

} // namespace tavik
