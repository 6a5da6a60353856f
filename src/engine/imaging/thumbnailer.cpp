#include "engine/imaging/thumbnailer.h"

#include "engine/imaging/vips_file_source.h"
#include "engine/imaging/vips_runtime.h"
#include "model/errors.h"
#include "util/image_limits.h"
#include "util/safe_open.h"
#include "util/vips_messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace tavik {

namespace {

const QString domain = QStringLiteral("Thumbnailer");

AppError cannotOpen(const QString& source)
{
    return AppError(domain, 1, QStringLiteral("Could not open ") + QFileInfo(source).fileName());
}

// Owns one VipsImage reference.
struct Image {
    VipsImage* p = nullptr;
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { reset(); }
    void reset()
    {
        if (p)
            g_object_unref(p);
        p = nullptr;
    }
    VipsImage** out()
    {
        reset();
        return &p;
    }
};

// The first page at scale longSide / max(width, height) of the page box, on white, cut to
// the box times the scale with each side truncated (a letter page at 256 is 197 x 256).
void renderPdf(const OpenFile& file, int longSide, Image& result)
{
    double boxW = 0, boxH = 0;
    {
        VipsFileSource source(file);
        Image header;
        if (!source.p || vips_pdfload_source(source.p, header.out(), "page", 0, "n", 1, nullptr) != 0)
            throw cannotOpen(file.path());
        boxW = vips_image_get_width(header.p);
        boxH = vips_image_get_height(header.p);
    }
    const double scale = double(longSide) / std::max(boxW, boxH);
    if (!(scale > 0) || !std::isfinite(scale))
        throw cannotOpen(file.path());
    const int width = int(boxW * scale);
    const int height = int(boxH * scale);
    if (width <= 0 || height <= 0)
        throw cannotOpen(file.path());

    VipsFileSource source(file);
    Image page, flat;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int rc = source.p
        ? vips_pdfload_source(source.p, page.out(), "page", 0, "n", 1, "scale", scale, "background", white, nullptr)
        : -1;
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0)
        throw AppError(domain, 2, QStringLiteral("Thumbnail generation failed"));
    VipsArrayDouble* bg = vips_array_double_newv(3, 255.0, 255.0, 255.0);
    const int frc = vips_image_hasalpha(page.p) ? vips_flatten(page.p, flat.out(), "background", bg, nullptr)
                                                : vips_copy(page.p, flat.out(), nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (frc != 0 || vips_embed(flat.p, result.out(), 0, 0, width, height, "extend", VIPS_EXTEND_WHITE, nullptr) != 0)
        throw AppError(domain, 2, QStringLiteral("Thumbnail generation failed"));
}

// A source that ends early (a cut-off download or copy) fails instead of decoding with its
// missing rows filled in grey, so the views show that it cannot be shown rather than a
// picture that is not the file's. Lesser damage (stray bytes, a bad marker) still decodes.
constexpr VipsFailOn kFailOn = VIPS_FAIL_ON_TRUNCATED;

void thumbnailImage(const VipsFileSource& source, const char* loader, int longSide, Image& result)
{
    int rc;
    if (std::strncmp(loader, "VipsForeignLoadHeif", 19) == 0) {
        // vips_thumbnail would take HEIF's stored preview when it is large enough; decode the
        // primary image instead.
        Image full;
        full.p
            = vips_image_new_from_source(source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", kFailOn, nullptr);
        rc = full.p ? vips_thumbnail_image(full.p, result.out(), longSide, "size", VIPS_SIZE_DOWN, nullptr) : -1;
    } else {
        // The loader's options as text: the source form of the operation does not hand its
        // own "fail_on" on to every loader.
        rc = vips_thumbnail_source(source.p, result.out(), longSide, "size", VIPS_SIZE_DOWN, "fail_on", kFailOn,
            "option_string", "fail_on=truncated", nullptr);
    }
    if (rc != 0)
        throw AppError(domain, 2, QStringLiteral("Thumbnail generation failed"));
}

// Every pixel of `in`, computed on this thread into a memory image. libvips' threaded sinks
// (vips_image_copy_memory and the savers) can miss a loader's failure in one tile when the
// other tiles finish: a cut-off JPEG then decodes on some runs and fails on others. One
// region prepared on one thread sees every failure, and a thumbnail is small enough that
// its last steps lose nothing by running on one thread (files are made side by side).
bool decodeOnThisThread(VipsImage* in, Image& out)
{
    VipsRegion* region = vips_region_new(in);
    const VipsRect all { 0, 0, vips_image_get_width(in), vips_image_get_height(in) };
    bool ok = region && vips_region_prepare(region, &all) == 0;
    if (ok) {
        const size_t rowBytes = size_t(VIPS_IMAGE_SIZEOF_LINE(in));
        std::vector<VipsPel> pixels(rowBytes * size_t(all.height));
        for (int y = 0; y < all.height; ++y)
            std::memcpy(pixels.data() + size_t(y) * rowBytes, VIPS_REGION_ADDR(region, 0, y), rowBytes);
        Image plain;
        plain.p = vips_image_new_from_memory_copy(
            pixels.data(), pixels.size(), all.width, all.height, in->Bands, in->BandFmt);
        // The saver strips metadata; of the rest it reads only the interpretation.
        ok = plain.p && vips_copy(plain.p, out.out(), "interpretation", in->Type, nullptr) == 0;
    }
    if (region)
        g_object_unref(region);
    return ok;
}

} // namespace

QString Thumbnailer::cacheURL(const QString& cacheDir, qint64 fileID, int size)
{
    return QDir(cacheDir).filePath(QStringLiteral("%1_%2.jpg").arg(fileID).arg(size));
}

bool Thumbnailer::cached(const QString& target)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(target).constData(), &st) == 0;
}

