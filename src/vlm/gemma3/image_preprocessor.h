#pragma once

// Turns one upright RGB image into the input of a fixed-size vision tower (gemma3's and
// paligemma's): resized to the tower's square size whatever its aspect ratio (bilinear or
// bicubic, widened when shrinking, as common imaging libraries do it), rescaled and
// normalised, laid out [C, H, W].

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
    int resample = 2; // the imaging library's filter number: 2 bilinear, 3 bicubic

    // preprocessor_config.json; throws std::runtime_error for settings it cannot follow
    // (another resampling filter, pan and scan). `resample` is the default filter.
    static Gemma3PreprocessorConfig fromJson(const QJsonObject& json, int resample = 2);
    // <directory>/preprocessor_config.json, or the defaults at `imageSize` when there is
    // none. Throws AppError("Checkpoint") when the file is unusable or does not resize to
    // imageSize x imageSize, or gives an image another count than `imageTokens`.
    static Gemma3PreprocessorConfig load(const QString& directory, int imageSize, int64_t imageTokens, int resample);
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
    // The model input of one message: `tokens` and the image. The tower reads one fixed
    // size, so the requested box is not used and the image is resampled once, from the
    // original. Throws AppError("VLMRuntime") naming `family` when there is no image.
    LMInput input(const UserInput& message, std::vector<int32_t> tokens, const QString& family) const;
    const Gemma3PreprocessorConfig& config() const { return m_config; }

private:
    Gemma3PreprocessorConfig m_config;
};

} // namespace tavik::vlm
