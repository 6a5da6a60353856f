#include "ui/pipeline/rename_step.h"

#include "engine/plan/plan.h"
#include "engine/plan/plan_builder.h"
#include "store/app_database.h"
#include "ui/format/one_line_text.h"
#include "ui/pipeline/step_actions.h"
#include "util/memory_release.h"

#include <QFileInfo>
#include <QHash>
#include <QVariantMap>

namespace tavik {
namespace {

// The tile order; a tile's label is its key with the first letter upper-cased.
const QStringList& categoryKeys()
{
    static const QStringList keys = { "photo", "portrait", "group", "travel", "event", "card", "letter", "document",
        "id", "art", "screenshot", "receipt", "other" };
    return keys;
}

} // namespace

RenameStep::RenameStep(QObject* parent)
    : AppPresenter(parent)
{
}

RenameStep::~RenameStep() = default;

QList<RenameStep::CategoryCount> RenameStep::countByCategory(const QList<LibraryItem>& items)
{
    QHash<QString, qsizetype> groups;
    for (const LibraryItem& item : items)
        ++groups[item.category.value_or(QStringLiteral("other"))];
    QList<CategoryCount> counts;
    for (const QString& key : categoryKeys()) {
        const qsizetype n = groups.value(key);
        if (n > 0)
            counts.append({ key.left(1).toUpper() + key.mid(1), n });
    }
    return counts;
}

QString RenameStep::samplePath(const LibraryItem& item)
{
    // The same inputs the plan builder takes from the store for this file.
    const QString category = item.category.value_or(QStringLiteral("other"));
    const QString name = PlanBuilder::renderedName(item.dateGuess, category, item.caption.value_or(QString()));
    return PlanBuilder::destination(category, name, item.ext);
}

QVariantList RenameStep::tiles() const
{
    QVariantList list;
    for (const CategoryCount& c : m_counts)
        list.append(QVariantMap { { QStringLiteral("label"), c.label }, { QStringLiteral("count"), c.count } });
    return list;
}

QVariantList RenameStep::samples() const
{
    QVariantList list;
    for (const Sample& s : m_samples.mid(0, kSampleRows))
        list.append(QVariantMap { { QStringLiteral("fileID"), s.fileID }, { QStringLiteral("fileName"), s.fileName },
            { QStringLiteral("path"), s.path } });
    return list;
}

qint64 RenameStep::libraryCount() const
{
    // Counted in the store: the list is capped and may be narrowed to one decision.
    return app() ? app()->listingCounts().total() : 0;
}

QString RenameStep::acceptTitle() const
{
    return QStringLiteral("Accept all (%1)").arg(libraryCount());
}

bool RenameStep::acceptEnabled() const
{
    // On whenever there are files, also when every one of them is reviewed already: the
    // action then records nothing and only completes the step.
    return libraryCount() > 0;
}

QString RenameStep::errorText() const
{
    return app() ? app()->acceptAllError(PipelineStep::Rename).value_or(QString()) : QString();
}

void RenameStep::acceptAll()
{
    if (app() && acceptEnabled())
        app()->startAcceptAllRenames();
}

void RenameStep::review()
{
    if (app())
        StepActions::openFocusReviewer(*app(), false);
}

void RenameStep::skip()
{
    if (app())
        app()->skipRename();
}

void RenameStep::watch(AppState& app)
{
    follow(&app, &AppState::libraryChanged);
    follow(&app, &AppState::listingCountsChanged);
    follow(&app, &AppState::acceptAllErrorChanged);
}

void RenameStep::recompute()
{
    const QList<LibraryItem> empty;
    const QList<LibraryItem>& items = app() ? app()->library() : empty;
    m_counts = countByCategory(items);
}

void RenameStep::attached()
{
    takePreview();
    Q_EMIT changed();
}

void RenameStep::takePreview()
{
    m_samples.clear();
    for (const LibraryItem& item : app()->library().mid(0, kPreviewItems))
        m_samples.append({ item.id, OneLineText::of(QFileInfo(item.sourcePath).fileName()), samplePath(item) });
    // The plan knows what a single file's name cannot: a name another file already takes
    // gets a number, and a back side is filed beside its front. Build it once, in the
    // store's thread, and take the names from it when it is ready.
    auto db = app()->database();
    if (!db || m_samples.isEmpty() || app()->stats().totalFiles > kPlanPreviewFiles)
        return;
    m_planWatcher = new QFutureWatcher<QHash<qint64, QString>>(this);
    connect(m_planWatcher, &QFutureWatcherBase::finished, this, [this] {
        try {
            applyPlan(m_planWatcher->result());
        } catch (const std::exception&) {
            // The names made per file stay.
        }
    });
    // Only the samples' destinations leave the store's thread: the plan of a large
    // library (hundreds of bytes a file) is freed there as soon as they are read from it,
    // and its memory handed back, instead of being held by this preview.
    QHash<qint64, QString> wanted;
    for (const Sample& s : m_samples)
        wanted.insert(s.fileID, QString());
    m_planWatcher->setFuture(db->read([wanted, thresholds = app()->thresholds(), root = app()->organizedFolderText(),
                                          epson = app()->epsonFotoLogic()](Connection& c) {
        QHash<qint64, QString> destinations;
        {
            const Plan plan = PlanBuilder::build(c, thresholds, root, epson);
            for (const PlanEntry& e : plan.entries)
                if (wanted.contains(e.fileID))
                    destinations.insert(e.fileID, e.dst);
        }
        MemoryRelease::returnFreeMemory();
        return destinations;
    }));
}

void RenameStep::applyPlan(const QHash<qint64, QString>& destinations)
{
    for (Sample& s : m_samples) {
        // A file the plan leaves out (skipped in review) keeps its own name.
        if (const auto it = destinations.constFind(s.fileID); it != destinations.cend())
            s.path = *it;
    }
    Q_EMIT changed();
    Q_EMIT samplesFromPlan();
}

} // namespace tavik
