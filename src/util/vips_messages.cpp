/*
 * Sends libvips log messages to the application logger instead. Each FileScope adds itself to a
 * shared list under the registry mutex and becomes the innermost scope of its thread. The glib
 * handler puts each message down to the calling thread's innermost scope. Failing that, it uses
 * the only active scope, or else it logs the message as unattributed. install must have run for
 * messages to arrive here at all.
 */
#include "util/vips_messages.h"

#include "util/logger.h"

#include <QFileInfo>
#include <QSet>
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

    void warn(const QString& message, FileScope* own)
    {
        std::lock_guard lock(mutex);
        // When two or more files are decoding and this thread has no scope, the file cannot be
        // told, so the message goes down the unattributed path.
        FileScope* scope = own ? own : (active.size() == 1 ? active.front() : nullptr);
        if (!scope) {
            if (unattributed.size() >= 256 || unattributed.contains(message))
                return;
            unattributed.insert(message);
            Logger::shared().warn(QStringLiteral("image library: ") + message);
            return;
        }
        // Only the first message for a scope is logged, and m_reported stays set for the scope's
        // life.
        if (scope->m_reported)
            return;
        scope->m_reported = true;
        Logger::shared().warn(QStringLiteral("image library warning while reading %1: %2").arg(scope->m_name, message));
    }
};

namespace {

// The file this thread decodes; the innermost scope when they nest.
thread_local FileScope* t_current = nullptr;

void onMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    Registry::shared().warn(QString::fromUtf8(message ? message : "").trimmed(), t_current);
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
    // Saving the previous scope lets the destructor restore it. Scopes on one thread must
    // therefore end in the reverse order of their creation.
    m_outer = t_current;
    t_current = this;
}

FileScope::~FileScope()
{
    Registry& r = Registry::shared();
    std::lock_guard lock(r.mutex);
    std::erase(r.active, this);
    t_current = m_outer;
}

} // namespace tavik::VipsMessages
