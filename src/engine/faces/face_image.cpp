#include "engine/faces/face_image.h"

#include "engine/imaging/vips_file_source.h"
#include "engine/imaging/vips_runtime.h"
#include "model/errors.h"
#include "util/image_limits.h"
#include "util/safe_open.h"
#include "util/vips_messages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vips/vips.h>

namespace tavik::faces {

namespace {

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// One step of the conversion chain; false (with the error buffer cleared) on failure.
template <typename Op> bool step(ImagePtr& image, Op op)
{
    VipsImage* out = nullptr;
    if (op(image.get(), &out) != 0) {
        vips_error_clear();
        return false;
    }
    image.reset(out);
    return true;
}

bool isJpeg(const OpenFile& file)
{
    const VipsFileSource source(file);
    const char* loader = source.p ? vips_foreign_find_load_source(source.p) : nullptr;
    if (!loader)
        vips_error_clear();
    return loader && std::strcmp(loader, "VipsForeignLoadJpegSource") == 0;
}

// Any format libvips reads: its thumbnail operation loads the first page upright and shrinks
// on load where the format allows.
ImagePtr loadAny(const OpenFile& file, int maxLongSide)
{
    const VipsFileSource source(file);
    VipsImage* out = nullptr;
    if (!source.p
        || vips_thumbnail_source(source.p, &out, maxLongSide, "height", maxLongSide, "size", VIPS_SIZE_DOWN, nullptr)
            != 0) {
        vips_error_clear();
        return nullptr;
    }
    return ImagePtr(out);
}

// JPEG by hand: the thumbnail operation shrinks in the DCT only by half the factor needed
// (to leave its own filter work), which makes a 12-megapixel photo decode in full. Here the
// DCT shrinks by the largest power of two that keeps the long side at `maxLongSide` or more,
// and a resize takes the rest unless `resize` is off.
ImagePtr loadJpeg(const OpenFile& file, int maxLongSide, bool resize = true)
{
    int longSide = 0;
    {
        const VipsFileSource source(file);
        VipsImage* header = nullptr;
        if (!source.p || vips_jpegload_source(source.p, &header, nullptr) != 0) {
            vips_error_clear();
            return nullptr;
        }
        longSide = std::max(header->Xsize, header->Ysize);
        g_object_unref(header);
    }
    int shrink = 1;
    while (shrink < 8 && longSide / (shrink * 2) >= maxLongSide)
        shrink *= 2;
    const VipsFileSource source(file);
    VipsImage* loaded = nullptr;
    if (!source.p || vips_jpegload_source(source.p, &loaded, "shrink", shrink, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    ImagePtr image(loaded);
    if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); }))
        return nullptr;
    const int side = std::max(image->Xsize, image->Ysize);
    if (resize && side > maxLongSide && !step(image, [&](VipsImage* in, VipsImage** out) {
            return vips_resize(in, out, double(maxLongSide) / side, nullptr);
        }))
        return nullptr;
    return image;
}

} // namespace

namespace {

std::optional<cv::Mat> decodeWith(const OpenFile& file, int longSide, bool exactly)
{
    VipsRuntime::ensure();
    const VipsMessages::FileScope messages(file.path());
    if (ImageLimits::tooLargeDescriptor(file.fd(), file.path()))
        return std::nullopt;
    ImagePtr image = isJpeg(file) ? loadJpeg(file, longSide, exactly) : loadAny(file, longSide);
    if (!image)
        return std::nullopt;
    if (!step(image, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }))
        return std::nullopt;
    if (vips_image_hasalpha(image.get())
        && !step(image, [](VipsImage* in, VipsImage** out) { return vips_flatten(in, out, nullptr); }))
        return std::nullopt;
    if (image->Bands > 3
        && !step(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); }))
        return std::nullopt;
    if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
        return std::nullopt;
    if (image->Bands != 3)
        return std::nullopt;

    // Straight into the matrix's own pixels: a copy of a 12-megapixel photo would double
    // what each decode holds at its peak.
    const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
    cv::Mat rgb(height, width, CV_8UC3);
    const size_t pixelBytes = size_t(width) * size_t(height) * 3;
    ImagePtr target(vips_image_new_from_memory(rgb.data, pixelBytes, width, height, 3, VIPS_FORMAT_UCHAR));
    if (!target || vips_image_write(image.get(), target.get()) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return rgb;
}

// Opening first, apart from decoding, tells a file that is not there or not readable (worth
// trying again later) from one that is no image.
OpenFile openForDecode(const QString& path)
{
    try {
        return SafeOpen::path(path);
    } catch (const AppError& e) {
        throw AppError(QStringLiteral("FaceImage"), 1, QStringLiteral("cannot read %1: %2").arg(path, e.message()));
    }
}

} // namespace

std::optional<cv::Mat> FaceImage::decode(const QString& path, int maxLongSide)
{
    return decodeWith(openForDecode(path), maxLongSide, true);
}

std::optional<cv::Mat> FaceImage::decode(const OpenFile& file, int maxLongSide)
{
    return decodeWith(file, maxLongSide, true);
}

std::optional<cv::Mat> FaceImage::decodeAtLeast(const QString& path, int minLongSide)
{
    return decodeWith(openForDecode(path), minLongSide, false);
}

std::optional<cv::Mat> FaceImage::decodeAtLeast(const OpenFile& file, int minLongSide)
{
    return decodeWith(file, minLongSide, false);
}

} // namespace tavik::faces
