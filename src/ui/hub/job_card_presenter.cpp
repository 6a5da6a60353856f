/*
 * Backs one job card in QML. The view sets kind to choose the scan or the classify card, and every
 * property reads AppState's ingest progress and cancel flags afresh and formats them through
 * JobCardRules. AppState's ingest, classifier and canceling signals all feed the single changed
 * signal.
 */
#include "ui/hub/job_card_presenter.h"

namespace tavik {

JobCardPresenter::JobCardPresenter(QObject* parent)
    : QObject(parent)
{
}

void JobCardPresenter::setApp(AppState* app)
{
    if (app == m_app)
        return;
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app) {
        for (auto signal : { &AppState::ingestChanged, &AppState::classifierChanged, &AppState::ingestCancelingChanged,
                 &AppState::classifyCancelingChanged })
            connect(app, signal, this, &JobCardPresenter::changed);
    }
    Q_EMIT appChanged();
    Q_EMIT changed();
}

QString JobCardPresenter::kindText() const
{
    return m_kind == JobCardKind::Scan ? QStringLiteral("scan") : QStringLiteral("classify");
}

void JobCardPresenter::setKindText(const QString& kind)
{
    // Any string other than "classify", including an empty one, selects the scan card.
    const JobCardKind next = kind == QLatin1String("classify") ? JobCardKind::Classify : JobCardKind::Scan;
    if (next == m_kind)
        return;
    m_kind = next;
    Q_EMIT changed();
}

QString JobCardPresenter::title() const
{
    return JobCardRules::title(m_kind, m_app ? m_app->classifierModelID() : QString());
}

QString JobCardPresenter::subtitle() const
{
    return JobCardRules::subtitle(m_kind);
}

qint64 JobCardPresenter::processed() const
{
    return m_app ? m_app->ingest().processed : 0;
}

qint64 JobCardPresenter::total() const
{
    return JobCardRules::progressTotal(m_app ? m_app->ingest() : IngestProgress());
}

QString JobCardPresenter::message() const
{
    return JobCardRules::progressMessage(m_kind, m_app ? m_app->ingest() : IngestProgress());
}

bool JobCardPresenter::canceling() const
{
    if (!m_app)
        return false;
    // Each card reports only its own job's cancel flag, so stopping the scan does not grey out the
    // classify card's Stop.
    return m_kind == JobCardKind::Scan ? m_app->ingestCanceling() : m_app->classifyCanceling();
}

QString JobCardPresenter::stopLabel() const
{
    return JobCardRules::stopLabel(canceling());
}

bool JobCardPresenter::stopEnabled() const
{
    // This is also false without an app, which lets stop call m_app without checking it again.
    return m_app && !canceling();
}

QString JobCardPresenter::remaining() const
{
    // Only the classify card shows a remaining time; the scan card always gets an empty string.
    if (m_kind != JobCardKind::Classify || !m_app)
        return QString();
    return JobCardRules::remainingEta(m_app->ingest()).value_or(QString());
}

void JobCardPresenter::stop()
{
    // Ignores repeated presses while a cancel is already pending.
    if (!stopEnabled())
        return;
    if (m_kind == JobCardKind::Scan)
        m_app->cancelIngest();
    else
        m_app->cancelClassify();
}

} // namespace tavik
