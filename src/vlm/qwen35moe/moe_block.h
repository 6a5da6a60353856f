#pragma once

// The qwen3_5_moe MLP: a softmax router over the experts, the top k of them (weights
// renormalised to sum 1), each a SwiGLU read from the experts' stacked tensors, plus a
// shared SwiGLU expert scaled by sigmoid(shared_expert_gate x). Experts are views into the
// mapped checkpoint; a token reads only the experts it was routed to.

#include "vlm/qwen35/feed_forward.h"
#include "vlm/runtime/model_registry.h"

#include <atomic>
#include <vector>

namespace tavik::vlm {

class Qwen35MoeBlock : public Qwen35FeedForward {
public:
    // `prefix` is "language_model.model.layers.N.mlp". Throws AppError naming a missing or
    // misshapen tensor.
    Qwen35MoeBlock(const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix);

    void forward(const float* x, int64_t rows, float* out, const TensorObserver* observer,
        const std::string& name) const override;
    // The router, the shared expert and k routed experts.
    size_t decodeBytes() const override;
    // Bytes of routed-expert weights the forward passes have read so far (each expert
    // counted once per pass that used it).
    uint64_t expertBytesRead() const { return m_expertBytesRead; }
    int experts() const { return int(m_experts.size()); }

private:
    struct Expert {
        kernels::Linear gate, up, down;
        size_t bytes() const { return gate.weightBytes() + up.weightBytes() + down.weightBytes(); }
    };
    // Top-k experts and their weights of one row of router scores (softmax in place).
    void route(float* scores, int32_t* chosen, float* weights) const;

    kernels::Linear m_router; // [experts, hidden]
    std::vector<Expert> m_experts;
    bool m_hasShared = false;
    kernels::Linear m_sharedGate, m_sharedUp, m_sharedDown, m_sharedScale;
    int m_topK = 1;
    bool m_normalise = true;
    int64_t m_hidden = 0;
    mutable std::atomic<uint64_t> m_expertBytesRead { 0 };
};

// The MLP of layer `layer` of a qwen3_5_moe model: experts, or the dense MLP on the
// layers config.json lists in mlp_only_layers.
std::unique_ptr<Qwen35FeedForward> moeQwen35FeedForward(
    const Qwen35Config::Text& config, const Qwen3VLWeightReader& weights, const QString& prefix, int layer);

void registerQwen35Moe(ModelRegistry& registry);

} // namespace tavik::vlm
