#pragma once

// Loads a model container: the checkpoint from the hub (or a folder), then config,
// tokenizer and weights, then the family's loader for the model type.

#include "vlm/hub/hub_client.h"
#include "vlm/runtime/model_configuration.h"
#include "vlm/runtime/model_container.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavik::vlm {

class ModelFactory {
public:
    static ModelFactory& shared();

    // Downloads what is missing through `hub` ("*.safetensors" and "*.json" only), reporting
    // the download's fraction through `progress` (1.0 once the files are all there), then
    // loads. Throws AppError: "Unsupported model type: <type>" for a type the runtime does
    // not accept, another AppError naming the type when its model code is not in this
    // build, the memory error of loadFromDirectory (before anything is downloaded when the
    // hub's listing already shows the weights will not fit), or the hub's, checkpoint's or
    // tokenizer's error.
    std::shared_ptr<ModelContainer> loadContainer(HubClient& hub, const ModelConfiguration& configuration,
        const ProgressHandler& progress = {}, std::stop_token stop = {});
    // Loads a checkpoint already in `directory`. Its weights stay mapped in place; a model
    // that needs more memory than the machine has available fails with an AppError saying
    // so (code 7) before any of it is read. A stop requested through `stop` ends the load
    // with CancelledError between two tensors (or once the model is built), and whatever
    // was built of it is released.
    std::shared_ptr<ModelContainer> loadFromDirectory(
        const QString& directory, const ModelConfiguration& configuration, std::stop_token stop = {});

    // Where the free memory is read (/proc/meminfo's MemAvailable); tests put in their own.
    void setMemoryProbe(std::function<std::optional<uint64_t>()> probe) { m_memoryProbe = std::move(probe); }

private:
    std::function<std::optional<uint64_t>()> m_memoryProbe;
};

} // namespace tavik::vlm
