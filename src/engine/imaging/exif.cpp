/*
 * Reads a file's image properties into the map shaped as exif.h describes. Exif::read bounds the
 * file by fstat, then tries exiv2 through a DescriptorIo; when exiv2 cannot open or parse the
 * file, the map is cleared and libvips supplies the pixel size and its EXIF block instead. Both
 * paths hand the tags to addExif, which sorts them by exiv2 group into the three nested maps,
 * converting each value with valueOf. dateTaken and normalize then draw a date from such a map.
 * startExiv2 runs before any exiv2 call.
 */
#include "engine/imaging/exif.h"

#include "engine/imaging/descriptor_io.h"
#include "engine/imaging/vips_file_source.h"
#include "engine/imaging/vips_runtime.h"
#include "model/errors.h"
#include "util/safe_open.h"

#include <QFile>
#include <QVariantList>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <sys/stat.h>
#include <vips/vips.h>

namespace tavik {

namespace {

void startExiv2()
{
    static std::once_flag once;
    // call_once makes the exiv2 setup run once per process, even when several threads read at the
    // same time. BMFF support lets exiv2 open formats built on ISO BMFF, HEIC among them, and
    // muting the log keeps damaged files from writing messages.
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

QVariant numberAt(const Exiv2::Exifdatum& d, long i)
{
    // Rationals and floating types become double (1/250 gives 0.004); every other type goes
    // through toLong and becomes qint64.
    switch (d.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return static_cast<double>(d.toFloat(i));
    default:
        return static_cast<qint64>(d.toLong(i));
    }
}

QVariant valueOf(const Exiv2::Exifdatum& d)
{
    switch (d.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string: {
        std::string s = d.toString();
        // Trailing NUL padding is dropped, so "Canon\0\0" becomes "Canon".
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        const long n = d.count();
        // A single value is returned as a scalar, and more as a list of at most 256 entries; a
        // count of 0 gives an empty list.
        if (n == 1)
            return numberAt(d, 0);
        QVariantList list;
        for (long i = 0; i < n && i < 256; ++i)
            list.append(numberAt(d, i));
        return list;
    }
    default: {
        // Any other type is kept as raw bytes; an empty value gives an empty array without calling
        // copy.
        QByteArray raw(static_cast<qsizetype>(d.size()), Qt::Uninitialized);
        if (!raw.isEmpty())
            d.copy(reinterpret_cast<Exiv2::byte*>(raw.data()), Exiv2::littleEndian);
        return raw;
    }
    }
}

void addExif(QVariantMap& props, const Exiv2::ExifData& data)
{
    QVariantMap exif, tiff, gps;
    for (const auto& d : data) {
        const std::string group = d.groupName();
        // Groups other than Image, Photo and GPSInfo, such as maker notes and the thumbnail
        // directory, are left out.
        QVariantMap* target = group == "Image" ? &tiff : group == "Photo" ? &exif : group == "GPSInfo" ? &gps : nullptr;
        if (!target)
            continue;
        // insert replaces, so when a tag name occurs twice in a group, the later datum wins.
        target->insert(QString::fromStdString(d.tagName()), valueOf(d));
    }
    if (!exif.isEmpty())
        props.insert(Exif::exifGroup, exif);
    if (!tiff.isEmpty())
        props.insert(Exif::tiffGroup, tiff);
    if (!gps.isEmpty())
        props.insert(Exif::gpsGroup, gps);
    // Orientation is copied to the top level only from the TIFF group.
    if (tiff.contains(QStringLiteral("Orientation")))
        props.insert(QStringLiteral("Orientation"), tiff.value(QStringLiteral("Orientation")));
}

bool readWithExiv2(const OpenFile& file, qint64 size, QVariantMap& props, qint64* bytesRead)
{
    try {
        // Through the descriptor: exiv2 never opens a path here, and reads only the
        // segments it parses.
        auto* counted = new DescriptorIo(file.fd(), size, file.path().toStdString());
        Exiv2::BasicIo::AutoPtr io(counted);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr)
            return false;
        // The image owns the input from here and keeps it as long as it lives.
        struct Count {
            const DescriptorIo* io;
            qint64* total;
            ~Count()
            {
                if (total)
                    *total += io->bytesRead();
            }
        } count { counted, bytesRead };
        image->readMetadata();
        // A zero width or height is left out rather than stored.
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            props.insert(QStringLiteral("PixelWidth"), static_cast<qint64>(image->pixelWidth()));
            props.insert(QStringLiteral("PixelHeight"), static_cast<qint64>(image->pixelHeight()));
        }
        addExif(props, image->exifData());
        return true;
    } catch (...) {
        // exiv2 throws for formats it does not know and for damaged files alike.
        props.clear();
        return false;
    }
}

// Any failure here returns, leaving props as they are, which after a failed exiv2 read means
// empty.
void readWithVips(const OpenFile& file, QVariantMap& props)
{
    try {
        VipsRuntime::ensure();
    } catch (...) {
        return;
    }
    // The loader reads the header (and what it needs of the rest) from the open file.
    VipsFileSource source(file);
    if (!source.p)
        return;
    VipsImage* image = vips_image_new_from_source(source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) {
        vips_error_clear();
        return;
    }
    props.insert(QStringLiteral("PixelWidth"), static_cast<qint64>(vips_image_get_width(image)));
    props.insert(QStringLiteral("PixelHeight"), static_cast<qint64>(vips_image_get_height(image)));
    const void* blob = nullptr;
    size_t size = 0;
    // Checking the type first keeps vips_image_get_blob from being asked for a field the image
    // lacks.
    if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME)
        && vips_image_get_blob(image, VIPS_META_EXIF_NAME, &blob, &size) == 0 && size > 0) {
        auto* exifBytes = static_cast<const Exiv2::byte*>(blob);
        // libvips keeps the APP1 form with its "Exif\0\0" prefix; exiv2 wants the TIFF header.
        if (size >= 6 && std::memcmp(exifBytes, "Exif\0\0", 6) == 0) {
            exifBytes += 6;
            size -= 6;
        }
        // A damaged block leaves the pixel size in props without any tags.
        try {
            Exiv2::ExifData data;
            Exiv2::ExifParser::decode(data, exifBytes, static_cast<uint32_t>(size));
            addExif(props, data);
        } catch (...) {
        }
    }
    g_object_unref(image);
}

} // namespace

