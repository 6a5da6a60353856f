/*
 * Shows the app state's duplicate groups as cards and drives the dedupe step's buttons. The groups
 * go into a DupeCardsModel, which builds each card with card() on request and asks the app state
 * for further pages. The cards are rebuilt only for a new state or on duplicatesChanged. Whenever
 * the group count changes, or the step is attached, a current Dedupe step with no groups is marked
 * complete.
 */
#include "ui/pipeline/dedupe_step.h"

#include "ui/format/one_line_text.h"
#include "ui/pipeline/step_actions.h"

#include <QLocale>
#include <QVariantMap>
#include <algorithm>

namespace tavik {

DedupeStep::DedupeStep(QObject* parent)
    : AppPresenter(parent)
    , m_cards(new DupeCardsModel(&DedupeStep::card, this))
{
    // The list reads its groups a page at a time, the next when the view reaches the end.
    m_cards->setMore([this] { return app() && app()->duplicatesContinue(); },
        [this] {
            if (app())
                app()->startLoadMoreDuplicates();
        });
}

QString DedupeStep::formatBytes(qint64 bytes)
{
    // One decimal place in SI units (powers of 1000), so 1,234,567 bytes reads "1.2 MB" in an
    // English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QVariantMap DedupeStep::card(const DuplicateGroup& group)
{
    // Members are matched to the keeper by fileID; without a recommended keeper, no member is
    // starred.
    const auto keeper = group.recommendedKeeper();
    QVariantList members;
    for (const DuplicateMember& m : group.members)
        members.append(
            QVariantMap { { QStringLiteral("fileID"), m.fileID }, { QStringLiteral("sourcePath"), m.sourcePath },
                { QStringLiteral("pathText"), OneLineText::of(m.sourcePath) },
                { QStringLiteral("keeper"), keeper && keeper->fileID == m.fileID },
                { QStringLiteral("sizeText"), formatBytes(m.sizeBytes) } });
    // The short hash is the first 12 characters of the full hash.
    return { { QStringLiteral("sha256"), group.sha256 },
        { QStringLiteral("header"), QStringLiteral("%1 copies").arg(group.members.size()) },
        { QStringLiteral("shortHash"), group.sha256.left(12) }, { QStringLiteral("members"), members } };
}

QString DedupeStep::positionText(int first, int last, int listed, qint64 total, const QLocale& locale)
{
    if (listed <= 0)
        return QString();
    // The header above the first card, the footer below the last.
    const int from = std::clamp(first < 0 ? 0 : first, 0, listed - 1);
    // Example: first -1, last -1, listed 20 and total 100000 give from 0 and to 19, so "Sets 1–20
    // of 100,000". Rows past the list are clamped into it.
    const int to = std::clamp(last < 0 ? listed - 1 : last, from, listed - 1);
    // The total never reads below the rows listed: listed 20 with total 5 shows "of 20".
    return QStringLiteral("Sets %1–%2 of %3")
        .arg(locale.toString(from + 1), locale.toString(to + 1), locale.toString(std::max<qint64>(total, listed)));
}

QString DedupeStep::position(int first, int last) const
{
    // The total comes from the store's group count, not from the rows loaded so far.
    return positionText(first, last, m_cards->count(), app() ? app()->stats().duplicateGroups : 0);
}

bool DedupeStep::empty() const
{
    return !app() || app()->duplicates().isEmpty();
}

QString DedupeStep::primaryTitle() const
{
    return empty() ? QStringLiteral("Continue") : QStringLiteral("Accept all recommendations");
}

QString DedupeStep::errorText() const
{
    return app() ? app()->acceptAllError(PipelineStep::Dedupe).value_or(QString()) : QString();
}

void DedupeStep::primary()
{
    if (!app())
        return;
    // With nothing to dedupe, the primary button only finishes the step; otherwise it starts
    // accepting every recommendation.
    if (empty())
        StepActions::finish(pipeline(), PipelineStep::Dedupe, StepStatus::Complete);
    else
        app()->startAcceptAllDedupe();
}

void DedupeStep::skip()
{
    if (app())
        app()->skipDedupe();
}

void DedupeStep::watch(AppState& app)
{
    follow(&app, &AppState::acceptAllErrorChanged);
    connect(&app, &AppState::duplicatesChanged, this, [this] {
        // The cards are rebuilt before update(), so properties read afterwards see the new groups.
        rebuildCards();
        update();
    });
    // The check runs again whenever the number of groups changes.
    connect(app.duplicatesModel(), &RecordListModelBase::countChanged, this, &DedupeStep::completeIfEmpty);
}

void DedupeStep::recompute()
{
    // Taken once for a new state; afterwards only when the groups change.
    if (m_cardsOf != app())
        rebuildCards();
}

void DedupeStep::rebuildCards()
{
    // Without a state the model is emptied. m_cardsOf is recorded afterwards so recompute() knows
    // these groups are current.
    m_cards->setGroups(app() ? app()->duplicates() : QList<DuplicateGroup>());
    m_cardsOf = app();
    Q_EMIT cardsChanged();
}

void DedupeStep::attached()
{
    completeIfEmpty();
}

void DedupeStep::completeIfEmpty()
{
    PipelineModel* p = pipeline();
    // The step is finished only while Dedupe is current, so a change in the group count seen from
    // another step leaves it alone.
    if (!p || !empty() || p->current() != PipelineStep::Dedupe)
        return;
    StepActions::finish(p, PipelineStep::Dedupe, StepStatus::Complete);
}

} // namespace tavik
