#pragma once

// How the newest classification's answers went, read back from the store so that what it
// found (a model whose every answer was unreadable) survives a restart.

#include "store/app_database.h"

#include <QFuture>
#include <QString>

namespace tavik::AnswerQueries {

struct ClassifyAnswers {
    // Whether the newest classification run stored at least one answer that was read.
    bool anyReadable = false;
    // Only when none was read (counting a run of a million rows is not free, and only
    // that case is told): the predictions the run stored, and those whose answer could not
    // be read. Zero otherwise.
    qint64 total = 0;
    qint64 unreadable = 0;
    bool operator==(const ClassifyAnswers&) const = default;
};

// The statements, for tests that look at their plans: the newest classification run's id,
// whether it has a read answer, and its predictions with those that could not be read.
QString newestRunSql();
QString anyReadableSql();
QString answersOfRunSql();

// All zero when no classification has run.
QFuture<ClassifyAnswers> newestClassification(AppDatabase& db);

} // namespace tavik::AnswerQueries
