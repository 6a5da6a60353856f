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

// The two joins that give each row of `files f` its current prediction `p` (its newest
// successful one, which is one made at or after the cut-off whenever the file has such a
// one) and its newest review action `r`. They take no arguments. Shared with the plan
// builder, so the list and the plan always agree on which rows are current.
QString currentPredictionAndReviewJoins();

Statement libraryListing(const Filter& filter, bool capped = true);
// Their columns, in order: total; real and any; groups; applied.
QList<Statement> libraryStats();
// Every file with aliases joined to them, by hash then alias id.
Statement duplicateMembers();
Statement filesNeedingClassification(bool skipStub);
Statement listPersons();

} // namespace tavik::Statements
