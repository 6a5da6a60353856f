#pragma once

// The real classifier: a vision-language model run by our runtime on MLX-format
// checkpoints from the model hub. Shows the model one image with the fixed prompt and
// returns what it generated.

#include "model/classifier.h"
#include "vlm/hub/hub_client.h"
#include "vlm/runtime/generate.h"
#include "vlm/runtime/model_container.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavik::vlm {

class MLXClassifier final : public Classifier {
public:
    // Downloads the model when it is not in the hub cache and loads it. `progress` gets the
    // load's fraction completed from any thread. Logs the "MLXC" trace lines; throws the
    // runtime's error (after logging it) when the model cannot be had.
    static std::shared_ptr<MLXClassifier> create(
        const QString& modelID, const std::function<void(double)>& progress, std::stop_token stop = {});
    static std::shared_ptr<MLXClassifier> create(
        const QString& modelID, const std::function<void(double)>& progress, HubClient& hub, std::stop_token stop = {});

    // Throws AppError("MLXClassifier", 1) for a file that cannot be decoded (the model is
    // not asked then), CancelledError once `stop` is requested (tested after every token),
    // and the runtime's errors unchanged. Concurrent calls take turns on the model.
    QString classify(const QString& imagePath, const std::optional<QString>& folderHint, std::stop_token stop) override;
    // The same, the picture read through the caller's descriptor only.
    QString classifyOpened(
        const OpenedImage& image, const std::optional<QString>& folderHint, std::stop_token stop) override;

    QString modelID() const override { return m_modelID; }
    QString promptVersion() const override { return m_promptVersion; }
    QString arithmeticVersion() const override;

    // What every request uses: 512 tokens at most, temperature 0.1, top-p 1.0, no
    // repetition penalty (context 20), an unlimited unquantised cache.
    static GenerateParameters requestParameters();
    // The box every image is fitted within before the model sees it.
    static QSize imageSize() { return QSize(1024, 1024); }

private:
    MLXClassifier(QString modelID, std::shared_ptr<ModelContainer> container);
    QString answer(std::optional<RgbImage> image, const QString& imagePath, const std::optional<QString>& folderHint,
        std::stop_token stop);

    const QString m_modelID;
    const QString m_promptVersion;
    const std::shared_ptr<ModelContainer> m_container;
};

} // namespace tavik::vlm
