/*
 * Builds an SSD-style face detector on a MobileNetV1 backbone from one weight file, and runs it.
 * load() assembles the graph layer by layer through NetBuilder, keeping the twelve head output
 * names and the anchor boxes. runRaw() feeds one square RGB image and decodes every anchor into a
 * box and a score. detect() letterboxes any image into that square, keeps scores above the
 * threshold, suppresses overlaps greedily and maps the survivors back to fractions of the original
 * image.
 */
#include "engine/faces/net_builder.h"
#include "engine/faces/networks.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace tavik::faces {

namespace {

using Pad = NetBuilder::Pad;

// Added to the moving variance before the square root when batch norm is folded into a scale and
// bias.
constexpr float kBatchNormEpsilon = 0.001f;
// A detection needs a sigmoid score above 0.5, is dropped when it overlaps a kept box by IoU above
// 0.5, and at most 100 are returned.
constexpr float kMinScore = 0.5f;
constexpr float kIouThreshold = 0.5f;
constexpr int kMaxResults = 100;

// The six prediction heads: feature map side and anchors per cell.
constexpr int kHeadSide[6] = { 32, 16, 8, 4, 2, 1 };
// runRaw numbers anchors head by head in this order: 32²·3 + 16²·6 + 8²·6 + 4²·6 + 2²·6 + 1·6 =
// 3072 + 1536 + 384 + 96 + 24 + 6 = 5118 anchors in all.
constexpr int kHeadAnchors[6] = { 3, 6, 6, 6, 6, 6 };

std::vector<float> values(const WeightFile& w, const std::string& name, size_t count)
{
    return w.tensor(name, count).values;
}

// Pointwise layer of the export: convolution plus folded offset, clipped to 0..6.
int convBnOffset(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix, int stride)
{
    const WeightTensor& filters = w.tensor(prefix + "/weights");
    // The output channel count is the filters' last dimension, and it sizes the offset vector.
    const size_t cout = size_t(filters.shape.back());
    const int conv = b.conv(input, filters, values(w, prefix + "/convolution_bn_offset", cout), stride, Pad::Same);
    return b.relu6(conv);
}

int depthwiseBn(NetBuilder& b, const WeightFile& w, int input, int index, int stride)
{
    const std::string prefix = "MobilenetV1/Conv2d_" + std::to_string(index) + "_depthwise";
    const WeightTensor& filters = w.tensor(prefix + "/depthwise_weights");
    // The channel count of a depthwise filter is its third dimension.
    const size_t c = size_t(filters.shape[2]);
    const auto gamma = values(w, prefix + "/BatchNorm/gamma", c);
    const auto beta = values(w, prefix + "/BatchNorm/beta", c);
    const auto mean = values(w, prefix + "/BatchNorm/moving_mean", c);
    const auto variance = values(w, prefix + "/BatchNorm/moving_variance", c);
    std::vector<float> scale(c), bias(c);
    for (size_t i = 0; i < c; ++i) {
        // Inference batch norm folded into one affine step: gamma·(x − mean)/sqrt(var + eps) +
        // beta = scale·x + (beta − mean·scale).
        scale[i] = gamma[i] / std::sqrt(variance[i] + kBatchNormEpsilon);
        bias[i] = beta[i] - mean[i] * scale[i];
    }
    return b.relu6(b.depthwise(input, filters, bias, stride, scale));
}

// Boxes are [ymin, xmin, ymax, xmax]. A box of zero or negative area overlaps nothing, and
// otherwise the union is at least the larger area, so the division never meets zero.
float iou(const std::array<float, 4>& a, const std::array<float, 4>& b)
{
    const float areaA = (a[2] - a[0]) * (a[3] - a[1]);
    const float areaB = (b[2] - b[0]) * (b[3] - b[1]);
    if (areaA <= 0 || areaB <= 0)
        return 0;
    const float h = std::max(0.f, std::min(a[2], b[2]) - std::max(a[0], b[0]));
    const float w = std::max(0.f, std::min(a[3], b[3]) - std::max(a[1], b[1]));
    const float inter = h * w;
    return inter / (areaA + areaB - inter);
}

} // namespace

