/*
 * Tests how face suggestions are picked and scored, and the app state's people operations: naming
 * a face, accepting staged look-alikes, renaming, merging, deleting and caching a file's faces.
 * Embeddings are 2-D unit vectors at a chosen cosine distance from (1, 0), so thresholds,
 * orderings and confidences can be worked out by hand. storeFaces writes faces through the
 * database, so tests use the ids and file ids the store assigned. Error paths are checked through
 * AppError codes, log lines and the renamePersonFinished signal.
 */
#include "app/state/app_state.h"
#include "app/state/face_suggestions.h"
#include "app_helpers.h"
#include "support/temp_dir.h"

#include <QSettings>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A unit vector at cosine distance close to `d` from (1, 0).
QList<float> atDistance(double d)
{
    // Cosine distance is 1 − cos, so the cosine is c = 1 − d and the second coordinate sqrt(1 −
    // c²) keeps the length at 1. For d = 0.15, c = 0.85 and y = sqrt(0.2775) ≈ 0.527. The result
    // is only close to d because of float rounding.
    const double c = 1.0 - d;
    return { float(c), float(std::sqrt(1.0 - c * c)) };
}

FaceObservation face(qint64 id, QList<float> embedding, std::optional<qint64> person = std::nullopt)
{
    FaceObservation f;
    f.id = id;
    // The file id is 100 + id, so face 2 belongs to file 102, as checked below.
    f.fileID = 100 + id;
    f.embedding = std::move(embedding);
    f.assignedPersonID = person;
    return f;
}

// Stores one face per file; returns the faces as the store lists them.
QList<FaceObservation> storeFaces(AppDatabase& db, const QList<QList<float>>& embeddings)
{
    for (int i = 0; i < embeddings.size(); ++i) {
        const qint64 file = addFile(db, QStringLiteral("/p/face%1.jpg").arg(i));
        // Each face gets the same box and a 0.9 score. Waiting on each insert keeps the store
        // order equal to the embedding order.
        db.insertFaceObservations(file, { NewFaceObservation { FaceBBox { 0.1, 0.1, 0.2, 0.2 }, embeddings[i], 0.9 } })
            .waitForFinished();
    }
    return db.allFaceObservations(true).result();
}

} // namespace

TEST(FaceSuggestions, TheThresholdIsInclusiveAndAssignedFacesNeverShow)
{
    const FaceObservation reference = face(1, { 1.0f, 0.0f });
    const QList<float> edge = atDistance(0.3);
    // Measured from the stored float vector rather than taken as 0.3, so the inclusive test
    // compares exactly equal values.
    const double edgeDistance = FaceSimilarity::cosineDistance(reference.embedding, edge);
    const QList<FaceObservation> faces = {
        reference, face(2, edge), face(3, atDistance(0.31)), face(4, { 1.0f, 0.0f }, 7), // identical, but named already
        face(5, { 0.0f, 0.0f }), // cannot be compared
    };
    // Only face 2 qualifies. Face 3 lies beyond the threshold, face 4 is identical but already
    // assigned to person 7, and the zero vector of face 5 has no direction to compare.
    const auto got = FaceSuggestions::nearest(reference, faces, edgeDistance, 50);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].id, 2);
    EXPECT_EQ(got[0].fileID, 102);
    // At 0.3 against 0.31.
    EXPECT_EQ(FaceSuggestions::nearest(reference, { face(2, atDistance(0.29999)), face(3, atDistance(0.31)) }, 0.3, 50)
                  .size(),
        1);
}

TEST(FaceSuggestions, SixtyCandidatesGiveTheNearestFiftyInStableOrder)
{
    const FaceObservation reference = face(0, { 1.0f, 0.0f });
    QList<FaceObservation> faces;
    for (int i = 1; i <= 60; ++i)
        faces.append(face(i, atDistance(0.004 * ((60 - i) / 2)))); // pairs of equal distance
    const auto got = FaceSuggestions::nearest(reference, faces, 0.3, 50);
    ASSERT_EQ(got.size(), 50);
    EXPECT_EQ(got[0].id, 59); // 59 and 60 are nearest, in store order
    EXPECT_EQ(got[1].id, 60);
    for (int i = 1; i < got.size(); ++i)
        EXPECT_LE(got[i - 1].distance, got[i].distance);
    EXPECT_EQ(got.last().id, 12);
}

