#pragma once

// The one application-state object: everything the running application knows beyond the
// database. It lives on the GUI thread; every field is a property with a change signal
// for the views, and every long operation is a coroutine that runs on the GUI thread and
// only co_awaits the store and the workers (which run on threads of their own).
//
// Rules every operation follows: coroutine parameters are taken by value; members are
// read again after every co_await (start fresh replaces them); a failure is logged and
// kept as state, never thrown, except by the three reloads and renamePerson().

#include "app/jobs/job_handle.h"
#include "app/preferences/preferences.h"
#include "app/qml/gadgets.h"
#include "app/qml/record_list_model.h"
#include "app/state/job_tally.h"
#include "model/classifier.h"
#include "model/pipeline_model.h"
#include "model/records.h"
#include "store/app_database.h"
#include "store/window_queries.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavik {

// Builds a vision-language classifier for a hub repository id. Called on a worker
// thread; `progress` takes fractions 0..1 from any thread. Throws on failure, and
// CancelledError soon after `stop` is requested (files already fetched stay cached).
using ClassifierFactory = std::function<std::shared_ptr<Classifier>(
    const QString& modelID, std::function<void(double)> progress, std::stop_token stop)>;

class QmlLibraryStats {
    Q_GADGET
    Q_PROPERTY(qint64 totalFiles READ totalFiles)
    Q_PROPERTY(qint64 classifiedReal READ classifiedReal)
    Q_PROPERTY(qint64 classifiedStub READ classifiedStub)
    Q_PROPERTY(qint64 unclassified READ unclassified)
    Q_PROPERTY(qint64 duplicateGroups READ duplicateGroups)
    Q_PROPERTY(qint64 applied READ applied)
public:
    AppDatabase::LibraryStats value;
    qint64 totalFiles() const { return value.totalFiles; }
    qint64 classifiedReal() const { return value.classifiedReal; }
    qint64 classifiedStub() const { return value.classifiedStub; }
    qint64 unclassified() const { return value.unclassified; }
    qint64 duplicateGroups() const { return value.duplicateGroups; }
    qint64 applied() const { return value.applied; }
};

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasDatabase READ hasDatabase NOTIFY databaseChanged)
    Q_PROPERTY(tavik::RecordListModelBase* library READ libraryModel CONSTANT)
    Q_PROPERTY(QVariantList selection READ selectionList NOTIFY selectionChanged)
    Q_PROPERTY(tavik::QmlFilter filter READ filterValue NOTIFY filterChanged)
    Q_PROPERTY(tavik::QmlIngestProgress ingest READ ingestValue NOTIFY ingestChanged)
    Q_PROPERTY(QString sourceFolder READ sourceFolderText NOTIFY sourceFolderChanged)
    Q_PROPERTY(
        QString organizedFolder READ organizedFolderText WRITE setOrganizedFolderText NOTIFY organizedFolderChanged)
    Q_PROPERTY(tavik::QmlThresholds thresholds READ thresholdsValue NOTIFY thresholdsChanged)
    Q_PROPERTY(bool epsonFotoLogic READ epsonFotoLogic WRITE setEpsonFotoLogic NOTIFY epsonFotoLogicChanged)
    Q_PROPERTY(bool paletteOpen READ paletteOpen WRITE setPaletteOpen NOTIFY paletteOpenChanged)
    Q_PROPERTY(bool focusOpen READ focusOpen WRITE setFocusOpen NOTIFY focusOpenChanged)
    Q_PROPERTY(bool applySheetOpen READ applySheetOpen WRITE setApplySheetOpen NOTIFY applySheetOpenChanged)
    Q_PROPERTY(bool peopleSheetOpen READ peopleSheetOpen WRITE setPeopleSheetOpen NOTIFY peopleSheetOpenChanged)
    Q_PROPERTY(QString classifierModelID READ classifierModelID NOTIFY classifierChanged)
    Q_PROPERTY(bool classifierIsStub READ classifierIsStub NOTIFY classifierChanged)
    Q_PROPERTY(bool classifierLoading READ classifierLoading NOTIFY classifierLoadingChanged)
    Q_PROPERTY(double classifierLoadProgress READ classifierLoadProgress NOTIFY classifierLoadProgressChanged)
    Q_PROPERTY(QVariant classifierError READ classifierErrorValue NOTIFY classifierErrorChanged)
    Q_PROPERTY(int undoCount READ undoCount NOTIFY undoStackChanged)
    Q_PROPERTY(QString decisionError READ decisionError NOTIFY decisionErrorChanged)
    Q_PROPERTY(QVariant applyProgress READ applyProgressValue NOTIFY applyProgressChanged)
    Q_PROPERTY(tavik::PipelineModel* pipeline READ pipeline NOTIFY pipelineChanged)
    Q_PROPERTY(tavik::RecordListModelBase* duplicates READ duplicatesModel CONSTANT)
    Q_PROPERTY(QVariant lastApplyReport READ lastApplyReportValue NOTIFY lastApplyReportChanged)
    Q_PROPERTY(bool lastDryRun READ lastDryRun NOTIFY lastDryRunChanged)
    Q_PROPERTY(bool ingestRunning READ ingestRunning NOTIFY ingestTaskChanged)
    Q_PROPERTY(bool classifyRunning READ classifyRunning NOTIFY classifyTaskChanged)
    Q_PROPERTY(bool faceIndexRunning READ faceIndexRunning NOTIFY faceIndexTaskChanged)
    Q_PROPERTY(bool applyRunning READ applyRunning NOTIFY applyRunningChanged)
    Q_PROPERTY(bool ingestCanceling READ ingestCanceling NOTIFY ingestCancelingChanged)
    Q_PROPERTY(bool classifyCanceling READ classifyCanceling NOTIFY classifyCancelingChanged)
    Q_PROPERTY(tavik::QmlLibraryStats stats READ statsValue NOTIFY statsChanged)
    Q_PROPERTY(tavik::AppState::HubChoice recommendedAction READ recommendedAction NOTIFY statsChanged)
    Q_PROPERTY(QVariant hubBusy READ hubBusyValue NOTIFY hubBusyChanged)
    Q_PROPERTY(
        bool openDetailPipeline READ openDetailPipeline WRITE setOpenDetailPipeline NOTIFY openDetailPipelineChanged)
    Q_PROPERTY(tavik::RecordListModelBase* persons READ personsModel CONSTANT)
    Q_PROPERTY(QVariant faceProgress READ faceProgressValue NOTIFY faceProgressChanged)
    Q_PROPERTY(double faceThreshold READ faceThreshold CONSTANT)
    Q_PROPERTY(QVariant pendingFaceSuggestions READ pendingFaceSuggestionsValue NOTIFY pendingFaceSuggestionsChanged)
    Q_PROPERTY(tavik::RecordListModelBase* orientationCandidates READ orientationCandidatesModel CONSTANT)
    Q_PROPERTY(QString supportFolder READ supportFolder CONSTANT)
    Q_PROPERTY(QString thumbCache READ thumbCache CONSTANT)
    Q_PROPERTY(tavik::Preferences* preferences READ preferences CONSTANT)

