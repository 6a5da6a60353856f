#pragma once

// A plan too large to hold in memory: the same entries, names and numbering as
// PlanBuilder::build, kept in a private SQLite file and read in pages in entry order
// (ascending file id). Numbering needs every name of the plan at once; those live in an
// index of that file, looked up one name at a time.

#include "engine/plan/plan.h"
#include "engine/plan/scratch_store.h"
#include "model/records.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

namespace tavik {

class AppDatabase;
class Connection;

class PlanPages {
public:
    static constexpr qsizetype kDefaultPageSize = 2000;

    // On the store's connection, inside one read block; the entries go to a file in a new
    // folder inside `scratchFolder` (the system's temporary folder when empty), removed
    // with the object. Throws the store's errors and those of that file.
    static std::shared_ptr<PlanPages> build(Connection& store, const Thresholds& thresholds, const QString& root,
        bool epsonFotoLogic, qsizetype pageSize = kDefaultPageSize, const QString& scratchFolder = {});
    static QFuture<std::shared_ptr<PlanPages>> buildAsync(
        AppDatabase& db, Thresholds thresholds, QString root, bool epsonFotoLogic, QString scratchFolder = {});

    const QString& planID() const { return m_planID; }
    const QString& generatedAt() const { return m_generatedAt; }
    const QString& root() const { return m_root; }
    const QMap<QString, qint64>& stats() const { return m_stats; }
    qint64 size() const { return m_stats.value(QStringLiteral("total")); }
    qsizetype pageSize() const { return m_pageSize; }

    // Every entry, a page at a time in entry order, until `onPage` returns false. Not from
    // two threads at once.
    void forEachPage(const std::function<bool(const QList<PlanEntry>&)>& onPage);

    // The whole plan in memory, for a library small enough.
    Plan toPlan();

    // The file the entries live in; an apply of this plan keeps its own look-ups there too.
    applying::ScratchStore& scratch() { return *m_scratch; }
    // Its table of every planned destination by Renamer::nameKey ("key" column), where an
    // apply's names start.
    static QString namesTable() { return QStringLiteral("names"); }

    // The statements repeated per entry or per page (not those run once per plan), for the
    // check that each is planned on an index. Each comes with example arguments.
    static QList<std::pair<QString, SqlArgs>> repeatedStatements();
    // The schema those statements run on, made in an empty scratch file.
    static void createSchema(Connection& scratch);

private:
    PlanPages() = default;

    void numberCollisions();
    void fileBacksBesideFronts();
    void makeDestinationsUnique();
    void countDecisions(qint64 skippedViaReview);

    std::unique_ptr<applying::ScratchStore> m_scratch;
    QString m_planID;
    QString m_generatedAt;
    QString m_root;
    QMap<QString, qint64> m_stats;
    qsizetype m_pageSize = kDefaultPageSize;
};

} // namespace tavik
