#pragma once

// How the newest classification's answers went, read back from the store so that what it
// found (a model whose every answer was unreadable) survives a restart.

#include "store/app_database.h"

#include <QFuture>
#include <QString>

namespace tavik::AnswerQueries {

struct ClassifyAnswers {
    // The predictions the newest classification run stored: all of them, those whose
    // answer was read, and those whose answer could not be read.
    qint64 total = 0;
    qint64 readable = 0;
    qint64 unreadable = 0;
    bool operator==(const ClassifyAnswers&) const = default;
};

// The statements, for tests that look at their plans: the newest classification run's id,
// then its predictions by status.
QString newestRunSql();
QString answersOfRunSql();

// All zero when no classification has run.
QFuture<ClassifyAnswers> newestClassification(AppDatabase& db);

} // namespace tavik::AnswerQueries
