#include "util/vips_messages.h"

#include "util/logger.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <glib.h>
#include <mutex>
#include <vector>

namespace tavik::VipsMessages {

struct Registry {
    std::mutex mutex;
    std::vector<FileScope*> active;
    // Warnings outside any file, each distinct text once; bounded so a flood cannot grow it.
    QSet<QString> unattributed;

    static Registry& shared()
    {
        static Registry registry;
        return registry;
    }

    void warn(const QString& message)
    {
        std::lock_guard lock(mutex);
        if (active.empty()) {
            if (unattributed.size() >= 256 || unattributed.contains(message))
                return;
            unattributed.insert(message);
            Logger::shared().warn(QStringLiteral("image library: ") + message);
            return;
        }
        bool fresh = false;
        QStringList names;
        for (FileScope* scope : active) {
            fresh = fresh || !scope->m_reported;
            scope->m_reported = true;
            names << scope->m_name;
        }
        if (fresh)
            Logger::shared().warn(QStringLiteral("image library warning while reading %1: %2")
                                      .arg(names.join(QStringLiteral(", ")), message));
    }
};

namespace {

void onMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    Registry::shared().warn(QString::fromUtf8(message ? message : "").trimmed());
}

} // namespace

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            &onMessage, nullptr);
    });
}

FileScope::FileScope(const QString& path)
    : m_name(QFileInfo(path).fileName())
{
    Registry& r = Registry::shared();
    std::lock_guard lock(r.mutex);
    r.active.push_back(this);
}

FileScope::~FileScope()
{
    Registry& r = Registry::shared();
    std::lock_guard lock(r.mutex);
    std::erase(r.active, this);
}

} // namespace tavik::VipsMessages
