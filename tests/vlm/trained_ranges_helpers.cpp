#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/trained_ranges.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace tavik::test {

namespace {

// The outlier channels of a dimension of size n and their gains.
constexpr std::array<double, 3> kGains { 20, 45, 100 };
std::array<int64_t, 3> outlierChannels(int64_t n)
{
    return { n / 8 + 3, n / 2 + 1, n - 5 };
}

bool isTowerName(const QString& name)
{
    return name.startsWith(QLatin1String("vision_tower.")) || name.startsWith(QLatin1String("vision_model."));
}

struct Shapes {
    int64_t textHidden = 0;
    int64_t towerHidden = 0;
    // Gemma's norms after attention and MLP scale what joins the residual, not what a product reads.
    bool sandwichNorms = false;
};

// Norms over the hidden size whose outputs the products of a layer or the head read: not
// the per-head q and k norms, nor the towers' last norms (whose readers sit outside the
// tower), nor the norms of what joins the residual.
bool isReadNorm(const QString& name, const Shapes& shapes)
{
    if (!name.endsWith(QLatin1String("norm.weight")) || name.contains(QLatin1String("q_norm"))
        || name.contains(QLatin1String("k_norm")) || name.contains(QLatin1String("linear_attn.norm"))
        || name.contains(QLatin1String("soft_emb_norm")))
        return false;
    if (shapes.sandwichNorms
        && (name.contains(QLatin1String("post_attention_layernorm"))
            || name.contains(QLatin1String("post_feedforward_layernorm"))))
        return false;
    return !isTowerName(name) || name.contains(QLatin1String("layers.")) || name.contains(QLatin1String("blocks."));
}

// Products whose output rows feed the MLP's inner activation (and so carry its outliers).
bool isMlpUp(const QString& name)
{
    return name.contains(QLatin1String("up_proj")) || name.contains(QLatin1String("mlp.fc1"))
        || name.contains(QLatin1String("mlp.linear_fc1"));
}

bool isMlpDown(const QString& name)
{
    return name.contains(QLatin1String("down_proj")) || name.contains(QLatin1String("mlp.fc2"))
        || name.contains(QLatin1String("mlp.linear_fc2"));
}

class Generator {
public:
    Generator(uint32_t seed, Shapes shapes)
        : m_random(seed)
        , m_shapes(shapes)
    {
    }

    std::vector<float> values(const QString& name, const std::vector<int64_t>& shape)
    {
        int64_t count = 1;
        for (int64_t d : shape)
            count *= d;
        const int64_t hidden = isTowerName(name) ? m_shapes.towerHidden : m_shapes.textHidden;
        std::vector<float> v(static_cast<size_t>(count));
        if (name.endsWith(QLatin1String("A_log"))) {
            // Decay rates exp(A_log) from about 0.4 to 4.5.
            for (float& x : v)
                x = float(uniform(-1.0, 1.5));
            return v;
        }
        if (name.endsWith(QLatin1String("dt_bias"))) {
            // With them, per-token decays exp(-A softplus(a + dt_bias)) of 0.55 to 0.999.
            for (float& x : v)
                x = float(uniform(-6.0, -2.0));
            return v;
        }
        if (shape.size() == 1) {
            const bool norm = name.endsWith(QLatin1String("norm.weight"));
            for (float& x : v)
                x = float(norm ? 1 + 0.1 * normal() : 0.1 * normal());
            if (norm && isReadNorm(name, m_shapes) && count == hidden)
                scaleOutliers(v, count, 1, true);
            if (!norm && isMlpUp(name))
                scaleOutliers(v, count, 1, true);
            return v;
        }
        // Matrices read along their last dimension; convolutions over all but their first.
        const bool stacked = name.contains(QLatin1String("switch_mlp"));
        const int64_t in = shape.size() == 2 || stacked ? shape.back() : count / shape.front();
        double gain = 1 / std::sqrt(double(in));
        if (name.contains(QLatin1String("in_proj_a")))
            gain *= 0.5; // a small spread around dt_bias
        if (name.contains(QLatin1String("in_proj_b")))
            gain *= 1.5; // update strengths sigmoid(b) across (0.1, 0.9)
        if (name.contains(QLatin1String("embed_tokens")))
            gain = 1;
        for (float& x : v)
            x = float(gain * normal());
        if (shape.size() == 2 || stacked) {
            const int64_t rows = count / in;
            // The columns that read an outlier channel are small by as much as it is large.
            if (in == hidden)
                scaleColumns(v, rows, in);
            if (isMlpDown(name))
                scaleColumns(v, rows, in);
            if (isMlpUp(name)) {
                const int64_t out = shape[shape.size() - 2];
                for (int64_t block = 0; block < rows / out; ++block)
                    scaleOutliers(v, out, in, true, block * out * in);
            }
        }
        return v;
    }

private:
    double normal() { return m_normal(m_random); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_random); }

