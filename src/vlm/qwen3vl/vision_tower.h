#pragma once

// The qwen3_vl vision tower: patch embedding, the resampled learned position table, 2-D
// rotary embedding, full-attention blocks, the merger and the deepstack mergers.

#include "vlm/kernels/scratch_buffer.h"
#include "vlm/qwen3vl/qwen3vl_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Qwen3VLVisionTower {
public:
    Qwen3VLVisionTower(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights);
    Qwen3VLVisionTower(const Qwen3VLVisionTower&) = delete;
    Qwen3VLVisionTower& operator=(const Qwen3VLVisionTower&) = delete;

    struct Output {
        int64_t tokens = 0; // merged image tokens
        std::vector<float> embeddings; // [tokens, outHidden]
        std::vector<std::vector<float>> deepstack; // one [tokens, outHidden] per deepstack block
    };

    // `pixelRows` [gridT * gridH * gridW, C * T * p * p] in merge-block order. Throws
    // CancelledError between blocks once `stop` is requested.
    Output forward(const float* pixelRows, int gridT, int gridH, int gridW, std::stop_token stop,
        const TensorObserver* observer = nullptr) const;

private:
    struct Block {
        kernels::NormWeights norm1, norm2;
        kernels::Linear qkv, proj, fc1, fc2;
    };
    struct Merger {
        kernels::NormWeights norm;
        bool normAfterGrouping = false;
        kernels::Linear fc1, fc2;
    };

    Merger readMerger(const Qwen3VLWeightReader& weights, const QString& prefix, bool afterGrouping) const;
    std::vector<float> merge(const Merger& merger, const float* hidden, int64_t patches) const;
    // Into out [gridT * gridH * gridW, hidden].
    void positionEmbedding(int gridT, int gridH, int gridW, float* out) const;
    void rotaryTables(int gridT, int gridH, int gridW, std::vector<float>& cos, std::vector<float>& sin) const;
    void runBlock(const Block& block, float* hidden, int64_t patches, const std::vector<float>& cos,
        const std::vector<float>& sin) const;

    // The buffers of one block, kept for the next block and the next image (one image at a
    // time runs through a tower).
    struct Workspace {
        kernels::ScratchBuffer x, qkv, y, mid;
        kernels::ScratchBuffer frames, hidden; // the image's patches (then its position embedding) and states
    };
    mutable Workspace m_work;

    Qwen3VLConfig::Vision m_config;
    std::vector<float> m_patchWeight; // [hidden, C * p * p], both frames summed
    std::vector<float> m_patchBias;
    kernels::TensorView m_positionTable; // [side * side, hidden]
    std::vector<float> m_positionValues; // the table widened, when it was stored quantised
    int m_positionSide = 0;
    std::vector<Block> m_blocks;
    Merger m_merger;
    std::vector<Merger> m_deepstack;
};

} // namespace tavik::vlm
