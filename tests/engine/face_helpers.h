#pragma once

// Small images for the face tests, written with libvips.

#include "model/faces.h"

#include <QString>
#include <opencv2/core.hpp>
#include <ostream>

namespace tavik {
void PrintTo(const FaceIndexProgress& p, std::ostream* os);
}

namespace tavik::test {

QString faceFixture(const QString& name);
// Writes 8-bit RGB pixels to `path`, optionally tagged with an EXIF orientation; the
// suffix picks the format.
void writeRgb(const QString& path, const cv::Mat& rgb, int orientation = 0);
// A 300 x 300 photo with one face: the fixture chip in the upper left, the rest black.
void writePortrait(const QString& path);

} // namespace tavik::test
