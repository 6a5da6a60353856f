#include "vlm/tokenizer/tokenizer.h"

#include "model/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace tavik::vlm {

namespace {

AppError tokenizerError(const QString& message) { return AppError(QStringLiteral("Tokenizer"), 1, message); }

// GPT-2's reversible map of the 256 byte values to printable characters.
struct ByteMap {
    std::array<char16_t, 256> toChar{};
    QHash<char16_t, uint8_t> toByte;
    ByteMap()
    {
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            toChar[size_t(b)] = printable ? char16_t(b) : char16_t(256 + n++);
            toByte.insert(toChar[size_t(b)], uint8_t(b));
        }
    }
};

const ByteMap& byteMap()
{
    static const ByteMap map;
    return map;
}

const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

} // namespace

struct Tokenizer::Data {
    QHash<QString, int32_t> vocab;
    std::vector<QByteArray> bytesById;
    QHash<QString, int> ranks; // "left right" -> merge rank
    struct Added {
        QString content;
        int32_t id;
        bool special;
    };
    std::vector<Added> added; // longest content first
    QHash<int32_t, size_t> addedById;
    std::vector<QRegularExpression> splits; // pre-tokenizer splits, applied in order
    bool byteLevel = false;
    bool addPrefixSpace = false;
    bool nfc = false;
    mutable std::mutex cacheMutex;
    mutable QHash<QString, std::vector<int32_t>> cache;

    void bpe(const QString& piece, std::vector<int32_t>& out) const;
    void encodePlain(const QString& text, std::vector<int32_t>& out) const;
};

void Tokenizer::Data::bpe(const QString& piece, std::vector<int32_t>& out) const
{
    {
        std::lock_guard lock(cacheMutex);
        auto it = cache.constFind(piece);
        if (it != cache.constEnd()) {
            out.insert(out.end(), it->begin(), it->end());
            return;
        }
    }
    std::vector<QString> symbols;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece.at(i).isHighSurrogate() && i + 1 < piece.size()) {
            symbols.push_back(piece.mid(i, 2));
            ++i;
        } else {
            symbols.push_back(piece.mid(i, 1));
        }
    }
    while (symbols.size() > 1) {
        int bestRank = std::numeric_limits<int>::max();
        size_t bestAt = 0;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = ranks.constFind(symbols[i] + QChar(u' ') + symbols[i + 1]);
            if (it != ranks.constEnd() && *it < bestRank) {
                bestRank = *it;
                bestAt = i;
            }
        }
        if (bestRank == std::numeric_limits<int>::max())
            break;
        const QString left = symbols[bestAt], right = symbols[bestAt + 1];
        std::vector<QString> merged;
        merged.reserve(symbols.size());
        for (size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(symbols[i]);
            }
        }
        symbols = std::move(merged);
    }
    std::vector<int32_t> ids;
    for (const QString& s : symbols) {
        auto it = vocab.constFind(s);
        if (it != vocab.constEnd()) {
            ids.push_back(*it);
            continue;
        }
        // A symbol missing from the vocabulary: fall back to its single characters.
        for (QChar c : s) {
            auto one = vocab.constFind(QString(c));
            if (one != vocab.constEnd())
                ids.push_back(*one);
        }
    }
    {
        std::lock_guard lock(cacheMutex);
        if (cache.size() > 100000)
            cache.clear();
        cache.insert(piece, ids);
    }
    out.insert(out.end(), ids.begin(), ids.end());
}

void Tokenizer::Data::encodePlain(const QString& input, std::vector<int32_t>& out) const
{
    if (input.isEmpty())
        return;
    QString text = nfc ? input.normalized(QString::NormalizationForm_C) : input;
    if (addPrefixSpace && !text.startsWith(QChar(u' ')))
        text.prepend(QChar(u' '));

    // Each split keeps its matches and the text between them as separate pieces.
    QStringList pieces{text};
    for (const QRegularExpression& re : splits) {
        QStringList next;
        for (const QString& p : pieces) {
            qsizetype last = 0;
            auto it = re.globalMatch(p);
            while (it.hasNext()) {
                const auto m = it.next();
                if (m.capturedLength() == 0)
                    continue;
                if (m.capturedStart() > last)
                    next << p.mid(last, m.capturedStart() - last);
                next << m.captured();
                last = m.capturedEnd();
            }
            if (last < p.size())
                next << p.mid(last);
        }
        pieces = std::move(next);
    }
    const ByteMap& map = byteMap();
    for (const QString& p : pieces) {
        if (!byteLevel) {
            bpe(p, out);
            continue;
        }
        const QByteArray utf8 = p.toUtf8();
        QString mapped;
        mapped.reserve(utf8.size());
        for (char c : utf8)
            mapped.append(QChar(map.toChar[uint8_t(c)]));
        bpe(mapped, out);
    }
}

