#pragma once

// The first step: pick a folder to ingest or carry on with the library, and while a scan
// or a classification runs, its progress and a Stop that stops that job.

#include "ui/pipeline/app_presenter.h"

#include <QUrl>

namespace tavik {

class IngestStep : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(qint64 progressProcessed READ progressProcessed NOTIFY changed)
    Q_PROPERTY(qint64 progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY changed)
    Q_PROPERTY(QString stopTitle READ stopTitle NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY changed)
    Q_PROPERTY(bool continueOffered READ continueOffered NOTIFY changed)
    Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY changed)
    Q_PROPERTY(QString sourceText READ sourceText NOTIFY changed)
    Q_PROPERTY(QString destinationText READ destinationText NOTIFY changed)

public:
    using AppPresenter::AppPresenter;

    // "<phase> — <message>", the phase by its stored name.
    static QString progressLine(const IngestProgress& progress);

    // True only while a scan or classify job is behind the progress: a failed job leaves
    // its phase behind, which must not keep the running form (and a Stop without a job).
    bool running() const;
    QString title() const;
    QString subtitle() const;
    qint64 progressProcessed() const;
    // At least 1, so a job that has not counted its files yet shows 0 of 1.
    qint64 progressTotal() const;
    QString progressMessage() const;
    QString stopTitle() const;
    bool stopEnabled() const;
    // A failed job's "Error: …" message, shown on the idle form; empty otherwise.
    QString errorText() const;
    bool openEnabled() const;
    bool continueOffered() const;
    QString continueTitle() const;
    QString sourceText() const;
    QString destinationText() const;

    // Stops the job that runs: the scan, else the classification.
    Q_INVOKABLE void stop();
    // The chosen folder: sets the default destination when none is set, then starts the
    // scan and returns at once. An empty URL (a cancelled chooser) does nothing.
    Q_INVOKABLE void ingestFolder(const QUrl& folder);
    Q_INVOKABLE void continueWithLibrary();

protected:
    void watch(AppState& app) override;

private:
    bool canceling() const;
};

} // namespace tavik
