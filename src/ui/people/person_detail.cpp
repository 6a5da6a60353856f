/*
 * Backs the person detail page and the face overlay on each of its photos. PersonDetail keeps the
 * opened person and a list model of that person's library items, read from the store with a filter
 * on the person's id and name; a generation counter keeps only the newest read and a count of
 * reads in flight drives the loading flag. PersonPhotoFace, one per photo tile, reads the faces of
 * its file and keeps the first one assigned to its person, which gives the crop placement, the
 * outline and the untag action. Both drop answers that arrive after the object is gone or its key
 * changed.
 */
#include "ui/people/person_detail.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "app/state/list_roles.h"
#include "ui/format/one_line_text.h"
#include "ui/people/face_crop.h"
#include "ui/people/people_texts.h"
#include "util/logger.h"

#include <QFileInfo>

namespace tavik {

namespace {

// Adds a fileName role to the shared library item roles: the last path component of sourcePath,
// passed through OneLineText::of.
std::vector<RecordListModel<LibraryItem>::Role> photoRoles()
{
    auto roles = ListRoles::libraryItem();
    roles.push_back({ "fileName",
        [](const LibraryItem& i) { return QVariant(OneLineText::of(QFileInfo(i.sourcePath).fileName())); } });
    return roles;
}

} // namespace

PersonDetail::PersonDetail(QObject* parent)
    : QObject(parent)
    , m_photos(new RecordListModel<LibraryItem>(photoRoles(), this))
{
}

void PersonDetail::setApp(AppState* app)
{
    if (m_app == app)
        return;
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app) {
        connect(app, &AppState::personsChanged, this, [this] {
            Q_EMIT headerChanged();
            startReload();
        });
        // The person may have been set with only an id before a state existed; once the state is
        // known, the name and count are filled in from the persons list if the person is listed.
        if (m_opened.id > 0 && m_opened.name.isEmpty())
            if (const auto p = current(); p.id == m_opened.id)
                m_opened = p;
    }
    Q_EMIT appChanged();
    Q_EMIT personChanged();
    Q_EMIT headerChanged();
    startReload();
}

void PersonDetail::setPersonID(qint64 id)
{
    if (m_opened.id == id)
        return;
    // The opened person starts as a bare id with an empty name and zero faces and takes the listed
    // record when the id is found. The old photos are cleared at once, so the previous person's
    // grid does not show while the new read runs.
    m_opened = Person { id, QString(), QString(), 0 };
    if (m_app)
        for (const Person& p : m_app->persons())
            if (p.id == id)
                m_opened = p;
    m_photos->setItems({});
    Q_EMIT personChanged();
    Q_EMIT headerChanged();
    startReload();
}

// Falls back to m_opened when the person is no longer listed, so the header keeps the last known
// name and count.
Person PersonDetail::current() const
{
    if (m_app)
        for (const Person& p : m_app->persons())
            if (p.id == m_opened.id)
                return p;
    return m_opened;
}

QString PersonDetail::photoCountText() const
{
    return PeopleTexts::photos(photos().size());
}

QString PersonDetail::faceCountText() const
{
    return QStringLiteral("· ") + PeopleTexts::faces(current().faceCount);
}

QString PersonDetail::emptyText() const
{
    // Uses the name captured in m_opened rather than the current list, so the text does not go
    // blank after the person leaves the list.
    return PeopleTexts::noPhotosFor(m_opened.name);
}

void PersonDetail::startReload()
{
    detached(reload(), QStringLiteral("PersonDetailView reload"));
}

QCoro::Task<> PersonDetail::reload()
{
    auto db = m_app ? m_app->database() : nullptr;
    if (!db || m_opened.id <= 0)
        co_return;
    QPointer<PersonDetail> self(this);
    const quint64 generation = ++m_generation;
    if (m_reads++ == 0) {
        Q_EMIT loadingChanged();
        Q_EMIT headerChanged();
    }
    // The filter takes both the id and the name from m_opened as they are when the read starts.
    Filter filter;
    filter.personID = m_opened.id;
    filter.personName = m_opened.name;
    std::optional<QList<LibraryItem>> items;
    try {
        items = co_await db->fetchLibraryItems(filter);
    } catch (const std::exception& e) {
        Logger::shared().warn(QStringLiteral("PersonDetailView reload failed: ") + errorText(e));
    }
    // A failed read leaves the photos unchanged; the counter is still decremented below, so
    // loading ends.
    if (!self)
        co_return;
    // Only the newest read's list is shown, whichever returns last.
    if (items && generation == m_generation && *items != photos())
        m_photos->setItems(std::move(*items));
    if (--m_reads == 0)
        Q_EMIT loadingChanged();
    Q_EMIT headerChanged();
}

