/*
 * Runs one folder request at a time. choose stores the options and callback, then tries the
 * desktop portal, falling back to the requested signal for the in-app dialog; a test responder
 * skips both. Whichever dialog ends the request calls answer or cancel, and both clear the stored
 * callback so pending turns false. answer passes on only an existing folder and records it per
 * purpose in the preferences, which also gives later requests their start folder.
 */
#include "ui/services/folder_chooser.h"

#include "app/preferences/preferences.h"
#include "ui/services/platform_services.h"
#include "ui/services/portal_folder_dialog.h"
#include "util/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tavik {

FolderChooser::FolderChooser() = default;
FolderChooser::~FolderChooser() = default;

FolderChooser& FolderChooser::shared()
{
    // Allocated once and never deleted.
    static FolderChooser* chooser = new FolderChooser;
    return *chooser;
}

void FolderChooser::setPortalBus(const QDBusConnection& bus)
{
    // Replaces any existing portal object. Later requests use this bus.
    m_portal = std::make_unique<PortalFolderDialog>(bus);
}

Preferences& FolderChooser::preferences() const
{
    // Made on first use: the settings store is in place by then.
    if (!m_preferences)
        m_preferences = std::make_unique<Preferences>();
    return *m_preferences;
}

QString FolderChooser::lastChosen(Purpose purpose) const
{
    return purpose == Destination ? preferences().lastDestinationFolder() : preferences().lastSourceFolder();
}

void FolderChooser::setLastChosen(Purpose purpose, const QString& folder)
{
    if (purpose == Destination)
        preferences().setLastDestinationFolder(folder);
    else
        preferences().setLastSourceFolder(folder);
}

PortalFolderDialog& FolderChooser::portal()
{
    if (!m_portal)
        m_portal = std::make_unique<PortalFolderDialog>(QDBusConnection::sessionBus());
    return *m_portal;
}

void FolderChooser::choose(Options options, std::function<void(const QUrl&)> onChosen)
{
    // Counted before the responder check, so requestCount includes requests a test answered.
    ++m_requests;
    if (m_responder) {
        // A responder answers synchronously, and no options or pending state are stored. With
        // nullopt or no callback, nothing is called.
        if (std::optional<QUrl> url = m_responder(options); url && onChosen)
            onChosen(*url);
        return;
    }
    // An open portal dialog for an earlier request is closed. Overwriting m_onChosen below drops
    // that request's callback.
    if (m_portal)
        m_portal->close();
    m_options = std::move(options);
    // An empty callback becomes a no-op, so pending, which tests the callback, stays true while
    // the dialog is open.
    m_onChosen = onChosen ? std::move(onChosen) : [](const QUrl&) {};
    Q_EMIT pendingChanged();
    if (!openPortal())
        Q_EMIT requested();
}

bool FolderChooser::openPortal()
{
    // Asked synchronously so our own dialog, when it is the one, is open before the next
    // key press is handled: a person (or a script) may type on straight away.
    if (!m_portalEnabled || !portal().available())
        return false;
    PortalFolderDialog::Request request { title(), m_options.acceptLabel, PortalFolderDialog::focusedWindowId() };
    request.startFolder = startFolder();
    QPointer<FolderChooser> self(this);
    portal().open(request, [self](PortalFolderDialog::Outcome outcome, const QUrl& url) {
        // An outcome that arrives after the chooser is gone, or after the request was answered or
        // cancelled, is ignored.
        if (!self || !self->pending())
            return;
        switch (outcome) {
        case PortalFolderDialog::Outcome::Chosen:
            self->answer(url);
            break;
        case PortalFolderDialog::Outcome::Cancelled:
            self->cancel();
            break;
        // A portal that fails mid-request hands the same pending request to the in-app dialog.
        case PortalFolderDialog::Outcome::Unavailable:
            Q_EMIT self->requested();
            break;
        }
    });
    return true;
}

void FolderChooser::choose(const QString& acceptLabel, bool canCreate, const QJSValue& onChosen)
{
    choose(acceptLabel, canCreate, Source, onChosen);
}

void FolderChooser::choose(const QString& acceptLabel, bool canCreate, int purpose, const QJSValue& onChosen)
{
    // Any number other than Destination's value counts as Source.
    const Purpose p = purpose == Destination ? Destination : Source;
    choose(Options { acceptLabel, canCreate, p }, [onChosen](const QUrl& url) {
        if (onChosen.isCallable())
            QJSValue(onChosen).call({ QJSValue(url.toString()) });
    });
}

std::optional<QString> FolderChooser::checkChoice(const QString& folder) const
{
    return m_options.check ? m_options.check(folder) : std::nullopt;
}

QString FolderChooser::startFolder() const
{
    const QString chosen = lastChosen(m_options.purpose);
    // A remembered folder that no longer exists gives empty, leaving the dialog's own default.
    return !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : QString();
}

void FolderChooser::forgetChosen()
{
    for (Purpose purpose : { Source, Destination })
        setLastChosen(purpose, QString());
}

void FolderChooser::answer(const QUrl& folder)
{
    // The callback is taken out first, so pending is already false when the caller's code runs,
    // and a new choose made from inside it is not cleared afterwards.
    auto onChosen = std::move(m_onChosen);
    m_onChosen = nullptr;
    Q_EMIT pendingChanged();
    if (!onChosen)
        return;
    // A non-folder answer ends the request with no callback, like a cancel.
    if (!PlatformServices::isExistingFolder(folder)) {
        Logger::shared().warn(QStringLiteral("chosen item is not a folder: ") + folder.toString());
        return;
    }
    // Stored cleaned, as the start folder for the next request of this purpose.
    setLastChosen(m_options.purpose, QDir::cleanPath(folder.toLocalFile()));
    onChosen(folder);
}

void FolderChooser::cancel()
{
    if (m_portal)
        m_portal->close();
    // The portal is closed even with nothing pending. pendingChanged fires only when a request was
    // pending.
    if (!m_onChosen)
        return;
    m_onChosen = nullptr;
    Q_EMIT pendingChanged();
}

} // namespace tavik
