// The shortcut text the menus draw beside each title, from every form an action's
// shortcut may take.
#include "ui/services/command_bus.h"

#include <QKeySequence>
#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(CommandBus, ShortcutTextFromEveryForm)
{
    const struct {
        const char* name;
        QVariant shortcut;
        QString text;
    } cases[] = {
        { "string", QStringLiteral("Ctrl+Shift+A"), QStringLiteral("Ctrl+Shift+A") },
        { "plain letter", QStringLiteral("F"), QStringLiteral("F") },
        { "punctuation", QStringLiteral("Ctrl+,"), QStringLiteral("Ctrl+,") },
        { "key sequence", QVariant::fromValue(QKeySequence(Qt::ALT | Qt::Key_S)), QStringLiteral("Alt+S") },
        { "standard key", int(QKeySequence::Open),
            QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText) },
        { "none", QVariant(), QString() },
        { "empty string", QString(), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandBus::shortcutText(c.shortcut), c.text);
    }
}

} // namespace
} // namespace tavik
