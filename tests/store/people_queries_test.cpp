/*
 * Exercises the store's people and face calls: person upsert, rename and merge with their error
 * codes, face and sentinel inserts, assignments, and the reads that list persons and faces. Each
 * test starts from a fresh StoreFixture, awaits the store's futures and checks the results through
 * those calls or direct SQL. outcome turns a people error into a code and message pair, so
 * expected failures can sit in one table beside successes.
 */
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// The code and message of the people error a call ends with; 0 when it succeeds.
template <typename T> std::pair<int, QString> outcome(QFuture<T> future)
{
    // Only AppError is caught here; any other exception leaves outcome and fails the test.
    try {
        await(future);
    } catch (const AppError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("Faces"));
        return { e.code(), e.message() };
    }
    return { 0, QString() };
}

qint64 addFace(StoreFixture& f, qint64 file, QList<float> embedding = { 1.f, 0.f })
{
    await(f.db->insertFaceObservations(file, { { { 0.1, 0.2, 0.3, 0.4 }, embedding, std::nullopt } }));
    // Returns the highest face id, which is the row just inserted as long as ids rise.
    return *f.int64(QStringLiteral("SELECT MAX(id) FROM face_observations"));
}

} // namespace

TEST(PeopleQueries, UpsertTrimsAndMatchesAsciiCase)
{
    StoreFixture f;
    // Surrounding whitespace, newline included, is trimmed before the name is stored.
    const qint64 ann = await(f.db->upsertPerson(QStringLiteral("  Ann \n")));
    EXPECT_EQ(f.text(QStringLiteral("SELECT name FROM persons")), QStringLiteral("Ann"));
    // A name differing only in ASCII case returns the existing id and keeps the stored spelling.
    EXPECT_EQ(await(f.db->upsertPerson(QStringLiteral("aNN"))), ann);
    EXPECT_EQ(f.text(QStringLiteral("SELECT name FROM persons")), QStringLiteral("Ann"));
    // Only ASCII letters fold: these are two people.
    const qint64 upper = await(f.db->upsertPerson(QStringLiteral("\u00c9va")));
    EXPECT_NE(await(f.db->upsertPerson(QStringLiteral("\u00e9va"))), upper);
    // A whitespace-only name trims to empty and fails with code 1.
    EXPECT_EQ(outcome(f.db->upsertPerson(QStringLiteral(" \t\n"))), (std::pair { 1, QStringLiteral("Name is empty") }));
    // Three rows: Ann and both spellings of Éva; the failed call added none.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM persons")), 3);
}

TEST(PeopleQueries, ErrorCodesAndTheirOrder)
{
    StoreFixture f;
    const qint64 ann = await(f.db->upsertPerson(QStringLiteral("Ann")));
    const qint64 bo = await(f.db->upsertPerson(QStringLiteral("Bo")));
    const std::pair<int, QString> ok { 0, QString() };
    struct Case {
        const char* what;
        std::function<QFuture<void>()> call;
        std::pair<int, QString> expected;
    } cases[] = {
        { "rename empty", [&] { return f.db->renamePerson(ann, QStringLiteral("  ")); }, { 1, "Name is empty" } },
        // Empty beats unknown, unknown beats a clash.
        { "rename empty unknown", [&] { return f.db->renamePerson(999, QString()); }, { 1, "Name is empty" } },
        { "rename unknown clash", [&] { return f.db->renamePerson(999, QStringLiteral("Bo")); },
            { 4, "Person not found" } },
        { "rename clash", [&] { return f.db->renamePerson(ann, QStringLiteral(" bO ")); },
            { 2, "A person named \"bO\" already exists. Merge instead?" } },
        { "rename own case", [&] { return f.db->renamePerson(ann, QStringLiteral("ANN")); }, ok },
        { "merge itself unknown", [&] { return f.db->mergePersons(999, 999); },
            { 3, "Cannot merge a person into themselves" } },
        { "merge missing dst", [&] { return f.db->mergePersons(ann, 999); },
            { 4, "Source or destination person not found" } },
        { "merge missing src", [&] { return f.db->mergePersons(999, bo); },
            { 4, "Source or destination person not found" } },
    };
    // Codes: 1 empty name, 2 name clash, 3 self-merge, 4 unknown person; a self-merge of an
    // unknown id reports 3, so that check runs before the lookup.
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.call()), c.expected) << c.what;
    // The clash rename left ann's row untouched, and the own-case rename went through, so a person
    // may take their own name in another case.
    EXPECT_EQ(f.text(QStringLiteral("SELECT name FROM persons WHERE id = ?"), { ann }), QStringLiteral("ANN"));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM persons")), 2);
}

TEST(PeopleQueries, MergeMovesAssignmentsWithTheirValues)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    const qint64 a = await(f.db->upsertPerson(QStringLiteral("A")));
    const qint64 b = await(f.db->upsertPerson(QStringLiteral("B")));
    const qint64 empty = await(f.db->upsertPerson(QStringLiteral("C")));
    const qint64 fa = addFace(f, file);
    const qint64 fb = addFace(f, file);
    await(f.db->assignFace(fa, a, 0.7, AssignmentSource::Confirmed));
    await(f.db->assignFace(fb, b, 1.0, AssignmentSource::Manual));
    // Merging a into b moves a's face to b and removes a; merging C, which has no faces, still
    // removes it, leaving b alone with 2 faces.
    await(f.db->mergePersons(a, b));
    await(f.db->mergePersons(empty, b));
    const auto persons = await(f.db->listPersons());
    ASSERT_EQ(persons.size(), 1);
    EXPECT_EQ(persons[0].id, b);
    EXPECT_EQ(persons[0].faceCount, 2);
    for (const FaceObservation& face : await(f.db->faceObservations(file))) {
        EXPECT_EQ(face.assignedPersonID, b);
        EXPECT_EQ(face.fileID, file);
        if (face.id == fa) {
            // The moved assignment keeps its Confirmed source and 0.7 confidence.
            EXPECT_EQ(face.assignmentSource, AssignmentSource::Confirmed);
            EXPECT_EQ(face.assignmentConfidence, 0.7);
        }
    }
}

