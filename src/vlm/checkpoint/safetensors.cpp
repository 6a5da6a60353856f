/*
 * Opens a safetensors checkpoint by mapping the whole file read-only and indexing its JSON header
 * into TensorViews that point into the mapping. Every tensor's type, shape and offsets are checked
 * against the file size first. A view's data is valid only while its SafetensorsFile lives, and
 * the destructor unmaps it. TensorView widens F32, F16 and BF16 data to floats through kernelView
 * and kernels::widen, and u32 exposes packed words. floatToBf16 and floatToF16 convert back with
 * round-to-nearest-even.
 */
#include "vlm/checkpoint/safetensors.h"

#include "model/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::vlm {

namespace {

AppError fileError(const QString& path, const QString& what)
{
    // Code 2 marks file-level problems, and code 3 marks a single tensor of the wrong type.
    return AppError(QStringLiteral("Checkpoint"), 2, QStringLiteral("%1: %2").arg(path, what));
}

DType parseDType(const QString& s)
{
    if (s == QLatin1String("BF16"))
        return DType::BF16;
    if (s == QLatin1String("F16"))
        return DType::F16;
    if (s == QLatin1String("F32"))
        return DType::F32;
    if (s == QLatin1String("U32"))
        return DType::U32;
    // Other covers both the types whose size is known and unknown names; otherSize tells them
    // apart.
    return DType::Other;
}

// Bytes per element of the types we do not read, so their ranges can still be checked.
int otherSize(const QString& s)
{
    if (s == QLatin1String("F64") || s == QLatin1String("I64") || s == QLatin1String("U64"))
        return 8;
    if (s == QLatin1String("I32"))
        return 4;
    if (s == QLatin1String("I16") || s == QLatin1String("U16"))
        return 2;
    if (s == QLatin1String("I8") || s == QLatin1String("U8") || s == QLatin1String("BOOL"))
        return 1;
    // Zero marks an unknown type name, which open rejects.
    return 0;
}

// A dimension or offset of the header: a whole JSON number from 0 to 2^53 (beyond that a
// double no longer holds every integer); none for anything else.
std::optional<uint64_t> exactCount(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The negated comparison also rejects NaN, and 2^53 is 9007199254740992. Example: 3.0 passes,
    // while 3.5 and -1 fail.
    if (!(d >= 0 && d <= 9007199254740992.0) || d != std::floor(d))
        return std::nullopt;
    return uint64_t(d);
}

} // namespace

QString dtypeName(DType t)
{
    switch (t) {
    case DType::BF16:
        return QStringLiteral("BF16");
    case DType::F16:
        return QStringLiteral("F16");
    case DType::F32:
        return QStringLiteral("F32");
    case DType::U32:
        return QStringLiteral("U32");
    case DType::Other:
        break;
    }
    return QStringLiteral("other");
}

int dtypeSize(DType t)
{
    switch (t) {
    case DType::BF16:
    case DType::F16:
        return 2;
    case DType::F32:
    case DType::U32:
        return 4;
    case DType::Other:
        break;
    }
    // Other yields 0 here; open uses otherSize for such tensors instead.
    return 0;
}

kernels::TensorView kernelView(const TensorView& tensor)
{
    kernels::TensorView view;
    switch (tensor.dtype) {
    case DType::F32:
        view.dtype = kernels::DType::F32;
        break;
    case DType::F16:
        view.dtype = kernels::DType::F16;
        break;
    case DType::BF16:
        view.dtype = kernels::DType::BF16;
        break;
    case DType::U32:
        view.dtype = kernels::DType::U32;
        break;
    case DType::Other:
        // Throws instead of producing a view the kernels could not interpret.
        throw AppError(QStringLiteral("Checkpoint"), 3,
                       QStringLiteral("tensor %1 has an element type the model cannot use").arg(tensor.name));
    }
    view.shape = tensor.shape;
    view.data = tensor.data;
    return view;
}

