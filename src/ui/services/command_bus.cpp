/*
 * Holds the ordered list of command names and the process-wide bus, which re-emits each posted
 * name as the posted signal. It also holds a guard that drops typing-like commands while a text
 * field has the focus, and converts a shortcut value into the desktop's key notation.
 */
#include "ui/services/command_bus.h"

#include <QKeySequence>

namespace tavik {

const QStringList& Commands::all()
{
    // Built on the first call and kept for the process.
    static const QStringList names { openIngest, startFresh, undoReview, selectAll, acceptSelection, skipSelection,
        openFocus, openPalette, openApply };
    return names;
}

CommandBus& CommandBus::shared()
{
    // Allocated once and never deleted.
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
    static const QStringList typingKeys { Commands::openFocus, Commands::acceptSelection, Commands::skipSelection,
        Commands::selectAll };
    // Only these four names are dropped. Others, such as undo or start fresh, post even while a
    // field is being typed in.
    if (isTextEntry(focusItem) && typingKeys.contains(name))
        return false;
    post(name);
    return true;
}

QString CommandBus::shortcutText(const QVariant& shortcut)
{
    QKeySequence keys;
    // Tried in order: a QKeySequence as it is, then a string parsed in portable form, then
    // anything convertible to int as a standard key. Anything else leaves the sequence empty and
    // gives an empty string.
    if (shortcut.metaType() == QMetaType::fromType<QKeySequence>())
        keys = shortcut.value<QKeySequence>();
    else if (shortcut.metaType() == QMetaType::fromType<QString>())
        keys = QKeySequence(shortcut.toString(), QKeySequence::PortableText);
    else if (shortcut.canConvert<int>())
        keys = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    return keys.toString(QKeySequence::NativeText);
}

} // namespace tavik
