/*
 * Builds one name index over the tensors of several safetensors files. openFiles maps the files in
 * order and records a pointer to each tensor's view. The file objects are kept in m_files, so
 * those pointers and the mapped bytes stay valid as long as these Weights. Every lookup passes
 * through find, which tests the stop token first; require adds shape checks, and linear picks the
 * dense or quantised form. Errors use the domain "Checkpoint" with codes 5 to 8.
 */
#include "vlm/checkpoint/weights.h"

#include "model/errors.h"

#include <QDir>

#include <algorithm>
#include <stdexcept>

namespace tavik::vlm {

namespace {

AppError weightError(int code, const QString& message) { return AppError(QStringLiteral("Checkpoint"), code, message); }

// Any negative size prints as "*", so {-1, 64} gives "[*, 64]".
QString shapeText(const std::vector<int64_t>& shape)
{
    QStringList parts;
    for (int64_t d : shape)
        parts << (d < 0 ? QStringLiteral("*") : QString::number(d));
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

std::shared_ptr<Weights> Weights::openDirectory(const QString& directory, ModelConfig config, std::stop_token stop)
{
    QStringList paths;
    const QDir dir(directory);
    // Only regular files are taken, sorted by name. A folder with none yields Weights holding no
    // tensors rather than an error.
    for (const QString& name : dir.entryList({QStringLiteral("*.safetensors")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return openFiles(paths, std::move(config), std::move(stop));
}

std::shared_ptr<Weights> Weights::openFiles(const QStringList& paths, ModelConfig config, std::stop_token stop)
{
    std::shared_ptr<Weights> w(new Weights);
    w->m_config = std::move(config);
    w->m_stop = std::move(stop);
    for (const QString& path : paths) {
        // The stop is tested before each file is mapped, so a cancel between two files ends the
        // load with CancelledError.
        w->throwIfStopped();
        auto file = SafetensorsFile::open(path);
        for (auto it = file->tensors().begin(); it != file->tensors().end(); ++it) {
            // A name held by two files is an error, and the partly built Weights is dropped with
            // the exception.
            if (w->m_index.contains(it.key()))
                throw weightError(5, QStringLiteral("tensor %1 appears in more than one file").arg(it.key()));
            // This pointer targets the value inside the file's own hash. The file is kept in
            // m_files right after, which keeps that pointer valid.
            w->m_index.insert(it.key(), &it.value());
        }
        w->m_files.push_back(std::move(file));
    }
    return w;
}

void Weights::throwIfStopped() const
{
    if (m_stop.stop_requested())
        throw CancelledError();
}

// Every tensor the model code reads passes through here, which makes it the place where a
// load notices a stop.
const TensorView* Weights::find(const QString& name) const
{
    throwIfStopped();
    return m_index.value(name, nullptr);
}

QStringList Weights::names() const
{
    QStringList n = m_index.keys();
    // QHash keys come in no fixed order; sorting makes the list repeatable.
    n.sort();
    return n;
}

const TensorView& Weights::require(const QString& name, const std::vector<int64_t>& shape) const
{
    const TensorView* t = find(name);
    if (!t)
        throw weightError(6, QStringLiteral("missing tensor %1").arg(name));
    if (!shape.empty()) {
        // The rank must match, and a negative expected size accepts any size. For example, {-1,
        // 64} accepts [10, 64] but rejects [10, 32] and [64].
        bool ok = t->shape.size() == shape.size();
        for (size_t i = 0; ok && i < shape.size(); ++i)
            ok = shape[i] < 0 || shape[i] == t->shape[i];
        if (!ok)
            throw weightError(7, QStringLiteral("tensor %1 has shape %2, expected %3")
                                     .arg(name, t->shapeText(), vlm::shapeText(shape)));
    }
    return *t;
}

std::vector<float> Weights::floats(const QString& name, const std::vector<int64_t>& shape) const
{
    return require(name, shape).toFloat();
}

kernels::Linear Weights::linear(const QString& prefix, int64_t outDim, int64_t inDim, bool hasBias) const
{
    const QString wName = prefix + QStringLiteral(".weight");
    std::optional<kernels::TensorView> bias;
    if (hasBias)
        bias = kernelView(require(prefix + QStringLiteral(".bias"), {outDim}));

    // The presence of ".scales" alone selects the quantised path; a dense layer needs no config
    // entry.
    if (!contains(prefix + QStringLiteral(".scales")))
        return kernels::Linear::dense(kernelView(require(wName, {outDim, inDim})), bias);

    std::optional<QuantizationSpec> spec = m_config.quantizationFor(prefix);
    if (!spec)
        throw weightError(8, QStringLiteral("%1 is quantised but config.json gives no quantisation for it").arg(prefix));
    // Example: inDim 4096 with 4 bits and groups of 64 packs into 4096*4/32 = 512 words per row
    // and 64 groups. inDim 100 with groups of 64 fails here.
    if (inDim % spec->groupSize != 0 || (inDim * spec->bits) % 32 != 0)
        throw weightError(8, QStringLiteral("%1: input size %2 does not split into groups of %3")
                                 .arg(prefix)
                                 .arg(inDim)
                                 .arg(spec->groupSize));
    const TensorView& w = require(wName, {outDim, inDim * spec->bits / 32});
    // Called only for its check: u32() throws unless the packed weight is stored as U32.
    w.u32();
    const int64_t groups = inDim / spec->groupSize;
    const TensorView& scales = require(prefix + QStringLiteral(".scales"), {outDim, groups});
    const TensorView& biases = require(prefix + QStringLiteral(".biases"), {outDim, groups});
    try {
        return kernels::Linear::quantised(kernelView(w), kernelView(scales), kernelView(biases), spec->bits,
                                          spec->groupSize, bias);
    } catch (const std::runtime_error& e) {
        throw weightError(8, prefix + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

kernels::Linear Weights::linearOptionalBias(const QString& prefix, int64_t outDim, int64_t inDim) const
{
    // The bias is used exactly when "<prefix>.bias" is stored.
    return linear(prefix, outDim, inDim, contains(prefix + QStringLiteral(".bias")));
}

kernels::Linear Weights::embedding(const QString& prefix, int64_t vocab, int64_t dim) const
{
    return linear(prefix, vocab, dim, false);
}

} // namespace tavik::vlm
