#pragma once

// Every tensor of a checkpoint folder (all its *.safetensors files), looked up by name,
// with the shape checks and the dense/quantised linear layers the model code builds on.

#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/safetensors.h"
#include "vlm/kernels/linear.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Weights {
public:
    // Maps every *.safetensors file of the folder. Throws AppError("Checkpoint") when a
    // file is damaged or two files hold the same tensor. Until endLoad(), a stop requested
    // through `stop` ends the load with CancelledError at the next file mapped or tensor
    // looked up, so a model being built from these weights stops between two tensors.
    static std::shared_ptr<Weights> openDirectory(
        const QString& directory, ModelConfig config, std::stop_token stop = {});
    // For tests and tools: files given one by one.
    static std::shared_ptr<Weights> openFiles(const QStringList& paths, ModelConfig config, std::stop_token stop = {});
    // The model is built: lookups made while it runs no longer heed the load's stop.
    void endLoad() { m_stop = {}; }

    const ModelConfig& config() const { return m_config; }
    bool contains(const QString& name) const { return find(name) != nullptr; }
    const TensorView* find(const QString& name) const;
    QStringList names() const;

    // The tensor, or AppError "missing tensor <name>" / "tensor <name> has shape [..],
    // expected [..]" (-1 in `shape` accepts any size on that axis).
    const TensorView& require(const QString& name, const std::vector<int64_t>& shape = {}) const;
    std::vector<float> floats(const QString& name, const std::vector<int64_t>& shape = {}) const;

    // The linear layer `<prefix>.weight` [out, in] (+ `<prefix>.bias` when `hasBias`).
    // Quantised exactly when `<prefix>.scales` exists: bits and group size come from the
    // config's quantisation for `prefix` and must match the stored shapes. The layer reads
    // the mapped files in place, so these Weights must outlive it.
    kernels::Linear linear(const QString& prefix, int64_t outDim, int64_t inDim, bool hasBias) const;
    // The same, with the bias used when it is there.
    kernels::Linear linearOptionalBias(const QString& prefix, int64_t outDim, int64_t inDim) const;
    // An embedding table `<prefix>.weight` [vocab, dim], dense or quantised like a linear
    // layer: weightRows reads entries, forward is the tied output head.
    kernels::Linear embedding(const QString& prefix, int64_t vocab, int64_t dim) const;

private:
    Weights() = default;

    void throwIfStopped() const;

    ModelConfig m_config;
    std::stop_token m_stop;
    std::vector<std::shared_ptr<SafetensorsFile>> m_files;
    QHash<QString, const TensorView*> m_index;
};

} // namespace tavik::vlm
