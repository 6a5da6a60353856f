/*
 * Backs the face-suggestion sheet. SuggestionListModel lists the candidates the AppState has
 * staged for one person, along with a set of checked face ids. FaceSuggestionForm keeps that model
 * in step with the app and turns choices into calls on it. readSuggestions re-reads the staged
 * suggestions whenever AppState reports a change, while toggle and selectHighConfidence only
 * change the checked set. confirm hands the checked ids to acceptFaceSuggestions in a detached
 * coroutine and closes when it finishes, while skip clears the staged suggestions at once.
 */
#include "ui/people/face_suggestion_form.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "ui/people/people_texts.h"

namespace tavik {

int SuggestionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_candidates.size());
}

QVariant SuggestionListModel::data(const QModelIndex& index, int role) const
{
    // An invalid index or a child index gives an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& c = m_candidates[index.row()];
    switch (role) {
    case FaceID:
        return c.id;
    case FileID:
        return c.fileID;
    case X:
        return c.bbox.x;
    case Y:
        return c.bbox.y;
    case W:
        return c.bbox.w;
    case H:
        return c.bbox.h;
    case DistanceText:
        return PeopleTexts::distance(c.distance);
    case Checked:
        return m_checked.contains(c.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> SuggestionListModel::roleNames() const
{
    return { { FaceID, "faceID" }, { FileID, "fileID" }, { X, "boxX" }, { Y, "boxY" }, { W, "boxW" }, { H, "boxH" },
        { DistanceText, "distanceText" }, { Checked, "checked" } };
}

void SuggestionListModel::setCandidates(QList<PendingFaceSuggestions::Candidate> candidates)
{
    beginResetModel();
    m_candidates = std::move(candidates);
    endResetModel();
}

void SuggestionListModel::setChecked(QSet<qint64> checked)
{
    m_checked = std::move(checked);
    // With no rows there is no range to report; otherwise the whole range is reported, with only
    // the Checked role changed.
    if (!m_candidates.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_candidates.size()) - 1), { Checked });
}

FaceSuggestionForm::FaceSuggestionForm(QObject* parent)
    : QObject(parent)
    , m_model(new SuggestionListModel(this))
{
}

void FaceSuggestionForm::setApp(AppState* app)
{
    if (m_app == app)
        return;
    // Removes every connection from the old app to this form, so its signals no longer reach
    // readSuggestions.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (app)
        connect(app, &AppState::pendingFaceSuggestionsChanged, this, &FaceSuggestionForm::readSuggestions);
    Q_EMIT appChanged();
    readSuggestions();
}

void FaceSuggestionForm::readSuggestions()
{
    const auto* staged = m_app && m_app->pendingFaceSuggestions() ? &*m_app->pendingFaceSuggestions() : nullptr;
    const std::optional<qint64> person = staged ? std::optional(staged->personID) : std::nullopt;
    QSet<qint64> checked;
    // Suggestions renewed for the same person keep the ticks that still apply.
    if (person && person == m_personID)
        for (const auto& c : staged->candidates)
            if (m_model->checked().contains(c.id))
                checked.insert(c.id);
    m_personID = person;
    // Without staged suggestions the list empties and the person becomes none, so suggestions that
    // come later start with no ticks.
    m_model->setCandidates(staged ? staged->candidates : QList<PendingFaceSuggestions::Candidate>());
    m_model->setChecked(std::move(checked));
    Q_EMIT suggestionsChanged();
    Q_EMIT checkedChanged();
}

bool FaceSuggestionForm::present() const
{
    return m_app && m_app->pendingFaceSuggestions().has_value();
}

QString FaceSuggestionForm::title() const
{
    return present() ? PeopleTexts::suggestionTitle(m_app->pendingFaceSuggestions()->personName) : QString();
}

QString FaceSuggestionForm::countText() const
{
    return PeopleTexts::candidates(m_model->candidates().size());
}

QString FaceSuggestionForm::confirmText() const
{
    return PeopleTexts::confirm(checkedCount());
}

void FaceSuggestionForm::toggle(qint64 faceID)
{
    QSet<qint64> checked = m_model->checked();
    // A successful remove unticks; otherwise the id was not ticked and is added.
    if (!checked.remove(faceID))
        checked.insert(faceID);
    m_model->setChecked(std::move(checked));
    Q_EMIT checkedChanged();
}

void FaceSuggestionForm::selectHighConfidence()
{
    if (!m_app)
        return;
    // E.g. a threshold of 0.5 gives 0.3: candidates at or below it become checked, and all others
    // are unchecked, replacing earlier ticks.
    const double limit = m_app->faceThreshold() * 0.6;
    QSet<qint64> checked;
    for (const auto& c : m_model->candidates())
        if (c.distance <= limit)
            checked.insert(c.id);
    m_model->setChecked(std::move(checked));
    Q_EMIT checkedChanged();
}

void FaceSuggestionForm::skip()
{
    if (m_app)
        m_app->clearPendingFaceSuggestions();
    Q_EMIT closeRequested();
}

void FaceSuggestionForm::confirm()
{
    if (!m_app || !canConfirm())
        return;
    // Set before the coroutine starts, with checkedChanged emitted so that properties bound to it
    // re-read.
    m_pending = true;
    Q_EMIT checkedChanged();
    detached(runConfirm(m_model->checked().values()), QStringLiteral("acceptFaceSuggestions"));
}

QCoro::Task<> FaceSuggestionForm::runConfirm(QList<qint64> ids)
{
    // The form or the app may be destroyed while acceptance is awaited; the QPointers tell whether
    // each still exists.
    QPointer<FaceSuggestionForm> self(this);
    QPointer<AppState> app = m_app;
    co_await app->acceptFaceSuggestions(ids);
    if (!self)
        co_return;
    m_pending = false;
    Q_EMIT checkedChanged();
    // The staged suggestions are cleared only after acceptance has finished, and only if the app
    // still exists.
    if (app)
        app->clearPendingFaceSuggestions();
    Q_EMIT closeRequested();
}

} // namespace tavik
