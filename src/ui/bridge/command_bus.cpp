/*
 * Names the application's commands and hands each posted name to listeners through one
 * process-wide bus, holding back some commands while a text field has focus.
 */
#include "ui/bridge/command_bus.h"

namespace tavik {

const QStringList& Commands::all()
{
    static const QStringList names { openIngest, startFresh, undoReview, selectAll, acceptSelection, skipSelection,
        openFocus, openPalette, openApply };
    return names;
}

CommandBus& CommandBus::shared()
{
    static CommandBus* bus = new CommandBus; // never destroyed: QML may hold it to the end
    return *bus;
}

void CommandBus::post(const QString& name)
{
    Q_EMIT posted(name);
}

bool CommandBus::isTextEntry(const QObject* item)
{
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

bool CommandBus::postUnlessTyping(const QString& name, QObject* focusItem)
{
    // These four commands are withheld while a QQuickTextInput or QQuickTextEdit has focus, so
    // they do not act while the user edits text; every other command still posts.
    static const QStringList typingKeys { Commands::openFocus, Commands::acceptSelection, Commands::skipSelection,
        Commands::selectAll };
    if (isTextEntry(focusItem) && typingKeys.contains(name))
        return false;
    post(name);
    return true;
}

} // namespace tavik
