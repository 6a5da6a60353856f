// The people views' rules, driven through their presenters over a real state and store.
#include "people_helpers.h"
#include "ui/people/assign_face_form.h"
#include "ui/people/face_suggestion_form.h"
#include "ui/people/people_sheet.h"
#include "ui/people/person_card.h"
#include "ui/people/person_detail.h"
#include "ui/people/rename_form.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace tavik::test;

// Each test gets a freshly booted state over an empty store. db shares the state's own database
// pointer.
class PeopleViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = bootedPeopleState();
        // An assertion in SetUp ends the test before its body runs if no store was opened.
        ASSERT_TRUE(state->database());
        db = state->database();
    }
    // A photo with one face per embedding; returns the face ids.
    QList<qint64> photoWithFaces(const QString& name, const QList<QList<float>>& embeddings)
    {
        const qint64 file = addPhoto(*db, QStringLiteral("/photos/") + name);
        QList<qint64> ids;
        // Faces go left to right at x = 0.1, 0.4, 0.7, and so on, each 0.1 wide at y = 0.2, so the
        // boxes in one photo never overlap.
        double x = 0.1;
        for (const auto& e : embeddings) {
            ids.append(addFace(*db, file, { x, 0.2, 0.1, 0.1 }, e));
            x += 0.3;
        }
        return ids;
    }
    qint64 person(const QString& name) { return db->upsertPerson(name).result(); }
    void tag(qint64 faceID, qint64 personID)
    {
        db->assignFace(faceID, personID, 1.0, AssignmentSource::Manual).waitForFinished();
    }
    void reloadPersons() { finish(state->reloadPersons()); }
    // Returns 0 when no face has that id.
    qint64 fileOf(qint64 faceID)
    {
        for (const auto& f : db->allFaceObservations(true).result())
            if (f.id == faceID)
                return f.fileID;
        return 0;
    }
    // Returns nullopt both for an unknown face and for an untagged one.
    std::optional<qint64> assignee(qint64 faceID)
    {
        for (const auto& f : db->allFaceObservations(true).result())
            if (f.id == faceID)
                return f.assignedPersonID;
        return std::nullopt;
    }

    std::unique_ptr<AppState> state;
    std::shared_ptr<AppDatabase> db;
};

TEST_F(PeopleViews, HeaderAndSectionsFollowTheFacesAndPeople)
{
    PeopleSheet sheet;
    sheet.setApp(state.get());
    // The sheet loads after setApp on the event loop, so the test waits for loading to end.
    ASSERT_TRUE(spinUntil([&] { return !sheet.loading(); }));
    // With an empty store there are no faces, so the texts invite a first detection run.
    EXPECT_TRUE(sheet.needsIndex());
    EXPECT_EQ(sheet.detectTitle(), "Detect faces");
    EXPECT_EQ(sheet.detectHint(), "Vision will scan every photo for faces. On-device, no upload.");
    EXPECT_EQ(sheet.emptyText(), "No untagged faces yet. Run face detection above.");
    EXPECT_FALSE(sheet.showPersons());
    EXPECT_FALSE(sheet.detecting());

    // Untagged faces but nobody named yet: already "Re-detect".
    const auto faces = photoWithFaces("a.jpg", { { 1, 0 }, { 0, 1 } });
    // Faces written straight into the store bypass the sheet, so an explicit reload is awaited.
    finish(sheet.reloadUntagged());
    EXPECT_EQ(sheet.untaggedCount(), 2);
    EXPECT_FALSE(sheet.needsIndex());
    // The title depends on faces existing, not on anyone being named.
    EXPECT_EQ(sheet.detectTitle(), "Re-detect faces");
    EXPECT_EQ(sheet.detectHint(), "All photos have been scanned. Re-run after adding new ones.");
    EXPECT_EQ(sheet.emptyText(), "");

    // Naming re-reads the untagged faces: the named one leaves the grid at once.
    ASSERT_TRUE(sheet.nameFace(faces[0], "Mara"));
    // A second naming of the same face is refused while the first is still in flight.
    EXPECT_FALSE(sheet.nameFace(faces[0], "Mara")); // one naming per face at a time
    // Waits for the naming to finish and for the grid to shrink from 2 faces to 1.
    ASSERT_TRUE(spinUntil([&] { return !sheet.isNaming(faces[0]) && sheet.untaggedCount() == 1; }));
    ASSERT_TRUE(sheet.nameFace(faces[1], "Tomas"));
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 0 && !sheet.loading(); }));
    // The persons section appears once someone is named.
    EXPECT_TRUE(sheet.showPersons());
    EXPECT_EQ(sheet.emptyText(), "Every detected face has been tagged. Nice.");

    // Removing a person frees the face: the untagged list follows the persons list.
    finish(state->deletePerson(state->persons().first().id));
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 1 && !sheet.loading(); }));
}

