#pragma once

// The three trained networks of face-api (MIT): SSD MobileNet V1 for detection, the 68-point
// landmark network and dlib's 128-D face recognition ResNet, each rebuilt on cv::dnn from
// its tfjs weight file. Inputs are 8-bit RGB cv::Mats. A network object is not safe to use
// from two threads at once; each indexer loads its own.

#include "model/faces.h"

#include <QString>
#include <array>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

namespace tavik::faces {

struct Detection {
    FaceBBox box; // normalised to the image, origin top-left
    float score = 0;
};

class FaceDetector {
public:
    static constexpr int kInputSize = 512;
    static constexpr int kAnchors = 5118;

    // Throws AppError "FaceModels" when the weight file is missing or damaged.
    static FaceDetector load(const QString& modelsDir);

    // Every anchor's decoded box (ymin, xmin, ymax, xmax, relative to the input) and score
    // for one kInputSize x kInputSize input.
    struct Raw {
        std::vector<std::array<float, 4>> boxes;
        std::vector<float> scores;
    };
    Raw runRaw(const cv::Mat& rgb512);

    // The faces scoring above 0.5 after non-maximum suppression, best first. The image is
    // padded at the right or bottom to a square and scaled to the network's input.
    std::vector<Detection> detect(const cv::Mat& rgb);

private:
    cv::dnn::Net m_net;
    std::vector<cv::String> m_outputs; // box codes and class logits of the six heads
    std::vector<std::array<float, 4>> m_anchors;
};

class LandmarkNet {
public:
    static constexpr int kInputSize = 112;
    static LandmarkNet load(const QString& modelsDir);

    // The 68 points relative to a kInputSize x kInputSize input (0 to 1).
    std::array<cv::Point2f, 68> runRaw(const cv::Mat& rgb112);
    // The 68 points of the face filling `face`, in its pixel coordinates; the image is
    // padded to a centred square first, as the network was trained.
    std::array<cv::Point2f, 68> locate(const cv::Mat& face);

private:
    cv::dnn::Net m_net;
};

class RecognitionNet {
public:
    static constexpr int kChipSize = 150;
    static RecognitionNet load(const QString& modelsDir);

    // The 128-D descriptor of one aligned kChipSize x kChipSize chip.
    std::array<float, 128> describe(const cv::Mat& chip);

private:
    cv::dnn::Net m_net;
};

} // namespace tavik::faces
