#pragma once

// The command palette's presenter: the query, the rows it lets through and what a click
// on a row does. A click runs the action and then asks the sheet to close; "Open folder…"
// first asks the view for a folder and closes once the chooser has answered.

#include "app/state/app_state.h"
#include "ui/palette/palette_actions.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

namespace tavik {

class CommandPalettePresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // Maps: action (int), label, icon; in table order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY queryChanged)
    // Shown in place of the rows when the query lets none through; empty otherwise.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY queryChanged)

public:
    explicit CommandPalettePresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList rows() const;
    QString emptyText() const;

    // A click on the row of `action`.
    Q_INVOKABLE void run(int action);
    // The chooser's answer: a confirmed folder starts a scan; either way the palette
    // closes.
    void folderChosen(const QUrl& folder);
    void folderCancelled();

Q_SIGNALS:
    void appChanged();
    void queryChanged();
    void closeRequested();

private:
    void setDecision(DecisionKind decision);
    // Asks the folder chooser and closes once it has answered, either way.
    void openFolder();

    QPointer<AppState> m_app;
    QString m_query;
};

} // namespace tavik
