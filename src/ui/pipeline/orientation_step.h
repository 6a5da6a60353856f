#pragma once

// The second step: the library files the classifier found rotated, as tiles with their
// rotation, and the ways out (accept all, review one by one, skip, or continue when none).
// With nothing rotated the step finishes itself.

#include "ui/pipeline/app_presenter.h"
#include "ui/pipeline/first_rows_model.h"

namespace tavik {

class OrientationStep : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // The tiles: the first kMaxTiles candidates, with the library's roles.
    Q_PROPERTY(QAbstractItemModel* tiles READ tiles NOTIFY appChanged)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    Q_PROPERTY(bool reviewOffered READ reviewOffered NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    // Why "Accept all rotations" recorded nothing; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    static constexpr int kMaxTiles = 50;

    explicit OrientationStep(QObject* parent = nullptr);

    static QString subtitleFor(qsizetype candidates);
    // "…and <n> more" past the tiles (the first kMaxTiles candidates unless told);
    // empty when every candidate has a tile.
    static QString moreTextFor(qsizetype candidates, std::optional<qsizetype> tiles = std::nullopt);
    // "↻ 90°"
    Q_INVOKABLE static QString badgeText(int degrees);

    // The rotated files "Accept all rotations" accepts: every one in the store that matches
    // the filter, also those the capped or decision-narrowed list leaves out.
    int count() const;
    QString subtitle() const { return subtitleFor(count()); }
    QAbstractItemModel* tiles() const { return m_tiles; }
    QString moreText() const { return moreTextFor(count(), m_tiles->rowCount()); }
    bool reviewOffered() const { return count() > 0; }
    QString primaryTitle() const;
    QString errorText() const;

    // "Accept all rotations", or "Continue" when nothing is rotated.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void review();
    Q_INVOKABLE void skip();

protected:
    void watch(AppState& app) override;
    void recompute() override;
    void attached() override;

private:
    // Finishes the step when nothing is rotated and the step is still shown.
    void completeIfEmpty();

    FirstRowsModel* m_tiles;
};

} // namespace tavik