TEST_F(PeopleViews, DetectionShowsItsProgressAndStops)
{
    // Photos that are not there: the job walks them and reports each.
    for (int i = 0; i < 3; ++i)
        addPhoto(*db, QStringLiteral("/missing/%1.jpg").arg(i));
    PeopleSheet sheet;
    sheet.setApp(state.get());
    QStringList counts, empties;
    // Records texts only while detection runs, to check what the sheet shows mid-run.
    QObject::connect(&sheet, &PeopleSheet::stateChanged, [&] {
        if (sheet.detecting()) {
            counts.append(sheet.progressCount());
            empties.append(sheet.emptyText());
        }
    });
    sheet.detect();
    ASSERT_TRUE(sheet.detecting());
    // Right after the start no total is known yet, so the count reads "0/0".
    EXPECT_EQ(sheet.progressCount(), "0/0");
    EXPECT_EQ(sheet.progressMaximum(), 1.0); // a total of 0 draws an empty bar
    sheet.detect(); // no second job while one runs
    // Stopping at once. The test then waits for both the state's job and the sheet to settle.
    sheet.stop();
    ASSERT_TRUE(spinUntil([&] { return !state->faceIndexRunning() && !sheet.detecting(); }));
    EXPECT_FALSE(counts.isEmpty());
    // The empty-state text stays blank for the whole run.
    for (const QString& e : empties)
        EXPECT_EQ(e, "");
    // The progress text is cleared once the run is over.
    EXPECT_EQ(sheet.progressCount(), "");
}

TEST_F(PeopleViews, NamingTrimsAndFindsAnExistingPersonInAnyCase)
{
    // Seven persons in all: Mara and six others.
    const qint64 mara = person("Mara");
    for (const char* n : { "Dominic", "Tomas", "Ana", "Bo", "Cy", "Di" })
        person(n);
    reloadPersons();
    const auto faces = photoWithFaces("a.jpg", { { 1, 0 } });
    PeopleSheet sheet;
    sheet.setApp(state.get());
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 1; }));
    AssignFaceForm form;
    form.setSheet(&sheet);
    form.setFaceID(faces[0]);

    auto names = [&] {
        QStringList out;
        for (const QVariant& v : form.suggestions())
            out.append(v.toMap().value("name").toString());
        return out;
    };
    // With no name typed, only five of the seven are suggested.
    EXPECT_EQ(form.suggestions().size(), 5); // the first five of the persons list
    // Whitespace is trimmed and matching ignores case, so "OM" finds Dominic and Tomas and no one
    // else.
    form.setName(" \tOM ");
    EXPECT_EQ(names(), QStringList({ "Dominic", "Tomas" }));
    form.setName("om");
    EXPECT_EQ(names(), QStringList({ "Dominic", "Tomas" }));
    // A name of whitespace only cannot be submitted, and submit does not emit closeRequested.
    form.setName(" \t ");
    EXPECT_FALSE(form.canSubmit());
    QSignalSpy closed(&form, &AssignFaceForm::closeRequested);
    form.submit();
    EXPECT_EQ(closed.count(), 0);

    // "  mara\t" trims to Mara's name in another case, so the face goes to Mara and no new person
    // is made (seven remain).
    form.setName("  mara\t");
    EXPECT_TRUE(form.canSubmit());
    form.submit();
    EXPECT_EQ(closed.count(), 1);
    // The naming may finish before this check, so canSubmit is tested only while it still runs.
    if (sheet.isNaming(faces[0])) {
        EXPECT_FALSE(form.canSubmit());
    }
    form.submit(); // refused: being named, or no longer untagged
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 0 && !sheet.isNaming(faces[0]); }));
    EXPECT_EQ(assignee(faces[0]), mara);
    EXPECT_EQ(state->persons().size(), 7);
}

