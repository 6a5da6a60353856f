// What reading a file's EXIF costs as the file grows: writes a tagged 256 x 128 JPEG, PNG,
// TIFF and HEIC, grows each (sparse, so the disk is spared) to the given size, and reads its
// EXIF in a fresh process of its own, printing the bytes that process read from files
// (rchar) and its peak resident memory (VmHWM) beside what it found.
//
//   bench_exif [size in MB]     (default 1400, under the readers' bound on a file's size)

#include "engine/imaging/exif.h"
#include "engine/imaging/vips_runtime.h"
#include "util/safe_open.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <unistd.h>
#include <vips/vips.h>

using namespace tavik;

namespace {

// A field of /proc/self/<file> whose line starts with `key`, as a number.
qint64 procField(const char* file, const char* key)
{
    QFile f(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

int readOne(const QString& path)
{
    const qint64 before = procField("io", "rchar:");
    const QVariantMap props = Exif::read(path);
    const qint64 after = procField("io", "rchar:");
    std::printf("%-5s %10.1f KB read  VmHWM %8lld KB  date %s  orientation %d\n",
        qPrintable(path.section(QLatin1Char('.'), -1)), double(after - before) / 1024.0, procField("status", "VmHWM:"),
        qPrintable(Exif::dateTaken(props).value_or(QStringLiteral("none"))),
        props.value(QStringLiteral("Orientation")).toInt());
    return 0;
}

void fail(const char* what)
{
    std::fprintf(stderr, "%s failed: %s\n", what, vips_error_buffer());
    std::exit(1);
}

void writeTagged(const QString& path)
{
    VipsImage *noise = nullptr, *image = nullptr;
    if (vips_gaussnoise(&noise, 256, 128, "mean", 128.0, "sigma", 60.0, nullptr) != 0
        || vips_cast_uchar(noise, &image, nullptr) != 0)
        fail("noise");
    g_object_unref(noise);
    // HEIC through a tagged JPEG: exiv2 reads that format but cannot write it.
    const bool heic = path.endsWith(QLatin1String(".heic"));
    const QByteArray tagged = QFile::encodeName(heic ? path + QStringLiteral(".jpg") : path);
    if (vips_image_write_to_file(image, tagged.constData(), nullptr) != 0)
        fail("write");
    g_object_unref(image);
    auto exiv = Exiv2::ImageFactory::open(tagged.toStdString());
    exiv->readMetadata();
    exiv->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    exiv->exifData()["Exif.Photo.DateTimeOriginal"] = std::string("2004:05:06 07:08:09");
    exiv->writeMetadata();
    if (!heic)
        return;
    VipsImage* jpeg = vips_image_new_from_file(tagged.constData(), nullptr);
    if (!jpeg || vips_image_write_to_file(jpeg, QFile::encodeName(path).constData(), nullptr) != 0)
        fail("heic");
    g_object_unref(jpeg);
}

// Grows the file to `size` bytes, inside its last box for HEIC (the image data a large photo
// carries there), where zeros after the boxes would be a damaged file.
void grow(const QString& path, qint64 size)
{
    if (path.endsWith(QLatin1String(".heic"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            fail("open");
        const QByteArray bytes = file.readAll();
        qint64 at = 0, last = 0;
        while (at + 8 <= bytes.size()) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
            const qint64 length = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            if (length < 8)
                fail("boxes");
            last = at;
            at += length;
        }
        const quint32 length = quint32(size - last);
        const char header[4] = { char(length >> 24), char(length >> 16), char(length >> 8), char(length) };
        if (!file.seek(last) || file.write(header, 4) != 4)
            fail("box");
    }
    if (::truncate(QFile::encodeName(path).constData(), size) != 0)
        fail("truncate");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--one"))
        return readOne(args[2]);
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 1400;
    VipsRuntime::ensure();
    QTemporaryDir dir;
    std::printf("each file grown to %lld MB\n", megabytes);
    for (const char* ext : { "jpg", "png", "tif", "heic" }) {
        const QString path = dir.filePath(QStringLiteral("a.") + QLatin1String(ext));
        writeTagged(path);
        grow(path, megabytes << 20);
        std::fflush(stdout);
        QProcess::execute(app.applicationFilePath(), { QStringLiteral("--one"), path });
    }
    return 0;
}
