#pragma once

// The common ground of the pipeline's presenters: each one reads the one application
// state, recomputes what its view shows whenever a field it watches changes, and tells the
// view through `changed`. The view sets `app` once, when it is created.

#include "app/state/app_state.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace tavik {

class AppPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)

public:
    explicit AppPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

Q_SIGNALS:
    void appChanged();
    void changed();

protected:
    // The pipeline of the state; start fresh replaces it, so never keep it.
    PipelineModel* pipeline() const;
    // Connects the state's signals this presenter depends on to update(); called when
    // `app` is set. The pipeline's own signals are always watched.
    virtual void watch(AppState& app) = 0;
    // Recomputes the cached values from the state; `changed` follows.
    virtual void recompute() { }
    // Called once after `app` is set, from the event loop (so a view that is still being
    // built is not replaced under it): the place for a step that finishes itself.
    virtual void attached() { }

    void update();
    template <typename Sender, typename Signal> void follow(Sender* sender, Signal signal)
    {
        m_connections.append(connect(sender, signal, this, &AppPresenter::update));
    }

private:
    void watchPipeline();

    QPointer<AppState> m_app;
    QList<QMetaObject::Connection> m_connections;
    QList<QMetaObject::Connection> m_pipelineConnections;
};

} // namespace tavik
