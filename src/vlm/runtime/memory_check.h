#pragma once

// Whether a model's weights fit in the memory the machine has free. The weights are
// mapped, not copied, so a model larger than that still "loads" and then pages from disk
// on every token; the load refuses it instead, saying so.

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavik::vlm {

// MemAvailable of `meminfo` (a /proc/meminfo text file) in bytes; none when unreadable.
std::optional<uint64_t> availableMemoryBytes(const QString& meminfo = QStringLiteral("/proc/meminfo"));

// The memory a model of `weightBytes` needs while it runs: the weights and a tenth more for
// the caches, activations and the image. Saturates at the largest value rather than wrap.
uint64_t memoryNeededFor(uint64_t weightBytes);

// The bytes of the weights (the ".safetensors" files) among a listing's files and stated
// sizes; sizes below 0 (not stated) count as none. A total past 64 bits saturates at the
// largest value, so it is more than any machine has rather than a wrapped small number.
uint64_t listedWeightBytes(const QList<QPair<QString, qint64>>& files);

// Throws AppError("VLMRuntime", 7) "<model> needs about X GB of memory, but only Y GB is
// available on this machine. ..." when `available` is known and too small.
void requireMemoryFor(const QString& model, uint64_t weightBytes, std::optional<uint64_t> available);

} // namespace tavik::vlm
