/*
 * Turns a model configuration into a loaded container. loadContainer uses the given folder, or has
 * the hub fetch the safetensors and JSON files after a memory check against the hub's listing.
 * loadFromDirectory then reads the config, picks the family loader by model type, loads the
 * tokenizer and maps the weights. It checks memory against the files on disk, runs the loader and
 * gathers every end-token id. A stop request is checked between these steps and raises
 * CancelledError.
 */
#include "vlm/runtime/model_factory.h"

#include "model/errors.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/runtime/memory_check.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace tavik::vlm {

namespace {

// generation_config.json may name further end tokens (the Qwen instruct models do).
void addGenerationEos(const QString& directory, std::vector<int32_t>& ids)
{
    QFile f(directory + QStringLiteral("/generation_config.json"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // eos_token_id may be one number or an array. Any other shape, or a file that is missing or
    // cannot be parsed, adds nothing.
    const QJsonValue v = QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("eos_token_id"));
    if (v.isDouble())
        ids.push_back(v.toInt());
    for (const QJsonValue& e : v.toArray())
        ids.push_back(e.toInt());
}

} // namespace

ModelFactory& ModelFactory::shared()
{
    // A function-local static, built on the first call, so a probe set on it lasts for the rest of
    // the process.
    static ModelFactory factory;
    return factory;
}

std::shared_ptr<ModelContainer> ModelFactory::loadContainer(
    HubClient& hub, const ModelConfiguration& configuration, const ProgressHandler& progress, std::stop_token stop)
{
    if (configuration.directory)
        return loadFromDirectory(*configuration.directory, configuration, std::move(stop));
    // Refused before the download too: the largest models take hours to fetch.
    const ListingCheck memory = [&](const QList<QPair<QString, qint64>>& files) {
        requireMemoryFor(
            configuration.id, listedWeightBytes(files), m_memoryProbe ? m_memoryProbe() : availableMemoryBytes());
    };
    const QString dir = hub.snapshot(configuration.id, configuration.revision,
        { QStringLiteral("*.safetensors"), QStringLiteral("*.json") }, progress, stop, memory);
    return loadFromDirectory(dir, configuration, std::move(stop));
}

std::shared_ptr<ModelContainer> ModelFactory::loadFromDirectory(
    const QString& directory, const ModelConfiguration& configuration, std::stop_token stop)
{
    const auto throwIfStopped = [&stop] {
        if (stop.stop_requested())
            throw CancelledError();
    };
    throwIfStopped();
    ModelConfig config = ModelConfig::load(directory);
    const QString type = config.modelType();
    // A type outside acceptedTypes is never looked up. An accepted type with no registered loader
    // also leaves loader empty and throws the same error.
    const ModelLoader loader
        = ModelRegistry::acceptedTypes().contains(type) ? ModelRegistry::shared().find(type) : ModelLoader();
    if (!loader)
        throw AppError(QStringLiteral("VLMRuntime"), 1, QStringLiteral("Unsupported model type: %1").arg(type));

    // A tokenizer's ids are bounded by the checkpoint's embedding rows, with a little room
    // for added tokens listed past them (the embedding refuses such an id if it ever comes).
    const int vocabRows = config.textInt(QStringLiteral("vocab_size"), 0);
    // Room past the embedding rows: a vocab_size of 32000 lets ids go up to 33024. Without a
    // vocab_size, the tokenizer's kMaxIds bound applies.
    constexpr int64_t kIdsPastRows = 1024;
    std::shared_ptr<const Tokenizer> tokenizer
        = Tokenizer::load(directory, vocabRows > 0 ? int64_t(vocabRows) + kIdsPastRows : int64_t(Tokenizer::kMaxIds));
    throwIfStopped();
    const std::shared_ptr<Weights> weights = Weights::openDirectory(directory, config, stop);
    uint64_t weightBytes = 0;
    // Sums the on-disk sizes of the safetensors files in the folder, not the sizes the listing
    // stated.
    for (const QFileInfo& file : QDir(directory).entryInfoList({ QStringLiteral("*.safetensors") }, QDir::Files))
        weightBytes += uint64_t(file.size());
    requireMemoryFor(configuration.id, weightBytes, m_memoryProbe ? m_memoryProbe() : availableMemoryBytes());

    auto context = std::make_unique<ModelContext>();
    context->configuration = configuration;
    context->config = config;
    context->tokenizer = tokenizer;
    LoadedModel loaded = loader(ModelLoadRequest { directory, context->config, weights, tokenizer });
    weights->endLoad();
    // A stop that came while the last tensors were read drops the finished model too.
    throwIfStopped();
    // This comes after the stop check, so a cancelled load reports CancelledError even when the
    // loader returned nothing.
    if (!loaded.model || !loaded.processor)
        throw AppError(
            QStringLiteral("VLMRuntime"), 3, QStringLiteral("The %1 model code returned no model").arg(type));
    context->model = std::move(loaded.model);
    context->processor = std::move(loaded.processor);

    std::vector<int32_t> eos;
    // End ids are collected from config.json, then generation_config.json, then the tokenizer,
    // then the family's extras.
    for (int id : config.eosTokenIds())
        eos.push_back(id);
    addGenerationEos(directory, eos);
    if (tokenizer->eosTokenId())
        eos.push_back(*tokenizer->eosTokenId());
    eos.insert(eos.end(), loaded.extraEosTokenIds.begin(), loaded.extraEosTokenIds.end());
    // The sources can repeat an id; after sorting and unique, each id appears once, in ascending
    // order.
    std::sort(eos.begin(), eos.end());
    eos.erase(std::unique(eos.begin(), eos.end()), eos.end());
    context->eosTokenIds = std::move(eos);
    return std::make_shared<ModelContainer>(std::move(context));
}

} // namespace tavik::vlm
