/*
 * Presents the people sheet. It watches an AppState for progress, persons, store, suggestion and
 * tally changes, turns them into header and section properties, and keeps a list model of the
 * faces that have no assigned person, read from the store. Reads run as detached coroutines: a
 * generation counter lets only the newest read replace the list, and a count of reads in flight
 * drives the loading flag. Naming a face marks its id in a set while the assignment runs, then
 * reads the untagged faces again. The getters fall back to neutral values when no state is set.
 */
#include "ui/people/people_sheet.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "ui/people/people_texts.h"
#include "ui/pipeline/desktop_open.h"
#include "util/logger.h"

#include <algorithm>

namespace tavik {

namespace {

// These role names are what QML delegates read; each lambda pulls one field of a FaceObservation,
// with the box coordinates passed on as stored.
std::vector<RecordListModel<FaceObservation>::Role> faceRoles()
{
    using F = FaceObservation;
    return {
        { "faceID", [](const F& f) { return QVariant(f.id); } },
        { "fileID", [](const F& f) { return QVariant(f.fileID); } },
        { "boxX", [](const F& f) { return QVariant(f.bbox.x); } },
        { "boxY", [](const F& f) { return QVariant(f.bbox.y); } },
        { "boxW", [](const F& f) { return QVariant(f.bbox.w); } },
        { "boxH", [](const F& f) { return QVariant(f.bbox.h); } },
    };
}

} // namespace

PeopleSheet::PeopleSheet(QObject* parent)
    : QObject(parent)
    , m_untagged(new RecordListModel<FaceObservation>(faceRoles(), this))
{
}

// Everything connected from the old state is dropped first, so a replaced state's signals cannot
// reach this sheet. m_lastProcessed is seeded from the new state's progress, so a first progress
// signal with an unchanged count starts no extra read. One read then starts for the new state.
void PeopleSheet::setApp(AppState* app)
{
    if (m_app == app)
        return;
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app) {
        connect(app, &AppState::faceProgressChanged, this, &PeopleSheet::onProgress);
        // A change to the persons list can free or take faces, so the untagged list is read again
        // as well as the sections refreshed.
        connect(app, &AppState::personsChanged, this, [this] {
            Q_EMIT stateChanged();
            startReload();
        });
        connect(app, &AppState::databaseChanged, this, &PeopleSheet::startReload);
        connect(app, &AppState::pendingFaceSuggestionsChanged, this, &PeopleSheet::stateChanged);
        connect(app, &AppState::jobTalliesChanged, this, &PeopleSheet::stateChanged);
        m_lastProcessed = app->faceProgress() ? std::optional(app->faceProgress()->processed) : std::nullopt;
    }
    Q_EMIT appChanged();
    Q_EMIT stateChanged();
    startReload();
}

// Every progress signal refreshes the header, but a read starts only when the processed count
// differs from the last one seen, and the job ending (no progress) also counts as a change.
// Example: signals with processed 5, 5, 6 after 5 was recorded start exactly one read, at 6.
void PeopleSheet::onProgress()
{
    Q_EMIT stateChanged();
    const auto& progress = m_app->faceProgress();
    const std::optional<qint64> processed = progress ? std::optional(progress->processed) : std::nullopt;
    if (processed == m_lastProcessed)
        return;
    m_lastProcessed = processed;
    startReload();
}

bool PeopleSheet::needsIndex() const
{
    // True only when no untagged face is shown and no person exists; it selects the first-run
    // button text and hint in PeopleTexts.
    return untagged().isEmpty() && (!m_app || m_app->persons().isEmpty());
}

bool PeopleSheet::detecting() const
{
    return m_app && m_app->faceProgress().has_value();
}

double PeopleSheet::progressValue() const
{
    return detecting() ? double(m_app->faceProgress()->processed) : 0.0;
}

double PeopleSheet::progressMaximum() const
{
    // The total is clamped to at least 1, so the bar never gets a zero maximum when the job
    // reports a total of 0.
    return detecting() ? double(std::max<qint64>(m_app->faceProgress()->total, 1)) : 1.0;
}

QString PeopleSheet::progressCount() const
{
    if (!detecting())
        return {};
    return PeopleTexts::progressCount(m_app->faceProgress()->processed, m_app->faceProgress()->total);
}

QString PeopleSheet::progressMessage() const
{
    return detecting() ? m_app->faceProgress()->message : QString();
}

QString PeopleSheet::detectTitle() const
{
    return PeopleTexts::detectButton(needsIndex());
}

QString PeopleSheet::detectHint() const
{
    return PeopleTexts::detectHint(needsIndex(), m_app ? m_app->faceTally() : std::nullopt);
}

