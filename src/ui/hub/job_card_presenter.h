#pragma once

// One running-job card of the hub (scan or classify): its texts, its progress and Stop.

#include "app/state/app_state.h"
#include "ui/hub/job_card_rules.h"

#include <QObject>
#include <QPointer>

namespace tavik {

class JobCardPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    // Which job: "scan" or "classify".
    Q_PROPERTY(QString kind READ kindText WRITE setKindText NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(qint64 processed READ processed NOTIFY changed)
    Q_PROPERTY(qint64 total READ total NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString stopLabel READ stopLabel NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    // Empty when there is no estimate.
    Q_PROPERTY(QString remaining READ remaining NOTIFY changed)

public:
    explicit JobCardPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    QString kindText() const;
    void setKindText(const QString& kind);
    QString title() const;
    QString subtitle() const;
    qint64 processed() const;
    qint64 total() const;
    QString message() const;
    QString stopLabel() const;
    bool stopEnabled() const;
    QString remaining() const;

    // The Stop button and its shortcut; nothing while a stop is already requested.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void appChanged();
    void changed();

private:
    bool canceling() const;

    QPointer<AppState> m_app;
    JobCardKind m_kind = JobCardKind::Scan;
};

} // namespace tavik