public:
    enum class HubChoice { Classify, Dedupe, Review, Apply, None };
    Q_ENUM(HubChoice)

    static constexpr qsizetype kMaxSuggestions = 50;
    // The most rows the listing gives (the store's cap): the list the state holds is bounded
    // by it, however large the library.
    static constexpr qsizetype kListedRows = 5000;
    // A decision on at most this many files refreshes their rows alone; a larger one reloads
    // the whole list.
    static constexpr qsizetype kRowRefreshLimit = 5000;

    // The real factory: the vision-language classifier of the model runtime.
    static ClassifierFactory defaultClassifierFactory();
    static HubChoice recommendFrom(const AppDatabase::LibraryStats& stats);
    // "Tavik" in the data folder and "Tavik/thumbs" in the cache folder, created when
    // missing; a failure to create is ignored (later file operations fail on their own).
    static QString makeSupportFolder();
    static QString makeThumbCache();

    explicit AppState(QObject* parent = nullptr);
    explicit AppState(ClassifierFactory factory, QObject* parent = nullptr);
    ~AppState() override;

    // --- fields ---
    std::shared_ptr<AppDatabase> database() const { return m_database; }
    bool hasDatabase() const { return m_database != nullptr; }
    const QList<LibraryItem>& library() const { return m_library->items(); }
    RecordListModelBase* libraryModel() const { return m_library; }
    const QSet<qint64>& selection() const { return m_selection; }
    QVariantList selectionList() const;
    Q_INVOKABLE void setSelected(qint64 fileID, bool selected);
    Q_INVOKABLE bool isSelected(qint64 fileID) const { return m_selection.contains(fileID); }
    void setSelection(QSet<qint64> ids);
    const Filter& filter() const { return m_filter; }
    QmlFilter filterValue() const { return { m_filter }; }
    void setFilter(Filter filter);
    void setFilterPerson(std::optional<qint64> personID, std::optional<QString> personName);
    // For the views; an undefined value clears the field. None of them reloads the list.
    Q_INVOKABLE void setFilterDecision(const QVariant& decision);
    Q_INVOKABLE void setFilterCategory(const QVariant& category);
    Q_INVOKABLE void setFilterQuery(const QString& query);
    Q_INVOKABLE void clearSelection() { setSelection({}); }
    const IngestProgress& ingest() const { return m_ingest; }
    QmlIngestProgress ingestValue() const { return { m_ingest }; }
    const std::optional<QString>& sourceFolder() const { return m_sourceFolder; }
    QString sourceFolderText() const { return m_sourceFolder.value_or(QString()); }
    const std::optional<QString>& organizedFolder() const { return m_organizedFolder; }
    QString organizedFolderText() const { return m_organizedFolder.value_or(QString()); }
    void setOrganizedFolder(std::optional<QString> folder);
    // From the views: an empty text means none.
    void setOrganizedFolderText(const QString& folder);
    // A folder the person chose for the copies: the output folder now and, stored as the
    // settings' destination, at the next start. One that outputRefusal() refuses is neither
    // taken nor stored: the reason comes back instead.
    std::optional<QString> chooseOrganizedFolder(const QString& folder);
    // Every folder the library's scans started from (the folder of a scan starting now
    // included), newest first; read from the store at start.
    const QStringList& scannedRoots() const { return m_scannedRoots; }
    // Why `folder` cannot take this library's copies (OutputCheck::refusal against every
    // scanned folder and the current source folder); nothing when it can. Makes nothing.
    std::optional<QString> outputRefusal(const QString& folder) const;
    const Thresholds& thresholds() const { return m_thresholds; }
    QmlThresholds thresholdsValue() const { return { m_thresholds }; }
    void setThresholds(Thresholds thresholds);
    Q_INVOKABLE void setThresholdValues(double autoApply, double review, double skip);
    bool epsonFotoLogic() const { return m_epsonFotoLogic; }
    void setEpsonFotoLogic(bool on);
    bool paletteOpen() const { return m_paletteOpen; }
    void setPaletteOpen(bool open);
    bool focusOpen() const { return m_focusOpen; }
    void setFocusOpen(bool open);
    bool applySheetOpen() const { return m_applySheetOpen; }
    void setApplySheetOpen(bool open);
    bool peopleSheetOpen() const { return m_peopleSheetOpen; }
    void setPeopleSheetOpen(bool open);
    std::shared_ptr<Classifier> classifier() const { return m_classifier; }
    QString classifierModelID() const;
    bool classifierIsStub() const;
    bool classifierLoading() const { return m_classifierLoading; }
    double classifierLoadProgress() const { return m_classifierLoadProgress; }
    const std::optional<QString>& classifierError() const { return m_classifierError; }
    QVariant classifierErrorValue() const { return optionalVariant(m_classifierError); }
    // The model whose load was stopped because another was chosen; kept until a load that
    // replaces none starts.
    const std::optional<QString>& classifierReplaced() const { return m_classifierReplaced; }
    // While a load runs: the model it ends with, the one queued behind a stopping load or
    // else the one loading; empty otherwise.
    QString classifierLoadTarget() const
    {
        return m_classifierLoading ? m_queuedModelID.value_or(m_loadingModelID) : QString();
    }
    const QList<UndoStep>& undoStack() const { return m_undoStack; }
    // Why the newest failed decision, bulk decision or undo recorded nothing (or was
    // recorded but the list could not be read again), as one sentence for the window;
    // empty once a decision made after it is written.
    QString decisionError() const { return m_decisionError; }
    int undoCount() const { return int(m_undoStack.size()); }
    const std::optional<ApplyProgress>& applyProgress() const { return m_applyProgress; }
    QVariant applyProgressValue() const { return gadgetVariant<QmlApplyProgress>(m_applyProgress); }
    PipelineModel* pipeline() const { return m_pipeline; }
    const QList<DuplicateGroup>& duplicates() const { return m_duplicates->items(); }
    RecordListModelBase* duplicatesModel() const { return m_duplicates; }
    const std::optional<ApplyReport>& lastApplyReport() const { return m_lastApplyReport; }
    QVariant lastApplyReportValue() const { return gadgetVariant<QmlApplyReport>(m_lastApplyReport); }
    Q_INVOKABLE void clearLastApplyReport();
    // The folder the run of lastApplyReport() copied into.
    QString lastApplyFolder() const { return m_lastApplyFolder; }
    bool lastDryRun() const { return m_lastDryRun; }
    // Why the last run stopped before its first copy (its output folder was refused, could
    // not be made or written, or another apply held it), as one sentence; cleared by the next run, another output
    // folder, or clearLastApplyReport().
    struct ApplyFailure {
        QString folder;
        QString sentence;
        bool dryRun = false;
        bool operator==(const ApplyFailure&) const = default;
    };
    const std::optional<ApplyFailure>& applyFailure() const { return m_applyFailure; }
    const std::optional<JobHandle>& ingestTask() const { return m_ingestTask; }
    const std::optional<JobHandle>& classifyTask() const { return m_classifyTask; }
    const std::optional<JobHandle>& faceIndexTask() const { return m_faceIndexTask; }
    bool ingestRunning() const { return m_ingestTask.has_value(); }
    bool classifyRunning() const { return m_classifyTask.has_value(); }
    bool faceIndexRunning() const { return m_faceIndexTask.has_value(); }
    bool applyRunning() const { return m_applyTask.has_value(); }
    bool ingestCanceling() const { return m_ingestCanceling; }
    bool classifyCanceling() const { return m_classifyCanceling; }
    const AppDatabase::LibraryStats& stats() const { return m_stats; }
    QmlLibraryStats statsValue() const { return { m_stats }; }
    const std::optional<HubAction>& hubBusy() const { return m_hubBusy; }
    QVariant hubBusyValue() const { return optionalVariant(m_hubBusy); }
    bool openDetailPipeline() const { return m_openDetailPipeline; }
    void setOpenDetailPipeline(bool open);
    const QList<Person>& persons() const { return m_persons->items(); }
    RecordListModelBase* personsModel() const { return m_persons; }
    const std::optional<FaceIndexProgress>& faceProgress() const { return m_faceProgress; }
    // What the last scan, classification and face detection of this session did not do;
    // each stays until its job runs again (none while it runs, or after it failed).
    const std::optional<JobTally>& scanTally() const { return m_scanTally; }
    const std::optional<JobTally>& classifyTally() const { return m_classifyTally; }
    const std::optional<JobTally>& faceTally() const { return m_faceTally; }
    QVariant faceProgressValue() const { return gadgetVariant<QmlFaceIndexProgress>(m_faceProgress); }
    double faceThreshold() const { return m_faceThreshold; }
    const QHash<qint64, QList<FaceObservation>>& faceCache() const { return m_faceCache; }
    // The cached faces of one file as QmlFaceObservation values (empty when not loaded).
    Q_INVOKABLE QVariantList cachedFaces(qint64 fileID) const;
    const std::optional<PendingFaceSuggestions>& pendingFaceSuggestions() const { return m_pendingFaceSuggestions; }
    QVariant pendingFaceSuggestionsValue() const;
    void setPendingFaceSuggestions(std::optional<PendingFaceSuggestions> suggestions);
    Q_INVOKABLE void clearPendingFaceSuggestions() { setPendingFaceSuggestions(std::nullopt); }
    QList<LibraryItem> orientationCandidates() const;
    // What the bulk accepts of the review steps would act on over the whole store, for the
    // current filter; read with every reload of the list.
    const AppDatabase::ListingCounts& listingCounts() const { return m_listingCounts; }
    // Why the last "accept all" of this step recorded nothing; none when it worked or has
    // not run since.
    std::optional<QString> acceptAllError(PipelineStep step) const;
    RecordListModelBase* orientationCandidatesModel() const { return m_orientationCandidates; }
    QString supportFolder() const { return m_supportFolder; }
    QString thumbCache() const { return m_thumbCache; }
    Preferences* preferences() const { return m_preferences; }

    // --- start-up and the model ---
    QCoro::Task<> bootstrap();
    QCoro::Task<> loadRealClassifier(QString modelID);

    // --- reloads (these pass a store failure to the caller) ---
    QCoro::Task<> reloadLibrary();
    QCoro::Task<> reloadPersons();
    QCoro::Task<> refreshStats();
    // The first page of duplicate groups (the list holds only what was read); the next page
    // after the last group held, appended, while more may follow and none is being read.
    QCoro::Task<> reloadDuplicates();
    QCoro::Task<> loadMoreDuplicates();
    bool duplicatesContinue() const { return m_duplicatesMore; }
    static constexpr int kDuplicatesPage = 200;
    HubChoice recommendedAction() const { return recommendFrom(m_stats); }

    // --- jobs ---
    QCoro::Task<> scanFolder(QString folder);
    QCoro::Task<> classifyAll();
    Q_INVOKABLE void cancelIngest();
    Q_INVOKABLE void cancelClassify();
    QCoro::Task<> indexFacesAll();
    Q_INVOKABLE void cancelFaceIndex();

    // --- review ---
    // One transaction: every action is written, or (on a failure) none is, the list, its
    // counts and the undo stack stay as they were and decisionError says why. True when
    // written.
    QCoro::Task<bool> recordDecision(QList<qint64> fileIDs, ReviewActionKind action,
        std::optional<QString> category = std::nullopt, std::optional<QString> sublabel = std::nullopt,
        bool pushUndo = true);
    QCoro::Task<> undoLast();
    QCoro::Task<> acceptAllOrientation();
    Q_INVOKABLE void skipOrientation();
    QCoro::Task<> acceptAllRenames();
    Q_INVOKABLE void skipRename();
    QCoro::Task<> acceptAllDedupe();
    Q_INVOKABLE void skipDedupe();
    // Every file of the store that matches the filter, not only the listed rows.
    QCoro::Task<> selectAll();

    // --- apply and start fresh ---
    QCoro::Task<std::optional<ApplyReport>> runApply(bool dryRun, bool autoOnly, bool autoRotate);
    QCoro::Task<> startFresh();

    // --- people ---
    QCoro::Task<> loadFaces(qint64 fileID);
    QCoro::Task<> assignFace(FaceObservation face, QString name);
    QCoro::Task<> acceptFaceSuggestions(QList<qint64> faceIDs);
    QCoro::Task<> unassignFace(qint64 faceID, qint64 fileID);
    QCoro::Task<> deletePerson(qint64 personID);
    Q_INVOKABLE void clearPersonFilter();
    // Throws the store's error (a DatabaseError, or AppError "Faces" 1, 2 or 4).
    QCoro::Task<> renamePerson(Person person, QString newName);
    QCoro::Task<> mergePerson(Person source, Person destination);

    // --- for the views: start an operation and return at once ---
    Q_INVOKABLE void startBootstrap();
    Q_INVOKABLE void startLoadClassifier(const QString& modelID);
    Q_INVOKABLE void startScan(const QString& folder);
    Q_INVOKABLE void startClassify();
    Q_INVOKABLE void startFaceIndex();
    Q_INVOKABLE void startUndo();
    Q_INVOKABLE void startDecision(const QVariantList& fileIDs, tavik::ReviewActionKind action);
    Q_INVOKABLE void startAcceptAllOrientation();
    Q_INVOKABLE void startAcceptAllRenames();
    Q_INVOKABLE void startAcceptAllDedupe();
    Q_INVOKABLE void startLoadMoreDuplicates();
    Q_INVOKABLE void startSelectAll();
    Q_INVOKABLE void startApply(bool dryRun, bool autoOnly, bool autoRotate);
    Q_INVOKABLE void startStartFresh();
    Q_INVOKABLE void startReloadLibrary();
    Q_INVOKABLE void startRefreshStats();
    Q_INVOKABLE void startDeletePerson(qint64 personID);
    Q_INVOKABLE void startUnassignFace(qint64 faceID, qint64 fileID);
    Q_INVOKABLE void startAcceptFaceSuggestions(const QVariantList& faceIDs);
    Q_INVOKABLE void startLoadFaces(qint64 fileID);
    Q_INVOKABLE void startAssignFace(const tavik::QmlFaceObservation& face, const QString& name);
    // Ends with renamePersonFinished: an empty error text on success, else the store's.
    Q_INVOKABLE void startRenamePerson(qint64 personID, const QString& newName);
    Q_INVOKABLE void startMergePerson(qint64 sourceID, qint64 destinationID);