FaceDetector FaceDetector::load(const QString& modelsDir)
{
    const WeightFile w = WeightFile::load(modelsDir, QStringLiteral("ssd_mobilenetv1_model"));
    NetBuilder b;
    // Conv2d_0 is a plain stride-2 convolution. Blocks 1 to 13 each pair a depthwise layer with a
    // pointwise one, halving the map at blocks 2, 4, 6 and 12, so block 11 feeds the 32-side head
    // and block 13 the 16-side head.
    int x = convBnOffset(b, w, NetBuilder::kInput, "MobilenetV1/Conv2d_0_pointwise", 2);
    int conv11 = -1;
    for (int i = 1; i <= 13; ++i) {
        const bool down = i == 2 || i == 4 || i == 6 || i == 12;
        x = depthwiseBn(b, w, x, i, down ? 2 : 1);
        x = convBnOffset(b, w, x, "MobilenetV1/Conv2d_" + std::to_string(i) + "_pointwise", 1);
        if (i == 11)
            conv11 = x;
    }
    // Heads 2 to 5 read the odd extra layers 1, 3, 5 and 7, each of which halves the map with
    // stride 2, giving sides 8, 4, 2 and 1.
    int features[6] = { conv11, x, 0, 0, 0, 0 };
    int extra = x;
    for (int i = 0; i < 8; ++i) {
        extra = convBnOffset(b, w, extra, "Prediction/Conv2d_" + std::to_string(i) + "_pointwise", i % 2 ? 2 : 1);
        if (i % 2)
            features[2 + i / 2] = extra;
    }
    FaceDetector d;
    for (int k = 0; k < 6; ++k) {
        // Box codes come before class logits for each head, so runRaw reads output 2k as codes and
        // output 2k+1 as logits.
        for (const char* head : { "BoxEncodingPredictor", "ClassPredictor" }) {
            const std::string prefix = "Prediction/BoxPredictor_" + std::to_string(k) + "/" + head;
            const WeightTensor& filters = w.tensor(prefix + "/weights");
            const int conv = b.conv(
                features[k], filters, values(w, prefix + "/biases", size_t(filters.shape.back())), 1, Pad::Same);
            d.m_outputs.push_back(b.name(conv));
        }
    }
    // The anchor boxes are stored as a tensor of four values per anchor, [ymin, xmin, ymax, xmax],
    // and are used unchanged to decode the codes.
    const WeightTensor& anchors = w.tensor("Output/extra_dim", size_t(kAnchors) * 4);
    d.m_anchors.resize(kAnchors);
    for (size_t i = 0; i < size_t(kAnchors); ++i)
        std::copy_n(anchors.values.begin() + std::ptrdiff_t(i * 4), 4, d.m_anchors[i].begin());
    d.m_net = b.finish();
    return d;
}

FaceDetector::Raw FaceDetector::runRaw(const cv::Mat& rgb512)
{
    CV_Assert(rgb512.type() == CV_8UC3 && rgb512.cols == kInputSize && rgb512.rows == kInputSize);
    // Maps bytes 0..255 to −1..1 as (x − 127.5)/127.5.
    m_net.setInput(cv::dnn::blobFromImage(rgb512, 1.0 / 127.5, cv::Size(), cv::Scalar(127.5, 127.5, 127.5)));
    std::vector<cv::Mat> outs;
    m_net.forward(outs, m_outputs);

    Raw raw;
    raw.boxes.resize(kAnchors);
    raw.scores.resize(kAnchors);
    size_t anchor = 0;
    for (int k = 0; k < 6; ++k) {
        const cv::Mat& codes = outs[size_t(2 * k)];
        const cv::Mat& logits = outs[size_t(2 * k + 1)];
        const int side = kHeadSide[k], perCell = kHeadAnchors[k], plane = side * side;
        const float* c = codes.ptr<float>();
        const float* l = logits.ptr<float>();
        // The heads are NCHW here; the original graph flattens NHWC, so anchors run
        // over cells first and over the cell's anchors second.
        for (int cell = 0; cell < plane; ++cell) {
            for (int a = 0; a < perCell; ++a, ++anchor) {
                const float t0 = c[(a * 4 + 0) * plane + cell], t1 = c[(a * 4 + 1) * plane + cell];
                const float t2 = c[(a * 4 + 2) * plane + cell], t3 = c[(a * 4 + 3) * plane + cell];
                const auto& an = m_anchors[anchor];
                const float h = an[2] - an[0], w = an[3] - an[1];
                // SSD decoding with factors 10 for centres and 5 for sizes: the centre moves by
                // t/10 of the anchor's extent, and each half-extent is multiplied by exp(t/5). All
                // four codes at 0 reproduce the anchor itself.
                const float cy = t0 / 10 * h + (an[0] + h / 2), cx = t1 / 10 * w + (an[1] + w / 2);
                const float hh = std::exp(t2 / 5) * h / 2, hw = std::exp(t3 / 5) * w / 2;
                raw.boxes[anchor] = { cy - hh, cx - hw, cy + hh, cx + hw };
                // Each anchor has three logits; channel 1 is the face class, and its sigmoid is
                // the score.
                raw.scores[anchor] = 1.f / (1.f + std::exp(-l[(a * 3 + 1) * plane + cell]));
            }
        }
    }
    return raw;
}

