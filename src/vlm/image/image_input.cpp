#include "vlm/image/image_input.h"

#include "model/errors.h"
#include "util/image_limits.h"
#include "util/safe_open.h"
#include "util/vips_messages.h"

#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace tavik::vlm::ImageInput {

namespace {

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

void initVips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VipsMessages::install();
        vips_init("tavik");
    });
}

// Takes ownership of `*out` and swaps it in for `image` when `status` is success (read
// through the pointer: the operation fills it in while the arguments are evaluated).
bool step(ImagePtr& image, int status, VipsImage** out)
{
    if (status != 0)
        return false;
    image.reset(*out);
    *out = nullptr;
    return true;
}

} // namespace

std::optional<RgbImage> load(const QString& path, QSize fitWithin)
{
    // Only a regular file of bounded size, opened without blocking (a FIFO would wait for a
    // writer for ever).
    try {
        return load(SafeOpen::path(path), fitWithin);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

std::optional<RgbImage> load(const OpenFile& file, QSize fitWithin)
{
    initVips();
    const VipsMessages::FileScope messages(file.path());
    if (ImageLimits::tooLargeDescriptor(file.fd(), file.path()))
        return std::nullopt;
    // Through the descriptor, never the name: libvips would also read "[...]" in a file
    // name as options. It reads through a copy of the descriptor from its start.
    file.rewind();
    VipsSource* source = vips_source_new_from_descriptor(file.fd());
    VipsImage* raw = nullptr;
    // Thumbnail decodes at reduced size where the format allows it and applies the
    // orientation tag, so a tagged camera photo arrives upright.
    const int width = fitWithin.isEmpty() ? VIPS_MAX_COORD : fitWithin.width();
    const int height = fitWithin.isEmpty() ? VIPS_MAX_COORD : fitWithin.height();
    const int rc = source && file.identity().sizeBytes > 0
                       ? vips_thumbnail_source(source, &raw, width, "height", height, "size",
                                               fitWithin.isEmpty() ? VIPS_SIZE_DOWN : VIPS_SIZE_BOTH, nullptr)
                       : -1;
    if (source)
        g_object_unref(source);
    if (rc != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImagePtr image(raw);
    VipsImage* out = nullptr;
    bool ok = step(image, vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr), &out);
    if (ok && vips_image_hasalpha(image.get())) {
        VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
        ok = step(image, vips_flatten(image.get(), &out, "background", white, nullptr), &out);
        vips_area_unref(VIPS_AREA(white));
    }
    if (ok && image->Bands > 3)
        ok = step(image, vips_extract_band(image.get(), &out, 0, "n", 3, nullptr), &out);
    if (ok && image->BandFmt != VIPS_FORMAT_UCHAR)
        ok = step(image, vips_cast_uchar(image.get(), &out, nullptr), &out);
    if (!ok || image->Bands != 3) {
        vips_error_clear();
        return std::nullopt;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(image.get(), &size);
    if (!pixels) {
        vips_error_clear();
        return std::nullopt;
    }
    RgbImage rgb;
    rgb.width = image->Xsize;
    rgb.height = image->Ysize;
    rgb.rgb.resize(size);
    std::memcpy(rgb.rgb.data(), pixels, size);
    g_free(pixels);
    return rgb;
}

} // namespace tavik::vlm::ImageInput