    // Rows (of `stride` values from `offset`) at the outlier channels of n, times or over their gains.
    static void scaleOutliers(std::vector<float>& v, int64_t n, int64_t stride, bool up, int64_t offset = 0)
    {
        const auto channels = outlierChannels(n);
        for (size_t i = 0; i < channels.size(); ++i)
            for (int64_t k = 0; k < stride; ++k) {
                float& x = v[size_t(offset + channels[i] * stride + k)];
                x = float(up ? x * kGains[i] : x / kGains[i]);
            }
    }

    static void scaleColumns(std::vector<float>& v, int64_t rows, int64_t in)
    {
        const auto channels = outlierChannels(in);
        for (int64_t r = 0; r < rows; ++r)
            for (size_t i = 0; i < channels.size(); ++i)
                v[size_t(r * in + channels[i])] /= float(kGains[i]);
    }

    std::mt19937 m_random;
    std::normal_distribution<double> m_normal;
    Shapes m_shapes;
};

QJsonObject readConfig(const QString& folder)
{
    QFile file(folder + "/config.json");
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The bits of a quantised tensor `prefix` under the config's rule (its own entry first).
int bitsOf(const QJsonObject& config, const QString& prefix)
{
    const QJsonObject rule = config.value("quantization").toObject();
    const QJsonValue own = rule.value(prefix);
    return (own.isObject() ? own.toObject() : rule).value("bits").toInt(4);
}

} // namespace

void writeTrainedRangeCheckpoint(const QString& source, const QString& target, uint32_t seed)
{
    auto file = vlm::SafetensorsFile::open(source + "/model.safetensors");
    QJsonObject config = readConfig(source);
    // Every tensor's name and dense shape, in a fixed order (the hash's is not).
    std::vector<std::pair<QString, std::vector<int64_t>>> tensors;
    Shapes shapes;
    for (auto it = file->tensors().begin(); it != file->tensors().end(); ++it) {
        const QString& name = it.key();
        if (name.endsWith(QLatin1String(".scales")) || name.endsWith(QLatin1String(".biases")))
            continue;
        std::vector<int64_t> shape = it.value().shape;
        const QString prefix = name.chopped(7);
        if (it.value().dtype == vlm::DType::U32 && file->find(prefix + ".scales"))
            shape.back() = shape.back() * 32 / bitsOf(config, prefix);
        tensors.emplace_back(name, shape);
        if (name.endsWith(QLatin1String("embed_tokens.weight")))
            shapes.textHidden = shape.back();
        if (isTowerName(name) && shapes.towerHidden == 0
            && (name.endsWith(QLatin1String(".0.norm1.weight"))
                || name.endsWith(QLatin1String(".0.layer_norm1.weight"))))
            shapes.towerHidden = shape.back();
        shapes.sandwichNorms = shapes.sandwichNorms || name.contains(QLatin1String("pre_feedforward_layernorm"));
    }
    std::sort(tensors.begin(), tensors.end());
    Generator generate(seed, shapes);
    SafetensorsWriter out;
    for (const auto& [name, shape] : tensors) {
        const std::vector<float> v = generate.values(name, shape);
        if (name.endsWith(QLatin1String("A_log")))
            out.addF32(name, shape, v);
        else
            out.addBF16(name, shape, v);
    }
    config.remove("quantization");
    config.remove("quantization_config");
    writeJson(target + "/config.json", config);
    out.write(target + "/model.safetensors");
}

} // namespace tavik::test
