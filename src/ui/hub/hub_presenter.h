#pragma once

// The hub screen's presenter: everything HubView draws, computed from the application
// state whenever one of the fields it reads changes, and the clicks of its cards and
// buttons. It keeps nothing of its own between changes.

#include "ui/hub/hub_rules.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace tavik {

class HubPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    // "classifyJob", "scanJob" or "cards".
    Q_PROPERTY(QString content READ content NOTIFY changed)
    // The mascot's state: 0 idle, 1 scanning, 2 classifying, 3 applying, 4 done.
    Q_PROPERTY(int robotAction READ robotAction NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    // Four maps: value (grouped text), label (upper case), hint (text, empty for none).
    Q_PROPERTY(QVariantList counters READ counters NOTIFY changed)
    // Five maps: kind (int, card order), icon, title, subtitle, eta, enabled,
    // recommended, modelLabel (empty for none).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool stubBanner READ stubBanner NOTIFY changed)
    // The divider, the detail-pipeline button and start fresh, only with a library.
    Q_PROPERTY(bool showPipelineRow READ showPipelineRow NOTIFY changed)
    // A failed scan's or classification's "Error: …", empty otherwise.
    Q_PROPERTY(QString failedJobMessage READ failedJobMessage NOTIFY changed)
    // What the jobs that ended did not do, a line each, empty otherwise; beside it the
    // button that opens the log.
    Q_PROPERTY(QString jobProblems READ jobProblems NOTIFY changed)
    Q_PROPERTY(bool startFreshEnabled READ startFreshEnabled NOTIFY changed)
    Q_PROPERTY(QString startFreshMessage READ startFreshMessage NOTIFY changed)

public:
    explicit HubPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

    HubSnapshot snapshot() const;
    QString content() const;
    int robotAction() const;
    QString statusLine() const;
    QVariantList counters() const;
    QVariantList cards() const;
    bool stubBanner() const;
    bool showPipelineRow() const;
    QString failedJobMessage() const;
    QString jobProblems() const;
    bool startFreshEnabled() const;
    QString startFreshMessage() const;

    // A click on the card of that kind (card order); a disabled card does nothing.
    Q_INVOKABLE void activate(int kind);
    Q_INVOKABLE void openDetailPipeline();
    // The alert's "Wipe everything".
    Q_INVOKABLE void startFresh();
    // Each time the hub is shown: the statistics are read again; a failure keeps the old.
    Q_INVOKABLE void shown();
    // Opens the log, which names every file and path a job left out.
    Q_INVOKABLE void openLog();

Q_SIGNALS:
    void appChanged();
    void changed();

private:
    // Reads how the newest classification's answers went; the newest read wins.
    void readAnswers();
    QCoro::Task<> readAnswersFrom(std::shared_ptr<AppDatabase> db, quint64 ticket);

    QPointer<AppState> m_app;
    AnswerQueries::ClassifyAnswers m_answers;
    quint64 m_answersTicket = 0;
};

} // namespace tavik
