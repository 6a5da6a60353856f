/*
 * Rebuilds the 128-D recognition ResNet on cv::dnn and runs it on 150 x 150 chips. load starts
 * with a strided convolution and a max pool, then four stages of residual blocks at 32, 64, 128
 * and 256 channels. Each later stage is entered through residualDown, and the net ends in a global
 * average pool and a 128-output dense layer. scaledConv folds every convolution and its scale
 * layer into one convolution.
 */
#include "engine/faces/net_builder.h"
#include "engine/faces/networks.h"

namespace tavik::faces {

namespace {

using Pad = NetBuilder::Pad;

const cv::Scalar kMeanRgb(122.782, 117.001, 104.298);

// Convolution, bias and per-channel scale layer, folded into one convolution.
int scaledConv(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix, int stride, Pad pad)
{
    const WeightTensor& filters = w.tensor(prefix + "/conv/filters");
    const size_t c = size_t(filters.shape.back());
    const auto& bias = w.tensor(prefix + "/conv/bias", c).values;
    const auto& scale = w.tensor(prefix + "/scale/weights", c).values;
    const auto& shift = w.tensor(prefix + "/scale/biases", c).values;
    // scale·(conv(x)+bias)+shift equals a convolution whose filters are multiplied by scale, plus
    // the bias bias·scale+shift. Bias 0.5, scale 2 and shift −1 fold to 0.
    std::vector<float> folded(c);
    for (size_t i = 0; i < c; ++i)
        folded[i] = bias[i] * scale[i] + shift[i];
    return b.conv(input, filters, folded, stride, pad, scale);
}

int residual(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix)
{
    const int a = b.relu(scaledConv(b, w, input, prefix + "/conv1", 1, Pad::Same));
    const int c = scaledConv(b, w, a, prefix + "/conv2", 1, Pad::Same);
    // The identity shortcut needs c to match input in shape. Both convolutions use stride 1 with
    // SAME padding, so the side is kept.
    return b.relu(b.add(c, input));
}

// Halves the size: a strided valid convolution on one path, a 2x2 average pool on the
// shortcut, zero-extended to the new channel count; a conv path that comes out one smaller
// than the pool is zero-padded at the bottom and right.
int residualDown(NetBuilder& b, const WeightFile& w, int input, const std::string& prefix, int inSize, int inChannels)
{
    const int a = b.relu(scaledConv(b, w, input, prefix + "/conv1", 2, Pad::Valid));
    int c = scaledConv(b, w, a, prefix + "/conv2", 1, Pad::Same);
    const int outChannels = w.tensor(prefix + "/conv1/conv/filters").shape.back();
    // This formula takes conv1 as 3 wide. Input 35 gives 17 for both paths, and 17 gives 8 for
    // both. Input 8 gives 3 against 4, and 4 gives 1 against 2; each of those is padded by 1 at
    // the bottom and right.
    const int convSize = (inSize - 3) / 2 + 1;
    const int poolSize = inSize / 2;
    if (convSize != poolSize)
        c = b.zeroPad(c, 0, poolSize - convSize, poolSize - convSize);
    int shortcut = b.avgPool(input, 2, 2);
    // The added channels are zero, so only the first inChannels channels of the shortcut carry
    // pooled values.
    if (outChannels != inChannels)
        shortcut = b.zeroPad(shortcut, outChannels - inChannels, 0, 0);
    return b.relu(b.add(c, shortcut));
}

} // namespace

RecognitionNet RecognitionNet::load(const QString& modelsDir)
{
    const WeightFile w = WeightFile::load(modelsDir, QStringLiteral("face_recognition_model"));
    NetBuilder b;
    // The trailing sizes are spatial sides. The inSize arguments of residualDown must agree with
    // them, so a change of chip size or of the first layers means updating those arguments.
    int x = b.relu(scaledConv(b, w, NetBuilder::kInput, "conv32_down", 2, Pad::Valid)); // 72
    x = b.maxPool(x, 3, 2); // 35
    for (const char* p : { "conv32_1", "conv32_2", "conv32_3" })
        x = residual(b, w, x, p);
    x = residualDown(b, w, x, "conv64_down", 35, 32); // 17
    for (const char* p : { "conv64_1", "conv64_2", "conv64_3" })
        x = residual(b, w, x, p);
    x = residualDown(b, w, x, "conv128_down", 17, 64); // 8
    for (const char* p : { "conv128_1", "conv128_2" })
        x = residual(b, w, x, p);
    x = residualDown(b, w, x, "conv256_down", 8, 128); // 4
    for (const char* p : { "conv256_1", "conv256_2" })
        x = residual(b, w, x, p);
    x = residualDown(b, w, x, "conv256_down_out", 4, 256); // 2
    x = b.globalAvgPool(x);
    // The fc tensor must hold 256 x 128 values, so the last stage must end with 256 channels; the
    // layer has no bias.
    b.dense(x, w.tensor("fc", 256 * 128), {});
    RecognitionNet net;
    net.m_net = b.finish();
    return net;
}

std::array<float, 128> RecognitionNet::describe(const cv::Mat& chip)
{
    CV_Assert(chip.type() == CV_8UC3 && chip.cols == kChipSize && chip.rows == kChipSize);
    // The input is normalised exactly as in the landmark network.
    m_net.setInput(cv::dnn::blobFromImage(chip, 1.0 / 255, cv::Size(), kMeanRgb));
    const cv::Mat out = m_net.forward();
    std::array<float, 128> d;
    // Copies the dense layer's 128 outputs as the descriptor.
    std::copy_n(out.ptr<float>(), 128, d.begin());
    return d;
}

} // namespace tavik::faces