Tokenizer::Tokenizer()
    : d(std::make_unique<Data>())
{
}

Tokenizer::~Tokenizer() = default;

std::shared_ptr<Tokenizer> Tokenizer::load(const QString& directory)
{
    QFile f(directory + QStringLiteral("/tokenizer.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw tokenizerError(QStringLiteral("tokenizer.json not found in %1").arg(directory));
    std::shared_ptr<Tokenizer> t = fromJson(f.readAll());

    QFile cf(directory + QStringLiteral("/tokenizer_config.json"));
    if (cf.open(QIODevice::ReadOnly)) {
        const QJsonValue eos = QJsonDocument::fromJson(cf.readAll()).object().value(QLatin1String("eos_token"));
        const QString name = eos.isObject() ? eos.toObject().value(QLatin1String("content")).toString() : eos.toString();
        if (!name.isEmpty())
            t->m_eos = t->tokenId(name);
    }
    return t;
}

std::shared_ptr<Tokenizer> Tokenizer::fromJson(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (!doc.isObject())
        throw tokenizerError(QStringLiteral("tokenizer.json is not valid JSON: %1").arg(err.errorString()));
    const QJsonObject root = doc.object();
    const QJsonObject model = root.value(QLatin1String("model")).toObject();
    if (model.value(QLatin1String("type")).toString() != QLatin1String("BPE"))
        throw tokenizerError(QStringLiteral("tokenizer.json: only BPE models are supported, not \"%1\"")
                                 .arg(model.value(QLatin1String("type")).toString()));

    std::shared_ptr<Tokenizer> t(new Tokenizer);
    Data& d = *t->d;
    const QJsonObject vocab = model.value(QLatin1String("vocab")).toObject();
    int32_t maxId = -1;
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const auto id = int32_t(it.value().toInt());
        d.vocab.insert(it.key(), id);
        maxId = std::max(maxId, id);
    }
    int rank = 0;
    for (const QJsonValue& m : model.value(QLatin1String("merges")).toArray()) {
        QString key;
        if (m.isArray())
            key = m.toArray().at(0).toString() + QChar(u' ') + m.toArray().at(1).toString();
        else
            key = m.toString();
        d.ranks.insert(key, rank++);
    }
    for (const QJsonValue& a : root.value(QLatin1String("added_tokens")).toArray()) {
        const QJsonObject o = a.toObject();
        Data::Added added{o.value(QLatin1String("content")).toString(), int32_t(o.value(QLatin1String("id")).toInt()),
                          o.value(QLatin1String("special")).toBool()};
        if (added.content.isEmpty())
            continue;
        maxId = std::max(maxId, added.id);
        d.added.push_back(added);
    }
    std::stable_sort(d.added.begin(), d.added.end(),
                     [](const Data::Added& a, const Data::Added& b) { return a.content.size() > b.content.size(); });
    for (size_t i = 0; i < d.added.size(); ++i)
        d.addedById.insert(d.added[i].id, i);

    // Pre-tokenizer: Split (regex) and ByteLevel steps, alone or in a Sequence.
    auto addSplit = [&](const QString& pattern) {
        QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid())
            throw tokenizerError(QStringLiteral("tokenizer.json: bad split pattern: %1").arg(re.errorString()));
        d.splits.push_back(re);
    };
    std::function<void(const QJsonObject&)> addStep = [&](const QJsonObject& step) {
        const QString type = step.value(QLatin1String("type")).toString();
        if (type == QLatin1String("Sequence")) {
            for (const QJsonValue& s : step.value(QLatin1String("pretokenizers")).toArray())
                addStep(s.toObject());
        } else if (type == QLatin1String("Split")) {
            const QJsonObject pattern = step.value(QLatin1String("pattern")).toObject();
            if (pattern.contains(QLatin1String("Regex")))
                addSplit(pattern.value(QLatin1String("Regex")).toString());
            else
                addSplit(QRegularExpression::escape(pattern.value(QLatin1String("String")).toString()));
        } else if (type == QLatin1String("ByteLevel")) {
            d.byteLevel = true;
            d.addPrefixSpace = step.value(QLatin1String("add_prefix_space")).toBool();
            if (step.value(QLatin1String("use_regex")).toBool(true))
                addSplit(QString::fromLatin1(kGpt2Pattern));
        } else {
            throw tokenizerError(QStringLiteral("tokenizer.json: unsupported pre-tokenizer \"%1\"").arg(type));
        }
    };
    const QJsonValue pre = root.value(QLatin1String("pre_tokenizer"));
    if (pre.isObject())
        addStep(pre.toObject());
    const QString normalizer = root.value(QLatin1String("normalizer")).toObject().value(QLatin1String("type")).toString();
    d.nfc = normalizer == QLatin1String("NFC");
    if (!normalizer.isEmpty() && !d.nfc)
        throw tokenizerError(QStringLiteral("tokenizer.json: unsupported normalizer \"%1\"").arg(normalizer));
    if (!d.byteLevel)
        throw tokenizerError(QStringLiteral("tokenizer.json: only byte-level tokenizers are supported"));

    const ByteMap& map = byteMap();
    d.bytesById.resize(size_t(maxId + 1));
    for (auto it = d.vocab.begin(); it != d.vocab.end(); ++it) {
        QByteArray bytes;
        for (QChar c : it.key()) {
            auto b = map.toByte.constFind(c.unicode());
            if (b != map.toByte.constEnd())
                bytes.append(char(*b));
        }
        d.bytesById[size_t(it.value())] = bytes;
    }
    for (const Data::Added& a : d.added)
        d.bytesById[size_t(a.id)] = a.content.toUtf8();
    return t;
}

