#include "ui/people/people_registration.h"

#include "app/state/app_state.h"
#include "ui/people/assign_face_form.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/face_crop_service.h"
#include "ui/people/face_picture.h"
#include "ui/people/face_suggestion_form.h"
#include "ui/people/people_sheet.h"
#include "ui/people/person_card.h"
#include "ui/people/person_detail.h"
#include "ui/people/rename_form.h"
#include "ui/people/untagged_face_tile.h"
#include "util/safe_open.h"

#include <QQmlEngine>
#include <QtQml>
#include <mutex>

namespace tavik {

namespace {

// The state's store as the crop workers see it: they run on threads of their own, so the
// GUI thread hands each new store over under a lock.
class StoreHandle {
public:
    void set(std::shared_ptr<AppDatabase> db)
    {
        std::lock_guard lock(m_mutex);
        m_db = std::move(db);
    }
    std::shared_ptr<AppDatabase> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_db;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<AppDatabase> m_db;
};

void registerTypesOnce()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterType<PeopleSheet>("Tavik.Core", 1, 0, "PeopleSheetModel");
    qmlRegisterType<FacePicture>("Tavik.Core", 1, 0, "FacePicture");
    qmlRegisterType<UntaggedFaceTileItem>("Tavik.Core", 1, 0, "UntaggedFaceTileItem");
    qmlRegisterType<PersonCard>("Tavik.Core", 1, 0, "PersonCardModel");
    qmlRegisterType<AssignFaceForm>("Tavik.Core", 1, 0, "AssignFaceForm");
    qmlRegisterType<FaceSuggestionForm>("Tavik.Core", 1, 0, "FaceSuggestionForm");
    qmlRegisterType<PersonDetail>("Tavik.Core", 1, 0, "PersonDetailModel");
    qmlRegisterType<PersonPhotoFace>("Tavik.Core", 1, 0, "PersonPhotoFace");
    qmlRegisterType<RenameForm>("Tavik.Core", 1, 0, "RenameForm");
    qmlRegisterUncreatableType<SuggestionListModel>(
        "Tavik.Core", 1, 0, "SuggestionListModel", QStringLiteral("owned by FaceSuggestionForm"));
}

} // namespace

void registerPeopleTypes(QQmlEngine& engine, AppState* state)
{
    registerTypesOnce();
    auto store = std::make_shared<StoreHandle>();
    if (state) {
        store->set(state->database());
        QObject::connect(state, &AppState::databaseChanged, &engine,
            [store, state = QPointer<AppState>(state)] { store->set(state ? state->database() : nullptr); });
    }
    // Each crop opens its record's file as the scan recorded it (below its scanned folder, no
    // link followed, only while it is the file that was hashed): a photo swapped or replaced
    // since shows nothing, and a record the library no longer holds shows nothing either.
    const auto open = [store](qint64 fileID) -> std::optional<OpenFile> {
        auto db = store->get();
        if (!db)
            return std::nullopt;
        // A worker thread may wait on the store; a failing read counts as no file.
        QFuture<std::optional<RecordedFile>> read = db->presentRecordedFile(fileID);
        read.waitForFinished();
        const std::optional<RecordedFile> file = read.result();
        if (!file)
            return std::nullopt;
        return SafeOpen::recorded(*file);
    };
    auto service = std::make_shared<FaceCropService>(open);
    if (state) {
        QObject::connect(state, &AppState::freshStarted, &engine, [weak = std::weak_ptr<FaceCropService>(service)] {
            if (auto s = weak.lock())
                s->clear();
        });
    }
    engine.addImageProvider(QStringLiteral("face"), new FaceCropProvider(std::move(service)));
}

} // namespace tavik