uint16_t floatToBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // The top mantissa bit of the truncated value is set so NaN stays NaN; rounding could
    // otherwise carry a NaN with only low mantissa bits into infinity.
    if (std::isnan(f))
        return uint16_t((bits >> 16) | 0x40);
    // Rounds to nearest even on the 16 dropped bits: adding 0x7fff plus the lowest kept bit
    // carries exactly when the rest is over half, or exactly half with an odd kept part. Example:
    // 0x3f808000 stays 0x3f80, and 0x3f818000 becomes 0x3f82.
    bits += 0x7fff + ((bits >> 16) & 1);
    return uint16_t(bits >> 16);
}

uint16_t floatToF16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    // Rebiases the exponent from float's 127 to half's 15. A result of 0 or below means subnormal
    // or zero, and 31 or above overflows to infinity.
    const int exp = int((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mant = bits & 0x7fffff;
    if (std::isnan(f))
        return sign | 0x7e00;
    if (exp >= 31)
        return sign | 0x7c00;
    // Subnormal half: the implicit 1 is restored and the value is shifted into units of 2^-24,
    // with shift running from 14 to 24. Below exp -10 the value is under half the smallest
    // subnormal, so the result is a signed zero.
    if (exp <= 0) {
        if (exp < -10)
            return sign;
        mant |= 0x800000;
        const int shift = 14 - exp;
        uint32_t half = mant >> shift;
        const uint32_t rem = mant & ((1u << shift) - 1);
        const uint32_t mid = 1u << (shift - 1);
        if (rem > mid || (rem == mid && (half & 1)))
            ++half;
        return sign | uint16_t(half);
    }
    // Normal half: the exponent goes in bits 10 to 14 with the top 10 of float's 23 mantissa bits.
    // The 13 dropped bits round to nearest even, where 0x1000 is exactly half.
    uint32_t half = (uint32_t(exp) << 10) | (mant >> 13);
    const uint32_t rem = mant & 0x1fff;
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1)))
        ++half; // may carry into the exponent, which is the right rounding
    return sign | uint16_t(half);
}

