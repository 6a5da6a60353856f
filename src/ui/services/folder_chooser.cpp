#include "ui/services/folder_chooser.h"

namespace tavik {

FolderChooser& FolderChooser::shared()
{
    static FolderChooser* chooser = new FolderChooser;
    return *chooser;
}

void FolderChooser::choose(Options options, std::function<void(const QUrl&)> onChosen)
{
    ++m_requests;
    if (m_responder) {
        if (std::optional<QUrl> url = m_responder(options); url && onChosen)
            onChosen(*url);
        return;
    }
    m_options = std::move(options);
    m_onChosen = onChosen ? std::move(onChosen) : [](const QUrl&) {};
    Q_EMIT pendingChanged();
    Q_EMIT requested();
}

void FolderChooser::choose(const QString& acceptLabel, bool canCreate, const QJSValue& onChosen)
{
    choose(Options { acceptLabel, canCreate }, [onChosen](const QUrl& url) {
        if (onChosen.isCallable())
            QJSValue(onChosen).call({ QJSValue(url.toString()) });
    });
}

void FolderChooser::answer(const QUrl& folder)
{
    auto onChosen = std::move(m_onChosen);
    m_onChosen = nullptr;
    Q_EMIT pendingChanged();
    if (onChosen && folder.isValid() && !folder.isEmpty())
        onChosen(folder);
}

void FolderChooser::cancel()
{
    if (!m_onChosen)
        return;
    m_onChosen = nullptr;
    Q_EMIT pendingChanged();
}

} // namespace tavik
