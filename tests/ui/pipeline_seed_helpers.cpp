// The `PipelineSeed` singleton of `import Tavik.PipelineTest`: what the pipeline's Qt Quick
// tests and screenshots need beyond the harness's seeded library: rotated files, duplicate
// copies and an output folder whose copies fail.

#include "app/state/app_state.h"
#include "engine/plan/plan_builder.h"
#include "model/prediction.h"
#include "store/sqlite/connection.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtQml>

namespace tavik::test {
namespace {

class PipelineSeed : public QObject {
    Q_OBJECT
public:
    // Gives the first `count` files of the library a rotated prediction; returns the
    // number of rotated files afterwards.
    Q_INVOKABLE int rotate(tavik::AppState* app, int count)
    {
        if (!app || !app->database())
            return -1;
        AppDatabase& db = *app->database();
        const qint64 run = db.startRun(QStringLiteral("process")).result();
        const QList<LibraryItem> items = app->library().mid(0, count);
        for (qsizetype i = 0; i < items.size(); ++i) {
            Prediction p;
            p.category = i % 2 ? QStringLiteral("photo") : QStringLiteral("portrait");
            p.sublabel = QStringLiteral("x");
            p.caption = QStringLiteral("Grandma on the porch %1").arg(i + 1);
            p.dateGuess = QStringLiteral("1987-06-%1").arg(10 + i % 19);
            p.confidence = 0.9;
            p.orientation = 90 * (1 + int(i % 3));
            record(db, run, items[i].id, p);
        }
        QCoro::waitFor(app->reloadLibrary());
        return int(app->orientationCandidates().size());
    }

    // Gives the files of the library the categories in turn, upright; returns the number
    // of files.
    Q_INVOKABLE int categorize(tavik::AppState* app, const QStringList& categories)
    {
        if (!app || !app->database() || categories.isEmpty())
            return -1;
        AppDatabase& db = *app->database();
        const qint64 run = db.startRun(QStringLiteral("process")).result();
        const QList<LibraryItem> items = app->library();
        for (qsizetype i = 0; i < items.size(); ++i) {
            Prediction p;
            p.category = categories[i % categories.size()];
            p.caption = QStringLiteral("sample %1").arg(i + 1);
            p.confidence = 0.9;
            record(db, run, items[i].id, p);
        }
        QCoro::waitFor(app->reloadLibrary());
        return int(app->library().size());
    }

    // Copies the first `count` files of the scanned folder into a subfolder and scans
    // again; returns the number of duplicate sets.
    Q_INVOKABLE int duplicate(tavik::AppState* app, int count)
    {
        if (!app || !app->sourceFolder())
            return -1;
        const QString folder = *app->sourceFolder();
        QDir().mkpath(folder + QStringLiteral("/copies"));
        for (const LibraryItem& item : app->library().mid(0, count))
            QFile::copy(item.sourcePath, folder + QStringLiteral("/copies/") + QFileInfo(item.sourcePath).fileName());
        QCoro::waitFor(app->scanFolder(folder));
        return int(app->duplicates().size());
    }

    static void record(AppDatabase& db, qint64 run, qint64 fileID, const Prediction& p)
    {
        db.insertPrediction(fileID, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt, std::nullopt,
              QStringLiteral("seed"), QStringLiteral("v5-exemplars"))
            .waitForFinished();
    }

    // Makes the store refuse (or take again) the duplicate roles that "Accept all
    // recommendations" writes, as a full disk would.
    Q_INVOKABLE bool refuseDuplicateRoles(tavik::AppState* app, bool refuse)
    {
        if (!app || !app->database())
            return false;
        app->database()
            ->write([refuse](Connection& c) {
                c.execute(refuse ? QStringLiteral("CREATE TRIGGER refuse_roles BEFORE UPDATE OF duplicate_role ON "
                                                  "files BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                 : QStringLiteral("DROP TRIGGER IF EXISTS refuse_roles"));
            })
            .waitForFinished();
        return true;
    }

    // Puts a file where each category folder of the output would go, so every copy fails.
    Q_INVOKABLE bool blockOutput(tavik::AppState* app)
    {
        if (!app || !app->organizedFolder())
            return false;
        const QString root = *app->organizedFolder();
        QDir().mkpath(root);
        for (const char* category : { "photo", "portrait", "group", "travel", "event", "card", "letter", "document",
                 "id", "art", "screenshot", "receipt", "other" }) {
            QFile f(root + u'/' + PlanBuilder::displayCategory(QLatin1String(category)));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write("in the way");
        }
        return true;
    }
};

void registerPipelineSeed()
{
    qmlRegisterSingletonType<PipelineSeed>(
        "Tavik.PipelineTest", 1, 0, "PipelineSeed", [](QQmlEngine*, QJSEngine*) { return new PipelineSeed; });
}
Q_CONSTRUCTOR_FUNCTION(registerPipelineSeed)

} // namespace
} // namespace tavik::test

#include "pipeline_seed_helpers.moc"
