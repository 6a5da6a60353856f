/*
 * Rebuilds the 68-point landmark network on cv::dnn from its weight file and runs it on face
 * crops. load stacks four dense blocks, then an average pool and a fully connected layer with 136
 * outputs, which runRaw reads as 68 interleaved (x, y) pairs. runRaw needs an input that is
 * already 112 x 112. locate first pads a crop of any size to a centred square and resizes it, then
 * maps the points back into the crop's pixels.
 */
#include "engine/faces/net_builder.h"
#include "engine/faces/networks.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace tavik::faces {

namespace {

using Pad = NetBuilder::Pad;

// Means in 0 to 255 units and in R, G, B order, since blobFromImage is called without swapping
// channels. blobFromImage subtracts them before it applies the 1/255 scale.
const cv::Scalar kMeanRgb(122.782, 117.001, 104.298);

// Depthwise 3x3 then pointwise 1x1 with bias, as one separable convolution.
int separable(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix, int stride)
{
    // The depthwise step gets no bias, so the pointwise bias is the only one the separable
    // convolution adds.
    const int dw = b.depthwise(input, w.tensor(prefix + "/depthwise_filter"), {}, stride);
    const WeightTensor& pointwise = w.tensor(prefix + "/pointwise_filter");
    // The bias length must equal the pointwise filter's last dimension, its output channel count;
    // otherwise tensor() throws.
    return b.conv(dw, pointwise, w.tensor(prefix + "/bias", size_t(pointwise.shape.back())).values, 1, Pad::Same);
}

// A dense block of four convolutions, each fed the sum of the ones before it.
int denseBlock(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix, bool first)
{
    int out1;
    // The first block reads the raw three-channel input, so it uses a plain convolution. Later
    // blocks use a separable one. Both have stride 2 with SAME padding, so each block halves the
    // side.
    if (first) {
        const WeightTensor& filters = w.tensor(prefix + "/conv0/filters");
        out1 = b.conv(
            input, filters, w.tensor(prefix + "/conv0/bias", size_t(filters.shape.back())).values, 2, Pad::Same);
    } else {
        out1 = separable(b, w, input, prefix + "/conv0", 2);
    }
    out1 = b.relu(out1);
    const int out2 = separable(b, w, out1, prefix + "/conv1", 1);
    // The running sums keep the unrectified values. ReLU is applied only to the copy fed to the
    // next convolution and to the block's result.
    const int sum12 = b.add(out1, out2);
    const int out3 = separable(b, w, b.relu(sum12), prefix + "/conv2", 1);
    const int sum123 = b.add(sum12, out3);
    const int out4 = separable(b, w, b.relu(sum123), prefix + "/conv3", 1);
    return b.relu(b.add(sum123, out4));
}

} // namespace

LandmarkNet LandmarkNet::load(const QString& modelsDir)
{
    const WeightFile w = WeightFile::load(modelsDir, QStringLiteral("face_landmark_68_model"));
    NetBuilder b;
    // Sides through the blocks are 112, 56, 28, 14 and 7.
    int x = denseBlock(b, w, NetBuilder::kInput, "dense0", true);
    x = denseBlock(b, w, x, "dense1", false);
    x = denseBlock(b, w, x, "dense2", false);
    x = denseBlock(b, w, x, "dense3", false);
    // A 7 x 7 input with a 7 x 7 kernel and no ceiling gives a 1 x 1 output. The fc weights then
    // need 256 channels, since 256 x 136 values are required.
    x = b.avgPool(x, 7, 2);
    const WeightTensor& fc = w.tensor("fc/weights", 256 * 136);
    b.dense(x, fc, w.tensor("fc/bias", 136).values);
    LandmarkNet net;
    net.m_net = b.finish();
    return net;
}

std::array<cv::Point2f, 68> LandmarkNet::runRaw(const cv::Mat& rgb112)
{
    // A wrong type or size raises cv::Exception.
    CV_Assert(rgb112.type() == CV_8UC3 && rgb112.cols == kInputSize && rgb112.rows == kInputSize);
    m_net.setInput(cv::dnn::blobFromImage(rgb112, 1.0 / 255, cv::Size(), kMeanRgb));
    const cv::Mat out = m_net.forward();
    const float* v = out.ptr<float>();
    std::array<cv::Point2f, 68> points;
    for (size_t i = 0; i < 68; ++i)
        points[i] = { v[2 * i], v[2 * i + 1] };
    return points;
}

std::array<cv::Point2f, 68> LandmarkNet::locate(const cv::Mat& face)
{
    CV_Assert(face.type() == CV_8UC3 && !face.empty());
    // For an 80 x 120 crop, side is 120, left is 20 and top is 0, so 20 columns go on each side.
    // When the difference is odd, the extra column or row goes on the right or bottom.
    const int side = std::max(face.cols, face.rows);
    const int left = (side - face.cols) / 2, top = (side - face.rows) / 2;
    cv::Mat square;
    cv::copyMakeBorder(face, square, top, side - face.rows - top, left, side - face.cols - left, cv::BORDER_CONSTANT,
        cv::Scalar::all(0));
    cv::Mat input;
    cv::resize(
        square, input, cv::Size(kInputSize, kInputSize), 0, 0, side > kInputSize ? cv::INTER_AREA : cv::INTER_LINEAR);
    auto points = runRaw(input);
    for (auto& p : points)
        p = { p.x * side - left, p.y * side - top };
    return points;
}

} // namespace tavik::faces
