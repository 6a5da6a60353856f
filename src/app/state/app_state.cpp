/*
 * Holds the application's shared state for the views: settings, list models, filter, selection,
 * job tallies and the hub's busy marker. Each part has a setter that emits its change signal.
 * Setters whose types have equality emit only on a real change, while progress, stats, the undo
 * stack and the face cache emit on every write. Each start entry point hands its coroutine to
 * detached so that a failure is logged. The reload coroutines read the store and then apply
 * results only if the object still exists after each await.
 */
#include "app/state/app_state.h"

#include "app/jobs/detached.h"
#include "app/state/library_rows.h"
#include "app/state/list_roles.h"
#include "engine/classify/stub_classifier.h"
#include "engine/plan/output_check.h"
#include "util/logger.h"
#include "util/memory_release.h"
#include "util/paths.h"

#include <QDir>
#include <QFileInfo>

namespace tavik {
namespace {

// The result of mkpath is ignored: the path is returned whether or not the folder could be made,
// and an existing folder is no error.
QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

QString AppState::makeSupportFolder()
{
    return makeFolder(paths::supportDir());
}
QString AppState::makeThumbCache()
{
    return makeFolder(paths::thumbnailsDir());
}

// Picks the hub's next step in a fixed priority: unclassified or stub-classified files, then real
// classifications not yet applied, then duplicate groups, then review. Example: 0 unclassified or
// stub, 10 real, 10 applied and 2 duplicate groups gives Dedupe. The same with 0 groups gives
// Review. With no real classifications and no groups it gives None.
AppState::HubChoice AppState::recommendFrom(const AppDatabase::LibraryStats& s)
{
    if (s.unclassified + s.classifiedStub >= 1)
        return HubChoice::Classify;
    if (s.classifiedReal > 0 && s.applied < s.classifiedReal)
        return HubChoice::Apply;
    if (s.duplicateGroups >= 1)
        return HubChoice::Dedupe;
    if (s.classifiedReal < 1)
        return HubChoice::None;
    return HubChoice::Review;
}

AppState::AppState(QObject* parent)
    : AppState(defaultClassifierFactory(), parent)
{
}

// The classifier starts as a stub, so classifierIsStub is true until another classifier is set.
// The duplicate and person models get no key, so each setItems on them resets the whole list.
AppState::AppState(ClassifierFactory factory, QObject* parent)
    : QObject(parent)
    , m_classifierFactory(std::move(factory))
    , m_preferences(new Preferences(this))
    // Keyed by file id: a reload that changed a few rows changes only those in the views.
    , m_library(new RecordListModel<LibraryItem>(ListRoles::libraryItem(), &LibraryItem::id, this))
    , m_orientationCandidates(new RecordListModel<LibraryItem>(ListRoles::libraryItem(), &LibraryItem::id, this))
    , m_classifier(std::make_shared<StubClassifier>())
    , m_pipeline(new PipelineModel(this))
    , m_duplicates(new RecordListModel<DuplicateGroup>(ListRoles::duplicateGroup(), this))
    , m_persons(new RecordListModel<Person>(ListRoles::person(), this))
{
    m_epsonFotoLogic = m_preferences->epsonFotoLogic();
    m_faceThreshold = m_preferences->faceThreshold();
    // What the person set applies from the start, not only once the settings window has
    // pushed it: an apply made before opening the settings uses the stored values.
    m_thresholds = m_preferences->thresholds();
    // A destination stored by an earlier version, or typed in the settings while refused,
    // is not offered when the check refuses it; the scanned folders join the check once the
    // store is open.
    const QString stored = m_preferences->organizedPath();
    // An empty stored path means no destination. A non-empty one is checked against an empty list
    // of scanned folders, and a refused path is logged and left only in the settings.
    if (!stored.isEmpty()) {
        if (const auto refused = OutputCheck::refusal(stored, {}))
            Logger::shared().warn(QStringLiteral("the stored destination is not used: ") + *refused);
        else
            m_organizedFolder = QDir::cleanPath(stored);
    }
    // The support and thumbnail folders are created during construction; a failure to create them
    // is not reported here.
    m_supportFolder = makeSupportFolder();
    m_thumbCache = makeThumbCache();
}

// requestStop only signals each handle's stop source; nothing here waits for the jobs to end.
AppState::~AppState()
{
    // Jobs and a model load still running hold this object only weakly; they stop at their
    // next check.
    for (auto* slot : { &m_ingestTask, &m_classifyTask, &m_faceIndexTask, &m_applyTask, &m_modelLoad })
        if (*slot)
            (*slot)->requestStop();
}

// --- setters: types with equality notify on change only; the others on every write ---

void AppState::setDatabase(std::shared_ptr<AppDatabase> database)
{
    m_database = std::move(database);
    Q_EMIT databaseChanged();
}

// An unchanged list returns at once, so neither model and no libraryChanged sees a reload that
// found the same rows.
void AppState::setLibrary(QList<LibraryItem> items)
{
    if (items == m_library->items())
        return;
    // The orientation candidates are every row with a nonzero orientation, in list order.
    QList<LibraryItem> candidates;
    for (const auto& item : items)
        if (item.orientation != 0)
            candidates.append(item);
    m_library->setItems(std::move(items));
    // The second model is touched only when its rows differ, which spares its views a diff pass.
    if (candidates != m_orientationCandidates->items())
        m_orientationCandidates->setItems(std::move(candidates));
    Q_EMIT libraryChanged();
}

// Patches the counts and the listed rows from the before and after copies of the rows a decision
// changed, using the current filter and the end of the listed window.
void AppState::mergeDecidedRows(const QList<LibraryItem>& before, const QList<LibraryItem>& after)
{
    setListingCounts(LibraryRows::recounted(m_listingCounts, before, after));
    setLibrary(LibraryRows::merged(m_library->items(), m_filter, after, m_listingWindowEnd));
}

void AppState::setListingCounts(AppDatabase::ListingCounts counts)
{
    if (counts == m_listingCounts)
        return;
    m_listingCounts = counts;
    Q_EMIT listingCountsChanged();
}

// The stored error belongs to one step; asking for any other step reads as no error.
std::optional<QString> AppState::acceptAllError(PipelineStep step) const
{
    if (m_acceptAllError && m_acceptAllError->first == step)
        return m_acceptAllError->second;
    return std::nullopt;
}

void AppState::setAcceptAllError(std::optional<std::pair<PipelineStep, QString>> error)
{
    if (error == m_acceptAllError)
        return;
    m_acceptAllError = std::move(error);
    Q_EMIT acceptAllErrorChanged();
}

// Sorted because QSet iterates in no fixed order; QML gets the ids in ascending order.
QVariantList AppState::selectionList() const
{
    QList<qint64> ids(m_selection.begin(), m_selection.end());
    std::sort(ids.begin(), ids.end());
    QVariantList list;
    for (qint64 id : ids)
        list.append(id);
    return list;
}

void AppState::setSelection(QSet<qint64> ids)
{
    if (ids == m_selection)
        return;
    m_selection = std::move(ids);
    Q_EMIT selectionChanged();
}

// Works on a copy so that setSelection can compare whole sets; selecting an id that is already
// selected emits nothing.
void AppState::setSelected(qint64 fileID, bool selected)
{
    QSet<qint64> next = m_selection;
    if (selected)
        next.insert(fileID);
    else
        next.remove(fileID);
    setSelection(std::move(next));
}

void AppState::setFilter(Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = std::move(filter);
    Q_EMIT filterChanged();
}

// An invalid or null variant, which is how undefined or null arrive from QML, clears the decision
// criterion. Any other value is converted to DecisionKind.
void AppState::setFilterDecision(const QVariant& decision)
{
    Filter f = m_filter;
    f.decision
        = decision.isValid() && !decision.isNull() ? std::optional(decision.value<DecisionKind>()) : std::nullopt;
    setFilter(std::move(f));
}

// Same rule as the decision: undefined or null clears the category, and any other value is taken
// as text.
void AppState::setFilterCategory(const QVariant& category)
{
    Filter f = m_filter;
    f.category = category.isValid() && !category.isNull() ? std::optional(category.toString()) : std::nullopt;
    setFilter(std::move(f));
}

void AppState::setFilterQuery(const QString& query)
{
    Filter f = m_filter;
    f.query = query;
    setFilter(std::move(f));
}

void AppState::setIngest(IngestProgress progress)
{
    m_ingest = std::move(progress);
    Q_EMIT ingestChanged();
}

void AppState::setSourceFolder(std::optional<QString> folder)
{
    if (folder == m_sourceFolder)
        return;
    m_sourceFolder = std::move(folder);
    Q_EMIT sourceFolderChanged();
}

void AppState::setOrganizedFolder(std::optional<QString> folder)
{
    if (folder == m_organizedFolder)
        return;
    m_organizedFolder = std::move(folder);
    // What went wrong with another folder says nothing about this one.
    if (m_applyFailure && m_applyFailure->folder != m_organizedFolder)
        setApplyFailure(std::nullopt);
    Q_EMIT organizedFolderChanged();
}

// The current source folder joins the scanned roots when it is not already among them, so a folder
// chosen but not yet recorded as scanned still blocks the destination.
std::optional<QString> AppState::outputRefusal(const QString& folder) const
{
    QStringList scanned = m_scannedRoots;
    if (m_sourceFolder && !scanned.contains(*m_sourceFolder))
        scanned.append(*m_sourceFolder);
    return OutputCheck::refusal(folder, scanned);
}

void AppState::setScannedRoots(QStringList roots)
{
    if (roots == m_scannedRoots)
        return;
    m_scannedRoots = std::move(roots);
    Q_EMIT scannedRootsChanged();
}

// Moves the folder to the front and drops any earlier copy, keeping the list most recent first
// with no duplicates. For example, [B, A] plus A gives [A, B].
void AppState::addScannedRoot(const QString& folder)
{
    QStringList roots = m_scannedRoots;
    roots.removeAll(folder);
    roots.prepend(folder);
    setScannedRoots(std::move(roots));
}

// A refusal is returned and nothing changes. Otherwise the cleaned absolute form, read back
// through organizedFolderText, goes to the settings rather than the text passed in.
std::optional<QString> AppState::chooseOrganizedFolder(const QString& folder)
{
    if (const auto refused = outputRefusal(folder))
        return refused;
    setOrganizedFolderText(folder);
    m_preferences->setOrganizedPath(organizedFolderText());
    return std::nullopt;
}

void AppState::setApplyFailure(std::optional<ApplyFailure> failure)
{
    if (failure == m_applyFailure)
        return;
    m_applyFailure = std::move(failure);
    Q_EMIT applyFailureChanged();
}

// An empty string clears the destination. Any other text is made absolute against the current
// directory and cleaned, so a relative "out/../photos" becomes the current directory followed by
// /photos.
void AppState::setOrganizedFolderText(const QString& folder)
{
    if (folder.isEmpty())
        setOrganizedFolder(std::nullopt);
    else
        setOrganizedFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

void AppState::setThresholds(Thresholds thresholds)
{
    if (thresholds == m_thresholds)
        return;
    m_thresholds = thresholds;
    Q_EMIT thresholdsChanged();
}

void AppState::setThresholdValues(double autoApply, double review, double skip)
{
    setThresholds(Thresholds { autoApply, review, skip });
}

// Each generated setter compares first and emits its signal only when the value actually changes.
#define TAVIK_BOOL_SETTER(setter, member, signal)                                                                      \
    void AppState::setter(bool value)                                                                                  \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

TAVIK_BOOL_SETTER(setEpsonFotoLogic, m_epsonFotoLogic, epsonFotoLogicChanged)
TAVIK_BOOL_SETTER(setPaletteOpen, m_paletteOpen, paletteOpenChanged)
TAVIK_BOOL_SETTER(setFocusOpen, m_focusOpen, focusOpenChanged)
TAVIK_BOOL_SETTER(setApplySheetOpen, m_applySheetOpen, applySheetOpenChanged)
TAVIK_BOOL_SETTER(setPeopleSheetOpen, m_peopleSheetOpen, peopleSheetOpenChanged)
TAVIK_BOOL_SETTER(setOpenDetailPipeline, m_openDetailPipeline, openDetailPipelineChanged)
TAVIK_BOOL_SETTER(setClassifierLoading, m_classifierLoading, classifierLoadingChanged)
TAVIK_BOOL_SETTER(setLastDryRun, m_lastDryRun, lastDryRunChanged)
TAVIK_BOOL_SETTER(setIngestCanceling, m_ingestCanceling, ingestCancelingChanged)
TAVIK_BOOL_SETTER(setClassifyCanceling, m_classifyCanceling, classifyCancelingChanged)

#undef TAVIK_BOOL_SETTER

void AppState::setClassifier(std::shared_ptr<Classifier> classifier)
{
    m_classifier = std::move(classifier);
    Q_EMIT classifierChanged();
}

QString AppState::classifierModelID() const
{
    // Without a classifier the model id reads as empty text and the state counts as a stub.
    return m_classifier ? m_classifier->modelID() : QString();
}
bool AppState::classifierIsStub() const
{
    return !m_classifier || m_classifier->isStub();
}

// The comparison is exact, so any different fraction emits, however small the step.
void AppState::setClassifierLoadProgress(double fraction)
{
    if (fraction == m_classifierLoadProgress)
        return;
    m_classifierLoadProgress = fraction;
    Q_EMIT classifierLoadProgressChanged();
}

void AppState::setClassifierError(std::optional<QString> error)
{
    if (error == m_classifierError)
        return;
    m_classifierError = std::move(error);
    Q_EMIT classifierErrorChanged();
}

void AppState::setQueuedModel(std::optional<QString> modelID)
{
    if (modelID == m_queuedModelID)
        return;
    m_queuedModelID = std::move(modelID);
    Q_EMIT classifierLoadTargetChanged();
}

void AppState::setClassifierReplaced(std::optional<QString> modelID)
{
    if (modelID == m_classifierReplaced)
        return;
    m_classifierReplaced = std::move(modelID);
    Q_EMIT classifierReplacedChanged();
}

void AppState::setUndoStack(QList<UndoStep> stack)
{
    m_undoStack = std::move(stack);
    Q_EMIT undoStackChanged();
}

void AppState::setDecisionError(QString sentence)
{
    if (sentence == m_decisionError)
        return;
    m_decisionError = std::move(sentence);
    Q_EMIT decisionErrorChanged();
}

void AppState::setApplyProgress(std::optional<ApplyProgress> progress)
{
    m_applyProgress = std::move(progress);
    Q_EMIT applyProgressChanged();
}

// The m_duplicatesMore flag is cleared before the equality check, so it clears even when the list
// is unchanged, and that clearing emits no signal of its own.
void AppState::setDuplicates(QList<DuplicateGroup> groups)
{
    m_duplicatesMore = false;
    if (groups == m_duplicates->items())
        return;
    m_duplicates->setItems(std::move(groups));
    Q_EMIT duplicatesChanged();
}

void AppState::setLastApplyReport(std::optional<ApplyReport> report, QString folder)
{
    m_lastApplyReport = std::move(report);
    // The folder is kept only alongside a report; clearing the report clears the folder too.
    m_lastApplyFolder = m_lastApplyReport ? std::move(folder) : QString();
    Q_EMIT lastApplyReportChanged();
}

void AppState::clearLastApplyReport()
{
    // The failure is cleared first, so views see applyFailureChanged before
    // lastApplyReportChanged.
    setApplyFailure(std::nullopt);
    setLastApplyReport(std::nullopt);
}

void AppState::setStats(AppDatabase::LibraryStats stats)
{
    m_stats = stats;
    Q_EMIT statsChanged();
}

void AppState::setPersons(QList<Person> persons)
{
    if (persons == m_persons->items())
        return;
    m_persons->setItems(std::move(persons));
    Q_EMIT personsChanged();
}

void AppState::setFaceProgress(std::optional<FaceIndexProgress> progress)
{
    m_faceProgress = std::move(progress);
    Q_EMIT faceProgressChanged();
}

// Takes the slot by reference so that one setter serves every job's tally; all the tallies share
// the single jobTalliesChanged signal.
void AppState::setTally(std::optional<JobTally>& slot, std::optional<JobTally> tally)
{
    if (slot == tally)
        return;
    slot = std::move(tally);
    Q_EMIT jobTalliesChanged();
}

void AppState::setFaceCache(QHash<qint64, QList<FaceObservation>> cache)
{
    m_faceCache = std::move(cache);
    Q_EMIT faceCacheChanged();
}

QVariantList AppState::cachedFaces(qint64 fileID) const
{
    QVariantList list;
    // A file with no cache entry gives an empty list, because QHash::value returns a default-built
    // list for a missing key.
    for (const auto& face : m_faceCache.value(fileID))
        list.append(QVariant::fromValue(QmlFaceObservation { face }));
    return list;
}

QVariant AppState::pendingFaceSuggestionsValue() const
{
    return gadgetVariant<QmlFaceSuggestions>(m_pendingFaceSuggestions);
}

void AppState::setPendingFaceSuggestions(std::optional<PendingFaceSuggestions> suggestions)
{
    m_pendingFaceSuggestions = std::move(suggestions);
    Q_EMIT pendingFaceSuggestionsChanged();
}

QList<LibraryItem> AppState::orientationCandidates() const
{
    return m_orientationCandidates->items();
}

void AppState::replacePipeline()
{
    // The order is swap, announce, then deleteLater, which frees the old model only once control
    // returns to the event loop.
    PipelineModel* old = m_pipeline;
    m_pipeline = new PipelineModel(this);
    Q_EMIT pipelineChanged();
    // Views may still hold the old one until they rebind.
    old->deleteLater();
}

// --- the hub's busy marker and job handles ---

void AppState::beginBusy(qint64 jobID, HubAction kind)
{
    // Each job appends its own entry, and the marker shows the kind of the most recently started
    // job. For example, starting job 2 of kind B while job 1 of kind A runs shows B.
    m_busyJobs.append({ jobID, kind });
    if (m_hubBusy != kind) {
        m_hubBusy = kind;
        Q_EMIT hubBusyChanged();
    }
}

void AppState::endBusy(qint64 jobID)
{
    // Removes the entry with this id and falls back to the kind of the latest remaining job, or
    // none. With jobs 1 (A) and 2 (B), ending job 2 shows A again, while ending job 1 keeps B.
    m_busyJobs.removeIf([jobID](const auto& entry) { return entry.first == jobID; });
    const std::optional<HubAction> next
        = m_busyJobs.isEmpty() ? std::nullopt : std::optional<HubAction>(m_busyJobs.last().second);
    if (next != m_hubBusy) {
        m_hubBusy = next;
        Q_EMIT hubBusyChanged();
    }
}

bool AppState::clearOwnHandle(std::optional<JobHandle>& slot, const JobHandle& job)
{
    // Handles compare by id. A job that ends after a newer job took the slot leaves the newer
    // handle alone, and memory is released only when a handle was cleared.
    if (!slot || !(*slot == job))
        return false;
    slot.reset();
    // A job's decodes are done: their buffers go back to the system.
    MemoryRelease::returnFreeMemoryLater();
    return true;
}

// --- reloads ---

QCoro::Task<> AppState::reloadLibrary()
{
    // The shared pointer is copied so the store stays alive across the awaits, even if setDatabase
    // replaces it meanwhile.
    auto db = m_database;
    if (!db)
        co_return;
    // After a suspension the object may be gone; this pointer then reads null and every later
    // access checks it.
    QPointer<AppState> self(this);
    // The filter is copied at the start, so a filter change during the reload does not alter this
    // reload's query; m_listedFilter later records which filter was actually listed.
    const Filter filter = m_filter;
    ++m_libraryReloadsStarted;
    ++m_libraryReloadsRunning;
    // The counter is lowered in a destructor so it drops on every exit, including an exception
    // from an await, and only while the object still exists.
    struct Running {
        QPointer<AppState> state;
        ~Running()
        {
            if (state)
                --state->m_libraryReloadsRunning;
        }
    } running { self };
    QList<LibraryItem> items = co_await db->fetchLibraryItems(filter);
    // A page holding kListedRows or more rows may have more behind it, so the last row's id marks
    // where the listed window ends, while a shorter page has no end marker. The marker is taken
    // before the decision narrows the list, so it reflects the store's own page.
    const std::optional<qint64> windowEnd
        = items.size() < kListedRows || items.isEmpty() ? std::nullopt : std::optional<qint64>(items.last().id);
    // The store reads by category, query and person; a row's decision is computed as it is
    // read, so the decision narrows the list here. Bulk operations read the store and act
    // over every matching file regardless.
    if (filter.decision)
        items.removeIf([&](const LibraryItem& item) { return item.decision != *filter.decision; });
    // The buttons that act on every matching file count them in the store: the list is
    // capped and narrowed by the decision.
    const AppDatabase::ListingCounts counts = co_await db->listingCounts(filter);
    // The window end, the listed filter and the counts are set before the rows, so views that
    // redraw on the library change already see the matching totals.
    if (self) {
        self->m_listingWindowEnd = windowEnd;
        self->m_listedFilter = filter;
        self->setListingCounts(counts);
        self->setLibrary(std::move(items));
    }
}

QCoro::Task<> AppState::reloadPersons()
{
    // The same pattern as the library reload: keep the store alive, await, then write only if the
    // object survived.
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    QList<Person> persons = co_await db->listPersons();
    if (self)
        self->setPersons(std::move(persons));
}

QCoro::Task<> AppState::refreshStats()
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    // The stats are stored and signalled even when they equal the previous ones.
    AppDatabase::LibraryStats stats = co_await db->libraryStats();
    if (self)
        self->setStats(stats);
}

// --- entry points for the views ---

void AppState::startBootstrap()
{
    // Each entry point starts its coroutine at once and returns; a failure is logged under the
    // name given with it.
    detached(bootstrap(), QStringLiteral("bootstrap"));
}
void AppState::startLoadClassifier(const QString& modelID)
{
    detached(loadRealClassifier(modelID), QStringLiteral("loadRealClassifier"));
}
void AppState::startScan(const QString& folder)
{
    detached(scanFolder(folder), QStringLiteral("scanFolder"));
}
void AppState::startClassify()
{
    detached(classifyAll(), QStringLiteral("classifyAll"));
}
void AppState::startFaceIndex()
{
    detached(indexFacesAll(), QStringLiteral("indexFacesAll"));
}
void AppState::startUndo()
{
    detached(undoLast(), QStringLiteral("undoLast"));
}

void AppState::startDecision(const QVariantList& fileIDs, ReviewActionKind action)
{
    QList<qint64> ids;
    // Ids arrive from QML as variants and are converted with toLongLong, so an entry that does not
    // convert becomes 0.
    for (const QVariant& v : fileIDs)
        ids.append(v.toLongLong());
    detached(recordDecision(ids, action), QStringLiteral("recordDecision"));
}

void AppState::startAcceptAllOrientation()
{
    detached(acceptAllOrientation(), QStringLiteral("acceptAllOrientation"));
}
void AppState::startAcceptAllRenames()
{
    detached(acceptAllRenames(), QStringLiteral("acceptAllRenames"));
}
void AppState::startAcceptAllDedupe()
{
    detached(acceptAllDedupe(), QStringLiteral("acceptAllDedupe"));
}
void AppState::startLoadMoreDuplicates()
{
    detached(loadMoreDuplicates(), QStringLiteral("loadMoreDuplicates"));
}
void AppState::startSelectAll()
{
    detached(selectAll(), QStringLiteral("selectAll"));
}
void AppState::startApply(bool dryRun, bool autoOnly, bool autoRotate)
{
    detached(runApply(dryRun, autoOnly, autoRotate), QStringLiteral("runApply"));
}
void AppState::startStartFresh()
{
    detached(startFresh(), QStringLiteral("startFresh"));
}
void AppState::startReloadLibrary()
{
    detached(reloadLibrary(), QStringLiteral("reloadLibrary"));
}
void AppState::startRefreshStats()
{
    detached(refreshStats(), QStringLiteral("refreshStats"));
}
void AppState::startDeletePerson(qint64 personID)
{
    detached(deletePerson(personID), QStringLiteral("deletePerson"));
}
void AppState::startUnassignFace(qint64 faceID, qint64 fileID)
{
    detached(unassignFace(faceID, fileID), QStringLiteral("unassignFace"));
}
void AppState::startAcceptFaceSuggestions(const QVariantList& faceIDs)
{
    QList<qint64> ids;
    // Converted the same way as the decision ids: an entry that does not convert becomes 0.
    for (const QVariant& v : faceIDs)
        ids.append(v.toLongLong());
    detached(acceptFaceSuggestions(ids), QStringLiteral("acceptFaceSuggestions"));
}
void AppState::startLoadFaces(qint64 fileID)
{
    // The file id is passed through unchecked; loading runs detached like every other entry point.
    detached(loadFaces(fileID), QStringLiteral("loadFaces"));
}

} // namespace tavik
