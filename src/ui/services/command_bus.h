#pragma once

// The in-process commands that connect the menus (and a few views) to the root view.
// Posting carries only the name: no sender, no payload. The root view is the one
// listener; with no root view in a window a post simply goes unheard.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tavik {

namespace Commands {
inline const QString undoReview = QStringLiteral("Mivora.undoReview");
inline const QString selectAll = QStringLiteral("Mivora.selectAll");
inline const QString acceptSelection = QStringLiteral("Mivora.acceptSelection");
inline const QString skipSelection = QStringLiteral("Mivora.skipSelection");
inline const QString openPalette = QStringLiteral("Mivora.openPalette");
inline const QString openFocus = QStringLiteral("Mivora.openFocus");
inline const QString openApply = QStringLiteral("Mivora.openApply");
inline const QString openIngest = QStringLiteral("Mivora.openIngest");
inline const QString startFresh = QStringLiteral("Mivora.startFresh");

// All nine, in menu order.
const QStringList& all();
} // namespace Commands

class CommandBus : public QObject {
    Q_OBJECT
    // The names, so QML writes CommandBus.openFocus rather than a string literal.
    Q_PROPERTY(QString undoReview READ undoReview CONSTANT)
    Q_PROPERTY(QString selectAll READ selectAll CONSTANT)
    Q_PROPERTY(QString acceptSelection READ acceptSelection CONSTANT)
    Q_PROPERTY(QString skipSelection READ skipSelection CONSTANT)
    Q_PROPERTY(QString openPalette READ openPalette CONSTANT)
    Q_PROPERTY(QString openFocus READ openFocus CONSTANT)
    Q_PROPERTY(QString openApply READ openApply CONSTANT)
    Q_PROPERTY(QString openIngest READ openIngest CONSTANT)
    Q_PROPERTY(QString startFresh READ startFresh CONSTANT)

public:
    // The process's bus; lives on the GUI thread.
    static CommandBus& shared();

    Q_INVOKABLE void post(const QString& name);

    // A command triggered from the keyboard while a text field has the focus is dropped
    // when its key could be part of typing or editing (F, Alt+A, Alt+S, Ctrl+A): the field
    // keeps some of these itself, and this covers the rest. `focusItem` is the window's
    // active focus item (may be null). Returns whether the command was posted.
    Q_INVOKABLE bool postUnlessTyping(const QString& name, QObject* focusItem);
    static bool isTextEntry(const QObject* item);

    // What a menu item shows beside its title for an action's shortcut (a key-sequence
    // string such as "Ctrl+Shift+A", a QKeySequence or a standard key), in the desktop's
    // notation; empty for none. The menus draw it themselves: the controls' own menu items
    // show no shortcut.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);

    QString undoReview() const { return Commands::undoReview; }
    QString selectAll() const { return Commands::selectAll; }
    QString acceptSelection() const { return Commands::acceptSelection; }
    QString skipSelection() const { return Commands::skipSelection; }
    QString openPalette() const { return Commands::openPalette; }
    QString openFocus() const { return Commands::openFocus; }
    QString openApply() const { return Commands::openApply; }
    QString openIngest() const { return Commands::openIngest; }
    QString startFresh() const { return Commands::startFresh; }

Q_SIGNALS:
    void posted(const QString& name);
};

} // namespace tavik
