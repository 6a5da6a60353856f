/*
 * Reads the rescale and normalisation settings of a preprocessor config into values the caller
 * passes in, and overwrites only what the JSON provides.
 */
#include "vlm/image/pixel_normalisation.h"

#include <QJsonArray>

namespace tavik::vlm {

void readPixelNormalisation(
    const QJsonObject& json, float& rescale, std::array<float, 3>& mean, std::array<float, 3>& std)
{
    // A missing do_rescale counts as true, and a missing rescale_factor keeps the incoming value.
    if (json.value("do_rescale").toBool(true))
        rescale = float(json.value("rescale_factor").toDouble(rescale));
    else
        rescale = 1.0f;
    if (!json.value("do_normalize").toBool(true)) {
        mean = { 0, 0, 0 };
        std = { 1, 1, 1 };
        return;
    }
    const QJsonArray means = json.value("image_mean").toArray();
    const QJsonArray stds = json.value("image_std").toArray();
    // An array whose length is not exactly 3 is ignored as a whole, so all three incoming values
    // stay.
    for (int i = 0; i < 3; ++i) {
        mean[size_t(i)] = float(means.size() == 3 ? means[i].toDouble() : mean[size_t(i)]);
        std[size_t(i)] = float(stds.size() == 3 ? stds[i].toDouble() : std[size_t(i)]);
    }
}

} // namespace tavik::vlm
