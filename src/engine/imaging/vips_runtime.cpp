#include "engine/imaging/vips_runtime.h"

#include "model/errors.h"
#include "util/vips_messages.h"

#include <mutex>
#include <vips/vips.h>

namespace tavik {

void VipsRuntime::ensure()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        VipsMessages::install();
        ok = VIPS_INIT("tavik") == 0;
        if (!ok)
            return;
        // Every file is decoded once; cached loaders would only pin memory and open files.
        vips_cache_set_max(0);
    });
    if (!ok)
        throw AppError(QStringLiteral("Vips"), 1, QStringLiteral("libvips failed to start: ") + takeError());
}

QString VipsRuntime::takeError()
{
    QString text = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    return text;
}

void VipsRuntime::releaseThread()
{
    vips_thread_shutdown();
}

} // namespace tavik