TEST(FaceSuggestions, ConfidenceFormula)
{
    struct Case {
        double distance, threshold, expected;
    };
    // Together the cases fit 1 − distance / threshold on 0..threshold and 0 past it: 0.15 of 0.3
    // gives 0.5, and 0.15 against 0.1 gives 0. A zero threshold still yields 0.5 at distance
    // 0.0005.
    const std::vector<Case> cases = {
        { 0.15, 0.3, 0.5 },
        { 0.0, 0.3, 1.0 },
        { 0.15, 0.1, 0.0 },
        { 0.0005, 0.0, 0.5 },
        { 0.3, 0.3, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(FaceSuggestions::confidence(c.distance, c.threshold), c.expected, 1e-12);
}

TEST(People, NamingAFaceStagesItsLookAlikesAndAcceptingStoresTheConfidence)
{
    // Clears stored preferences so the default face threshold of 0.3 decides which faces are
    // look-alikes.
    QSettings(QStringLiteral("Tavik"), QStringLiteral("Tavik")).clear();
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    // Face 1 lies at 0.15, inside the threshold; face 2 lies at 0.5, outside it.
    const auto faces = storeFaces(db, { { 1.0f, 0.0f }, atDistance(0.15), atDistance(0.5) });
    const qint64 existing = db.upsertPerson(QStringLiteral("Anna")).result();

    // The trimmed name "anna" matches the existing Anna, so her id is staged while personName
    // keeps the typed spelling.
    await(state->assignFace(faces[0], QStringLiteral("  anna \n")));
    ASSERT_TRUE(state->pendingFaceSuggestions().has_value());
    EXPECT_EQ(state->pendingFaceSuggestions()->personID, existing);
    EXPECT_EQ(state->pendingFaceSuggestions()->personName, QStringLiteral("anna"));
    ASSERT_EQ(state->pendingFaceSuggestions()->candidates.size(), 1);
    EXPECT_EQ(state->pendingFaceSuggestions()->candidates[0].id, faces[1].id);
    EXPECT_EQ(state->persons().value(0).faceCount, 1);
    EXPECT_TRUE(state->faceCache().contains(faces[0].fileID));

    // Id 424242 matches no face; accepting it alongside face 1 still stores face 1.
    await(state->acceptFaceSuggestions({ faces[1].id, 424242 }));
    const auto stored = db.faceObservations(faces[1].fileID).result();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].assignmentSource, AssignmentSource::Confirmed);
    // 0.5 is confidence(0.15, 0.3), stored at acceptance.
    EXPECT_NEAR(*stored[0].assignmentConfidence, 0.5, 1e-6);
    EXPECT_EQ(state->persons().value(0).faceCount, 2);
    // The staged suggestions stay after an accept.
    EXPECT_TRUE(state->pendingFaceSuggestions().has_value());

    // A naming that finds nobody drops what was staged before.
    await(state->assignFace(faces[2], QStringLiteral("Bo")));
    EXPECT_FALSE(state->pendingFaceSuggestions().has_value());
}

TEST(People, ABlankNameIsRefusedAndChangesNothing)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    const auto faces = storeFaces(*state->database(), { { 1.0f, 0.0f } });
    state->setPendingFaceSuggestions(PendingFaceSuggestions { 5, QStringLiteral("x"), {} });
    // The blank name fails and is logged, and the earlier staged suggestions (person 5) are left
    // in place.
    await(state->assignFace(faces[0], QStringLiteral("   ")));
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR assignFace failed: ")));
    EXPECT_TRUE(state->persons().isEmpty());
    EXPECT_EQ(state->pendingFaceSuggestions()->personID, 5);
}