Q_SIGNALS:
    // Start fresh has wiped the library: caches of pictures and faces are stale.
    void freshStarted();
    void databaseChanged();
    void selectionChanged();
    void filterChanged();
    void ingestChanged();
    void sourceFolderChanged();
    void organizedFolderChanged();
    void scannedRootsChanged();
    void thresholdsChanged();
    void epsonFotoLogicChanged();
    void paletteOpenChanged();
    void focusOpenChanged();
    void applySheetOpenChanged();
    void peopleSheetOpenChanged();
    void classifierChanged();
    void classifierLoadingChanged();
    void classifierLoadProgressChanged();
    void classifierErrorChanged();
    void classifierReplacedChanged();
    void classifierLoadTargetChanged();
    void undoStackChanged();
    void decisionErrorChanged();
    void applyProgressChanged();
    void pipelineChanged();
    void duplicatesChanged();
    void lastApplyReportChanged();
    void lastDryRunChanged();
    void applyFailureChanged();
    void ingestTaskChanged();
    void classifyTaskChanged();
    void faceIndexTaskChanged();
    void applyRunningChanged();
    void ingestCancelingChanged();
    void classifyCancelingChanged();
    void statsChanged();
    void hubBusyChanged();
    void openDetailPipelineChanged();
    void personsChanged();
    void faceProgressChanged();
    void jobTalliesChanged();
    void faceCacheChanged();
    void pendingFaceSuggestionsChanged();
    void libraryChanged();
    void listingCountsChanged();
    void acceptAllErrorChanged();
    void renamePersonFinished(qint64 personID, const QString& error);

