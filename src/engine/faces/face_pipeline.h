#pragma once

// From an image file to its faces: decode, detect, then per face the widened crop, the 68
// landmarks inside it, the aligned 150 x 150 chip and the 128-D descriptor, stored as the
// calibrated embedding (embedding.h).

#include "engine/faces/networks.h"
#include "store/store_records.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {
class OpenFile;
}

namespace tavik::faces {

// A detected face is what the store takes: the detected rectangle (normalised, origin
// top-left), the embedding, and a quality that is never set.
using DetectedFace = NewFaceObservation;

// The crop a face's embedding is computed from, in pixels of a W x H image, origin top-left:
// the box widened by 0.15 of its size on every side. A negative origin is moved to 0 without
// shortening the size, so a box at an edge gives a crop shifted inwards; the size is capped
// at the image's. `box` is normalised with its origin top-left.
cv::Rect2d widenedCrop(const FaceBBox& box, double width, double height);
// The whole pixels of `crop` that lie inside the image (may be empty).
cv::Rect pixelsInside(const cv::Rect2d& crop, int width, int height);

// The similarity transform (rotation, uniform scale, shift) taking the 68 landmarks best
// onto the chip's template, in the least-squares sense; a 2 x 3 matrix.
cv::Matx23d chipTransform(const std::array<cv::Point2f, 68>& landmarks);
// The 150 x 150 chip cut from `image` with that transform.
cv::Mat alignChip(const cv::Mat& image, const std::array<cv::Point2f, 68>& landmarks);

class FacePipeline {
public:
    // Loads the three networks. Throws AppError "FaceModels" when a file is missing or damaged.
    static std::unique_ptr<FacePipeline> load(const QString& modelsDir);

    struct Timing {
        double decodeMs = 0;
        double detectMs = 0;
        double embedMs = 0;
    };

    // Every face of the file, in detection order. An unreadable file throws AppError
    // "FaceImage" 1; a file that is no image gives an empty list; a failing network throws
    // AppError "FaceIndexer" 1, and the faces found so far are dropped.
    std::vector<DetectedFace> detectAndEmbed(const QString& path, Timing* timing = nullptr);
    // The same for a file the caller opened and checked, read through its descriptor only.
    std::vector<DetectedFace> detectAndEmbed(const OpenFile& file, Timing* timing = nullptr);

    std::vector<Detection> detect(const cv::Mat& rgb) { return m_detector.detect(rgb); }
    // Crop, landmarks, chip and descriptor of one detected face; nothing when the crop
    // holds no pixels.
    std::optional<std::array<float, 128>> describe(const cv::Mat& rgb, const FaceBBox& box);
    // The face's crop in the image and its 68 landmarks in the crop's pixels; nothing when
    // the crop holds no pixels.
    struct FaceCrop {
        cv::Rect inside;
        std::array<cv::Point2f, 68> landmarks;
    };
    std::optional<FaceCrop> locate(const cv::Mat& rgb, const FaceBBox& box);

    // Called before each face's embedding with the face's index; a throw fails the whole
    // call as a failing network would. For tests.
    void setFaceHook(std::function<void(int)> hook) { m_faceHook = std::move(hook); }

private:
    std::vector<DetectedFace> facesOf(const std::optional<cv::Mat>& rgb, Timing* timing);

    FacePipeline(FaceDetector d, LandmarkNet l, RecognitionNet r)
        : m_detector(std::move(d))
        , m_landmarks(std::move(l))
        , m_recognition(std::move(r))
    {
    }

    FaceDetector m_detector;
    LandmarkNet m_landmarks;
    RecognitionNet m_recognition;
    std::function<void(int)> m_faceHook;
};

} // namespace tavik::faces