QVariantMap Exif::read(const QString& path)
{
    // Neither library may be handed a FIFO or a device: opening one could block for ever.
    try {
        // SafeOpen throws AppError for a path it will not open, and that becomes an empty map.
        return read(SafeOpen::path(path));
    } catch (const AppError&) {
        return {};
    }
}

QVariantMap Exif::read(const OpenFile& file)
{
    return read(file, nullptr);
}

QVariantMap Exif::read(const OpenFile& file, qint64* bytesRead)
{
    QVariantMap props;
    // The file's size now (it may have changed since it was checked), within the bound of
    // any photo, as a whole read of it would take.
    struct stat st { };
    // No descriptor, an empty file, an fstat failure or a file above SafeOpen::kMaxFileBytes gives
    // the empty map without either library being called.
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || st.st_size <= 0 || st.st_size > SafeOpen::kMaxFileBytes)
        return props;
    startExiv2();
    if (!readWithExiv2(file, qint64(st.st_size), props, bytesRead))
        readWithVips(file, props);
    return props;
}

std::optional<QString> Exif::normalize(const QString& dateTime)
{
    // Characters, not bytes; a surrogate pair counts as one.
    QString head;
    int count = 0;
    // Collects at most ten characters; a high surrogate at the very end, with nothing after it,
    // counts as one character.
    for (qsizetype i = 0; i < dateTime.size() && count < 10; ++count) {
        const qsizetype len = dateTime.at(i).isHighSurrogate() && i + 1 < dateTime.size() ? 2 : 1;
        head.append(dateTime.mid(i, len));
        i += len;
    }
    // SkipEmptyParts merges doubled colons: "1234::56:78 00" has the head "1234::56:7", which
    // splits into "1234", "56" and "7", and the last field's length of 1 gives nullopt.
    const QStringList fields = head.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (fields.size() != 3 || fields[0].size() != 4 || fields[1].size() != 2 || fields[2].size() != 2)
        return std::nullopt;
    return fields[0] + QLatin1Char('-') + fields[1] + QLatin1Char('-') + fields[2];
}

std::optional<QString> Exif::dateTaken(const QVariantMap& properties)
{
    const auto textAt = [](const QVariantMap& group, const char* key) -> std::optional<QString> {
        const QVariant v = group.value(QLatin1String(key));
        // Only text counts; a date tag stored as bytes or a number is skipped.
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        return v.toString();
    };
    const QVariant exifValue = properties.value(exifGroup);
    if (exifValue.typeId() == QMetaType::QVariantMap) {
        const QVariantMap exif = exifValue.toMap();
        // A DateTimeOriginal that is present but malformed falls through to DateTimeDigitized.
        for (const char* key : { "DateTimeOriginal", "DateTimeDigitized" }) {
            if (const auto text = textAt(exif, key))
                if (auto date = normalize(*text))
                    return date;
        }
    }
    const QVariant tiffValue = properties.value(tiffGroup);
    if (tiffValue.typeId() == QMetaType::QVariantMap)
        if (const auto text = textAt(tiffValue.toMap(), "DateTime"))
            return normalize(*text);
    return std::nullopt;
}

} // namespace tavik