TEST_F(PeopleViews, SuggestionsAreTickedAndConfirmedOnce)
{
    const auto named = photoWithFaces("a.jpg", { { 1, 0 } });
    // Three faces at cosine distances 0.05, 0.15 and 0.25 from the (1, 0) face that gets named.
    const auto near = photoWithFaces("b.jpg", { atDistance(0.05), atDistance(0.15), atDistance(0.25) });
    PeopleSheet sheet;
    sheet.setApp(state.get());
    // Four untagged faces: one to be named plus the three near it.
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 4; }));
    sheet.nameFace(named[0], " Mara ");
    // Naming the face queues suggestions for the trimmed name and takes that face off the grid.
    ASSERT_TRUE(spinUntil([&] { return sheet.suggestionsPending() && sheet.untaggedCount() == 3; }));

    FaceSuggestionForm form;
    form.setApp(state.get());
    EXPECT_EQ(form.title(), "More photos of Mara?");
    EXPECT_EQ(form.countText(), "3 candidates");
    auto* model = form.candidatesModel();
    ASSERT_EQ(model->rowCount(), 3);
    // The first row is the nearest candidate, shown with two decimals.
    EXPECT_EQ(model->data(model->index(0), SuggestionListModel::DistanceText).toString(), "0.05");
    EXPECT_EQ(form.confirmText(), "Confirm 0");
    EXPECT_FALSE(form.canConfirm());

    // A hand-made tick on the 0.25 face.
    form.toggle(near[2]);
    // Ticks only 0.05 and 0.15, both within 0.18, and drops the tick on 0.25, so two are checked.
    form.selectHighConfidence(); // within 0.18: replaces the hand-made tick
    EXPECT_EQ(form.confirmText(), "Confirm 2");
    EXPECT_TRUE(model->data(model->index(0), SuggestionListModel::Checked).toBool());
    EXPECT_FALSE(model->data(model->index(2), SuggestionListModel::Checked).toBool());
    // Toggling twice brings the 0.25 face back to unchecked, so the count stays at 2.
    form.toggle(near[2]);
    form.toggle(near[2]);
    EXPECT_EQ(form.checkedCount(), 2);

    QSignalSpy closed(&form, &FaceSuggestionForm::closeRequested);
    QList<bool> canConfirmWhilePending;
    // Records canConfirm only while a confirmation is pending.
    QObject::connect(&form, &FaceSuggestionForm::checkedChanged, [&] {
        if (form.pending())
            canConfirmWhilePending.append(form.canConfirm());
    });
    form.confirm();
    form.confirm(); // refused while the first runs
    // Exactly one change fired while pending, and it could not be confirmed again.
    EXPECT_EQ(canConfirmWhilePending, QList<bool>({ false }));
    ASSERT_TRUE(spinUntil([&] { return closed.count() > 0; }));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(state->pendingFaceSuggestions());
    EXPECT_FALSE(form.present());
    // Mara gets the 0.05 and 0.15 faces. The 0.25 face stays untagged, and her count is 1 + 2 = 3.
    EXPECT_EQ(assignee(near[0]), state->persons().first().id);
    EXPECT_EQ(assignee(near[1]), state->persons().first().id);
    EXPECT_FALSE(assignee(near[2]));
    EXPECT_EQ(state->persons().first().faceCount, 3);
    // Only the 0.25 face is left in the grid.
    ASSERT_TRUE(spinUntil([&] { return sheet.untaggedCount() == 1; }));
}

TEST_F(PeopleViews, SkipAssignsNothing)
{
    const auto named = photoWithFaces("a.jpg", { { 1, 0 } });
    const auto near = photoWithFaces("b.jpg", { atDistance(0.05) });
    // Assigns through the state directly, without a sheet, which is enough to queue suggestions.
    finish(state->assignFace(db->faceObservations(fileOf(named[0])).result().first(), "Mara"));
    ASSERT_TRUE(state->pendingFaceSuggestions());
    FaceSuggestionForm form;
    form.setApp(state.get());
    // The ticks are made, but skip throws them away.
    form.selectHighConfidence();
    QSignalSpy closed(&form, &FaceSuggestionForm::closeRequested);
    form.skip();
    // Skip closes the form at once, without waiting on the store.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(state->pendingFaceSuggestions());
    EXPECT_FALSE(assignee(near[0]));
}

