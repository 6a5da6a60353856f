#include "engine/imaging/vips_runtime.h"
#include "engine/plan/applier.h"
#include "engine/plan/apply_steps.h"
#include "engine/plan/folder_handle.h"
#include "model/errors.h"
#include "util/image_limits.h"

#include <QFile>
#include <atomic>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vips/vips.h>

namespace tavik {
namespace {

enum class Format { Jpeg, Png, Tiff, Heif, Webp, Gif, Bmp };

// The format a copy is written back in, from its lower-cased extension. PDFs are documents,
// not images to turn: a rewrite would replace the document with a picture of its first page.
std::optional<Format> formatForExt(const QString& ext)
{
    if (ext == u"jpg" || ext == u"jpeg")
        return Format::Jpeg;
    if (ext == u"png")
        return Format::Png;
    if (ext == u"tiff" || ext == u"tif")
        return Format::Tiff;
    if (ext == u"heic" || ext == u"heif")
        return Format::Heif;
    if (ext == u"webp")
        return Format::Webp;
    if (ext == u"gif")
        return Format::Gif;
    if (ext == u"bmp")
        return Format::Bmp;
    if (ext == u"pdf")
        return std::nullopt;
    return Format::Jpeg;
}

bool vipsReady()
{
    try {
        VipsRuntime::ensure();
        return true;
    } catch (const AppError&) {
        return false;
    }
}

// Owns one reference to a libvips image.
class Image {
public:
    Image() = default;
    explicit Image(VipsImage* p)
        : m_p(p)
    {
    }
    Image(Image&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    {
    }
    Image& operator=(Image&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    ~Image()
    {
        if (m_p)
            g_object_unref(m_p);
    }
    VipsImage* get() const { return m_p; }
    VipsImage** out()
    {
        reset();
        return &m_p;
    }
    void reset()
    {
        if (m_p)
            g_object_unref(m_p);
        m_p = nullptr;
    }
    explicit operator bool() const { return m_p != nullptr; }

private:
    VipsImage* m_p = nullptr;
};

int normalise(int degreesCW)
{
    const int r = degreesCW % 360;
    return r < 0 ? r + 360 : r;
}

struct Opened {
    Image image;
    Format format = Format::Jpeg;
    int orientation = 1;
    QString tooLarge; // why the image may not be decoded, then left unopened
};

std::atomic<qint64>& pixelLimit()
{
    static std::atomic<qint64> limit { ImageLimits::kMaxPixels };
    return limit;
}

// Opens a still image of a format we can write back, or nothing. `path` reaches the file;
// `name` is its own name, which gives the format. An image past the pixel limit comes
// back with its orientation but no image (the turn would decode it whole), and says why.
std::optional<Opened> openStill(const QString& path, const QString& name)
{
    if (!vipsReady())
        return std::nullopt;
    const qsizetype dot = name.lastIndexOf(u'.');
    const auto format = dot < 0 ? std::optional(Format::Jpeg) : formatForExt(name.mid(dot + 1).toLower());
    if (!format)
        return std::nullopt;
    Opened o;
    o.format = *format;
    const QByteArray native = QFile::encodeName(path);
    o.image = Image(vips_image_new_from_file(native.constData(), nullptr));
    if (!o.image) {
        vips_error_clear();
        return std::nullopt;
    }
    const char* loader = nullptr;
    if (vips_image_get_string(o.image.get(), VIPS_META_LOADER, &loader) == 0 && loader) {
        const std::string name(loader);
        if (name.rfind("pdfload", 0) == 0 || name.rfind("svgload", 0) == 0)
            return std::nullopt;
    }
    if (vips_image_get_n_pages(o.image.get()) > 1)
        return std::nullopt; // multi-page or animated: turning one page would lose the rest
    o.orientation = vips_image_get_orientation(o.image.get());
    const qint64 width = vips_image_get_width(o.image.get()), height = vips_image_get_height(o.image.get());
    const qint64 limit = pixelLimit().load();
    if (width > 0 && height > 0 && width > limit / height) {
        o.tooLarge = QStringLiteral("not turned upright: the image is %1 x %2 pixels, more than the %3 pixels "
                                    "an upright turn decodes; the copy stays as copied")
                         .arg(width)
                         .arg(height)
                         .arg(limit);
        o.image.reset();
    }
    return o;
}

// libvips writes no EXIF into TIFF files: copy the source's descriptive tags with exiv2,
// leaving the new file's own image-structure tags alone.
bool copyTiffExif(const QString& from, const QString& to)
{
    static const std::set<std::string> imageTags = { "Make", "Model", "DateTime", "Artist", "Copyright",
        "ImageDescription", "Software", "DateTimeOriginal", "XResolution", "YResolution", "ResolutionUnit" };
    try {
        auto source = Exiv2::ImageFactory::open(QFile::encodeName(from).toStdString());
        source->readMetadata();
        auto target = Exiv2::ImageFactory::open(QFile::encodeName(to).toStdString());
        target->readMetadata();
        Exiv2::ExifData& out = target->exifData();
        for (const Exiv2::Exifdatum& d : source->exifData()) {
            const std::string group = d.groupName();
            if (group == "Photo" || group == "GPSInfo" || group == "Iop"
                || (group == "Image" && imageTags.count(d.tagName())))
                out[d.key()] = d.value();
        }
        out["Exif.Image.Orientation"] = uint16_t(1);
        target->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

bool save(VipsImage* image, Format format, const char* path)
{
    switch (format) {
    case Format::Jpeg:
        return vips_jpegsave(image, path, "Q", 95, nullptr) == 0;
    case Format::Png:
        return vips_pngsave(image, path, nullptr) == 0;
    case Format::Tiff:
        return vips_tiffsave(image, path, nullptr) == 0;
    case Format::Heif:
        return vips_heifsave(image, path, nullptr) == 0;
    case Format::Webp:
        return vips_webpsave(image, path, nullptr) == 0;
    case Format::Gif:
        return vips_gifsave(image, path, nullptr) == 0;
    case Format::Bmp:
        return vips_magicksave(image, path, "format", "bmp", nullptr) == 0;
    }
    return false;
}

VipsAngle angleFor(int degrees)
{
    switch (degrees) {
    case 90:
        return VIPS_ANGLE_D90;
    case 180:
        return VIPS_ANGLE_D180;
    case 270:
        return VIPS_ANGLE_D270;
    default:
        return VIPS_ANGLE_D0;
    }
}

} // namespace

QString Applier::rotationTempPath(const QString& path)
{
    return path + QStringLiteral(".upright.partial");
}

namespace {

struct Located {
    std::optional<FolderHandle> folder;
    QString name;
};

// The folder holding `path`, opened as named (links followed: the caller chose the path).
Located locate(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    Located out;
    out.name = path.mid(slash + 1);
    UniqueFd fd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        out.folder = FolderHandle::adopt(std::move(fd), parent);
    return out;
}

} // namespace

qint64 Applier::rotationPixelLimit()
{
    return pixelLimit().load();
}

void Applier::setRotationPixelLimit(qint64 pixels)
{
    pixelLimit().store(pixels > 0 ? pixels : ImageLimits::kMaxPixels);
}

bool Applier::needsRotation(const QString& path, int degreesCW)
{
    const Located at = locate(path);
    return at.folder && needsRotation(*at.folder, at.name, degreesCW);
}

bool Applier::rotateInPlace(const QString& path, int degreesCW)
{
    const Located at = locate(path);
    if (!at.folder || !rotateInPlace(*at.folder, at.name, degreesCW))
        return false;
    try {
        at.folder->sync();
    } catch (const AppError&) {
        return false;
    }
    return true;
}

bool Applier::needsRotation(const FolderHandle& folder, const QString& name, int degreesCW)
{
    const int degrees = normalise(degreesCW);
    if (degrees % 90 != 0)
        return false;
    const UniqueFd source = folder.openRegular(name);
    if (!source)
        return false;
    const auto opened = openStill(FolderHandle::descriptorPath(source.get()), name);
    vips_error_clear();
    return opened && opened->tooLarge.isEmpty() && (degrees != 0 || opened->orientation != 1);
}

bool Applier::rotateInPlace(const FolderHandle& folder, const QString& name, int degreesCW, const QString& formatName,
    bool flush, QString* notTurned)
{
    const QString typed = formatName.isEmpty() ? name : formatName;
    const int degrees = normalise(degreesCW);
    if (degrees % 90 != 0)
        return false;
    // Everything goes through descriptors opened in `folder`, never through a path that a
    // link could redirect.
    const UniqueFd source = folder.openRegular(name);
    if (!source)
        return false;
    const QString sourcePath = FolderHandle::descriptorPath(source.get());
    auto opened = openStill(sourcePath, typed);
    if (!opened || (degrees == 0 && opened->orientation == 1)) {
        vips_error_clear();
        return false;
    }
    if (!opened->tooLarge.isEmpty()) {
        if (notTurned)
            *notTurned = opened->tooLarge;
        vips_error_clear();
        return false;
    }
    const QString temp = rotationTempPath(name);
    const auto fail = [&] {
        vips_error_clear();
        folder.removeQuietly(temp);
        return false;
    };

    // Decode everything first: the copy is the only input and is replaced at the end.
    // The loaded image stays open until the copy is written: libvips 8.14's HEIF loader
    // keeps the metadata blocks it hands on (the EXIF the saver writes back) in memory that
    // is freed when the loaded image closes, even while images made from it still use them.
    Image decoded(vips_image_copy_memory(opened->image.get()));
    if (!decoded)
        return fail();
    Image upright;
    if (vips_autorot(decoded.get(), upright.out(), nullptr) != 0)
        return fail();
    Image turned;
    if (vips_rot(upright.get(), turned.out(), angleFor(degrees), nullptr) != 0)
        return fail();
    Image out;
    if (vips_copy(turned.get(), out.out(), nullptr) != 0)
        return fail();
    vips_image_set_int(out.get(), VIPS_META_ORIENTATION, 1);
    vips_image_remove(out.get(), VIPS_META_XMP_NAME);
    vips_image_remove(out.get(), VIPS_META_IPTC_NAME);
    // libvips drops the EXIF thumbnail from the block it writes once this field is gone, and
    // writes the orientation field above into the block's own tag.
    vips_image_remove(out.get(), "jpeg-thumbnail-data");

    folder.removeQuietly(temp); // left by a stopped run
    UniqueFd written;
    try {
        written = folder.createNew(temp);
    } catch (const AppError&) {
        return false;
    }
    const QString writtenPath = FolderHandle::descriptorPath(written.get());
    if (!save(out.get(), opened->format, QFile::encodeName(writtenPath).constData()))
        return fail();
    out.reset();
    opened->image.reset();
    if (opened->format == Format::Tiff && !copyTiffExif(sourcePath, writtenPath))
        return fail();
    ApplySteps::reached("rotation written");
    try {
        if (flush)
            written.syncAndClose(folder.pathOf(temp));
        written = UniqueFd();
        folder.rename(temp, name);
    } catch (const AppError&) {
        return fail();
    }
    return true;
}

} // namespace tavik
