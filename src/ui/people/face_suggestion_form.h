#pragma once

// The suggestion sheet shown after a naming: the staged candidates with their distances,
// which of them are ticked, and one confirmation at a time.

#include "app/state/app_state.h"
#include "model/records.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

namespace tavik {

// The staged candidates with a tick each.
class SuggestionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FaceID = Qt::UserRole, // the face's id
        FileID, // the photo holding it
        X, // the face box, normalised
        Y,
        W,
        H,
        DistanceText, // "0.12"
        Checked, // ticked
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<PendingFaceSuggestions::Candidate>& candidates() const { return m_candidates; }
    void setCandidates(QList<PendingFaceSuggestions::Candidate> candidates);
    const QSet<qint64>& checked() const { return m_checked; }
    void setChecked(QSet<qint64> checked);

private:
    QList<PendingFaceSuggestions::Candidate> m_candidates;
    QSet<qint64> m_checked;
};

class FaceSuggestionForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool present READ present NOTIFY suggestionsChanged)
    Q_PROPERTY(QString title READ title NOTIFY suggestionsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY suggestionsChanged)
    Q_PROPERTY(QAbstractListModel* candidates READ candidatesModel CONSTANT)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY checkedChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY checkedChanged)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY checkedChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY checkedChanged)

public:
    explicit FaceSuggestionForm(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    bool present() const;
    QString title() const;
    QString countText() const;
    SuggestionListModel* candidatesModel() const { return m_model; }
    int checkedCount() const { return int(m_model->checked().size()); }
    QString confirmText() const;
    bool canConfirm() const { return !m_model->checked().isEmpty() && !m_pending; }
    bool pending() const { return m_pending; }

    Q_INVOKABLE void toggle(qint64 faceID);
    // Ticks exactly the candidates within 0.6 times the face threshold.
    Q_INVOKABLE void selectHighConfidence();
    Q_INVOKABLE void skip();
    // Assigns the ticked faces; a second call while one runs is refused.
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void appChanged();
    void suggestionsChanged();
    void checkedChanged();
    void closeRequested();

private:
    void readSuggestions();
    QCoro::Task<> runConfirm(QList<qint64> ids);

    QPointer<AppState> m_app;
    SuggestionListModel* m_model = nullptr;
    std::optional<qint64> m_personID;
    bool m_pending = false;
};

} // namespace tavik