bool PeopleSheet::offerLog() const
{
    // Offered only while no detection runs and the state's last tally reports an incomplete run.
    return !detecting() && m_app && m_app->faceTally() && !m_app->faceTally()->complete();
}

void PeopleSheet::openLog()
{
    DesktopOpen::open(Logger::shared().path());
}

bool PeopleSheet::showPersons() const
{
    return m_app && !m_app->persons().isEmpty();
}

QString PeopleSheet::emptyText() const
{
    // The line stays hidden while a read is in flight, so it does not show before the first result
    // arrives.
    if (!untagged().isEmpty() || detecting() || loading())
        return {};
    return PeopleTexts::emptyUntagged(showPersons());
}

bool PeopleSheet::suggestionsPending() const
{
    return m_app && m_app->pendingFaceSuggestions().has_value();
}

QVariant PeopleSheet::suggestionsPersonID() const
{
    return suggestionsPending() ? QVariant(m_app->pendingFaceSuggestions()->personID) : QVariant();
}

void PeopleSheet::detect()
{
    // The button shows only while no job runs; a second start would index the same files twice.
    if (m_app && !m_app->faceIndexRunning() && !detecting())
        m_app->startFaceIndex();
}

void PeopleSheet::stop()
{
    if (m_app)
        m_app->cancelFaceIndex();
}

void PeopleSheet::startReload()
{
    detached(reloadUntagged(), QStringLiteral("reloadUntagged"));
}

void PeopleSheet::closeSuggestions()
{
    if (m_app)
        m_app->clearPendingFaceSuggestions();
}

// Refused with no state, an empty name, a face already being named, or an id not among the
// untagged faces now shown. The face is passed by value to the coroutine, so a reload that
// replaces the list meanwhile does not affect it.
bool PeopleSheet::nameFace(qint64 faceID, const QString& name)
{
    if (!m_app || name.isEmpty() || m_naming.contains(faceID))
        return false;
    const auto& faces = untagged();
    const auto it = std::find_if(faces.begin(), faces.end(), [&](const FaceObservation& f) { return f.id == faceID; });
    if (it == faces.end())
        return false;
    m_naming.insert(faceID);
    Q_EMIT namingChanged();
    detached(runNaming(*it, name), QStringLiteral("assignFace"));
    return true;
}

// The sheet and the state are held by QPointer across the await. If the sheet is destroyed during
// the assignment, the coroutine returns without touching members; if only the state is gone, the
// assignment is skipped but the naming mark is still cleared.
QCoro::Task<> PeopleSheet::runNaming(FaceObservation face, QString name)
{
    QPointer<PeopleSheet> self(this);
    QPointer<AppState> app = m_app;
    if (app)
        co_await app->assignFace(face, name);
    if (!self)
        co_return;
    m_naming.remove(face.id);
    Q_EMIT namingChanged();
    co_await reloadUntagged();
}

// Each read takes a new generation, and m_reads counts the reads in flight, so loadingChanged
// fires only on the steps from 0 to 1 and from 1 to 0. Example: reads 3 and 4 start; if 4 ends
// first, 3's later result is dropped because 3 differs from 4, and loading turns false only when
// the second of them ends.
QCoro::Task<> PeopleSheet::reloadUntagged()
{
    if (!m_app || !m_app->database())
        co_return;
    auto db = m_app->database();
    QPointer<PeopleSheet> self(this);
    const quint64 generation = ++m_generation;
    if (m_reads++ == 0) {
        Q_EMIT loadingChanged();
        Q_EMIT stateChanged();
    }
    std::optional<QList<FaceObservation>> read;
    // A failed read is logged and leaves the shown list unchanged; the counter is still
    // decremented below, so loading cannot stay stuck.
    try {
        read = co_await db->allFaceObservations(true);
    } catch (const std::exception& e) {
        Logger::shared().warn(QStringLiteral("reloadUntagged failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    // Reads overlap when changes come quickly; only the newest one's result is shown.
    if (read && generation == m_generation) {
        // Keeps only the faces without an assigned person.
        QList<FaceObservation> faces;
        for (FaceObservation& f : *read)
            if (!f.assignedPersonID)
                faces.append(std::move(f));
        // The model is replaced only when the list differs, so an unchanged read does not reset
        // the views bound to it.
        if (faces != untagged()) {
            m_untagged->setItems(std::move(faces));
            Q_EMIT untaggedChanged();
        }
    }
    if (--m_reads == 0)
        Q_EMIT loadingChanged();
    Q_EMIT stateChanged();
}

} // namespace tavik
