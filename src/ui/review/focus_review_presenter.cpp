/*
 * Keeps its own copy of the library list and an index into it, and reads every shown property from
 * the item at that index. setApp wires the store's library and pipeline signals and builds a
 * thumbnail prefetcher for the large size. Each move goes through moveTo, which clamps the index,
 * notifies the view and asks the prefetcher for the neighbouring files. A decision is written in
 * the background while the index moves on at once; once the write succeeds, record patches the
 * matching local items. Reloads only refresh the fields of files already held, unless the held
 * list is empty.
 */
#include "ui/review/focus_review_presenter.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "ui/format/one_line_text.h"
#include "ui/review/thumbnail_prefetcher.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <algorithm>

namespace tavik {

FocusReviewPresenter::FocusReviewPresenter(QObject* parent)
    : QObject(parent)
{
}

FocusReviewPresenter::FocusReviewPresenter(AppState* app, QObject* parent)
    : QObject(parent)
{
    setApp(app);
}

FocusReviewPresenter::~FocusReviewPresenter() = default;

void FocusReviewPresenter::setApp(AppState* app)
{
    if (m_app == app)
        return;
    // Signals of the old store are cut and its prefetcher deleted, since that prefetcher reads the
    // old store's cache and database; work still on pool threads finds its QPointer null and
    // reports to nobody.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    delete m_prefetcher;
    m_prefetcher = nullptr;
    m_app = app;
    if (m_app) {
        connect(m_app, &AppState::libraryChanged, this, &FocusReviewPresenter::libraryReloaded);
        // Start fresh replaces the pipeline: every file reviewed so far is gone.
        connect(m_app, &AppState::pipelineChanged, this, [this] {
            takeList();
            moveTo(0);
        });
        m_prefetcher = new ThumbnailPrefetcher(
            m_app->thumbCache(), kThumbSize,
            [app = QPointer<AppState>(m_app)] { return app ? app->database() : nullptr; }, this);
        connect(m_prefetcher, &ThumbnailPrefetcher::ready, this, &FocusReviewPresenter::updateWarmSources);
    }
    // This also runs for a null app, which empties the list; moveTo comes after appChanged so the
    // index resets to 0 and prefetching starts with the new prefetcher.
    takeList();
    Q_EMIT appChanged();
    moveTo(0);
}

void FocusReviewPresenter::takeList()
{
    m_items = m_app ? m_app->library() : QList<LibraryItem>();
}

int FocusReviewPresenter::count() const
{
    return int(m_items.size());
}

const LibraryItem* FocusReviewPresenter::current() const
{
    const int n = count();
    if (n == 0)
        return nullptr;
    // The clamp keeps an index that was set before the list changed inside its bounds.
    return &m_items[std::clamp(m_index, 0, n - 1)];
}

bool FocusReviewPresenter::hasItem() const
{
    return current() != nullptr;
}

qint64 FocusReviewPresenter::fileID() const
{
    const LibraryItem* item = current();
    // 0 stands for no file.
    return item ? item->id : 0;
}

QString FocusReviewPresenter::fileName() const
{
    const LibraryItem* item = current();
    return item ? OneLineText::of(QFileInfo(item->sourcePath).fileName()) : QString();
}

QString FocusReviewPresenter::captionText() const
{
    const LibraryItem* item = current();
    if (!item)
        return {};
    // An empty caption says as little as none. A model may answer with line feeds; the
    // bar shows the caption on its one line, as it shows names.
    return item->caption && !item->caption->isEmpty() ? OneLineText::of(*item->caption) : QStringLiteral("—");
}

DecisionKind FocusReviewPresenter::decision() const
{
    const LibraryItem* item = current();
    return item ? item->decision : DecisionKind::None;
}

QString FocusReviewPresenter::positionText() const
{
    if (!hasItem())
        return {};
    // For example, index 0 in a list of 12 gives "1 / 12".
    return QString::number(m_index + 1) + QStringLiteral(" / ") + QString::number(count());
}

QString FocusReviewPresenter::thumbSourceFor(qint64 fileID)
{
    return QStringLiteral("image://thumb/%1/%2").arg(fileID).arg(kThumbSize);
}

QString FocusReviewPresenter::thumbSource() const
{
    const LibraryItem* item = current();
    return item ? thumbSourceFor(item->id) : QString();
}

void FocusReviewPresenter::moveTo(int index)
{
    const int n = count();
    // With 5 items, moveTo(7) gives 4 and moveTo(-1) gives 0. currentChanged is emitted even when
    // the index stays put, as when advancing past the end.
    m_index = n == 0 ? 0 : std::clamp(index, 0, n - 1);
    Q_EMIT currentChanged();
    prefetchAround();
}

void FocusReviewPresenter::advance(int step)
{
    moveTo(m_index + step);
}

void FocusReviewPresenter::decide(ReviewActionKind action)
{
    const LibraryItem* item = current();
    if (!item)
        return;
    // The write is not awaited, so the next file shows before the decision is stored.
    detached(record(item->id, action), QStringLiteral("recordDecision"));
    advance(+1);
}

QCoro::Task<> FocusReviewPresenter::record(qint64 fileID, ReviewActionKind action)
{
    // The presenter may be destroyed while the await is pending, so it is checked again after the
    // co_await.
    QPointer<FocusReviewPresenter> self(this);
    const QList<qint64> ids { fileID };
    const bool written = co_await m_app->recordDecision(ids, action, std::nullopt, std::nullopt, true);
    if (!self || !written)
        co_return;
    for (LibraryItem& item : m_items) {
        if (item.id == fileID && item.lastReviewAction != action) {
            // The library's rule for a reviewed file.
            item.lastReviewAction = action;
            // Skip maps to a skip decision; any other action maps to accept.
            item.decision = action == ReviewActionKind::Skip ? DecisionKind::Skip : DecisionKind::Accept;
            Q_EMIT currentChanged();
        }
    }
}

bool FocusReviewPresenter::handleKey(int key, int modifiers)
{
    // The keypad flag comes with arrow keys of the number block; any other modifier
    // belongs to a menu shortcut.
    if (modifiers & ~Qt::KeypadModifier)
        return false;
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_J:
        advance(+1);
        return true;
    case Qt::Key_Left:
    case Qt::Key_K:
        advance(-1);
        return true;
    case Qt::Key_Escape:
        Q_EMIT closeRequested();
        return true;
    case Qt::Key_A:
        decide(ReviewActionKind::Accept);
        return true;
    case Qt::Key_S:
        decide(ReviewActionKind::Skip);
        return true;
    default:
        return false;
    }
}

