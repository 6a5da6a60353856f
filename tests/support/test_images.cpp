/*
 * Builds small test fixtures in code and reads them back. writeImage starts libvips once per
 * process, makes pixels (grey noise or a red-over-blue split), lets libvips write them in the
 * format the file extension names, then reopens the file with exiv2 only when a tag was asked for.
 * writePdf assembles a minimal PDF by hand, recording each object's byte offset for the
 * cross-reference table. imageSize and pixelAt open files through libvips, and every libvips
 * failure becomes a std::runtime_error carrying libvips' own error text.
 */
#include "support/test_images.h"

#include <QFile>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <stdexcept>
#include <vips/vips.h>

namespace tavik::test {

namespace {

// std::call_once runs libvips start-up and exiv2 log muting once per process; if the lambda
// throws, the flag stays unset and a later call tries again.
void startVips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tavik-tests") != 0)
            throw std::runtime_error("libvips failed to start");
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Clears the libvips error buffer after copying it, so the next failure's message does not repeat
// this one.
std::runtime_error vipsFailure(const char* what)
{
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    return std::runtime_error(text);
}

// Returns a new image reference that the caller must release with g_object_unref.
VipsImage* makePixels(const ImageOptions& opts)
{
    VipsImage* out = nullptr;
    if (opts.noise) {
        VipsImage* g = nullptr;
        // Mean 128 and sigma 60 give one band of noise.
        if (vips_gaussnoise(&g, opts.width, opts.height, "mean", 128.0, "sigma", 60.0, nullptr) != 0)
            throw vipsFailure("gaussnoise");
        // Joining the same band three times gives RGB with equal channels, so the noise is grey.
        VipsImage* bands[3] = { g, g, g };
        VipsImage* rgb = nullptr;
        int rc = vips_bandjoin(bands, &rgb, 3, nullptr);
        // The joined image holds its own references to its inputs, so g can be released here.
        g_object_unref(g);
        if (rc != 0 || vips_cast_uchar(rgb, &out, nullptr) != 0)
            throw vipsFailure("noise");
        g_object_unref(rgb);
    } else {
        // Red above, blue below: enough to tell which way up a result is.
        const int w = opts.width, h = opts.height;
        // Interleaved RGB bytes; size_t keeps width times height times 3 from overflowing int.
        std::vector<unsigned char> px(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Example: with w = 16, pixel (x 2, y 1) starts at byte (1 * 16 + 2) * 3 = 54.
                unsigned char* p = &px[(size_t(y) * w + x) * 3];
                // With the default h = 8, rows 0 to 3 are red and rows 4 to 7 are blue; with an
                // odd h = 5, h / 2 = 2, so the blue half gets the extra row.
                const bool top = y < h / 2;
                p[0] = top ? 255 : 0;
                p[1] = 0;
                p[2] = top ? 0 : 255;
            }
        // The pixels are copied into the image, so px may be destroyed when the function returns.
        VipsImage* mem = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
        if (!mem)
            throw vipsFailure("memory image");
        // Marking the three bands as sRGB makes savers treat them as colour.
        if (vips_copy(mem, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            throw vipsFailure("copy");
        g_object_unref(mem);
    }
    return out;
}

} // namespace

void writeImage(const QString& path, const ImageOptions& opts)
{
    startVips();
    VipsImage* img = makePixels(opts);
    const QByteArray file = QFile::encodeName(path);
    // libvips picks the saver from the file name's extension.
    const int rc = vips_image_write_to_file(img, file.constData(), nullptr);
    g_object_unref(img);
    if (rc != 0)
        throw vipsFailure("write");

    // With no tag requested, the file stays exactly as libvips wrote it.
    if (!opts.orientation && !opts.dateTimeOriginal && !opts.dateTimeDigitized && !opts.dateTime)
        return;
    try {
        auto image = Exiv2::ImageFactory::open(file.toStdString());
        // Reading the existing metadata first keeps what libvips wrote; the tags below are added
        // to it.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        if (opts.orientation)
            exif["Exif.Image.Orientation"] = uint16_t(*opts.orientation);
        if (opts.dateTimeOriginal)
            exif["Exif.Photo.DateTimeOriginal"] = opts.dateTimeOriginal->toStdString();
        if (opts.dateTimeDigitized)
            exif["Exif.Photo.DateTimeDigitized"] = opts.dateTimeDigitized->toStdString();
        if (opts.dateTime)
            exif["Exif.Image.DateTime"] = opts.dateTime->toStdString();
        image->writeMetadata();
    } catch (const std::exception& e) {
        // Adds an exiv2 prefix so a failure is easy to tell apart from a libvips one.
        throw std::runtime_error(std::string("exiv2: ") + e.what());
    }
}

// Object 1 is the catalog, object 2 the page tree, and pages are objects 3 onward; for pages = 2
// the kids are "3 0 R 4 0 R ". With 0 pages, Kids is empty and Count is 0.
void writePdf(const QString& path, double widthPt, double heightPt, int pages)
{
    QByteArrayList objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    for (int i = 0; i < pages; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(widthPt) + " "
                + QByteArray::number(heightPt) + "] >>";

    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each offset is the byte position of that object's "N 0 obj" header, recorded before the
        // object is appended.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref in the trailer must point at this byte position.
    const qsizetype xref = pdf.size();
    // Entry 0 is the free head of the list; each entry, free or used, is exactly 20 bytes
    // including its newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    writeBytes(path, pdf);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure, the same as an open that fails.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QSize imageSize(const QString& path)
{
    startVips();
    // libvips opens lazily, so width and height come from the header without decoding pixels.
    VipsImage* img = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!img) {
        // An unreadable file gives an invalid QSize; its error is cleared so it does not leak into
        // a later message.
        vips_error_clear();
        return {};
    }
    const QSize size(vips_image_get_width(img), vips_image_get_height(img));
    g_object_unref(img);
    return size;
}

QColor pixelAt(const QString& path, int x, int y)
{
    startVips();
    VipsImage* img = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!img)
        throw vipsFailure("open");
    double* values = nullptr;
    int n = 0;
    // getpoint returns one double per band, n of them, in an array freed below with g_free.
    const int rc = vips_getpoint(img, &values, &n, x, y, nullptr);
    g_object_unref(img);
    if (rc != 0)
        throw vipsFailure("getpoint");
    // Three or more bands use the first three; fewer are read as grey from band 0, so a one-band
    // value of 128 gives (128, 128, 128).
    const QColor c = n >= 3 ? QColor(int(values[0]), int(values[1]), int(values[2]))
                            : QColor(int(values[0]), int(values[0]), int(values[0]));
    g_free(values);
    return c;
}

} // namespace tavik::test