TEST_F(PeopleViews, PersonCardTextsMergeAndCover)
{
    const qint64 mara = person("Mara"), tomas = person("Tomas");
    const auto a = photoWithFaces("a.jpg", { { 1, 0 } });
    const auto b = photoWithFaces("b.jpg", { { 1, 0 }, { 0, 1 } });
    // Mara ends with one face, and Tomas with two: a.jpg's face and b.jpg's second.
    tag(b[0], mara);
    tag(a[0], tomas);
    tag(b[1], tomas);
    reloadPersons();
    PersonCard card;
    card.setApp(state.get());
    card.setPersonID(mara);
    EXPECT_EQ(card.name(), "Mara");
    EXPECT_EQ(card.faceCountText(), "1 face");
    // The card's own person is left out of the merge targets.
    ASSERT_EQ(card.otherPersons().size(), 1);
    EXPECT_EQ(card.otherPersons()[0].toMap().value("name").toString(), "Tomas");
    EXPECT_EQ(card.mergeTitle(tomas), "Merge Mara into Tomas?");
    EXPECT_TRUE(card.mergeMessage(tomas).startsWith("1 face will be reassigned to Tomas"));
    PersonCard tomasCard;
    tomasCard.setApp(state.get());
    tomasCard.setPersonID(tomas);
    ASSERT_TRUE(spinUntil([&] { return tomasCard.coverFileID().isValid(); }));
    // Tomas has faces in a.jpg and b.jpg. a.jpg was added first, so its lower file id makes it the
    // cover.
    EXPECT_EQ(tomasCard.coverFileID().toLongLong(), fileOf(a[0])); // the lowest file id

    // Merges Mara into Tomas: Tomas goes from 2 faces to 3, and Mara is removed.
    card.merge(tomas);
    ASSERT_TRUE(spinUntil([&] { return !card.busy(); }));
    ASSERT_EQ(state->persons().size(), 1);
    EXPECT_EQ(tomasCard.faceCountText(), "3 faces");
    // Tomas is the only person left, so there is no one to merge with.
    EXPECT_TRUE(tomasCard.otherPersons().isEmpty());
    tomasCard.remove();
    ASSERT_TRUE(spinUntil([&] { return state->persons().isEmpty(); }));
}

