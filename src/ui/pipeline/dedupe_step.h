#pragma once

// The dedupe step: one card per set of identical files with the copy recommended to keep
// starred, and the ways out (accept every recommendation, skip, or continue when there is
// nothing). With no sets the step finishes itself.

#include "store/store_records.h"
#include "ui/pipeline/app_presenter.h"

#include <QVariantList>

namespace tavik {

class DedupeStep : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    // One map per group: sha256, header ("3 copies"), shortHash, members (maps of fileID,
    // sourcePath, keeper, sizeText).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    // Why "Accept all recommendations" recorded nothing; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    using AppPresenter::AppPresenter;

    // Decimal units in the user's number format ("1.2 MB").
    static QString formatBytes(qint64 bytes);
    static QVariantMap card(const DuplicateGroup& group);

    bool empty() const;
    QVariantList cards() const { return m_cards; }
    QString primaryTitle() const;
    QString errorText() const;

    // "Accept all recommendations", or "Continue" when there is no group.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void skip();

Q_SIGNALS:
    // Only when the groups change, so a long list is not rebuilt for anything else.
    void cardsChanged();

protected:
    void watch(AppState& app) override;
    void recompute() override;
    void attached() override;

private:
    void completeIfEmpty();
    void rebuildCards();

    QVariantList m_cards;
};

} // namespace tavik
