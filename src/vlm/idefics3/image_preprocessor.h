#pragma once

// Turns one upright RGB image into the idefics3 / smolvlm vision input: resized (Lanczos)
// so its longest edge is `longestEdge`, then up to multiples of the tower's frame size and
// cut into rows x columns frames, followed by the whole image squashed to one frame (the
// global image); an image that is one frame already, or with splitting off, is that one
// frame alone. Rescaled and normalised, [frames, C, M, M].

#include "vlm/runtime/user_input.h"

#include <QJsonObject>
#include <array>

namespace tavik::vlm {

struct Idefics3PreprocessorConfig {
    int longestEdge = 1456; // size.longest_edge
    int frameSize = 364; // max_image_size.longest_edge, the tower's image size
    bool splitting = true;
    float rescale = 1.0f / 255.0f;
    std::array<float, 3> mean { 0.5f, 0.5f, 0.5f };
    std::array<float, 3> std { 0.5f, 0.5f, 0.5f };

    // preprocessor_config.json; throws std::runtime_error for settings it cannot follow.
    static Idefics3PreprocessorConfig fromJson(const QJsonObject& json);
};

class Idefics3ImagePreprocessor {
public:
    explicit Idefics3ImagePreprocessor(Idefics3PreprocessorConfig config)
        : m_config(config)
    {
    }

    struct Sizes {
        int resizedWidth = 0, resizedHeight = 0; // after the longest-edge resize
        int encoderWidth = 0, encoderHeight = 0; // after the resize to whole frames
        int rows = 0, columns = 0; // 0 x 0: one frame, not split
    };
    Sizes sizes(int width, int height) const;
    // No fewer rows, and no fewer columns, of tiles than any image is cut into (0: every
    // image is one frame).
    int largestTileSide() const;

    // pixels [frames, 3, M, M] with shape {frames, 3, M, M}; gridH and gridW hold the
    // rows and columns of tiles (0 when the image is one frame).
    ProcessedImage process(const RgbImage& image) const;
    const Idefics3PreprocessorConfig& config() const { return m_config; }

private:
    Idefics3PreprocessorConfig m_config;
};

} // namespace tavik::vlm
