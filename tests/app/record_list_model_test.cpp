/*
 * Tests how RecordListModel::setItems turns a list change into view signals when rows are keyed by
 * Rec::id. When before and after can be matched in order, it sends row removals, insertions and
 * dataChanged; for reorders, lists with nothing shared, emptying and heavily scattered edits it
 * sends one reset. QAbstractItemModelTester watches every change for consistent signals, and
 * countChanged must fire only when the row count differs.
 */
#include "app/qml/record_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

struct Rec {
    qint64 id = 0;
    QString text;
    // Defaulted equality lets items() be compared with the expected lists.
    bool operator==(const Rec&) const = default;
};

QList<Rec> recs(std::initializer_list<std::pair<qint64, const char*>> rows)
{
    QList<Rec> out;
    for (const auto& [id, text] : rows)
        out.append({ id, QString::fromLatin1(text) });
    return out;
}

RecordListModel<Rec>* keyedModel(QObject* parent)
{
    // The roles are numbered in the order given, so "text" is read below as Qt::UserRole + 1.
    return new RecordListModel<Rec>({ { "id", [](const Rec& r) { return QVariant(r.id); } },
                                        { "text", [](const Rec& r) { return QVariant(r.text); } } },
        &Rec::id, parent);
}

} // namespace

// A keyed model tells the views what changed; only lists it cannot match row by row reset.
TEST(RecordListModel, AKeyedModelSignalsOnlyWhatChanged)
{
    struct Case {
        const char* name;
        QList<Rec> before, after;
        int resets, removed, inserted, changed; // signals of each kind
    };
    // In "all at once", 2 leaves as one removal, 0, 3 and 5 arrive as three insertion blocks, and
    // 1 and 4 change text as two dataChanged signals. Emptying the list resets instead of removing
    // rows.
    const Case cases[] = {
        { "one field", recs({ { 1, "a" }, { 2, "b" }, { 3, "c" } }), recs({ { 1, "a" }, { 2, "B" }, { 3, "c" } }), 0, 0,
            0, 1 },
        { "nothing", recs({ { 1, "a" } }), recs({ { 1, "a" } }), 0, 0, 0, 0 },
        { "a row leaves", recs({ { 1, "a" }, { 2, "b" }, { 3, "c" } }), recs({ { 1, "a" }, { 3, "c" } }), 0, 1, 0, 0 },
        { "a row comes", recs({ { 1, "a" }, { 3, "c" } }), recs({ { 1, "a" }, { 2, "b" }, { 3, "c" } }), 0, 0, 1, 0 },
        { "all at once", recs({ { 1, "a" }, { 2, "b" }, { 4, "d" } }),
            recs({ { 0, "z" }, { 1, "A" }, { 3, "c" }, { 4, "D" }, { 5, "e" } }), 0, 1, 3, 2 },
        { "from empty", {}, recs({ { 1, "a" }, { 2, "b" } }), 0, 0, 1, 0 },
        { "to empty", recs({ { 1, "a" } }), {}, 1, 0, 0, 0 },
        { "another order", recs({ { 1, "a" }, { 2, "b" } }), recs({ { 2, "b" }, { 1, "a" } }), 1, 0, 0, 0 },
        { "nothing shared", recs({ { 1, "a" } }), recs({ { 2, "b" } }), 1, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        auto* model = keyedModel(&owner);
        model->setItems(c.before);
        // Attached after the first fill, so it checks only the transition. Warning mode reports
        // problems instead of aborting.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(model, &RecordListModelBase::countChanged);
        model->setItems(c.after);
        EXPECT_EQ(model->items(), c.after);
        EXPECT_EQ(resets.count(), c.resets);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(changed.count(), c.changed);
        EXPECT_EQ(counts.count(), c.before.size() != c.after.size() ? 1 : 0);
        // Every row must show the new text whatever signals were sent.
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_EQ(model->data(model->index(row), Qt::UserRole + 1).toString(), c.after[row].text);
    }
}

// Changes scattered over many places cost the views more as signals than as one reset.
TEST(RecordListModel, ScatteredChangesReset)
{
    QObject owner;
    auto* model = keyedModel(&owner);
    QList<Rec> before, after;
    // Keeping only the odd ids leaves 500 single-row gaps among 1000 rows, which setItems answers
    // with one reset.
    for (int i = 0; i < 1000; ++i) {
        before.append({ i, QStringLiteral("x") });
        if (i % 2)
            after.append({ i, QStringLiteral("x") });
    }
    model->setItems(before);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    model->setItems(after);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->items(), after);
}
