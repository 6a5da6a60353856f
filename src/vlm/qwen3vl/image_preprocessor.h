#pragma once

// Turns one upright RGB image into the vision tower's patch rows: fit within the
// requested box, smart resize to multiples of patch x merge within the pixel limits,
// bicubic resampling, rescale and normalise, then one row per patch in merge-block order
// (block row, block column, row in block, column in block), each row laid out (channel,
// time, patch row, patch column) with the still frame repeated in time.

#include "vlm/runtime/user_input.h"

#include <QJsonObject>

#include <array>
#include <cstdint>
#include <utility>

namespace tavik::vlm {

struct PreprocessorConfig {
    int patchSize = 16;
    int mergeSize = 2;
    int temporalPatchSize = 2;
    int64_t minPixels = 56 * 56;
    int64_t maxPixels = 28 * 28 * 1280;
    std::array<float, 3> mean { 0.5f, 0.5f, 0.5f };
    std::array<float, 3> std { 0.5f, 0.5f, 0.5f };

    static PreprocessorConfig fromJson(const QJsonObject& json);
    // <directory>/preprocessor_config.json when there is one, else `fallback`. Throws
    // AppError("Checkpoint") when the file is there but unusable.
    static PreprocessorConfig load(const QString& directory, const PreprocessorConfig& fallback);
};

class ImagePreprocessor {
public:
    explicit ImagePreprocessor(PreprocessorConfig config)
        : m_config(config)
    {
    }

    // Height and width after the smart resize (multiples of patch x merge).
    static std::pair<int, int> smartResize(int height, int width, int factor, int64_t minPixels, int64_t maxPixels);
    // No fewer pixels than the smart resize gives any image it takes: the upper limit, or
    // more where a side raised to one factor or sides rounded up past the lower limit
    // overshoot it.
    static int64_t largestResize(int factor, int64_t minPixels, int64_t maxPixels);
    // The size that fits within boxWidth x boxHeight keeping the aspect ratio (never
    // enlarged); a box side of 0 leaves the size as it is.
    static std::pair<int, int> fitWithin(int height, int width, int boxWidth, int boxHeight);
    // Bicubic resampling (a = -0.5, widened support when shrinking), horizontal pass then
    // vertical, each rounded to 8 bits, as common imaging libraries do it.
    static RgbImage resizeBicubic(const RgbImage& image, int width, int height);

    // Patch rows [patches, C * T * p * p] and the patch grid (the resized image is
    // gridH * patch high and gridW * patch wide).
    ProcessedImage process(const RgbImage& image, int boxWidth, int boxHeight) const;
    // The patches and the merged tokens of the largest image process() can make.
    int64_t largestPatches() const;
    int64_t largestTokens() const;
    const PreprocessorConfig& config() const { return m_config; }

private:
    PreprocessorConfig m_config;
};

} // namespace tavik::vlm
