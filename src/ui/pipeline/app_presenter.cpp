/*
 * Rewires a presenter's signal connections whenever app is set, and runs recompute after each
 * change it watches. Connections to the state and to its current pipeline are kept in separate
 * lists, because the pipeline can be replaced: pipelineChanged drops the old pipeline's
 * connections and connects the new one.
 */
#include "ui/pipeline/app_presenter.h"

namespace tavik {

AppPresenter::AppPresenter(QObject* parent)
    : QObject(parent)
{
}

PipelineModel* AppPresenter::pipeline() const
{
    return m_app ? m_app->pipeline() : nullptr;
}

void AppPresenter::setApp(AppState* app)
{
    if (app == m_app)
        return;
    // These include the ones the subclass added through follow in watch.
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_app = app;
    if (m_app) {
        watch(*m_app);
        m_connections.append(connect(m_app, &AppState::pipelineChanged, this, [this] {
            watchPipeline();
            update();
        }));
        watchPipeline();
    }
    recompute();
    Q_EMIT appChanged();
    Q_EMIT changed();
    if (m_app)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, since app may be cleared before the
                // event loop reaches it.
                if (m_app)
                    attached();
            },
            Qt::QueuedConnection);
}

void AppPresenter::watchPipeline()
{
    for (const auto& c : std::as_const(m_pipelineConnections))
        disconnect(c);
    m_pipelineConnections.clear();
    PipelineModel* p = pipeline();
    if (!p)
        return;
    for (auto signal :
        { &PipelineModel::currentChanged, &PipelineModel::statusChanged, &PipelineModel::dedupeEnabledChanged })
        m_pipelineConnections.append(connect(p, signal, this, &AppPresenter::update));
}

void AppPresenter::update()
{
    recompute();
    Q_EMIT changed();
}

} // namespace tavik
