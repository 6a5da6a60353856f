/*
 * Adapts AppState to the hub view. Every property getter builds a fresh HubSnapshot from AppState
 * and the cached classification answers, passes it to the HubRules functions and turns the result
 * into strings, ints or QVariant maps for QML. setApp wires AppState's signals to the single
 * changed signal, so any relevant state change makes the view reread all properties. The only
 * state kept here is the latest answers read from the database, plus a ticket that lets only the
 * newest asynchronous read store its result. Each click is checked against a new snapshot before
 * it calls into AppState.
 */
#include "ui/hub/hub_presenter.h"

#include "ui/format/number_text.h"
#include "ui/pipeline/desktop_open.h"
#include "ui/tasks/silent_task.h"
#include "util/logger.h"

#include <QCoro/QCoroFuture>
#include <QVariantMap>

namespace tavik {

HubPresenter::HubPresenter(QObject* parent)
    : QObject(parent)
{
}

void HubPresenter::setApp(AppState* app)
{
    // Setting the same app again would otherwise drop and reconnect every signal and start another
    // database read.
    if (app == m_app)
        return;
    // Drops every connection from the old app to this object, so its signals stop reaching changed
    // and readAnswers.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app) {
        for (auto signal : { &AppState::statsChanged, &AppState::hubBusyChanged, &AppState::ingestChanged,
                 &AppState::classifierChanged, &AppState::personsChanged, &AppState::libraryChanged,
                 &AppState::ingestTaskChanged, &AppState::classifyTaskChanged, &AppState::applyRunningChanged,
                 &AppState::jobTalliesChanged })
            connect(app, signal, this, &HubPresenter::changed);
        // Every job's end and start fresh refresh the statistics; a classification's end
        // clears its task after its answers are stored.
        connect(app, &AppState::statsChanged, this, &HubPresenter::readAnswers);
        connect(app, &AppState::classifyTaskChanged, this, &HubPresenter::readAnswers);
    }
    // The answers came from the old app's database; clearing them first keeps them off screen
    // under the new app until the read below finishes.
    m_answers = {};
    Q_EMIT appChanged();
    Q_EMIT changed();
    readAnswers();
}

void HubPresenter::readAnswers()
{
    // The ticket goes up before the database check, so a read still pending from an earlier call
    // is discarded even when this call finds no database.
    const quint64 ticket = ++m_answersTicket;
    auto db = m_app ? m_app->database() : nullptr;
    if (!db) {
        // Emits only when the cached answers were non-empty, so repeated calls without a database
        // don't keep repainting.
        if (m_answers != AnswerQueries::ClassifyAnswers {}) {
            m_answers = {};
            Q_EMIT changed();
        }
        return;
    }
    // The database pointer is moved into the coroutine's parameter, which holds the database for
    // as long as the query is suspended.
    startSilently(readAnswersFrom(std::move(db), ticket));
}

QCoro::Task<> HubPresenter::readAnswersFrom(std::shared_ptr<AppDatabase> db, quint64 ticket)
{
    // The presenter may be destroyed while the query is suspended; the guard is then null and the
    // result is dropped.
    QPointer<HubPresenter> self(this);
    const AnswerQueries::ClassifyAnswers answers = co_await AnswerQueries::newestClassification(*db);
    // A stale ticket means a later readAnswers call started another read, and that read's result
    // wins; equal answers skip a needless changed signal.
    if (!self || ticket != self->m_answersTicket || answers == self->m_answers)
        co_return;
    self->m_answers = answers;
    Q_EMIT self->changed();
}

HubSnapshot HubPresenter::snapshot() const
{
    // Without an app the snapshot keeps its defaults: stub classifier, empty library and no jobs
    // running.
    HubSnapshot s;
    if (!m_app)
        return s;
    s.stats = m_app->stats();
    s.hubBusy = m_app->hubBusy();
    s.ingest = m_app->ingest();
    s.scanRunning = m_app->ingestRunning();
    s.classifyRunning = m_app->classifyRunning();
    s.applyRunning = m_app->applyRunning();
    s.classifierIsStub = m_app->classifierIsStub();
    s.modelID = m_app->classifierModelID();
    s.persons = m_app->persons();
    s.libraryEmpty = m_app->library().isEmpty();
    s.recommended = m_app->recommendedAction();
    s.scanTally = m_app->scanTally();
    s.classifyTally = m_app->classifyTally();
    s.faceTally = m_app->faceTally();
    s.answers = m_answers;
    return s;
}

