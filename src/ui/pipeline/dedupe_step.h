#pragma once

// The dedupe step: one card per set of identical files with the copy recommended to keep
// starred, and the ways out (accept every recommendation, skip, or continue when there is
// nothing). With no sets the step finishes itself.

#include "store/store_records.h"
#include "ui/pipeline/app_presenter.h"
#include "ui/pipeline/dupe_cards_model.h"

#include <QLocale>
#include <QVariantList>

namespace tavik {

class DedupeStep : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    // One row per group, its role "group" a map: sha256, header ("3 copies"), shortHash,
    // members (maps of fileID, sourcePath, keeper, sizeText), made as a delegate asks.
    Q_PROPERTY(QAbstractItemModel* cards READ cardsModel CONSTANT)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    // Why "Accept all recommendations" recorded nothing; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    explicit DedupeStep(QObject* parent = nullptr);

    // Decimal units in the user's number format ("1.2 MB").
    static QString formatBytes(qint64 bytes);
    static QVariantMap card(const DuplicateGroup& group);

    bool empty() const;
    DupeCardsModel* cardsModel() const { return m_cards; }
    // The card of one group, as the list shows it.
    QVariantMap cardAt(int row) const { return m_cards->cardAt(row); }
    QString primaryTitle() const;
    QString errorText() const;

    // Where the view is among every group of the library, for the indicator beside the
    // list ("Sets 41–60 of 100,000"): the rows shown first and last (-1 where the header
    // or the footer is), out of `total` groups in the store (at least those listed).
    // Empty without groups.
    static QString positionText(int first, int last, int listed, qint64 total, const QLocale& locale = QLocale());
    Q_INVOKABLE QString position(int first, int last) const;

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

    DupeCardsModel* m_cards = nullptr;
    // The state whose groups the cards show.
    QPointer<AppState> m_cardsOf;
};

} // namespace tavik
