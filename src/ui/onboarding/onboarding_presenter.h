#pragma once

// The onboarding screen's presenter: which dropped or chosen folder starts an ingest, and
// the default output folder set before the scan starts.

#include "app/state/app_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

namespace tavik {

namespace OnboardingRules {

// The folder a drop ingests: the first dropped URL that names a local file, when that
// path is an existing folder (a link to a folder counts); otherwise none. Only the first
// local URL is looked at, as a drop hands its items in order.
std::optional<QString> droppedFolder(const QList<QUrl>& urls);

} // namespace OnboardingRules

class OnboardingPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)

public:
    explicit OnboardingPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

    // The drop zone's drop; true when an ingest started. A drop is accepted whatever
    // this finds.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls);
    // While a drag is over the zone: whether its drop would be refused (a file, not a
    // folder), so the zone shows the refusal before the drop; and the zone's title for it.
    Q_INVOKABLE static bool refusesDrag(const QList<QUrl>& urls);
    Q_INVOKABLE static QString zoneTitle(bool refusing);
    // A click on the zone: the folder chooser, confirming button "Ingest"; a confirmed
    // folder goes straight to the ingest, a cancel changes nothing.
    Q_INVOKABLE void chooseFolder();
    void folderChosen(const QUrl& folder);

    // Sets the default output folder when none is set, then starts the scan.
    void startIngest(const QString& folder);

Q_SIGNALS:
    void appChanged();

private:
    QPointer<AppState> m_app;
};

} // namespace tavik
