/*
 * Turns a checkpoint's config.json into a ModelConfig. load reads and parses the file. fromJson
 * takes the model type, builds the text settings by laying text_config over the top level, picks
 * the vision block and parses the checkpoint-wide quantisation. The typed getters read those
 * objects and throw AppError for a missing or non-numeric required key. quantizationFor applies
 * per-module entries of the same quantisation block on top of the default spec.
 */
#include "vlm/checkpoint/model_config.h"

#include "model/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace tavik::vlm {

namespace {

// Code 1 marks configuration errors, while the safetensors reader uses 2 and 3.
AppError configError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 1, message);
}

// Parsing starts from base, so a per-module object only needs the keys it changes, and a present
// key of the wrong type becomes -1 and is rejected below. Example: base {4, 64, affine} with
// {"bits": 8} yields {8, 64, affine}.
QuantizationSpec parseSpec(const QJsonObject& o, const QuantizationSpec& base, const QString& where)
{
    QuantizationSpec spec = base;
    if (o.contains(QLatin1String("bits")))
        spec.bits = o.value(QLatin1String("bits")).toInt(-1);
    if (o.contains(QLatin1String("group_size")))
        spec.groupSize = o.value(QLatin1String("group_size")).toInt(-1);
    if (o.contains(QLatin1String("mode")))
        spec.mode = o.value(QLatin1String("mode")).toString();
    if (spec.bits != 4 && spec.bits != 8)
        throw configError(QStringLiteral("%1: unsupported quantisation bits %2 (4 or 8)").arg(where).arg(spec.bits));
    if (spec.groupSize != 32 && spec.groupSize != 64 && spec.groupSize != 128)
        throw configError(QStringLiteral("%1: unsupported quantisation group size %2 (32, 64 or 128)")
                              .arg(where)
                              .arg(spec.groupSize));
    if (spec.mode != QLatin1String("affine"))
        throw configError(QStringLiteral("%1: unsupported quantisation mode \"%2\" (affine only)").arg(where, spec.mode));
    return spec;
}

int readInt(const QJsonObject& o, const QString& key, const QString& section)
{
    const QJsonValue v = o.value(key);
    // Only a JSON number passes. A fractional one such as 3.5 still reads as 0, through toInt's
    // default.
    if (!v.isDouble())
        throw configError(QStringLiteral("config.json: %1 \"%2\" is missing or not a number").arg(section, key));
    return v.toInt();
}

} // namespace

ModelConfig ModelConfig::load(const QString& directory)
{
    QFile f(directory + QStringLiteral("/config.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw configError(QStringLiteral("config.json not found in %1").arg(directory));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    // An empty or malformed file, or a top-level array, fails here.
    if (!doc.isObject())
        throw configError(QStringLiteral("config.json is not a JSON object: %1").arg(err.errorString()));
    return fromJson(doc.object());
}

ModelConfig ModelConfig::fromJson(const QJsonObject& root)
{
    ModelConfig c;
    c.m_root = root;
    c.m_modelType = root.value(QLatin1String("model_type")).toString();
    if (c.m_modelType.isEmpty())
        throw configError(QStringLiteral("config.json has no \"model_type\""));

    // Nested text settings win; the top level fills in what they leave out.
    c.m_text = root;
    const QJsonObject nested = root.value(QLatin1String("text_config")).toObject();
    // Example: a top level of {hidden_size: 1024, vocab_size: 5} with text_config {hidden_size:
    // 2048} gives hidden_size 2048 and vocab_size 5. The text_config key itself stays in the
    // result too.
    for (auto it = nested.begin(); it != nested.end(); ++it)
        c.m_text.insert(it.key(), it.value());
    // toObject on a missing key gives an empty object, so the second name is tried only when the
    // first is absent or empty.
    c.m_vision = root.value(QLatin1String("vision_config")).toObject();
    if (c.m_vision.isEmpty())
        c.m_vision = root.value(QLatin1String("vision_tower_config")).toObject();

    // "quantization" takes precedence, and "quantization_config" is used only when the first is
    // not an object.
    QJsonValue q = root.value(QLatin1String("quantization"));
    if (!q.isObject())
        q = root.value(QLatin1String("quantization_config"));
    if (q.isObject()) {
        c.m_quantizationBlock = q.toObject();
        // The whole block is kept so that quantizationFor can find per-module entries keyed by
        // module path beside bits and group_size.
        c.m_quantization = parseSpec(c.m_quantizationBlock, QuantizationSpec{}, QStringLiteral("quantization"));
    }
    return c;
}

int ModelConfig::textInt(const QString& key) const { return readInt(m_text, key, QStringLiteral("text setting")); }

int ModelConfig::textInt(const QString& key, int fallback) const
{
    // The key is checked first and then read strictly, so a present but non-numeric key still
    // throws instead of falling back.
    return m_text.contains(key) ? textInt(key) : fallback;
}

double ModelConfig::textDouble(const QString& key, double fallback) const
{
    return m_text.value(key).toDouble(fallback);
}

int ModelConfig::visionInt(const QString& key) const { return readInt(m_vision, key, QStringLiteral("vision setting")); }

int ModelConfig::visionInt(const QString& key, int fallback) const
{
    return m_vision.contains(key) ? visionInt(key) : fallback;
}

double ModelConfig::visionDouble(const QString& key, double fallback) const
{
    return m_vision.value(key).toDouble(fallback);
}

std::optional<QuantizationSpec> ModelConfig::quantizationFor(const QString& modulePath) const
{
    // A dense checkpoint leaves every module dense, whatever entries the block holds.
    if (!m_quantization)
        return std::nullopt;
    const QJsonValue v = m_quantizationBlock.value(modulePath);
    // false leaves the module dense, true uses the default, and an object is parsed over the
    // default. Any other value, absence included, gets the default.
    if (v.isBool())
        return v.toBool() ? m_quantization : std::nullopt;
    if (v.isObject())
        return parseSpec(v.toObject(), *m_quantization, modulePath);
    return m_quantization;
}

QList<int> ModelConfig::eosTokenIds() const
{
    QJsonValue v = m_text.value(QLatin1String("eos_token_id"));
    QList<int> ids;
    // A single number gives one id and an array gives one per element. toArray of a number is
    // empty, so nothing is added twice, and a missing key gives an empty list.
    if (v.isDouble())
        ids.append(v.toInt());
    for (const QJsonValue& e : v.toArray())
        ids.append(e.toInt());
    return ids;
}

} // namespace tavik::vlm