QString HubPresenter::content() const
{
    // The switch has no default; CardPage falls through to the shared "cards" return below.
    switch (HubRules::content(snapshot())) {
    case HubContent::ClassifyJob:
        return QStringLiteral("classifyJob");
    case HubContent::ScanJob:
        return QStringLiteral("scanJob");
    case HubContent::CardPage:
        break;
    }
    return QStringLiteral("cards");
}

int HubPresenter::robotAction() const
{
    return int(HubRules::robotAction(snapshot()));
}

QString HubPresenter::statusLine() const
{
    return HubRules::statusLine(HubRules::robotAction(snapshot()));
}

QVariantList HubPresenter::counters() const
{
    QVariantList list;
    // Each counter's value is turned into grouped text here; a missing hint becomes an empty
    // string, which the view reads as no hint.
    for (const HubCounter& c : HubRules::counters(snapshot().stats))
        list.append(QVariantMap { { QStringLiteral("value"), NumberText::grouped(c.value) },
            { QStringLiteral("label"), c.label }, { QStringLiteral("hint"), c.hint.value_or(QString()) } });
    return list;
}

QVariantList HubPresenter::cards() const
{
    QVariantList list;
    for (const HubCard& c : HubRules::cards(snapshot()))
        list.append(QVariantMap { { QStringLiteral("kind"), int(c.kind) }, { QStringLiteral("icon"), c.icon },
            { QStringLiteral("title"), c.title }, { QStringLiteral("subtitle"), c.subtitle },
            { QStringLiteral("eta"), c.eta }, { QStringLiteral("enabled"), c.enabled },
            { QStringLiteral("recommended"), c.recommended },
            { QStringLiteral("modelLabel"), c.modelLabel.value_or(QString()) } });
    return list;
}

bool HubPresenter::stubBanner() const
{
    return m_app && m_app->classifierIsStub();
}

bool HubPresenter::showPipelineRow() const
{
    return m_app && !m_app->library().isEmpty();
}

QString HubPresenter::failedJobMessage() const
{
    return HubRules::failedJobMessage(snapshot()).value_or(QString());
}

QString HubPresenter::jobProblems() const
{
    return HubRules::jobProblems(snapshot()).value_or(QString());
}

void HubPresenter::openLog()
{
    DesktopOpen::open(Logger::shared().path());
}

// A wipe while an apply copies would race the copy; the button waits for the apply.
bool HubPresenter::startFreshEnabled() const
{
    return m_app && !m_app->applyRunning();
}

QString HubPresenter::startFreshMessage() const
{
    // Without an app the message still renders and reports 0 files.
    const qint64 n = m_app ? m_app->stats().totalFiles : 0;
    return QStringLiteral("This deletes the local database (%1 files, predictions, review actions, apply log) and the "
                          "thumbnail cache. Your source photos and any already-organized folder are NOT touched. The "
                          "loaded model stays in memory.")
        .arg(NumberText::grouped(n));
}

void HubPresenter::activate(int kind)
{
    if (!m_app)
        return;
    // The cards are rebuilt from the current state instead of trusting what the view last drew, so
    // a click on a card that has since been disabled does nothing.
    const HubSnapshot s = snapshot();
    const QList<HubCard> all = HubRules::cards(s);
    if (kind < 0 || kind >= all.size() || !all[kind].enabled)
        return;
    // Casting the index to HubCardKind works because HubRules::cards appends the cards in the
    // enum's order.
    switch (HubCardKind(kind)) {
    case HubCardKind::Classify:
        m_app->startClassify();
        break;
    case HubCardKind::Dedupe:
        // Dedupe is switched on before its step is made current and the detail pipeline is opened.
        m_app->pipeline()->setDedupeEnabled(true);
        m_app->pipeline()->setCurrent(PipelineStep::Dedupe);
        m_app->setOpenDetailPipeline(true);
        break;
    case HubCardKind::Review:
        m_app->setFocusOpen(true);
        break;
    case HubCardKind::Apply:
        m_app->setApplySheetOpen(true);
        break;
    case HubCardKind::People:
        m_app->setPeopleSheetOpen(true);
        break;
    }
}

void HubPresenter::openDetailPipeline()
{
    if (!m_app)
        return;
    // The detail-pipeline button always starts at the orientation step, whatever step was current
    // before.
    m_app->pipeline()->setCurrent(PipelineStep::Orientation);
    m_app->setOpenDetailPipeline(true);
}

void HubPresenter::startFresh()
{
    // The apply guard is checked again at click time, because an apply may have started after the
    // alert was shown.
    if (m_app && startFreshEnabled())
        m_app->startStartFresh();
}

void HubPresenter::shown()
{
    // The refreshed statistics come back through statsChanged, which also starts a new answers
    // read.
    if (m_app)
        startSilently(m_app->refreshStats());
}

} // namespace tavik
