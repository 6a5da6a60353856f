#pragma once

// Builds a cv::dnn::Net layer by layer from tfjs weights: cv::dnn has no tfjs importer, so
// each network states its graph in code with the layers below. Filters arrive in tfjs
// order (HWIO, depthwise HWC1) and are transposed to OpenCV's OIHW here.

#include "engine/faces/weights.h"

#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace tavik::faces {

class NetBuilder {
public:
    enum class Pad { Same, Valid };
    static constexpr int kInput = 0; // the network's input blob

    // A convolution with tfjs filters [kh, kw, cin, cout]. `scale` multiplies each output
    // channel's filter (a folded batch norm or scale layer); `bias` is added after it and
    // may be empty.
    int conv(int input, const WeightTensor& filters, std::vector<float> bias, int stride, Pad pad,
        const std::vector<float>& scale = {});
    // A depthwise convolution with tfjs filters [kh, kw, c, 1].
    int depthwise(int input, const WeightTensor& filters, std::vector<float> bias, int stride,
        const std::vector<float>& scale = {});
    int relu(int input);
    int relu6(int input);
    int add(int a, int b);
    int maxPool(int input, int kernel, int stride);
    int avgPool(int input, int kernel, int stride);
    int globalAvgPool(int input);
    // Zero padding after the data: extra channels, rows at the bottom, columns at the right.
    int zeroPad(int input, int channels, int bottom, int right);
    // A fully connected layer with tfjs weights [in, out].
    int dense(int input, const WeightTensor& weights, std::vector<float> bias);

    // Names the layer so that it can be asked for as an output.
    std::string name(int layer) const { return m_names.at(size_t(layer)); }
    cv::dnn::Net finish();

private:
    int addLayer(const std::string& type, cv::dnn::LayerParams& params, std::vector<int> inputs);
    int convolution(int input, const WeightTensor& filters, int cin, int cout, int groups, std::vector<float> bias,
        int stride, Pad pad, const std::vector<float>& scale);

    cv::dnn::Net m_net;
    std::vector<std::string> m_names { "_input" };
};

} // namespace tavik::faces
