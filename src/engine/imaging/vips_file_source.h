#pragma once

// A libvips source reading an open file from its start, for the readers that must read the
// very file they opened (never its path again).

#include "util/safe_open.h"

#include <vips/vips.h>

namespace tavik {

// libvips reads through a copy of the descriptor, which shares the file offset: one source
// is in use at a time.
struct VipsFileSource {
    VipsSource* p = nullptr;
    explicit VipsFileSource(const OpenFile& file)
    {
        // libvips takes an empty file for a pipe and then trips over its length: an empty
        // file is no image anyway.
        if (file.identity().sizeBytes <= 0)
            return;
        file.rewind();
        p = vips_source_new_from_descriptor(file.fd());
        if (!p)
            vips_error_clear();
    }
    VipsFileSource(const VipsFileSource&) = delete;
    VipsFileSource& operator=(const VipsFileSource&) = delete;
    ~VipsFileSource()
    {
        if (p)
            g_object_unref(p);
    }
};

} // namespace tavik