TEST(PeopleQueries, FaceIndexStateAndReads)
{
    StoreFixture f;
    const qint64 none = f.addFile(QStringLiteral("/none.jpg"), 1);
    const qint64 faces = f.addFile(QStringLiteral("/faces.jpg"), 2);
    const qint64 todo = f.addFile(QStringLiteral("/todo.jpg"), 3);
    await(f.db->insertFaceSentinel(none));
    // At this point the sentinel is the only face row, and its embedding is a blob of length 0.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT length(embedding) FROM face_observations WHERE typeof(embedding) = "
                                     "'blob'")),
        0);
    const QList<float> embedding { 0.5f, -1.25f, 3.f };
    await(f.db->insertFaceObservations(
        faces, { { { 0.1, 0.2, 0.3, 0.4 }, embedding, 0.8 }, { { 0.5, 0.5, 0.1, 0.1 }, { 1.f }, std::nullopt } }));
    await(f.db->insertFaceObservations(todo, {}));
    const auto need = await(f.db->filesNeedingFaceIndex());
    ASSERT_EQ(need.size(), 1);
    EXPECT_EQ(need[0].id, todo);
    EXPECT_EQ(need[0].sourcePath, QStringLiteral("/todo.jpg"));

    auto all = await(f.db->allFaceObservations());
    ASSERT_EQ(all.size(), 2); // never the marker row
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    // Embedding, bbox and quality read back as they were written.
    EXPECT_EQ(all[0].embedding, embedding);
    EXPECT_EQ(all[0].bbox, (FaceBBox { 0.1, 0.2, 0.3, 0.4 }));
    EXPECT_EQ(all[0].detectQuality, 0.8);
    EXPECT_EQ(all[0].fileID, faces);
    EXPECT_FALSE(all[1].assignedPersonID);
    // faceObservations also leaves out the sentinel.
    EXPECT_TRUE(await(f.db->faceObservations(none)).isEmpty());

    // One bad row stores none of the call's faces.
    EXPECT_THROW(await(f.db->insertFaceObservations(
                     todo, { { {}, { 1.f }, std::nullopt }, { { std::nan(""), 0, 0, 0 }, { 1.f }, std::nullopt } })),
        DatabaseError);
    EXPECT_EQ(await(f.db->faceObservations(todo)).size(), 0);
    // A sentinel for a file id that does not exist fails.
    EXPECT_THROW(await(f.db->insertFaceSentinel(404)), DatabaseError);

    // Reassigning keeps one row with every new value; unassigning removes it.
    const qint64 p1 = await(f.db->upsertPerson(QStringLiteral("P")));
    const qint64 p2 = await(f.db->upsertPerson(QStringLiteral("Q")));
    await(f.db->assignFace(all[0].id, p1, 1.0, AssignmentSource::Manual));
    await(f.db->assignFace(all[0].id, p2, 0.4, AssignmentSource::Confirmed));
    // Reassigning rewrote the one assignment row rather than adding a second.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM face_assignments")), 1);
    const auto assigned = await(f.db->faceObservations(faces));
    for (const auto& face : assigned) {
        if (face.id == all[0].id) {
            EXPECT_EQ(face.assignedPersonID, p2);
            EXPECT_EQ(face.assignmentConfidence, 0.4);
        }
    }
    // fileIDs lists the files holding a face assigned to the person; after unassignFace it is
    // empty.
    EXPECT_EQ(await(f.db->fileIDs(p2)), QList<qint64> { faces });
    await(f.db->unassignFace(all[0].id));
    EXPECT_TRUE(await(f.db->fileIDs(p2)).isEmpty());
    EXPECT_EQ(await(f.db->sourcePath(faces)), QStringLiteral("/faces.jpg"));
    // An unknown file id yields an empty optional.
    EXPECT_FALSE(await(f.db->sourcePath(404)));
}

TEST(PeopleQueries, ListOrdersByFacesThenBytewiseName)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    await(f.db->upsertPerson(QStringLiteral("ann")));
    await(f.db->upsertPerson(QStringLiteral("Zed")));
    const qint64 many = await(f.db->upsertPerson(QStringLiteral("zoe")));
    await(f.db->assignFace(addFace(f, file), many, 1.0, AssignmentSource::Manual));
    QStringList order;
    for (const Person& p : await(f.db->listPersons()))
        order << p.name;
    // zoe leads with one face; the faceless two sort bytewise, so uppercase Zed precedes ann.
    EXPECT_EQ(order, (QStringList { "zoe", "Zed", "ann" }));
    // createdAt is filled in by the store, not by upsertPerson's caller.
    EXPECT_FALSE(await(f.db->listPersons()).first().createdAt.isEmpty());
}
