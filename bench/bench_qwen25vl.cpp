// Speed and memory of the qwen2_5_vl model code with the shapes of Qwen2.5-VL-3B-Instruct-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 image prints the seconds of the vision tower, of
// the prompt pass, the decoding rate over 100 tokens and the peak resident memory, next to
// the read bandwidth over the mapped weights measured in the same run and the decoding
// rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "qwen2_bench.h"
#include "vlm/qwen25vl/window_order.h"

#include <QCoreApplication>

using namespace vlmbench;

namespace {

// Qwen2.5-VL-3B-Instruct: text model and vision tower (windows of 8 x 8 patches, full
// attention in four blocks).
const DenseDecoder kDecoder {
    .hidden = 2048, .layers = 36, .heads = 16, .kvHeads = 2, .headDim = 128, .mlp = 11008, .vocab = 151936
};
constexpr int kVHidden = 1280, kVDepth = 32, kVHeads = 16, kVMlp = 3420, kWindowPatches = 64;
constexpr int kFullBlocks = 4;

Checkpoint checkpoint()
{
    Checkpoint c;
    qwen2TextDecoder(c, kDecoder);
    qwen2VisionTower(c, kVHidden, kVDepth, kVMlp, kDecoder.hidden, true);
    return c;
}

QJsonObject visionConfig()
{
    return QJsonObject { { "depth", kVDepth }, { "hidden_act", "silu" }, { "hidden_size", kVHidden },
        { "intermediate_size", kVMlp }, { "num_heads", kVHeads }, { "in_chans", 3 },
        { "out_hidden_size", qint64(kDecoder.hidden) }, { "patch_size", kQwen2Patch }, { "spatial_merge_size", 2 },
        { "spatial_patch_size", kQwen2Patch }, { "window_size", 112 },
        { "fullatt_block_indexes", QJsonArray { 7, 15, 23, 31 } }, { "tokens_per_second", 2 },
        { "temporal_patch_size", 2 } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Full attention in four blocks, windows (at most 64 patches) in the rest.
    const QwenTower tower { .hidden = kVHidden,
        .depth = kVDepth,
        .mlp = kVMlp,
        .textHidden = double(kDecoder.hidden),
        .patchValues = kQwen2Patch * kQwen2Patch * 3,
        .mlpMatrices = 3,
        .fullBlocks = kFullBlocks,
        .windowPatches = kWindowPatches };
    return qwen2Benchmark(argc, argv, "qwen2_5_vl benchmark, Qwen2.5-VL-3B-Instruct-4bit shapes",
        QStringLiteral("tavik-bench-qwen25vl-3b-4bit"), QStringLiteral("qwen2_5_vl"), kDecoder, checkpoint(),
        visionConfig(), tower, tavik::vlm::qwen25WindowPlan);
}