private:
    enum class JobEnd { Finished, Cancelled, Failed };

    void setDatabase(std::shared_ptr<AppDatabase> database);
    void setLibrary(QList<LibraryItem> items);
    // After a decision: the decided files' rows as read before and after its writes, merged
    // into the list and its counts in place of a full reload.
    void mergeDecidedRows(const QList<LibraryItem>& before, const QList<LibraryItem>& after);
    void setListingCounts(AppDatabase::ListingCounts counts);
    void setAcceptAllError(std::optional<std::pair<PipelineStep, QString>> error);
    void setIngest(IngestProgress progress);
    void setSourceFolder(std::optional<QString> folder);
    void setClassifier(std::shared_ptr<Classifier> classifier);
    void setClassifierLoading(bool loading);
    void setClassifierLoadProgress(double fraction);
    void setClassifierError(std::optional<QString> error);
    void setClassifierReplaced(std::optional<QString> modelID);
    void setQueuedModel(std::optional<QString> modelID);
    void setUndoStack(QList<UndoStep> stack);
    void setDecisionError(QString sentence);
    void setApplyProgress(std::optional<ApplyProgress> progress);
    void setDuplicates(QList<DuplicateGroup> groups);
    void setLastApplyReport(std::optional<ApplyReport> report, QString folder = {});
    void setScannedRoots(QStringList roots);
    // A scan of `folder` starts: it joins the scanned roots at their head.
    void addScannedRoot(const QString& folder);
    void setLastDryRun(bool dryRun);
    void setApplyFailure(std::optional<ApplyFailure> failure);
    void setIngestCanceling(bool canceling);
    void setClassifyCanceling(bool canceling);
    void setStats(AppDatabase::LibraryStats stats);
    void setPersons(QList<Person> persons);
    void setFaceProgress(std::optional<FaceIndexProgress> progress);
    void setTally(std::optional<JobTally>& slot, std::optional<JobTally> tally);
    void setFaceCache(QHash<qint64, QList<FaceObservation>> cache);
    void replacePipeline();

    // The hub's busy marker follows the jobs that run: the newest still running wins.
    void beginBusy(qint64 jobID, HubAction kind);
    void endBusy(qint64 jobID);
    // Clears `slot` only when it still holds this job.
    bool clearOwnHandle(std::optional<JobHandle>& slot, const JobHandle& job);
    void endApply(const JobHandle& job);

    // Progress reporters for workers: each value is posted to the GUI thread and stored
    // there, if this object still exists.
    std::function<void(IngestProgress)> ingestProgressReporter();
    std::function<void(FaceIndexProgress)> faceProgressReporter();

    QCoro::Task<> runScanJob(JobHandle job, QString folder);
    QCoro::Task<> runClassifyJob(JobHandle job, bool epsonFotoLogic);
    QCoro::Task<> runFaceIndexJob(JobHandle job);
    QCoro::Task<> reloadAfterJob();
    QCoro::Task<> loadClassifierNow(QString modelID);
    // Ends the running model load (if any) and forgets a model waiting to load.
    void stopModelLoad();

    // One thing the person does to the review log: a key, a bulk decision, an accept-all
    // (with the dedupe step's roles) or an undo.
    struct Decision {
        QList<std::pair<qint64, ReviewActionKind>> actions;
        std::optional<QString> category;
        std::optional<QString> sublabel;
        QList<std::pair<qint64, QString>> roles;
        // Push an undo step with each file's previous action, read in the same transaction.
        std::optional<ReviewActionKind> undoAs;
        // Undo the newest step instead: taken from the stack when this decision's turn
        // comes, and off the stack only once its restoring rows are written.
        bool undo = false;
    };
    struct DecisionOutcome {
        bool written = false;
        // Why nothing was written, or why the list could not follow what was.
        QString failure;
    };
    // Writes the decision in one transaction, then brings the list (its rows merged, or
    // reloaded) and the undo stack to what was written; on a failure none of the three
    // changes. Decisions run one after another so each reads the actions the earlier ones
    // wrote.
    QCoro::Task<DecisionOutcome> recordActions(Decision decision);
    // The ids of every file of the store that matches the filter and `which`; only ids, so
    // a million of them stay small.
    QCoro::Task<std::optional<QList<qint64>>> allMatchingIDs(WindowQueries::Matching which);
    // Accepts every matching file of the store as one undo step, then finishes `step`.
    QCoro::Task<> acceptAllAndFinish(WindowQueries::Matching which, PipelineStep step);
    // After a bulk accept of `step`: false (and the step's reason set) when it wrote nothing.
    bool finishedAcceptAll(PipelineStep step, quint64 started, const DecisionOutcome& outcome);
    // The end of the decision that was the `started`th: its failure becomes decisionError,
    // and its success clears a failure said before it started.
    void reportDecision(quint64 started, QString sentence);
    // The end marks of a scan or classify job in `ingest`.
    void markIngestEnded(bool canceled);
    void markIngestFailed(const QString& error);
    QCoro::Task<> stageSuggestions(FaceObservation reference, qint64 personID, QString personName);
    QCoro::Task<> renameAndReport(Person person, QString newName);
    std::optional<Person> findPerson(qint64 personID) const;

    ClassifierFactory m_classifierFactory;
    Preferences* m_preferences = nullptr;

    std::shared_ptr<AppDatabase> m_database;
    RecordListModel<LibraryItem>* m_library = nullptr;
    RecordListModel<LibraryItem>* m_orientationCandidates = nullptr;
    AppDatabase::ListingCounts m_listingCounts;
    std::optional<std::pair<PipelineStep, QString>> m_acceptAllError;
    QSet<qint64> m_selection;
    Filter m_filter;
    IngestProgress m_ingest;
    std::optional<QString> m_sourceFolder;
    std::optional<QString> m_organizedFolder;
    Thresholds m_thresholds;
    bool m_epsonFotoLogic = true;
    bool m_paletteOpen = false;
    bool m_focusOpen = false;
    bool m_applySheetOpen = false;
    bool m_peopleSheetOpen = false;
    std::shared_ptr<Classifier> m_classifier;
    bool m_classifierLoading = false;
    double m_classifierLoadProgress = 0;
    std::optional<QString> m_classifierError;
    std::optional<QString> m_classifierReplaced;
    QList<UndoStep> m_undoStack;
    std::optional<ApplyProgress> m_applyProgress;
    PipelineModel* m_pipeline = nullptr;
    RecordListModel<DuplicateGroup>* m_duplicates = nullptr;
    bool m_duplicatesMore = false; // the store may hold groups after the last one listed
    bool m_duplicatesLoading = false;
    std::optional<ApplyReport> m_lastApplyReport;
    QString m_lastApplyFolder;
    QStringList m_scannedRoots;
    bool m_lastDryRun = false;
    std::optional<ApplyFailure> m_applyFailure;
    std::optional<JobHandle> m_ingestTask;
    std::optional<JobHandle> m_classifyTask;
    bool m_ingestCanceling = false;
    bool m_classifyCanceling = false;
    AppDatabase::LibraryStats m_stats;
    std::optional<HubAction> m_hubBusy;
    bool m_openDetailPipeline = false;
    RecordListModel<Person>* m_persons = nullptr;
    std::optional<FaceIndexProgress> m_faceProgress;
    std::optional<JobTally> m_scanTally;
    std::optional<JobTally> m_classifyTally;
    std::optional<JobTally> m_faceTally;
    std::optional<JobHandle> m_faceIndexTask;
    double m_faceThreshold = 0.3;
    QHash<qint64, QList<FaceObservation>> m_faceCache;
    std::optional<PendingFaceSuggestions> m_pendingFaceSuggestions;
    QString m_supportFolder;
    QString m_thumbCache;

    // Not fields of the views: bookkeeping of this object.
    std::optional<JobHandle> m_applyTask;
    QList<std::pair<qint64, HubAction>> m_busyJobs;
    std::optional<QString> m_queuedModelID;
    std::optional<JobHandle> m_modelLoad; // the running load, and the id it loads
    QString m_loadingModelID;
    bool m_freshRunning = false;
    QFuture<void> m_decisionTail;
    // Full reloads of the list started so far, and those still reading: a decision's rows
    // are merged into the list only when no full reload read the store in between.
    quint64 m_libraryReloadsStarted = 0;
    // The last id the capped listing read at the last full reload, before the decision
    // narrowed it; none when it read every matching row.
    std::optional<qint64> m_listingWindowEnd;
    // The filter the list was last read with (the filter may change without a reload).
    Filter m_listedFilter;
    int m_libraryReloadsRunning = 0;
    // The reason the newest failed bulk listing gave.
    QString m_lastDecisionFailure;
    QString m_decisionError;
    // Decisions started so far, and how many had started when the failure was said.
    quint64 m_decisionsStarted = 0;
    quint64 m_decisionErrorMark = 0;
};

} // namespace tavik
