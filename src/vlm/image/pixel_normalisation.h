#pragma once

// The rescale factor and the per-channel mean and std that the families' image
// processors read from preprocessor_config.json (do_rescale / rescale_factor and
// do_normalize / image_mean / image_std).

#include <QJsonObject>
#include <array>

namespace tavik::vlm {

// Fills what `json` sets and keeps the given values for keys it leaves out; switched-off
// steps become the identity (rescale 1, mean 0, std 1).
void readPixelNormalisation(
    const QJsonObject& json, float& rescale, std::array<float, 3>& mean, std::array<float, 3>& std);

} // namespace tavik::vlm