TEST_F(PeopleViews, PersonDetailListsPhotosOutlinesAndUntags)
{
    const qint64 mara = person("Mara");
    const auto one = photoWithFaces("one.jpg", { { 1, 0 } });
    // two.jpg holds a (0, 1) face at x = 0.1 and a (1, 0) face at x = 0.4.
    const auto two = photoWithFaces("two.jpg", { { 0, 1 }, { 1, 0 } });
    tag(one[0], mara);
    reloadPersons();
    PersonDetail detail;
    detail.setApp(state.get());
    detail.setPersonID(mara);
    ASSERT_TRUE(spinUntil([&] { return detail.photos().size() == 1 && !detail.loading(); }));
    EXPECT_EQ(detail.name(), "Mara");
    EXPECT_EQ(detail.photoCountText(), "1 photo");
    // The face count text carries its own leading separator.
    EXPECT_EQ(detail.faceCountText(), "· 1 face");
    EXPECT_EQ(detail.photosModel()->get(0).value("fileName").toString(), "one.jpg");

    // Two faces of the person in one photo: the first the store lists gets the outline.
    tag(two[0], mara);
    tag(two[1], mara);
    reloadPersons();
    // With both faces of two.jpg tagged, Mara has 2 photos and 3 faces.
    ASSERT_TRUE(spinUntil([&] { return detail.photos().size() == 2 && !detail.loading(); }));
    EXPECT_EQ(detail.photoCountText(), "2 photos");
    EXPECT_EQ(detail.faceCountText(), "· 3 faces");
    PersonPhotoFace tile;
    tile.setApp(state.get());
    tile.setPersonID(mara);
    tile.setFileID(fileOf(two[0]));
    ASSERT_TRUE(spinUntil([&] { return tile.hasFace(); }));
    // Scaling the box by the 200-pixel drawn size gives 0.1 × 200 = 20 and 0.2 × 200 = 40, with a
    // 20 × 20 size.
    EXPECT_EQ(tile.face()->id, two[0]);
    // The box (0.1, 0.2, 0.1, 0.1) on a square picture drawn at half size.
    EXPECT_EQ(tile.outline(400, 400, 200, 200), QRectF(20, 40, 20, 20));

    tile.untag();
    // Once two[0] is untagged, the outline moves to two[1], the person's remaining face in that
    // photo.
    ASSERT_TRUE(spinUntil([&] { return !tile.untagging() && tile.hasFace() && tile.face()->id == two[1]; }));
    ASSERT_TRUE(spinUntil([&] { return detail.faceCountText() == "· 2 faces" && !detail.loading(); }));
    // two.jpg still holds the tagged two[1] face, so there are still two photos.
    EXPECT_EQ(detail.photos().size(), 2);

    // Renamed, the header follows; the empty-state sentence keeps the name as opened.
    finish(state->renamePerson(state->persons().first(), "Mara K"));
    finish(state->unassignFace(one[0], fileOf(one[0])));
    finish(state->unassignFace(two[1], fileOf(two[1])));
    // After one[0] and two[1] are freed, Mara has no photos left.
    ASSERT_TRUE(spinUntil([&] { return detail.showEmpty(); }));
    EXPECT_EQ(detail.name(), "Mara K");
    EXPECT_EQ(detail.photoCountText(), "0 photos");
    EXPECT_EQ(detail.emptyText(), "No photos found for Mara.");

    QSignalSpy closed(&detail, &PersonDetail::closeRequested);
    // Removing the person also asks the view to close.
    detail.remove();
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 1; }));
    EXPECT_TRUE(state->persons().isEmpty());
}

TEST_F(PeopleViews, RenameShowsItsOwnErrorAndSavesOnce)
{
    const qint64 mara = person("Mara");
    person("Tomas");
    reloadPersons();
    RenameForm form;
    form.setApp(state.get());
    form.setPersonID(mara);
    EXPECT_EQ(form.name(), "Mara");
    // The form opens with the stored name, and an unchanged name cannot be submitted.
    EXPECT_FALSE(form.canSubmit());
    QSignalSpy closed(&form, &RenameForm::closeRequested);

    // An empty name shows an error, and the form stays open.
    form.setName("");
    form.submit();
    EXPECT_EQ(form.error(), "Name can't be empty.");
    EXPECT_EQ(closed.count(), 0);

    // The store may answer before submit() returns, so the saving state is watched, not polled.
    QSignalSpy saving(&form, &RenameForm::savingChanged);
    QList<bool> canSubmitWhileSaving;
    QObject::connect(&form, &RenameForm::savingChanged, [&] {
        if (form.saving())
            canSubmitWhileSaving.append(form.canSubmit());
    });
    // The trimmed name matches "Tomas" apart from case, so the store refuses it and the error
    // quotes the trimmed text as typed.
    form.setName("  tomas ");
    form.submit();
    // Two changes: saving turns on, then off.
    ASSERT_TRUE(spinUntil([&] { return saving.count() == 2; }));
    EXPECT_EQ(canSubmitWhileSaving, QList<bool>({ false }));
    EXPECT_EQ(form.error(), "A person named \"tomas\" already exists. Merge instead?");
    EXPECT_EQ(closed.count(), 0);

    // This trims to the stored name, so the form closes at once with nothing written.
    form.setName(" Mara \n");
    form.submit(); // unchanged: closes without writing
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.saving());

    // A change of case alone is saved as given, here "MARA".
    form.setName(" MARA\n");
    EXPECT_TRUE(form.canSubmit()); // a change of case alone is a new name
    form.submit();
    ASSERT_TRUE(spinUntil([&] { return closed.count() == 2; }));
    EXPECT_EQ(form.error(), "");
    QStringList stored;
    for (const Person& p : db->listPersons().result())
        stored.append(p.name);
    EXPECT_TRUE(stored.contains("MARA"));
}

} // namespace
} // namespace tavik