std::vector<int32_t> Tokenizer::encode(const QString& text) const
{
    std::vector<int32_t> out;
    qsizetype plainStart = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const Data::Added* hit = nullptr;
        for (const Data::Added& a : d->added) {
            if (text.at(i) == a.content.at(0) && QStringView(text).mid(i).startsWith(a.content)) {
                hit = &a;
                break;
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        d->encodePlain(text.mid(plainStart, i - plainStart), out);
        out.push_back(hit->id);
        i += hit->content.size();
        plainStart = i;
    }
    d->encodePlain(text.mid(plainStart), out);
    return out;
}

std::vector<int32_t> Tokenizer::encodePlainText(const QString& text) const
{
    std::vector<int32_t> out;
    d->encodePlain(text, out);
    return out;
}

QByteArray Tokenizer::tokenBytes(int32_t id) const
{
    if (id < 0 || size_t(id) >= d->bytesById.size())
        return {};
    return d->bytesById[size_t(id)];
}

QString Tokenizer::decode(const std::vector<int32_t>& ids, bool keepSpecial) const
{
    QByteArray bytes;
    for (int32_t id : ids) {
        if (!keepSpecial && isSpecial(id))
            continue;
        bytes += tokenBytes(id);
    }
    return QString::fromUtf8(bytes);
}

std::optional<int32_t> Tokenizer::tokenId(const QString& token) const
{
    for (const Data::Added& a : d->added)
        if (a.content == token)
            return a.id;
    auto it = d->vocab.constFind(token);
    if (it != d->vocab.constEnd())
        return *it;
    return std::nullopt;
}

bool Tokenizer::isSpecial(int32_t id) const
{
    auto it = d->addedById.constFind(id);
    return it != d->addedById.constEnd() && d->added[*it].special;
}

int Tokenizer::vocabularySize() const { return int(d->bytesById.size()); }

StreamingDecoder::StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer)
    : m_tokenizer(std::move(tokenizer))
{
}

QString StreamingDecoder::push(int32_t id)
{
    if (m_tokenizer->isSpecial(id))
        return {};
    m_pending += m_tokenizer->tokenBytes(id);
    // Hold back a tail that starts a multi-byte character but is not complete yet.
    qsizetype keep = 0;
    for (qsizetype back = 1; back <= 3 && back <= m_pending.size(); ++back) {
        const auto c = uint8_t(m_pending.at(m_pending.size() - back));
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead
        const int need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (need > back)
            keep = back;
        break;
    }
    const QString out = QString::fromUtf8(m_pending.left(m_pending.size() - keep));
    m_pending = m_pending.right(keep);
    m_text += out;
    return out;
}

QString StreamingDecoder::finish()
{
    const QString out = QString::fromUtf8(m_pending);
    m_pending.clear();
    m_text += out;
    return out;
}

} // namespace tavik::vlm
