#pragma once

// The Qt Quick Test harness of the views. A file tests/ui/tst_<area>.cpp holding
//
//     #include "quick_test_helpers.h"
//     TAVIK_QUICK_TEST_MAIN(area, "qml/area")
//
// becomes an executable that runs every tests/ui/qml/area/tst_*.qml. Each process has one
// real AppState over a fresh database (bootstrapped before the first test, the stub
// classifier, no model load), registered as App, and the `Harness` singleton of
// `import Tavik.Test` (below) to seed the library, make folders, answer the folder
// chooser, read the log and save screenshots to <build>/screenshots/<name>.png.
//
// A screenshot: a test file whose root Item is 1100 x 700 and holds the view, then
// `Harness.saveScreenshot(root, "hub")`; put it under qml/screenshots so
// `ctest -L screenshots` (scripts/screenshots) runs it.

#include "app/state/app_state.h"

#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <memory>

class QQmlEngine;

namespace tavik::test {

class QuickHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString root READ root CONSTANT)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(int chooserRequests READ chooserRequests)

public:
    explicit QuickHarness(AppState* state);

    QString root() const;
    QString screenshotDir() const;
    int chooserRequests() const;

    // Back to the state after bootstrap: start fresh awaited, sheets closed, selection and
    // filter cleared, chooser answered by cancelling.
    Q_INVOKABLE void reset();
    // `count` tiny photos in a new folder, scanned and classified by the stub; returns the
    // library's size afterwards.
    Q_INVOKABLE int seedLibrary(int count);
    // Paths under the test's own temporary root (parents created).
    Q_INVOKABLE QString makeFolder(const QString& name);
    Q_INVOKABLE QString makeFile(const QString& name);
    Q_INVOKABLE QString makeLink(const QString& name, const QString& target);
    // A FIFO under the name: something a scan finds but cannot record.
    Q_INVOKABLE QString makeFifo(const QString& name);
    Q_INVOKABLE QUrl urlOf(const QString& path) const { return QUrl::fromLocalFile(path); }
    // The next folder requests are answered with `path` (an empty path cancels).
    Q_INVOKABLE void answerChooser(const QString& path);
    // The next folder requests go to our own dialog (never the desktop's).
    Q_INVOKABLE void answerChooserByDialog();
    Q_INVOKABLE bool logContains(const QString& text) const;
    Q_INVOKABLE int countInLog(const QString& text) const;
    // While held, a model load runs until it is stopped (a download that never ends);
    // otherwise it fails at once, as no model loads here.
    Q_INVOKABLE void holdModelLoads(bool hold);
    // While let through, every model load succeeds at once with a model whose answers
    // never parse.
    Q_INVOKABLE void letModelsLoad(bool load);
    // While refused, nothing opens a file or folder on the desktop: as where no launcher
    // is installed.
    Q_INVOKABLE void refuseOpens(bool refuse);
    // Waits (spinning the event loop, bounded) until no scan or classify job runs.
    Q_INVOKABLE bool waitForJobs();
    // The window of `item`, grabbed, into screenshotDir/<name>.png; false on failure.
    Q_INVOKABLE bool saveScreenshot(QQuickItem* item, const QString& name);

private:
    AppState* m_state;
    int m_folders = 0;
};

// The setup object Qt Quick Test calls: makes the state and registers the QML types.
class QuickSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCaseHook();

private:
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<QuickHarness> m_harness;
};

int runQuickTests(int argc, char** argv, const char* name, const char* folder);

} // namespace tavik::test

#define TAVIK_QUICK_TEST_MAIN(name, folder)                                                                            \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        return tavik::test::runQuickTests(argc, argv, #name, TAVIK_SOURCE_DIR "/tests/ui/" folder);                    \
    }
