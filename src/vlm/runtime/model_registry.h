#pragma once

// Where model families plug in: a loader per model type ("qwen3_vl", ...). The factory
// asks it for the type named in config.json.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/runtime/model.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace tavik::vlm {

struct ModelLoadRequest {
    QString directory;
    const ModelConfig& config;
    std::shared_ptr<const Weights> weights;
    std::shared_ptr<const Tokenizer> tokenizer;
};

struct LoadedModel {
    std::unique_ptr<VLMModel> model;
    std::unique_ptr<InputProcessor> processor;
    // End tokens the family adds to those of the config and tokenizer.
    std::vector<int32_t> extraEosTokenIds;
};

// Throws AppError naming the tensor or setting that is missing or wrong.
using ModelLoader = std::function<LoadedModel(const ModelLoadRequest& request)>;

class ModelRegistry {
public:
    // The process-wide registry; the built-in families are registered on first use.
    static ModelRegistry& shared();

    // The model types the runtime accepts; any other fails with "Unsupported model type: ".
    static const QStringList& acceptedTypes();

    // Puts `loader` in place for `type` and returns the loader it replaced (empty if none).
    ModelLoader add(const QString& type, ModelLoader loader);
    void remove(const QString& type);
    ModelLoader find(const QString& type) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, ModelLoader> m_loaders;
};

// Each family's own file defines a registerXxx(ModelRegistry&) and adds one call to this
// (src/vlm/runtime/builtin_families.cpp).
void registerBuiltInFamilies(ModelRegistry& registry);

// Test helper: installs a loader for one type and puts the previous one back when it goes.
class ScopedModelLoader {
public:
    ScopedModelLoader(QString type, ModelLoader loader);
    ~ScopedModelLoader();
    ScopedModelLoader(const ScopedModelLoader&) = delete;
    ScopedModelLoader& operator=(const ScopedModelLoader&) = delete;

private:
    QString m_type;
    ModelLoader m_previous;
};

} // namespace tavik::vlm
