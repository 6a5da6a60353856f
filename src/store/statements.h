#pragma once

// The statements behind the reads the application repeats on every reload, with their
// arguments, so the benchmark can time and EXPLAIN exactly what the store runs.

#include "model/records.h"
#include "store/sqlite/sql_value.h"

#include <QList>
#include <QString>

namespace tavik::Statements {

struct Statement {
    QString sql;
    SqlArgs args;
};

Statement libraryListing(const Filter& filter);
// total, real, any, groups, applied, in that order.
QList<Statement> libraryStats();
// Every file with aliases joined to them, by hash then alias id.
Statement duplicateMembers();
Statement filesNeedingClassification(bool skipStub);
Statement listPersons();

} // namespace tavik::Statements
