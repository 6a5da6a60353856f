#pragma once

// Starts libvips once per process with the settings every image operation here relies on.

#include <QString>

namespace tavik {

class VipsRuntime {
public:
    // Idempotent and thread-safe; throws AppError("Vips", 1, ...) when libvips cannot start.
    static void ensure();
    // Takes libvips' error buffer as text and clears it.
    static QString takeError();
    // Frees libvips' per-thread buffers; call before a worker thread that used libvips ends.
    static void releaseThread();
};

} // namespace tavik