TEST(People, RenamePassesTheStoresErrorsThrough)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 anna = db.upsertPerson(QStringLiteral("Anna")).result();
    db.upsertPerson(QStringLiteral("Bo")).waitForFinished();
    await(state->reloadPersons());
    const Person person { anna, QStringLiteral("Anna"), QString(), 0 };
    state->setFilterPerson(anna, QStringLiteral("Anna"));

    struct Case {
        QString name;
        int code;
    };
    // Code 2 comes from a name that matches another person case-insensitively ("bo" against Bo),
    // code 1 from a blank name. A missing person gives code 4 below.
    for (const auto& c : { Case { QStringLiteral("bo"), 2 }, Case { QStringLiteral("  "), 1 } }) {
        try {
            await(state->renamePerson(person, c.name));
            ADD_FAILURE() << "no error for " << c.name.toStdString();
        } catch (const AppError& e) {
            EXPECT_EQ(e.domain(), QStringLiteral("Faces"));
            EXPECT_EQ(e.code(), c.code);
        }
    }
    try {
        await(state->renamePerson(Person { 9999, QStringLiteral("x"), QString(), 0 }, QStringLiteral("New")));
        ADD_FAILURE() << "no error for a missing person";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), 4);
    }
    // The views' entry point hands the error text back in a signal.
    QSignalSpy finished(state.get(), &AppState::renamePersonFinished);
    // "BO" collides with Bo, so the signal's second argument carries a non-empty error text.
    state->startRenamePerson(anna, QStringLiteral("BO"));
    spinUntil([&] { return finished.count() == 1; });
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(1).toString().isEmpty());

    // A successful rename trims the name and updates the person filter's name while keeping its
    // id.
    await(state->renamePerson(person, QStringLiteral("  Annie ")));
    EXPECT_EQ(state->filter().personName, QStringLiteral("Annie"));
    EXPECT_EQ(state->filter().personID, anna);
}

TEST(People, DeletingAndMergingMoveThePersonFilter)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 anna = db.upsertPerson(QStringLiteral("Anna")).result();
    const qint64 bo = db.upsertPerson(QStringLiteral("Bo")).result();
    const qint64 cy = db.upsertPerson(QStringLiteral("Cy")).result();
    state->setFilterPerson(anna, QStringLiteral("Anna"));

    // Merging a person into itself fails and is logged, and the filter stays on Anna.
    await(state->mergePerson(
        Person { anna, QStringLiteral("Anna"), {}, 0 }, Person { anna, QStringLiteral("Anna"), {}, 0 }));
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR mergePerson failed: ")));
    EXPECT_EQ(state->filter().personID, anna);

    // After Anna merges into Bo, the filter follows to Bo's id and name.
    await(
        state->mergePerson(Person { anna, QStringLiteral("Anna"), {}, 0 }, Person { bo, QStringLiteral("Bo"), {}, 0 }));
    EXPECT_EQ(state->filter().personID, bo);
    EXPECT_EQ(state->filter().personName, QStringLiteral("Bo"));

    // Deleting a person other than the filtered one leaves the filter alone; deleting the filtered
    // one clears both the id and the name.
    await(state->deletePerson(cy));
    EXPECT_EQ(state->filter().personID, bo);
    await(state->deletePerson(bo));
    EXPECT_FALSE(state->filter().personID.has_value());
    EXPECT_FALSE(state->filter().personName.has_value());
    EXPECT_TRUE(state->persons().isEmpty());
}

TEST(People, FacesOfAFileAreReadOnce)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    const auto faces = storeFaces(*state->database(), { { 1.0f, 0.0f } });
    // The first load fills the cache for this file.
    await(state->loadFaces(faces[0].fileID));
    ASSERT_EQ(state->faceCache().value(faces[0].fileID).size(), 1);
    // A later change in the store is not seen until the entry goes.
    state->database()->unassignFace(faces[0].id).waitForFinished();
    state->database()
        ->write([](Connection& c) { c.execute(QStringLiteral("DELETE FROM face_observations")); })
        .waitForFinished();
    // The second load returns the cached single face even though the store now holds none.
    await(state->loadFaces(faces[0].fileID));
    EXPECT_EQ(state->faceCache().value(faces[0].fileID).size(), 1);
}
