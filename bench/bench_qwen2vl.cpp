// Speed and memory of the qwen2_vl model code with the shapes of Qwen2-VL-2B-Instruct-4bit.
//
// Writes a checkpoint of that shape filled with random values once (under $TMPDIR, reused
// by later runs), then for a 1024 x 1024 image prints the seconds of the vision tower, of
// the prompt pass, the decoding rate over 100 tokens and the peak resident memory, next to
// the read bandwidth over the mapped weights measured in the same run and the decoding
// rate it bounds. Run it under `taskset -c 0,1` for the two-core figures.

#include "qwen2_bench.h"

#include <QCoreApplication>

using namespace vlmbench;

namespace {

// Qwen2-VL-2B-Instruct: text model and vision tower.
const DenseDecoder kDecoder {
    .hidden = 1536, .layers = 28, .heads = 12, .kvHeads = 2, .headDim = 128, .mlp = 8960, .vocab = 151936
};
constexpr int kVHidden = 1280, kVDepth = 32, kVHeads = 16, kVMlp = 5120;

Checkpoint checkpoint()
{
    Checkpoint c;
    qwen2TextDecoder(c, kDecoder);
    qwen2VisionTower(c, kVHidden, kVDepth, kVMlp, kDecoder.hidden, false);
    return c;
}

QJsonObject visionConfig()
{
    return QJsonObject { { "depth", kVDepth }, { "embed_dim", kVHidden }, { "mlp_ratio", 4 }, { "num_heads", kVHeads },
        { "in_chans", 3 }, { "hidden_size", qint64(kDecoder.hidden) }, { "patch_size", kQwen2Patch },
        { "spatial_merge_size", 2 }, { "spatial_patch_size", kQwen2Patch }, { "temporal_patch_size", 2 } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QwenTower tower { .hidden = kVHidden,
        .depth = kVDepth,
        .mlp = kVMlp,
        .textHidden = double(kDecoder.hidden),
        .patchValues = kQwen2Patch * kQwen2Patch * 3 };
    return qwen2Benchmark(argc, argv, "qwen2_vl benchmark, Qwen2-VL-2B-Instruct-4bit shapes",
        QStringLiteral("tavik-bench-qwen2vl-2b-4bit"), QStringLiteral("qwen2_vl"), kDecoder, checkpoint(),
        visionConfig(), tower);
}