void PersonDetail::remove()
{
    if (!m_app || m_removing)
        return;
    m_removing = true;
    Q_EMIT removingChanged();
    // current() returns a record with m_opened's id in both of its branches, so the removal
    // targets the opened person even after it has left the list.
    detached(runRemove(current().id), QStringLiteral("deletePerson"));
}

QCoro::Task<> PersonDetail::runRemove(qint64 personID)
{
    QPointer<PersonDetail> self(this);
    QPointer<AppState> app = m_app;
    co_await app->deletePerson(personID);
    if (!self)
        co_return;
    m_removing = false;
    Q_EMIT removingChanged();
    // The page is asked to close only after the deletion has been awaited; a destroyed page emits
    // nothing.
    Q_EMIT closeRequested();
}

PersonPhotoFace::PersonPhotoFace(QObject* parent)
    : QObject(parent)
{
}

void PersonPhotoFace::setApp(AppState* app)
{
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT keyChanged();
    restart();
}

void PersonPhotoFace::setFileID(qint64 id)
{
    if (m_fileID == id)
        return;
    m_fileID = id;
    Q_EMIT keyChanged();
    restart();
}

void PersonPhotoFace::setPersonID(qint64 id)
{
    if (m_personID == id)
        return;
    m_personID = id;
    Q_EMIT keyChanged();
    restart();
}

void PersonPhotoFace::restart()
{
    // Each key change takes a new generation and clears the face at once, so a tile never shows
    // the previous photo's outline; a read starts only with a state and positive file and person
    // ids.
    const quint64 generation = ++m_generation;
    if (m_face) {
        m_face.reset();
        Q_EMIT faceChanged();
    }
    if (m_app && m_fileID > 0 && m_personID > 0)
        detached(load(generation), QStringLiteral("loadFace"));
}

QCoro::Task<> PersonPhotoFace::load(quint64 generation)
{
    auto db = m_app ? m_app->database() : nullptr;
    if (!db)
        co_return;
    QPointer<PersonPhotoFace> self(this);
    QList<FaceObservation> faces;
    try {
        faces = co_await db->faceObservations(m_fileID);
    } catch (const std::exception&) {
        // No outline and no untagging for this photo.
    }
    // A tile recycled for another photo meanwhile drops this answer.
    if (!self || generation != m_generation)
        co_return;
    // Only the first face assigned to this person is kept; with none, m_face stays empty.
    for (const FaceObservation& f : faces) {
        if (f.assignedPersonID == m_personID) {
            m_face = f;
            Q_EMIT faceChanged();
            break;
        }
    }
}

QRectF PersonPhotoFace::placement(
    double pictureWidth, double pictureHeight, double frameWidth, double frameHeight) const
{
    // Without a face, placementInFrame receives no box.
    const std::optional<FaceBBox> box = m_face ? std::optional(m_face->bbox) : std::nullopt;
    return FaceCrop::placementInFrame(box, { pictureWidth, pictureHeight }, { frameWidth, frameHeight });
}

QRectF PersonPhotoFace::outline(double pictureWidth, double pictureHeight, double frameWidth, double frameHeight) const
{
    // With no known face the outline is an empty rectangle.
    if (!m_face)
        return {};
    return FaceCrop::outlineInFrame(m_face->bbox, { pictureWidth, pictureHeight }, { frameWidth, frameHeight });
}

void PersonPhotoFace::untag()
{
    // Refused with no state, no found face, or while an untag runs. The face is passed by value,
    // so a restart that clears m_face does not change what is untagged.
    if (!m_app || !m_face || m_untagging)
        return;
    m_untagging = true;
    Q_EMIT untaggingChanged();
    detached(runUntag(*m_face), QStringLiteral("unassignFace"));
}

QCoro::Task<> PersonPhotoFace::runUntag(FaceObservation face)
{
    QPointer<PersonPhotoFace> self(this);
    QPointer<AppState> app = m_app;
    co_await app->unassignFace(face.id, face.fileID);
    if (!self)
        co_return;
    // The flag is cleared only if the tile still exists after the await.
    m_untagging = false;
    Q_EMIT untaggingChanged();
    // The photo may hold another face of the person, which takes the outline.
    restart();
}

} // namespace tavik
