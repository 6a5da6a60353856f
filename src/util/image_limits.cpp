/*
 * Reads only an image's header through libvips, to refuse sizes beyond kMaxPixels before any
 * decode, from a buffer, a path or an open descriptor. Each entry point makes a VipsImage with
 * sequential access and hands it to check, which releases it and logs the oversized case.
 */
#include "util/image_limits.h"

#include "util/logger.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

namespace tavik::ImageLimits {

namespace {

bool check(VipsImage* header, const QString& path)
{
    // A failed header read is cleared from libvips's error buffer and counts as not too large,
    // leaving the failure for the decoder to report.
    if (!header) {
        vips_error_clear();
        return false;
    }
    const int width = vips_image_get_width(header), height = vips_image_get_height(header);
    g_object_unref(header);
    // exceeds divides instead of multiplying to avoid overflow: for 20,000 x 20,000, 20,000 >
    // 250,000,000 / 20,000 = 12,500, so the image is too large.
    if (!exceeds(width, height))
        return false;
    Logger::shared().warn(QStringLiteral("image too large to decode: %1 is %2 x %3 pixels")
                              .arg(QFileInfo(path).fileName())
                              .arg(width)
                              .arg(height));
    return true;
}

} // namespace

bool tooLarge(const QByteArray& encoded, const QString& path)
{
    return check(vips_image_new_from_buffer(
                     encoded.constData(), size_t(encoded.size()), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr),
        path);
}

bool tooLargeFile(const QString& path)
{
    // Through a source, not the file name: libvips would read "[...]" in a name as options.
    VipsSource* source = vips_source_new_from_file(QFile::encodeName(path).constData());
    if (!source) {
        vips_error_clear();
        return false;
    }
    VipsImage* header = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    g_object_unref(source);
    return check(header, path);
}

bool tooLargeDescriptor(int fd, const QString& path)
{
    // libvips takes an empty file for a pipe and then trips over its length.
    struct stat st { };
    // A file that cannot be stat'ed, or an empty one, counts as not too large.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    ::lseek(fd, 0, SEEK_SET);
    VipsSource* source = vips_source_new_from_descriptor(fd);
    if (!source) {
        vips_error_clear();
        return false;
    }
    VipsImage* header = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    g_object_unref(source);
    ::lseek(fd, 0, SEEK_SET);
    return check(header, path);
}

} // namespace tavik::ImageLimits
