#pragma once

// What a caller hands the runtime (one user message with text and one image) and what an
// input processor turns it into for the model (token ids and image tensors).

#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace tavik::vlm {

// An upright 8-bit sRGB picture, pixels interleaved R, G, B, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool isNull() const { return width <= 0 || height <= 0; }
    uint8_t at(int x, int y, int channel) const { return rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(channel)]; }
};

// One user chat message holding the text and one image; the processor first fits the
// image within `resize` keeping its aspect ratio (an empty size leaves it as it is).
struct UserInput {
    QString text;
    RgbImage image;
    QSize resize;
};

// An image as the model's vision tower reads it: float values in a family's own layout
// (for the Qwen families, one row per patch) with the patch grid it was cut into.
struct ProcessedImage {
    std::vector<float> pixels;
    std::vector<int64_t> shape;
    int gridT = 1;
    int gridH = 0;
    int gridW = 0;
};

struct LMInput {
    std::vector<int32_t> tokens; // the whole prompt, image placeholders expanded
    std::vector<ProcessedImage> images;
};

} // namespace tavik::vlm
