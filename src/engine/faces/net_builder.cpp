/*
 * Implements NetBuilder, which assembles a network layer by layer. Each helper fills cv::dnn
 * LayerParams, rearranges tfjs weights into OpenCV's blob layout where needed, and hands the layer
 * to addLayer. addLayer names the layer, wires its inputs and returns its id, which is the handle
 * the next helper takes as input. Layers therefore exist in the order the networks call the
 * helpers. finish selects the OpenCV backend on the CPU and returns the net.
 */
#include "engine/faces/net_builder.h"

#include "model/errors.h"

namespace tavik::faces {

namespace {

// The Mat first wraps the vector's memory without owning it. clone gives the blob its own copy, so
// it outlives the bias vector, which is destroyed when the calling helper returns.
cv::Mat row(const std::vector<float>& values)
{
    return cv::Mat(1, int(values.size()), CV_32F, const_cast<float*>(values.data())).clone();
}

// Only the rank is checked; the dimension sizes are not.
void requireShape(const WeightTensor& t, size_t dims)
{
    if (t.shape.size() != dims)
        throw AppError(QStringLiteral("FaceModels"), 2, QStringLiteral("face model tensor has an unexpected shape"));
}

} // namespace

int NetBuilder::addLayer(const std::string& type, cv::dnn::LayerParams& params, std::vector<int> inputs)
{
    // The suffix is m_names's size before this layer. The first layer gets 1, because m_names
    // starts with the input's entry.
    const std::string name = type + "_" + std::to_string(m_names.size());
    params.name = name;
    params.type = type;
    const int id = m_net.addLayer(name, type, params);
    // Output 0 of each input layer feeds input slot i, in the order given; id 0 (kInput) is the
    // network input.
    for (size_t i = 0; i < inputs.size(); ++i)
        m_net.connect(inputs[i], 0, id, int(i));
    // m_names is indexed by layer id so that name() can find a layer's name from the handle.
    if (size_t(id) >= m_names.size())
        m_names.resize(size_t(id) + 1);
    m_names[size_t(id)] = name;
    return id;
}

int NetBuilder::conv(int input, const WeightTensor& filters, std::vector<float> bias, int stride, Pad pad,
    const std::vector<float>& scale)
{
    requireShape(filters, 4);
    // HWIO filters give cin from shape[2] and cout from shape[3], in a single group.
    return convolution(input, filters, filters.shape[2], filters.shape[3], 1, std::move(bias), stride, pad, scale);
}

int NetBuilder::depthwise(
    int input, const WeightTensor& filters, std::vector<float> bias, int stride, const std::vector<float>& scale)
{
    requireShape(filters, 4);
    // [kh, kw, c, 1] holds its values in the order of [kh, kw, 1, c]: one input per group.
    const int c = filters.shape[2];
    // Depthwise layers always use SAME padding and carry one filter per channel, because cout
    // equals groups.
    return convolution(input, filters, 1, c, c, std::move(bias), stride, Pad::Same, scale);
}

int NetBuilder::convolution(int input, const WeightTensor& filters, int cin, int cout, int groups,
    std::vector<float> bias, int stride, Pad pad, const std::vector<float>& scale)
{
    // The weights are transposed from tfjs HWIO to OIHW. With kh = kw = 3, cin = 2 and cout = 4,
    // the weight for o = 1, i = 0, y = 0, x = 1 is read from ((0·3+1)·2+0)·4+1 = 9.
    const int kh = filters.shape[0], kw = filters.shape[1];
    const int sizes[] = { cout, cin, kh, kw };
    cv::Mat w(4, sizes, CV_32F);
    float* out = w.ptr<float>();
    for (int o = 0; o < cout; ++o) {
        // A per-channel scale multiplies every weight of that output's filter. The bias is not
        // scaled here, so callers that fold a scale pass an already-folded bias.
        const float s = scale.empty() ? 1.f : scale[size_t(o)];
        for (int i = 0; i < cin; ++i)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    *out++ = filters.values[size_t(((y * kw + x) * cin + i) * cout + o)] * s;
    }

    cv::dnn::LayerParams p;
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    p.set("stride_h", stride);
    p.set("stride_w", stride);
    p.set("num_output", cout);
    p.set("group", groups);
    p.set("bias_term", !bias.empty());
    // Valid sets no padding parameter, so OpenCV's default of no padding applies.
    if (pad == Pad::Same)
        p.set("pad_mode", "SAME");
    // Weights come first and the optional bias second, the blob order the convolution layer reads.
    p.blobs.push_back(w);
    if (!bias.empty())
        p.blobs.push_back(row(bias));
    return addLayer("Convolution", p, { input });
}

int NetBuilder::relu(int input)
{
    cv::dnn::LayerParams p;
    return addLayer("ReLU", p, { input });
}

int NetBuilder::relu6(int input)
{
    cv::dnn::LayerParams p;
    p.set("min_value", 0.f);
    p.set("max_value", 6.f);
    return addLayer("ReLU6", p, { input });
}

int NetBuilder::add(int a, int b)
{
    cv::dnn::LayerParams p;
    p.set("operation", "sum");
    // An elementwise sum, so both inputs must have the same shape.
    return addLayer("Eltwise", p, { a, b });
}

int NetBuilder::maxPool(int input, int kernel, int stride)
{
    cv::dnn::LayerParams p;
    p.set("pool", "max");
    p.set("kernel_size", kernel);
    p.set("stride", stride);
    // Without ceiling, the output side is floor((in − kernel) / stride) + 1. For example, 72 with
    // kernel 3 and stride 2 gives 35.
    p.set("ceil_mode", false);
    return addLayer("Pooling", p, { input });
}

int NetBuilder::avgPool(int input, int kernel, int stride)
{
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    p.set("kernel_size", kernel);
    p.set("stride", stride);
    p.set("ceil_mode", false);
    return addLayer("Pooling", p, { input });
}

int NetBuilder::globalAvgPool(int input)
{
    cv::dnn::LayerParams p;
    p.set("pool", "ave");
    // Averages over the whole spatial extent, leaving one value per channel.
    p.set("global_pooling", true);
    return addLayer("Pooling", p, { input });
}

int NetBuilder::zeroPad(int input, int channels, int bottom, int right)
{
    // The pairs are (before, after) for each NCHW axis. Padding is added only after the data, on
    // channels, rows and columns.
    const int paddings[] = { 0, 0, 0, channels, 0, bottom, 0, right };
    cv::dnn::LayerParams p;
    p.set("paddings", cv::dnn::DictValue::arrayInt(paddings, 8));
    p.set("value", 0.f);
    return addLayer("Padding", p, { input });
}

int NetBuilder::dense(int input, const WeightTensor& weights, std::vector<float> bias)
{
    requireShape(weights, 2);
    const int in = weights.shape[0], out = weights.shape[1];
    // InnerProduct wants weights as [out, in], so the tfjs [in, out] matrix is transposed.
    cv::Mat w(out, in, CV_32F);
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            w.at<float>(o, i) = weights.values[size_t(i * out + o)];
    cv::dnn::LayerParams p;
    p.set("num_output", out);
    p.set("bias_term", !bias.empty());
    // Axis 1 flattens everything from the channels onward into one vector per sample.
    p.set("axis", 1);
    p.blobs.push_back(w);
    if (!bias.empty())
        p.blobs.push_back(row(bias));
    return addLayer("InnerProduct", p, { input });
}

cv::dnn::Net NetBuilder::finish()
{
    // Chooses the OpenCV backend on the CPU for every built network.
    m_net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    m_net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return m_net;
}

} // namespace tavik::faces
