// Every store call fails at each of its statements in turn (N = 1, 2, ... until a run hits
// no fault). A failed call must leave every table as it was, and the store must go on
// working: no transaction left open, no block left read-only.

#include "store/schema.h"
#include "store_helpers.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Reads each table named by Schema::tableNames with SELECT * and writes every row as its table
// name followed by each column's text, or NULL where there is none. Two dumps are therefore equal
// only when every such table holds the same rows in the same returned order.
QString dump(StoreFixture& f)
{
    return await(f.db->read([](Connection& c) {
        QString out;
        for (const QString& table : Schema::tableNames()) {
            for (const Row& row : c.fetchAll(QStringLiteral("SELECT * FROM ") + table)) {
                out += table;
                for (int i = 0; i < row.columnCount(); ++i)
                    out += u'|' + Row::toText(row.at(i)).value_or(QStringLiteral("NULL"));
                out += u'\n';
            }
        }
        return out;
    }));
}

// setup prepares the store before any fault is armed; call is the store call that runs with the
// fault armed.
struct Operation {
    const char* name;
    std::function<void(StoreFixture&)> setup;
    std::function<void(StoreFixture&)> call;
};

} // namespace

TEST(StoreFaults, FailedCallsLeaveNoTrace)
{
    // 64 'c' characters, a hash of the same width as addFile's zero-padded ones but never equal to
    // any of them.
    const QString hash(64, QLatin1Char('c'));
    const QList<Operation> operations {
        { "upsert new file", [](StoreFixture&) {},
            [&](StoreFixture& f) {
                await(f.db->upsertFile(hash, QStringLiteral("/a.jpg"), 1, 1, QStringLiteral("jpg"), std::nullopt,
                    QStringLiteral("t"), QStringLiteral("hint")));
            } },
        { "upsert alias",
            [&](StoreFixture& f) {
                await(f.db->upsertFile(hash, QStringLiteral("/a.jpg"), 1, 1, QStringLiteral("jpg"), std::nullopt,
                    QStringLiteral("t"), std::nullopt));
            },
            [&](StoreFixture& f) {
                // The same hash under a second path, so the call finds the file that setup stored.
                await(f.db->upsertFile(hash, QStringLiteral("/b.jpg"), 1, 1, QStringLiteral("jpg"), std::nullopt,
                    QStringLiteral("t2"), std::nullopt));
            } },
        { "record review",
            [](StoreFixture& f) {
                f.addPrediction(
                    f.addFile(QStringLiteral("/a.jpg"), 1), f.addRun(), QStringLiteral("2026-05-01T00:00:00Z"), 0.5);
            },
            [](StoreFixture& f) {
                // Id 1 is the file that setup added as the first row of a fresh store.
                await(f.db->recordReview(1, ReviewActionKind::Accept, std::nullopt, std::nullopt));
            } },
        { "insert two faces", [](StoreFixture& f) { f.addFile(QStringLiteral("/a.jpg"), 1); },
            [](StoreFixture& f) {
                await(f.db->insertFaceObservations(
                    1, { { { 0, 0, 1, 1 }, { 1.f }, std::nullopt }, { { 0, 0, 1, 1 }, { 2.f }, 0.5 } }));
            } },
        { "merge persons",
            [](StoreFixture& f) {
                f.addFile(QStringLiteral("/a.jpg"), 1);
                await(f.db->insertFaceObservations(1, { { { 0, 0, 1, 1 }, { 1.f }, std::nullopt } }));
                await(f.db->upsertPerson(QStringLiteral("A")));
                await(f.db->upsertPerson(QStringLiteral("B")));
                // Person A gets the face, so the merge acts on a person who has an assignment.
                await(f.db->assignFace(1, 1, 1.0, AssignmentSource::Manual));
            },
            [](StoreFixture& f) { await(f.db->mergePersons(1, 2)); } },
        { "list library", [](StoreFixture& f) { f.addFile(QStringLiteral("/a.jpg"), 1); },
            [](StoreFixture& f) { await(f.db->fetchLibraryItems({})); } },
    };

    for (const Operation& op : operations) {
        // n is the statement that fails. A run that hits no fault ends the loop, and the bound of
        // 40 turns a fault that is never consumed into a failure instead of an endless loop.
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 40) << op.name << ": the fault is never used up";
            // A fresh fixture for each n, so every run starts from the same state that setup
            // leaves.
            StoreFixture f;
            op.setup(f);
            // Taken before the fault is armed, since the dump runs statements of its own.
            const QString before = dump(f);
            Connection::injectFaultAtStatement(n);
            bool failed = false;
            try {
                op.call(f);
            } catch (const DatabaseError& e) {
                failed = true;
                EXPECT_EQ(e.sqliteMessage(), QStringLiteral("injected fault")) << op.name << " at " << n;
            }
            // Read before disarming: the fault is still pending when the call never reached
            // statement n.
            const bool unused = Connection::faultPending();
            // 0 is passed before the checks below, so their own statements run without a fault.
            Connection::injectFaultAtStatement(0);
            if (failed) {
                EXPECT_EQ(dump(f), before) << op.name << " at " << n;
            }
            // The store still writes after the failure.
            EXPECT_GT(await(f.db->startRun(QStringLiteral("scan"))), 0) << op.name << " at " << n;
            // A call that did not fail ran fewer than n statements, so this n was the last to try
            // and its fault must still be unused.
            if (!failed) {
                EXPECT_TRUE(unused) << op.name << " at " << n;
                break;
            }
        }
    }
}
