/*
 * Holds the memory checks for loading. It reads MemAvailable from a meminfo file, and takes the
 * weight size plus a tenth as what a model needs. It sums the safetensors sizes of a file listing,
 * and throws a code 7 error when a known amount of free memory falls short.
 */
#include "vlm/runtime/memory_check.h"

#include "model/errors.h"

#include <QFile>
#include <limits>

namespace tavik::vlm {

std::optional<uint64_t> availableMemoryBytes(const QString& meminfo)
{
    QFile file(meminfo);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // "MemAvailable:   20480000 kB"
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // mid(13) drops the 13-character "MemAvailable:" label. simplified() collapses the spaces,
        // so parts holds the number and then the unit.
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const uint64_t value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        // A "kB" unit is multiplied by 1024; any other unit, or none, leaves the number as bytes.
        return parts.value(1) == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}

uint64_t memoryNeededFor(uint64_t weightBytes)
{
    uint64_t needed = 0;
    // Integer tenth: 1000 bytes of weights need 1100. Overflow saturates instead of wrapping.
    if (__builtin_add_overflow(weightBytes, weightBytes / 10, &needed))
        return std::numeric_limits<uint64_t>::max();
    return needed;
}

uint64_t listedWeightBytes(const QList<QPair<QString, qint64>>& files)
{
    uint64_t total = 0;
    // Files that are not safetensors, and sizes of 0 or below, add nothing.
    for (const auto& [name, size] : files)
        if (name.endsWith(QLatin1String(".safetensors")) && size > 0
            && __builtin_add_overflow(total, uint64_t(size), &total))
            return std::numeric_limits<uint64_t>::max();
    return total;
}

void requireMemoryFor(const QString& model, uint64_t weightBytes, std::optional<uint64_t> available)
{
    const uint64_t needed = memoryNeededFor(weightBytes);
    // When free memory is unknown, the load goes ahead.
    if (!available || *available >= needed)
        return;
    const double gb = 1e9;
    throw AppError(QStringLiteral("VLMRuntime"), 7,
        QStringLiteral("%1 needs about %2 GB of memory, but only %3 GB is available on this machine. "
                       "Close other programs or choose a smaller model.")
            .arg(model)
            .arg(double(needed) / gb, 0, 'f', 1)
            .arg(double(*available) / gb, 0, 'f', 1));
}

} // namespace tavik::vlm
