#pragma once

// Turns one upright RGB image into the gemma3 vision tower's input: resized to the
// tower's fixed square size whatever its aspect ratio (bilinear, widened when shrinking,
// as common imaging libraries do it), rescaled and normalised, laid out [C, H, W].

#include "vlm/runtime/user_input.h"

#include <QJsonObject>
#include <array>

namespace tavik::vlm {

struct Gemma3PreprocessorConfig {
    int width = 896;
    int height = 896;
    float rescale = 1.0f / 255.0f;
    std::array<float, 3> mean { 0.5f, 0.5f, 0.5f };
    std::array<float, 3> std { 0.5f, 0.5f, 0.5f };

    // preprocessor_config.json; throws std::runtime_error for settings it cannot follow
    // (another resampling filter, pan and scan).
    static Gemma3PreprocessorConfig fromJson(const QJsonObject& json);
};

class Gemma3ImagePreprocessor {
public:
    explicit Gemma3ImagePreprocessor(Gemma3PreprocessorConfig config)
        : m_config(config)
    {
    }

    // Bilinear resampling, horizontal pass then vertical, each rounded to 8 bits.
    static RgbImage resizeBilinear(const RgbImage& image, int width, int height);
    // pixels [3, height, width], shape {3, height, width}.
    ProcessedImage process(const RgbImage& image) const;
    const Gemma3PreprocessorConfig& config() const { return m_config; }

private:
    Gemma3PreprocessorConfig m_config;
};

} // namespace tavik::vlm