std::vector<Detection> FaceDetector::detect(const cv::Mat& rgb)
{
    CV_Assert(rgb.type() == CV_8UC3 && !rgb.empty());
    // The image is fitted to the square by its long side and padded with black on the right or
    // bottom; a 4000×3000 image in a 512 square has scale 0.128 and becomes 512×384.
    const int side = std::max(rgb.cols, rgb.rows);
    const double scale = double(kInputSize) / side;
    // Scaled size of the image inside the square, as the original rounds it.
    const int scaledW = std::max(1, int(std::lround(rgb.cols * scale)));
    const int scaledH = std::max(1, int(std::lround(rgb.rows * scale)));
    cv::Mat input(kInputSize, kInputSize, CV_8UC3, cv::Scalar::all(0));
    cv::Mat scaled;
    // Area interpolation when shrinking avoids aliasing; linear interpolation is used when
    // enlarging.
    cv::resize(rgb, scaled, cv::Size(scaledW, scaledH), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    scaled.copyTo(input(cv::Rect(0, 0, scaledW, scaledH)));

    const Raw raw = runRaw(input);
    std::vector<int> order;
    for (int i = 0; i < kAnchors; ++i)
        if (raw.scores[size_t(i)] > kMinScore)
            order.push_back(i);
    // The stable sort keeps anchor order between equal scores, so suppression gives the same
    // result on every run.
    std::stable_sort(
        order.begin(), order.end(), [&](int a, int b) { return raw.scores[size_t(a)] > raw.scores[size_t(b)]; });
    std::vector<int> kept;
    // Greedy suppression: a box survives only if it overlaps no higher-scoring survivor beyond the
    // threshold.
    for (int i : order) {
        if (int(kept.size()) >= kMaxResults)
            break;
        const bool suppressed = std::any_of(kept.begin(), kept.end(),
            [&](int k) { return iou(raw.boxes[size_t(i)], raw.boxes[size_t(k)]) > kIouThreshold; });
        if (!suppressed)
            kept.push_back(i);
    }

    // Boxes are fractions of the square, and multiplying by these ratios gives fractions of the
    // image; with 512×384 in the square, padY = 512/384 ≈ 1.333, so a box bottom at 0.75 maps to
    // 1.0.
    const double padX = double(kInputSize) / scaledW, padY = double(kInputSize) / scaledH;
    std::vector<Detection> faces;
    for (int i : kept) {
        const auto& b = raw.boxes[size_t(i)];
        // Clipped to the square, mapped back to the image and clipped to it, since a box
        // may reach into the padding.
        const double top = std::clamp(std::max(0.f, b[0]) * padY, 0.0, 1.0);
        const double bottom = std::clamp(std::min(1.f, b[2]) * padY, 0.0, 1.0);
        const double left = std::clamp(std::max(0.f, b[1]) * padX, 0.0, 1.0);
        const double right = std::clamp(std::min(1.f, b[3]) * padX, 0.0, 1.0);
        // A box lying wholly in the padding collapses to zero width or height and is dropped.
        if (right <= left || bottom <= top)
            continue;
        // Corner form is converted to left, top, width and height.
        faces.push_back({ FaceBBox { left, top, right - left, bottom - top }, raw.scores[size_t(i)] });
    }
    return faces;
}

} // namespace tavik::faces