QString Thumbnailer::generate(const QString& source, const QString& target, int longSide)
{
    if (cached(target))
        return target;
    // A FIFO or device would block the decoder; only regular files are sources.
    OpenFile file;
    try {
        file = SafeOpen::path(source);
    } catch (const AppError&) {
        throw cannotOpen(source);
    }
    return generate(file, target, longSide);
}

QString Thumbnailer::generate(const OpenFile& source, const QString& target, int longSide)
{
    const QByteArray targetPath = QFile::encodeName(target);
    if (cached(target))
        return target;

    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        const int err = errno ? errno : EACCES;
        throw AppError(QStringLiteral("File"), err,
            QStringLiteral("Could not create folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(err))));
    }

    VipsRuntime::ensure();
    const VipsMessages::FileScope messages(source.path());
    Image thumb, pixels;
    try {
        if (QFileInfo(source.path()).suffix().toLower() == QLatin1String("pdf")) {
            renderPdf(source, longSide, thumb);
        } else {
            // A header may claim any size: refuse what no decode should take on.
            if (ImageLimits::tooLargeDescriptor(source.fd(), source.path()))
                throw AppError(domain, 2, QStringLiteral("Thumbnail generation failed"));
            const VipsFileSource from(source);
            const char* loader = from.p ? vips_foreign_find_load_source(from.p) : nullptr;
            if (!loader)
                throw cannotOpen(source.path());
            thumbnailImage(from, loader, longSide, thumb);
        }
        // Decode now, so a damaged source reports as a failed thumbnail, not a failed write.
        if (!decodeOnThisThread(thumb.p, pixels))
            throw AppError(domain, 2, QStringLiteral("Thumbnail generation failed"));
    } catch (...) {
        vips_error_clear();
        throw;
    }

    // Written beside the target and renamed into place when complete, so a failed write
    // never leaves a partial thumbnail that later calls would serve.
    QByteArray temp
        = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw AppError(domain, 3, QStringLiteral("Could not create JPEG destination"));
    ::close(fd);
    const bool written = vips_jpegsave(pixels.p, temp.constData(), "Q", 85, "strip", TRUE, nullptr) == 0;
    vips_error_clear();
    if (!written || ::rename(temp.constData(), targetPath.constData()) != 0) {
        ::unlink(temp.constData());
        throw AppError(domain, 4, QStringLiteral("Could not write thumbnail"));
    }
    return target;
}

} // namespace tavik
