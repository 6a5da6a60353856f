#pragma once

// Decoding a library file for the face networks. The people views cut face thumbnails
// with the same function, so a stored box addresses the same pixels there.

#include <QString>
#include <opencv2/core.hpp>
#include <optional>

namespace tavik {
class OpenFile;
}

namespace tavik::faces {

namespace FaceImage {

// The long side the face pipeline decodes at: detection needs 512 pixels, landmarks and
// the recognition chip look at the face alone, which stays large enough at this size. At
// 2000 a 4000-pixel JPEG decodes at half scale straight from the DCT with no resize after,
// and photos of up to 2000 pixels are not resized at all.
constexpr int kPipelineLongSide = 2000;

// The image as 8-bit RGB, upright (EXIF orientation applied), the first page of a PDF or
// other multi-page file, shrunk on load so that neither side exceeds `maxLongSide`.
// Throws AppError "FaceImage" 1 when the file cannot be read; returns nothing when it was
// read but holds no image libvips can decode.
// `path` is opened as named (links followed), only a regular file of bounded size, without
// blocking.
std::optional<cv::Mat> decode(const QString& path, int maxLongSide);
// The same for a file the caller opened and checked, read through its descriptor only.
std::optional<cv::Mat> decode(const OpenFile& file, int maxLongSide);

// The same image and pixel grid as decode(), for the people views' crops: as small as the
// file's own shrink on load allows while the long side stays at least `minLongSide` (a JPEG
// decodes at 1/1, 1/2, 1/4 or 1/8 of its size with no resize after), so a crop needs no
// more than one cheap downscale of its own. Throws and returns as decode() does.
std::optional<cv::Mat> decodeAtLeast(const QString& path, int minLongSide);
// The same for a file the caller opened and checked, read through its descriptor only.
std::optional<cv::Mat> decodeAtLeast(const OpenFile& file, int minLongSide);

} // namespace FaceImage

} // namespace tavik::faces
