/*
 * Wraps the shared folder chooser with a destination check that asks AppState::outputRefusal; once
 * the state is gone, the check accepts any folder.
 */
#include "ui/pipeline/output_folder_choice.h"

#include "app/state/app_state.h"
#include "ui/services/folder_chooser.h"

#include <QPointer>

namespace tavik {

void chooseOutputFolder(AppState* state, std::function<void(const QUrl&)> chosen)
{
    QPointer<AppState> app(state);
    const auto check
        = [app](const QString& folder) { return app ? app->outputRefusal(folder) : std::optional<QString>(); };
    FolderChooser::shared().choose({ QString(), true, FolderChooser::Destination, check }, std::move(chosen));
}

} // namespace tavik
