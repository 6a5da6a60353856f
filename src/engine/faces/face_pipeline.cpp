/*
 * Turns a decoded photo into face embeddings. facesOf runs the detector, then for each box
 * locate() crops a widened region and runs the landmark network on the tight box. describe() warps
 * that crop onto a fixed-size chip by a similarity fitted to the template, then runs the
 * recognition network, and each descriptor is calibrated into the stored embedding. The entry
 * points decode at the pipeline's long side and add elapsed milliseconds to an optional Timing.
 * Any OpenCV failure in the networks surfaces as one AppError.
 */
#include "engine/faces/face_pipeline.h"

#include "engine/faces/embedding.h"
#include "engine/faces/face_image.h"
#include "model/errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace tavik::faces {

namespace {

// The chip's template: where landmarks 17 to 67 (brows, eyes, nose, mouth; the jaw line
// varies too much with pose) sit in a face stretched to the unit square, before the padding
// of 0.25 of the face on every side. The Procrustes mean of the landmarks of the 22 faces in
// face-api's six demo photos (bench_faces --calibrate prints it again). Descriptors made
// with another template are not comparable with stored ones.
constexpr float kTemplate[51][2] = {
    { 0.00000f, 0.07384f },
    { 0.06938f, 0.01491f },
    { 0.15460f, 0.00629f },
    { 0.23821f, 0.02265f },
    { 0.31671f, 0.05586f },
    { 0.62855f, 0.04892f },
    { 0.70934f, 0.02008f },
    { 0.80872f, 0.00000f },
    { 0.91650f, 0.01262f },
    { 1.00000f, 0.06989f },
    { 0.47235f, 0.26670f },
    { 0.46849f, 0.39482f },
    { 0.45995f, 0.50765f },
    { 0.45208f, 0.61277f },
    { 0.38186f, 0.65916f },
    { 0.42170f, 0.68444f },
    { 0.47653f, 0.69946f },
    { 0.53912f, 0.68003f },
    { 0.58911f, 0.66628f },
    { 0.12297f, 0.22131f },
    { 0.17218f, 0.20195f },
    { 0.25363f, 0.20197f },
    { 0.32883f, 0.24414f },
    { 0.26650f, 0.27316f },
    { 0.17949f, 0.26445f },
    { 0.65486f, 0.24725f },
    { 0.72789f, 0.20018f },
    { 0.81138f, 0.20140f },
    { 0.87339f, 0.22999f },
    { 0.81118f, 0.27235f },
    { 0.72520f, 0.26693f },
    { 0.28420f, 0.84190f },
    { 0.34769f, 0.81745f },
    { 0.43403f, 0.80110f },
    { 0.48494f, 0.80860f },
    { 0.53555f, 0.79596f },
    { 0.64975f, 0.82452f },
    { 0.74689f, 0.85003f },
    { 0.65175f, 0.93513f },
    { 0.57233f, 0.98531f },
    { 0.49051f, 1.00000f },
    { 0.42360f, 0.98833f },
    { 0.35000f, 0.94445f },
    { 0.29617f, 0.84819f },
    { 0.42089f, 0.84758f },
    { 0.49064f, 0.85308f },
    { 0.56205f, 0.85234f },
    { 0.72370f, 0.84999f },
    { 0.56380f, 0.90623f },
    { 0.49176f, 0.91738f },
    { 0.42721f, 0.90762f },
};
// The template's unit square gets 0.25 of margin on every side, so the template fills the middle
// 1/1.5 of the chip.
constexpr double kChipPadding = 0.25;

// Elapsed milliseconds as a double, read from the monotonic clock.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Grows the box to 1.3 times its size in each dimension, 0.15 on each side, in pixels of a
// width×height image. Box x 0.1, y 0.2, w = h = 0.4 on a 1000×1000 image gives minY 0.4, x = 40,
// bottom 0.34, y = 1000 − 860 = 140 and a 520×520 crop. Clamping moves only the origin, so the
// rectangle may run past the right or bottom edge; pixelsInside trims it.
cv::Rect2d widenedCrop(const FaceBBox& box, double width, double height)
{
    // Worked in the bottom-left frame the rule was written for: minY is the box's bottom.
    const double minX = box.x, minY = 1.0 - (box.y + box.h), w = box.w, h = box.h;
    double x = minX - 0.15 * w;
    x = (x >= 0 ? x : 0) * width;
    double bottom = minY - 0.15 * h;
    bottom = bottom >= 0 ? bottom : 0;
    double y = height - (bottom + 1.3 * h) * height;
    y = y >= 0 ? y : 0;
    double cropW = 1.3 * w * width;
    cropW = std::max(cropW < width ? cropW : width, 1.0);
    double cropH = 1.3 * h * height;
    cropH = std::max(cropH < height ? cropH : height, 1.0);
    return { x, y, cropW, cropH };
}

// Rounds outward to whole pixels and clips to the image; an empty Rect means nothing is left,
// which locate treats as no face.
cv::Rect pixelsInside(const cv::Rect2d& crop, int width, int height)
{
    const int x0 = std::max(0, int(std::floor(crop.x))), y0 = std::max(0, int(std::floor(crop.y)));
    const int x1 = std::min(width, int(std::ceil(crop.x + crop.width)));
    const int y1 = std::min(height, int(std::ceil(crop.y + crop.height)));
    if (x1 <= x0 || y1 <= y0)
        return {};
    return { x0, y0, x1 - x0, y1 - y0 };
}

// Least-squares similarity (rotation, uniform scale and translation, no reflection) from landmarks
// 17..67 to the template points scaled into the chip. Both point sets are centred, then a = Σ p·q
// / Σ|p|² and b = Σ p×q / Σ|p|².
cv::Matx23d chipTransform(const std::array<cv::Point2f, 68>& landmarks)
{
    constexpr int first = 17, count = 51;
    const double size = RecognitionNet::kChipSize;
    cv::Point2d meanSrc, meanDst;
    std::array<cv::Point2d, count> dst;
    for (int i = 0; i < count; ++i) {
        dst[size_t(i)] = { (kTemplate[i][0] + kChipPadding) / (1 + 2 * kChipPadding) * size,
            (kTemplate[i][1] + kChipPadding) / (1 + 2 * kChipPadding) * size };
        meanSrc += cv::Point2d(landmarks[size_t(first + i)]);
        meanDst += dst[size_t(i)];
    }
    meanSrc /= count;
    meanDst /= count;
    double norm = 0, a = 0, b = 0;
    for (int i = 0; i < count; ++i) {
        const cv::Point2d p = cv::Point2d(landmarks[size_t(first + i)]) - meanSrc;
        const cv::Point2d q = dst[size_t(i)] - meanDst;
        norm += p.dot(p);
        a += p.x * q.x + p.y * q.y;
        b += p.x * q.y - p.y * q.x;
    }
    // When every landmark sits at one point, the spread is zero; norm 1 then leaves a = b = 0
    // instead of dividing by zero.
    if (norm <= 0)
        norm = 1;
    a /= norm;
    b /= norm;
    // q = [a -b; b a] p + t
    const double tx = meanDst.x - (a * meanSrc.x - b * meanSrc.y);
    const double ty = meanDst.y - (b * meanSrc.x + a * meanSrc.y);
    return { a, -b, tx, b, a, ty };
}

cv::Mat alignChip(const cv::Mat& image, const std::array<cv::Point2f, 68>& landmarks)
{
    cv::Matx23d m = chipTransform(landmarks);
    // Chip pixels per source pixel: the length of the matrix's first column.
    const double scale = std::hypot(m(0, 0), m(1, 0));
    cv::Mat source = image;
    // Bilinear sampling skips pixels when shrinking a lot; shrink by area first.
    if (scale < 2.0 / 3) {
        const double f = scale * 1.5;
        cv::resize(image, source, cv::Size(), f, f, cv::INTER_AREA);
        const double fx = double(source.cols) / image.cols, fy = double(source.rows) / image.rows;
        m(0, 0) /= fx;
        m(1, 0) /= fx;
        m(0, 1) /= fy;
        m(1, 1) /= fy;
    }
    cv::Mat chip;
    const int size = RecognitionNet::kChipSize;
    // Chip pixels that fall outside the crop are black.
    cv::warpAffine(source, chip, m, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return chip;
}

std::unique_ptr<FacePipeline> FacePipeline::load(const QString& modelsDir)
{
    return std::unique_ptr<FacePipeline>(
        new FacePipeline(FaceDetector::load(modelsDir), LandmarkNet::load(modelsDir), RecognitionNet::load(modelsDir)));
}

std::optional<FacePipeline::FaceCrop> FacePipeline::locate(const cv::Mat& rgb, const FaceBBox& box)
{
    FaceCrop face;
    // The landmarks end up relative to face.inside, the clipped widened crop, which is also what
    // describe hands to alignChip.
    face.inside = pixelsInside(widenedCrop(box, rgb.cols, rgb.rows), rgb.cols, rgb.rows);
    if (face.inside.empty())
        return std::nullopt;
    // The landmark network was trained on detector boxes, so it is shown the box's part of
    // the crop; on the calibration faces that separates people better than the whole crop.
    const cv::Rect tight
        = cv::Rect(cv::Point(int(std::floor(box.x * rgb.cols)), int(std::floor(box.y * rgb.rows))),
              cv::Point(int(std::ceil((box.x + box.w) * rgb.cols)), int(std::ceil((box.y + box.h) * rgb.rows))))
        & face.inside;
    const cv::Rect seen = tight.empty() ? face.inside : tight;
    face.landmarks = m_landmarks.locate(rgb(seen));
    // The network's points are in the frame of `seen`; adding seen's offset within the crop moves
    // them into the crop's frame.
    for (auto& p : face.landmarks)
        p += cv::Point2f(float(seen.x - face.inside.x), float(seen.y - face.inside.y));
    return face;
}

std::optional<std::array<float, 128>> FacePipeline::describe(const cv::Mat& rgb, const FaceBBox& box)
{
    const auto face = locate(rgb, box);
    if (!face)
        return std::nullopt;
    // The chip is cut from the crop, not the whole image, so the crop and the landmarks share one
    // frame.
    return m_recognition.describe(alignChip(rgb(face->inside), face->landmarks));
}

std::vector<DetectedFace> FacePipeline::detectAndEmbed(const QString& path, Timing* timing)
{
    const auto start = std::chrono::steady_clock::now();
    // A file that cannot be read throws here; one that holds no image yields nothing, and facesOf
    // then returns no faces.
    const std::optional<cv::Mat> rgb = FaceImage::decode(path, FaceImage::kPipelineLongSide);
    if (timing)
        timing->decodeMs += msSince(start);
    return facesOf(rgb, timing);
}

std::vector<DetectedFace> FacePipeline::detectAndEmbed(const OpenFile& file, Timing* timing)
{
    const auto start = std::chrono::steady_clock::now();
    const std::optional<cv::Mat> rgb = FaceImage::decode(file, FaceImage::kPipelineLongSide);
    if (timing)
        timing->decodeMs += msSince(start);
    return facesOf(rgb, timing);
}

std::vector<DetectedFace> FacePipeline::facesOf(const std::optional<cv::Mat>& rgb, Timing* timing)
{
    if (!rgb)
        return {};
    auto start = std::chrono::steady_clock::now();

    std::vector<DetectedFace> faces;
    try {
        start = std::chrono::steady_clock::now();
        const std::vector<Detection> detections = m_detector.detect(*rgb);
        if (timing)
            timing->detectMs += msSince(start);
        start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < detections.size(); ++i) {
            // The hook runs before each face is described; its exceptions pass through unchanged,
            // since only cv::Exception is rewrapped below.
            if (m_faceHook)
                m_faceHook(int(i));
            const auto descriptor = describe(*rgb, detections[i].box);
            // A box whose widened crop has no pixels inside the image is skipped, so there can be
            // fewer faces than detections.
            if (!descriptor)
                continue;
            // Quality is left unset here.
            faces.push_back({ detections[i].box, calibratedEmbedding(*descriptor), std::nullopt });
        }
        // embedMs covers landmarks, alignment and recognition for all faces together, and it is
        // added only when every face completes.
        if (timing)
            timing->embedMs += msSince(start);
    } catch (const cv::Exception& e) {
        // Faces found before the failure are discarded with the rest of the file.
        throw AppError(QStringLiteral("FaceIndexer"), 1,
            QStringLiteral("face network failed: %1").arg(QString::fromStdString(e.msg)));
    }
    return faces;
}

} // namespace tavik::faces