void FocusReviewPresenter::libraryReloaded()
{
    if (m_items.isEmpty()) {
        takeList();
        moveTo(0);
        return;
    }
    QHash<qint64, const LibraryItem*> fresh;
    for (const LibraryItem& item : m_app->library())
        fresh.insert(item.id, &item);
    // Files missing from the new list keep their old fields, and files new to it are ignored, so
    // the count, the order and the index stay as they are.
    for (LibraryItem& item : m_items)
        if (const LibraryItem* newer = fresh.value(item.id))
            item = *newer;
    Q_EMIT currentChanged();
}

void FocusReviewPresenter::prefetchAround()
{
    if (!m_prefetcher)
        return;
    const QList<LibraryItem>& items = m_items;
    QList<ThumbnailPrefetcher::Wanted> wanted;
    // Forward first: review walks that way.
    for (int pos : { m_index + 1, m_index + 2, m_index - 1 })
        if (pos >= 0 && pos < items.size() && pos != m_index)
            wanted.append({ items[pos].id, items[pos].sourcePath });
    // The shown file comes last: its image request makes it when missing, so it only
    // takes a thread here when it is already there (and then nothing is made).
    if (!items.isEmpty() && QFileInfo::exists(m_prefetcher->cachePath(items[m_index].id)))
        wanted.append({ items[m_index].id, items[m_index].sourcePath });
    m_prefetcher->want(wanted);
    // want emits no ready signal for files already known to be ready, so the slots are recomputed
    // here for the new index.
    updateWarmSources();
}

void FocusReviewPresenter::updateWarmSources()
{
    if (!m_prefetcher)
        return;
    QStringList sources;
    // There are always kWarmSlots entries, so the list the view holds keeps its length.
    for (int i = 0; i < kWarmSlots; ++i)
        sources.append(QString());
    const int n = count();
    for (int pos = m_index - 1; pos <= m_index + 2; ++pos) {
        if (pos < 0 || pos >= n)
            continue;
        const qint64 id = m_items[pos].id;
        if (m_prefetcher->isReady(id))
            sources[pos % kWarmSlots] = thumbSourceFor(id);
    }
    // The signal is emitted only on a change, so the view does not reload images it has already
    // decoded.
    if (sources != m_warmSources) {
        m_warmSources = sources;
        Q_EMIT warmSourcesChanged();
    }
}

int FocusReviewPresenter::prefetchPending() const
{
    return m_prefetcher ? m_prefetcher->pendingCount() : 0;
}

} // namespace tavik
