/*
 * Writes small images for the face tests and lets GoogleTest print indexer progress. writeRgb
 * passes an OpenCV matrix's bytes to libvips as a three-band 8-bit image, tags its orientation
 * when one is given, and saves it in the format of the path's suffix; writePortrait pastes the
 * decoded fixture chip into a black square through it.
 */
#include "face_helpers.h"

#include "engine/faces/face_image.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace tavik {

// GoogleTest finds this through argument lookup, so a failed comparison of progress values shows
// their counts, message and cancellation.
void PrintTo(const FaceIndexProgress& p, std::ostream* os)
{
    *os << "{" << p.processed << "/" << p.total << " \"" << p.message.toStdString() << "\""
        << (p.canceled ? " canceled" : "") << "}";
}

} // namespace tavik

namespace tavik::test {

QString faceFixture(const QString& name)
{
    return QStringLiteral(TAVIK_SOURCE_DIR "/tests/engine/fixtures/faces/") + name;
}

void writeRgb(const QString& path, const cv::Mat& rgb, int orientation)
{
    // libvips copies from one contiguous buffer of total() * 3 bytes, so a strided view is cloned
    // first.
    const cv::Mat packed = rgb.isContinuous() ? rgb : rgb.clone();
    VipsImage* image = vips_image_new_from_memory_copy(
        packed.data, packed.total() * 3, packed.cols, packed.rows, 3, VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    if (orientation)
        vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    EXPECT_EQ(vips_image_write_to_file(image, path.toUtf8().constData(), nullptr), 0);
    g_object_unref(image);
}

void writePortrait(const QString& path)
{
    const auto chip = faces::FaceImage::decode(faceFixture(QStringLiteral("chip-150.png")), 150);
    ASSERT_TRUE(chip);
    cv::Mat photo(300, 300, CV_8UC3, cv::Scalar::all(0));
    chip->copyTo(photo(cv::Rect(0, 0, 150, 150)));
    writeRgb(path, photo);
}

} // namespace tavik::test
