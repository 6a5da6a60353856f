#include "ui/onboarding/onboarding_presenter.h"

#include "app/state/output_folder.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/platform_services.h"
#include "ui/services/window_notice.h"

#include <QFileInfo>

namespace tavik {

namespace OnboardingRules {

std::optional<QString> droppedFolder(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && info.isDir())
            return info.absoluteFilePath();
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace OnboardingRules

OnboardingPresenter::OnboardingPresenter(QObject* parent)
    : QObject(parent)
{
}

void OnboardingPresenter::setApp(AppState* app)
{
    if (app == m_app)
        return;
    m_app = app;
    Q_EMIT appChanged();
}

bool OnboardingPresenter::refusesDrag(const QList<QUrl>& urls)
{
    return PlatformServices::refusesDrag(urls);
}

QString OnboardingPresenter::zoneTitle(bool refusing)
{
    return refusing ? WindowNotice::notAFolderMessage() : QStringLiteral("Drop a folder here");
}

bool OnboardingPresenter::drop(const QList<QUrl>& urls)
{
    const std::optional<QString> folder = OnboardingRules::droppedFolder(urls);
    if (!folder) {
        // Said where it happened rather than nothing at all: the item the drop would take.
        for (const QUrl& url : urls) {
            if (url.isLocalFile()) {
                WindowNotice::shared().notAFolder(url.toLocalFile());
                break;
            }
        }
        return false;
    }
    if (!m_app)
        return false;
    startIngest(*folder);
    return true;
}

void OnboardingPresenter::chooseFolder()
{
    QPointer<OnboardingPresenter> self(this);
    FolderChooser::shared().choose({ QStringLiteral("Ingest"), false }, [self](const QUrl& folder) {
        if (self)
            self->folderChosen(folder);
    });
}

void OnboardingPresenter::folderChosen(const QUrl& folder)
{
    if (folder.isLocalFile())
        startIngest(folder.toLocalFile());
}

void OnboardingPresenter::startIngest(const QString& folder)
{
    if (!m_app)
        return;
    // Set here too, so the output folder is chosen even when the scan cannot start. The
    // same rule as the scan's: "Organized" beside the folder, never inside or around it.
    if (!m_app->organizedFolder()) {
        if (auto output = OutputFolder::defaultFor(folder))
            m_app->setOrganizedFolder(*output);
    }
    m_app->startScan(folder);
}

} // namespace tavik
