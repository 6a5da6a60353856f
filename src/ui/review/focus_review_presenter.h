#pragma once

// What the focus reviewer shows and does: one file of the library at a time, moved through
// with the keys and decided with a single key press that moves on at once, without waiting
// for the decision to be written. The view only lays out what this object offers.
//
// The reviewer walks the list it was opened on: a reload after a decision refreshes what
// it shows of those files (their decision dots) but neither adds nor drops any, so the
// position stays where the person left it even when the reload brings a different list
// (a decision filter cleared or narrowing). Only a reviewer opened on an empty list takes
// the first list that arrives, and start fresh empties it.

#include "app/state/app_state.h"
#include "model/enums.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavik {

class ThumbnailPrefetcher;

class FocusReviewPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(int index READ index NOTIFY currentChanged)
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY currentChanged)
    Q_PROPERTY(qint64 fileID READ fileID NOTIFY currentChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY currentChanged)
    Q_PROPERTY(QString captionText READ captionText NOTIFY currentChanged)
    Q_PROPERTY(tavik::DecisionKind decision READ decision NOTIFY currentChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY currentChanged)
    Q_PROPERTY(QString thumbSource READ thumbSource NOTIFY currentChanged)
    // Image sources for the view to decode ahead of time: slot p mod 4 holds the file at
    // position p for the positions from index - 1 to index + 2, once its thumbnail is made
    // (an empty text otherwise). A move changes one slot, so pictures already decoded
    // stay held while the shown one changes.
    Q_PROPERTY(QStringList warmSources READ warmSources NOTIFY warmSourcesChanged)
    Q_PROPERTY(int thumbSize READ thumbSize CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString skipTitle READ skipTitle CONSTANT)
    Q_PROPERTY(QString acceptTitle READ acceptTitle CONSTANT)

public:
    static constexpr int kThumbSize = 1600;
    static constexpr int kWarmSlots = 4;

    explicit FocusReviewPresenter(QObject* parent = nullptr);
    explicit FocusReviewPresenter(AppState* app, QObject* parent = nullptr);
    ~FocusReviewPresenter() override;

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

    int index() const { return m_index; }
    bool hasItem() const;
    qint64 fileID() const;
    QString fileName() const;
    QString captionText() const;
    DecisionKind decision() const;
    QString positionText() const;
    QString thumbSource() const;
    QStringList warmSources() const { return m_warmSources; }
    static int thumbSize() { return kThumbSize; }
    static QString emptyText() { return QStringLiteral("No items"); }
    static QString skipTitle() { return QStringLiteral("Skip (S)"); }
    static QString acceptTitle() { return QStringLiteral("Accept (A)"); }

    // The image source of a file's large thumbnail.
    static QString thumbSourceFor(qint64 fileID);

    // Moves by `step` (+1 or -1), clamped into the list; 0 with an empty list.
    Q_INVOKABLE void advance(int step);
    // Records `action` for the shown file (one file, one undo step) and moves on at once;
    // nothing happens with an empty list.
    Q_INVOKABLE void decide(tavik::ReviewActionKind action);
    Q_INVOKABLE void accept() { decide(ReviewActionKind::Accept); }
    Q_INVOKABLE void skip() { decide(ReviewActionKind::Skip); }
    // The reviewer's keys (Qt::Key values): true when the key is one of them, which
    // consumes it whether or not it changed anything. Keys held with Ctrl, Alt, Meta or
    // Shift are left to the menus.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

    // For tests: files whose thumbnails are still being made ahead of time.
    int prefetchPending() const;

Q_SIGNALS:
    void appChanged();
    void currentChanged();
    void warmSourcesChanged();
    // Esc: the view closes the sheet.
    void closeRequested();

private:
    const LibraryItem* current() const;
    int count() const;
    void moveTo(int index);
    void libraryReloaded();
    void takeList();
    // Records the decision; once it is written, a file the reloaded list no longer holds
    // shows the decision too.
    QCoro::Task<> record(qint64 fileID, ReviewActionKind action);
    void prefetchAround();
    void updateWarmSources();

    QPointer<AppState> m_app;
    int m_index = 0;
    // The files being reviewed, with their newest known fields.
    QList<LibraryItem> m_items;
    ThumbnailPrefetcher* m_prefetcher = nullptr;
    QStringList m_warmSources;
};

} // namespace tavik
