#pragma once

// The vision tower of the Qwen2-VL and Qwen2.5-VL families: patch embedding, 2-D rotary
// embedding, pre-norm blocks (LayerNorm and fc1/fc2 for Qwen2-VL, RMSNorm and a gated MLP
// for Qwen2.5-VL), attention over the whole image or within windows, and the merger that
// turns each merge block of patches into one token of the text model's width.

#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/qwen2vl/patch_embedding.h"
#include "vlm/qwen2vl/qwen2vl_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

// Attention windows over one image, in merge units (the mergeSize^2 consecutive patch
// rows of one merge block): the units in the order the windowed blocks see them, and the
// boundaries of the windows in patches of that order (0 first, the patch count last).
struct VisionWindows {
    std::vector<int64_t> unitOrder; // unitOrder[j]: the merge-block index of the unit at place j
    std::vector<int64_t> bounds;
};

class Qwen2VLVisionTower {
public:
    Qwen2VLVisionTower(const Qwen2VLConfig::Vision& config, const Qwen3VLWeightReader& weights);

    struct Output {
        int64_t tokens = 0; // merged image tokens
        std::vector<float> embeddings; // [tokens, outHidden], in merge-block order
    };

    // `pixelRows` [gridT * gridH * gridW, C * T * p * p] in merge-block order. With
    // `windows`, the blocks not listed as full-attention ones attend only within a window;
    // every block otherwise attends within its frame. Throws CancelledError between blocks
    // once `stop` is requested.
    Output forward(const float* pixelRows, int gridT, int gridH, int gridW, const VisionWindows* windows,
        std::stop_token stop, const TensorObserver* observer = nullptr) const;

    const Qwen2VLConfig::Vision& config() const { return m_config; }

private:
    struct Block {
        kernels::NormWeights norm1, norm2;
        kernels::Linear qkv, proj;
        kernels::Linear fc1, fc2; // Qwen2-VL
        kernels::Linear gate, up, down; // Qwen2.5-VL
    };

    void normalise(const float* x, int64_t rows, int64_t dim, const kernels::NormWeights& w, float* out) const;
    void activate(float* x, int64_t n) const;
    void runBlock(const Block& block, std::vector<float>& hidden, int64_t patches, const std::vector<float>& cos,
        const std::vector<float>& sin, const std::vector<int64_t>& bounds) const;
    std::vector<float> merge(const std::vector<float>& hidden, int64_t patches) const;

    Qwen2VLConfig::Vision m_config;
    PatchEmbedding m_patchEmbedding;
    std::vector<Block> m_blocks;
    kernels::NormWeights m_mergerNorm;
    kernels::Linear m_mergerFc1, m_mergerFc2;

    // Buffers of one pass through the blocks, kept from block to block (one image runs
    // at a time).
    struct Workspace {
        kernels::ScratchBuffer x, qkv, y, mid, up;
    };
    mutable Workspace m_work;
};

// Rows of `in` moved in units of `unitFloats`: gather puts unit order[j] at place j,
// scatter puts place j back at unit order[j] (its inverse).
void gatherUnits(const float* in, const std::vector<int64_t>& order, int64_t unitFloats, float* out);
void scatterUnits(const float* in, const std::vector<int64_t>& order, int64_t unitFloats, float* out);

} // namespace tavik::vlm
