#pragma once

// What config.json says about a checkpoint: the model type, the text and vision settings
// (flat or nested), and how its layers are quantised.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavik::vlm {

// MLX affine quantisation of one module: w = scale * q + bias per group of the input axis.
struct QuantizationSpec {
    int bits = 4;
    int groupSize = 64;
    QString mode = QStringLiteral("affine");

    bool operator==(const QuantizationSpec&) const = default;
};

class ModelConfig {
public:
    // Reads <directory>/config.json. Throws AppError("Checkpoint") naming the problem.
    static ModelConfig load(const QString& directory);
    static ModelConfig fromJson(const QJsonObject& root);

    QString modelType() const { return m_modelType; }
    const QJsonObject& root() const { return m_root; }
    // The text model's settings: "text_config" when present, else the top level (flat
    // configs keep them there). Keys missing from text_config fall back to the top level.
    const QJsonObject& textConfig() const { return m_text; }
    // "vision_config" ("vision_tower_config" in some families), empty when absent.
    const QJsonObject& visionConfig() const { return m_vision; }

    // Typed reads of the text settings; throw AppError naming the key when it is missing
    // or of the wrong kind (the fallback form returns it instead when missing).
    int textInt(const QString& key) const;
    int textInt(const QString& key, int fallback) const;
    double textDouble(const QString& key, double fallback) const;
    int visionInt(const QString& key) const;
    int visionInt(const QString& key, int fallback) const;
    double visionDouble(const QString& key, double fallback) const;

    // The checkpoint-wide quantisation ("quantization", else "quantization_config"),
    // none for a dense checkpoint.
    std::optional<QuantizationSpec> quantization() const { return m_quantization; }
    // The quantisation of one module path (e.g. "language_model.model.layers.0.mlp.up_proj"):
    // a per-module override when the block has one (false = left dense), else the default.
    std::optional<QuantizationSpec> quantizationFor(const QString& modulePath) const;

    // Token ids that end an answer: "eos_token_id" (number or list) of the text config or
    // the top level.
    QList<int> eosTokenIds() const;

private:
    QJsonObject m_root;
    QJsonObject m_text;
    QJsonObject m_vision;
    QString m_modelType;
    std::optional<QuantizationSpec> m_quantization;
    QJsonObject m_quantizationBlock;
};

} // namespace tavik::vlm