int64_t TensorView::elementCount() const
{
    // An empty shape is a scalar with one element.
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

QString TensorView::shapeText() const
{
    QStringList parts;
    for (int64_t d : shape)
        parts << QString::number(d);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void TensorView::toFloat(float* out) const
{
    // Only float types widen; U32 packed weights must be read through u32().
    if (dtype != DType::F32 && dtype != DType::BF16 && dtype != DType::F16)
        throw AppError(QStringLiteral("Checkpoint"), 3,
                       QStringLiteral("tensor %1 has type %2, expected a float type").arg(name, dtypeName(dtype)));
    // Converts every element from index 0, so out must hold elementCount() floats.
    kernels::widen(kernelView(*this), 0, elementCount(), out);
}

std::vector<float> TensorView::toFloat() const
{
    std::vector<float> out(static_cast<size_t>(elementCount()));
    toFloat(out.data());
    return out;
}

const uint32_t* TensorView::u32() const
{
    if (dtype != DType::U32)
        throw AppError(QStringLiteral("Checkpoint"), 3,
                       QStringLiteral("tensor %1 has type %2, expected U32").arg(name, dtypeName(dtype)));
    // The pointer points into the mapping, so it is valid only while the owning file lives.
    return reinterpret_cast<const uint32_t*>(data);
}

std::shared_ptr<SafetensorsFile> SafetensorsFile::open(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fileError(path, QStringLiteral("cannot open: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fileError(path, QStringLiteral("not a regular file"));
    }
    // The object exists before the mapping, so once m_map is set below, any later throw unmaps the
    // file through the destructor.
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
    file->m_path = path;
    file->m_size = size_t(st.st_size);
    // Eight bytes hold the header length, so a shorter file cannot be read.
    if (file->m_size < 8) {
        ::close(fd);
        throw fileError(path, QStringLiteral("too short for a safetensors header"));
    }
    // The mapping outlives its descriptor, so fd is closed right away on both outcomes.
    void* map = mmap(nullptr, file->m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        throw fileError(path, QStringLiteral("cannot map: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    file->m_map = map;

    const auto* bytes = static_cast<const uint8_t*>(map);
    uint64_t headerLen = 0;
    // The first 8 bytes are a little-endian unsigned length, assembled from the last byte down.
    // Example: 10 01 00 00 00 00 00 00 gives 0x0110 = 272.
    for (int i = 7; i >= 0; --i)
        headerLen = (headerLen << 8) | bytes[i];
    // Compared against size - 8, which cannot underflow since size is at least 8, rather than
    // adding 8 to a length that could overflow.
    if (headerLen > file->m_size - 8)
        throw fileError(path, QStringLiteral("header length %1 exceeds the file").arg(headerLen));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes + 8), qsizetype(headerLen)), &err);
    if (!doc.isObject())
        throw fileError(path, QStringLiteral("bad header: %1").arg(err.errorString()));
    // The values in data_offsets are relative to the first byte after the header.
    const uint8_t* dataStart = bytes + 8 + headerLen;
    const uint64_t dataSize = file->m_size - 8 - headerLen;

    const QJsonObject header = doc.object();
    for (auto it = header.begin(); it != header.end(); ++it) {
        // The __metadata__ entry names no tensor, so it is skipped.
        if (it.key() == QLatin1String("__metadata__"))
            continue;
        const QJsonObject entry = it.value().toObject();
        TensorView t;
        t.name = it.key();
        const QString dt = entry.value(QLatin1String("dtype")).toString();
        t.dtype = parseDType(dt);
        // Known types take their size from dtypeSize and the rest from otherSize. An I64 tensor,
        // for example, is range-checked even though it cannot be converted.
        const int elem = t.dtype == DType::Other ? otherSize(dt) : dtypeSize(t.dtype);
        if (elem == 0)
            throw fileError(path, QStringLiteral("tensor %1 has unknown type \"%2\"").arg(t.name, dt));
        // A hostile header can name a shape whose element or byte count wraps around to a
        // small number that matches a tiny data range: every product is checked.
        uint64_t count = 1;
        // A missing or empty shape array leaves count at 1, a scalar.
        for (const QJsonValue& d : entry.value(QLatin1String("shape")).toArray()) {
            const std::optional<uint64_t> dim = exactCount(d);
            if (!dim || __builtin_mul_overflow(count, *dim, &count))
                throw fileError(path, QStringLiteral("tensor %1 has a bad shape").arg(t.name));
            t.shape.push_back(int64_t(*dim));
        }
        uint64_t bytes = 0;
        // count must fit int64_t because shape entries and elementCount are signed. Example: shape
        // [1024, 4096] in BF16 needs 8388608 bytes.
        if (count > uint64_t(std::numeric_limits<int64_t>::max())
            || __builtin_mul_overflow(count, uint64_t(elem), &bytes))
            throw fileError(path, QStringLiteral("tensor %1 has a shape too large for any file").arg(t.name));
        const QJsonArray offs = entry.value(QLatin1String("data_offsets")).toArray();
        if (offs.size() != 2)
            throw fileError(path, QStringLiteral("tensor %1 has no data offsets").arg(t.name));
        const std::optional<uint64_t> b = exactCount(offs.at(0)), e = exactCount(offs.at(1));
        // The end offset is exclusive, so e may equal dataSize. With b <= e, the range lies inside
        // the data section.
        if (!b || !e || *e < *b || *e > dataSize)
            throw fileError(path, QStringLiteral("tensor %1 lies outside the file").arg(t.name));
        t.data = dataStart + *b;
        t.byteSize = size_t(*e - *b);
        // A range longer or shorter than the shape needs is rejected, which also catches a wrong
        // dtype.
        if (t.byteSize != bytes)
            throw fileError(path,
                QStringLiteral("tensor %1 holds %2 bytes, its shape %3 needs %4")
                    .arg(t.name)
                    .arg(t.byteSize)
                    .arg(t.shapeText())
                    .arg(bytes));
        // find hands out pointers into this map, valid while the file lives.
        file->m_tensors.insert(t.name, t);
    }
    return file;
}

SafetensorsFile::~SafetensorsFile()
{
    // m_map is set only after a successful mmap, so a file that failed earlier is not unmapped.
    if (m_map)
        munmap(m_map, m_size);
}

const TensorView* SafetensorsFile::find(const QString& name) const
{
    auto it = m_tensors.constFind(name);
    return it == m_tensors.constEnd() ? nullptr : &it.value();
}

} // namespace tavik::vlm
