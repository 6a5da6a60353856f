#pragma once

// The apply step's run pane: the destination, a dry run or the real copy with its
// progress, and which of the pane and the completion landing the step shows.

#include "ui/pipeline/app_presenter.h"

#include <QCoro/QCoroTask>
#include <QUrl>

namespace tavik {

class ApplyStep : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(bool showLanding READ showLanding NOTIFY changed)
    Q_PROPERTY(bool hasDestination READ hasDestination NOTIFY changed)
    Q_PROPERTY(QString destinationText READ destinationText NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    Q_PROPERTY(qint64 progressProcessed READ progressProcessed NOTIFY changed)
    Q_PROPERTY(qint64 progressTotal READ progressTotal NOTIFY changed)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY changed)
    Q_PROPERTY(QString dryRunText READ dryRunText NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool runEnabled READ runEnabled NOTIFY changed)
    // Why the chosen or current destination cannot take the copies (the one check every
    // part asks, or what the last run found); empty when it can.
    Q_PROPERTY(QString destinationError READ destinationError NOTIFY changed)

public:
    using AppPresenter::AppPresenter;

    static QString dryRunLine(const ApplyReport& report);

    // The landing follows a real run that has finished: a report, not from a dry run, and
    // no run in progress.
    bool showLanding() const;
    bool hasDestination() const;
    QString destinationText() const;
    bool progressVisible() const;
    qint64 progressProcessed() const;
    qint64 progressTotal() const;
    QString progressMessage() const;
    // Empty unless the last report comes from a dry run.
    QString dryRunText() const;
    bool working() const { return m_working; }
    // Off while this pane's run, or any apply, is in progress, and without a destination
    // the check accepts.
    bool runEnabled() const;
    QString destinationError() const;

    // Starts a run with the stored "auto-approved only" and "auto-rotate" settings and
    // returns at once; the outcome arrives through the state's fields.
    Q_INVOKABLE void run(bool dryRun);
    // "Choose…": asks for a folder, which the chooser checks as the apply would.
    Q_INVOKABLE void chooseFolder();
    // A folder the apply would refuse is not taken; the reason shows instead. A folder
    // taken is also stored as the settings' destination.
    Q_INVOKABLE void chooseDestination(const QUrl& folder);

protected:
    void watch(AppState& app) override;
    void recompute() override;

private:
    QCoro::Task<> runNow(bool dryRun);
    void setWorking(bool working);

    bool m_working = false;
    std::optional<QString> m_refusedChoice;
    // The check's answer for the output folder, as last looked at.
    QString m_probedFolder;
    bool m_probeStale = true;
    std::optional<QString> m_refusal;
};

} // namespace tavik
