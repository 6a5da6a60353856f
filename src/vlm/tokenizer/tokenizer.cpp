/*
 * Loads a BPE tokenizer.json, byte-level or byte-fallback, into a private Data holding the
 * vocabulary, added tokens, merges, pre-tokenizer splits and normalizers, then turns text into ids
 * and ids back into text. Encoding runs encode, which cuts the text at added tokens, then
 * encodePlain, which normalizes, splits and byte-maps each stretch, then bpe, which seeds one
 * symbol per character, runs BpeMerges::apply and caches the result under a mutex. Decoding reads
 * bytesById, which fromJson fills once after the vocabulary, added tokens and merges are read.
 * StreamingDecoder builds on tokenBytes and holds back an unfinished UTF-8 tail between pushes.
 */
#include "vlm/tokenizer/tokenizer.h"

#include "model/errors.h"
#include "vlm/tokenizer/bpe_merges.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace tavik::vlm {

namespace {

AppError tokenizerError(const QString& message)
{
    // Every load error built here carries the "Tokenizer" domain and code 1.
    return AppError(QStringLiteral("Tokenizer"), 1, message);
}

// GPT-2's reversible map of the 256 byte values to printable characters.
struct ByteMap {
    // For each byte value, the character a byte-level vocabulary spells that byte with.
    std::array<char16_t, 256> toChar {};
    // The reverse of toChar, used to turn vocabulary pieces back into bytes.
    QHash<char16_t, uint8_t> toByte;
    ByteMap()
    {
        // n counts the non-printable bytes seen so far; each takes the next code point from 256
        // up, which keeps the map one-to-one. Byte 0 is the first such byte and maps to 256, byte
        // 1 to 257, while '!' maps to itself.
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            // Blanks, control bytes, 0x7F to 0xA0 and 0xAD fall outside these ranges and are
            // remapped.
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            toChar[size_t(b)] = printable ? char16_t(b) : char16_t(256 + n++);
            toByte.insert(toChar[size_t(b)], uint8_t(b));
        }
    }
};

const ByteMap& byteMap()
{
    // A function-local static, built once on first use; C++ makes its initialization thread-safe.
    static const ByteMap map;
    return map;
}

// Contractions, letter runs, digit runs and other symbols each take an optional leading blank;
// \s+(?!\S) leaves the last blank of a run to the word after it.
const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

} // namespace

struct Tokenizer::Data {
    QHash<QString, int32_t> vocab;
    std::vector<QByteArray> bytesById;
    BpeMerges merges;
    struct Added {
        QString content;
        int32_t id;
        bool special;
    };
    // Sorted longest first, so the first match addedAt finds at a position is the longest one.
    std::vector<Added> added; // longest content first
    // Id to index in `added`; isSpecial reads it.
    QHash<int32_t, size_t> addedById;
    // Keyed by the token's first UTF-16 unit, so addedAt only tries tokens that could start at
    // that position.
    QHash<char16_t, std::vector<size_t>> addedByFirst; // indexes into `added`, longest first
    // Pre-tokenizer splits, applied in order; what happens to the matched text.
    enum class SplitBehavior { Isolated, Removed, MergedWithPrevious, MergedWithNext };
    struct Split {
        QRegularExpression pattern;
        SplitBehavior behavior;
    };
    std::vector<Split> splits;
    // Normalizer steps, in order: NFC, or a literal replacement (SentencePiece-style
    // tokenizers write blanks as U+2581).
    struct Normalize {
        bool nfc = false;
        QString from, to;
    };
    std::vector<Normalize> normalizers;
    bool byteLevel = false;
    bool addPrefixSpace = false;
    // Characters outside the vocabulary become their UTF-8 bytes' "<0xXX>" tokens.
    bool byteFallback = false;
    // The "<0xXX>" token id for each byte value, -1 where the vocabulary lacks it or fallback is
    // off.
    std::array<int32_t, 256> byteTokens {};
    // Plain text still splits at the added tokens that are not special. SentencePiece-style
    // tokenizers (Gemma) keep whitespace runs and formatting tags there, which their text
    // needs; byte-level ones keep markup there (tool calls, thinking), which plain text
    // must not produce.
    bool plainSplitsAtAdded = false;
    mutable std::mutex cacheMutex;
    // Piece text to its merged ids. Mutable so the const encode path can fill it; the mutex lets
    // several threads encode at once.
    mutable QHash<QString, std::vector<int32_t>> cache;

    void bpe(const QString& piece, std::vector<int32_t>& out) const;
    void encodePlain(const QString& text, std::vector<int32_t>& out) const;
    void encode(const QString& text, bool matchSpecial, std::vector<int32_t>& out) const;
    const Added* addedAt(const QString& text, qsizetype i, bool matchSpecial) const;
};

// The lock is dropped while the piece is merged, so two threads may work out the same piece; both
// then insert identical ids.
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
    // One symbol per character; a character outside the vocabulary becomes its bytes'
    // tokens when the tokenizer falls back to bytes, else it is left out.
    std::vector<int32_t> ids;
    ids.reserve(size_t(piece.size()));
    for (qsizetype i = 0; i < piece.size(); ++i) {
        // A surrogate pair is one symbol because vocabulary entries are whole code points; a high
        // surrogate at the very end stays a single unit.
        const qsizetype len = piece.at(i).isHighSurrogate() && i + 1 < piece.size() ? 2 : 1;
        const QString ch = piece.mid(i, len);
        i += len - 1;
        auto it = vocab.constFind(ch);
        if (it != vocab.constEnd()) {
            ids.push_back(*it);
        } else if (byteFallback) {
            // A byte with no "<0xXX>" token is dropped, so every id reaching apply is 0 or above.
            for (char b : ch.toUtf8())
                if (byteTokens[uint8_t(b)] >= 0)
                    ids.push_back(byteTokens[uint8_t(b)]);
        }
    }
    merges.apply(ids);
    {
        std::lock_guard lock(cacheMutex);
        // Past 100000 entries the whole cache is dropped rather than trimmed, which caps its
        // memory.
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
    QString text = input;
    // Steps run in the file's order; replace changes `text` in place and returns it.
    for (const Normalize& n : normalizers)
        text = n.nfc ? text.normalized(QString::NormalizationForm_C) : text.replace(n.from, n.to);
    // With add_prefix_space, "hi" becomes " hi", so a first word is split and merged like one in
    // mid-sentence.
    if (addPrefixSpace && !text.startsWith(QChar(u' ')))
        text.prepend(QChar(u' '));

    // Each split cuts a piece at its matches; the matched text stays a piece of its own,
    // is dropped, or joins the piece before or after it.
    QStringList pieces { text };
    // Each split runs over every piece the previous one produced. With the pattern " " on "a b c":
    // Isolated gives "a", " ", "b", " ", "c"; MergedWithPrevious gives "a ", "b ", "c";
    // MergedWithNext gives "a", " b", " c".
    for (const Split& split : splits) {
        QStringList next;
        for (const QString& p : pieces) {
            qsizetype last = 0;
            QString carry; // a match waiting for the text after it
            auto emit = [&](const QString& piece) {
                if (!piece.isEmpty())
                    next << piece;
            };
            auto it = split.pattern.globalMatch(p);
            while (it.hasNext()) {
                const auto m = it.next();
                // An empty match would make an empty cut; skipping it leaves `last` in place, so
                // its text joins the next gap.
                if (m.capturedLength() == 0)
                    continue;
                const QString gap = p.mid(last, m.capturedStart() - last);
                switch (split.behavior) {
                case SplitBehavior::Isolated:
                    emit(gap);
                    emit(m.captured());
                    break;
                case SplitBehavior::Removed:
                    emit(gap);
                    break;
                case SplitBehavior::MergedWithPrevious:
                    emit(gap + m.captured());
                    break;
                case SplitBehavior::MergedWithNext:
                    emit(carry + gap);
                    carry = m.captured();
                    break;
                }
                last = m.capturedEnd();
            }
            // The text after the last match, with any match still carried in front of it.
            emit(carry + p.mid(last));
        }
        pieces = std::move(next);
    }
    const ByteMap& map = byteMap();
    for (const QString& p : pieces) {
        // Without byte-level mapping the normalized piece goes to bpe as it is, one symbol per
        // code point.
        if (!byteLevel) {
            bpe(p, out);
            continue;
        }
        // Each UTF-8 byte becomes its ByteMap character, so "é" (0xC3 0xA9) becomes the two
        // symbols 'Ã' and '©' before merging.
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

std::shared_ptr<Tokenizer> Tokenizer::load(const QString& directory, int64_t idBound)
{
    QFile f(directory + QStringLiteral("/tokenizer.json"));
    // tokenizer.json is required; tokenizer_config.json below is optional.
    if (!f.open(QIODevice::ReadOnly))
        throw tokenizerError(QStringLiteral("tokenizer.json not found in %1").arg(directory));
    std::shared_ptr<Tokenizer> t = fromJson(f.readAll(), idBound);

    QFile cf(directory + QStringLiteral("/tokenizer_config.json"));
    if (cf.open(QIODevice::ReadOnly)) {
        // eos_token may be a plain string or an object with "content"; when the file or key is
        // missing, m_eos is not touched.
        const QJsonValue eos = QJsonDocument::fromJson(cf.readAll()).object().value(QLatin1String("eos_token"));
        const QString name
            = eos.isObject() ? eos.toObject().value(QLatin1String("content")).toString() : eos.toString();
        if (!name.isEmpty())
            t->m_eos = t->tokenId(name);
    }
    return t;
}

std::shared_ptr<Tokenizer> Tokenizer::fromJson(const QByteArray& json, int64_t idBound)
{
    // A bound of 0 rejects every id, since idOf needs ids below the bound.
    const int32_t bound = int32_t(std::clamp<int64_t>(idBound, 0, kMaxIds));
    // Ids index the id table and the model's embedding rows: one outside them would be
    // read or written out of bounds, and a huge one would size the table.
    const auto idOf = [bound](const QJsonValue& value, const QString& what) {
        const double v = value.toDouble(-1.0);
        if (!value.isDouble() || v != std::floor(v) || v < 0 || v >= double(bound))
            throw tokenizerError(
                QStringLiteral("tokenizer.json: the id of %1 is %2, outside the vocabulary's ids 0 to %3")
                    .arg(what, value.isDouble() ? QString::number(v, 'g', 17) : QStringLiteral("not a whole number"))
                    .arg(bound - 1));
        return int32_t(v);
    };
    // Qt's JSON reader drops a U+FEFF that starts a string, taking it for a byte-order
    // mark; Gemma's vocabulary has pieces made of them (and merges of those). Written as an
    // escape it is kept. Outside strings the bytes can only be a mark before the document.
    QByteArray text = json;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text.replace("\xEF\xBB\xBF", "\\ufeff");
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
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
    // The highest id seen in the vocabulary and the added tokens; bytesById is sized from it.
    int32_t maxId = -1;
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const int32_t id = idOf(it.value(), QStringLiteral("the piece \"%1\"").arg(it.key()));
        d.vocab.insert(it.key(), id);
        maxId = std::max(maxId, id);
    }
    for (const QJsonValue& a : root.value(QLatin1String("added_tokens")).toArray()) {
        const QJsonObject o = a.toObject();
        const QString content = o.value(QLatin1String("content")).toString();
        // Skipped because addedByFirst keys on content.at(0).
        if (content.isEmpty())
            continue;
        Data::Added added { content,
            idOf(o.value(QLatin1String("id")), QStringLiteral("the added token \"%1\"").arg(content)),
            o.value(QLatin1String("special")).toBool() };
        maxId = std::max(maxId, added.id);
        d.added.push_back(added);
    }
    // stable_sort keeps the file's order among tokens of equal length.
    std::stable_sort(d.added.begin(), d.added.end(),
        [](const Data::Added& a, const Data::Added& b) { return a.content.size() > b.content.size(); });
    for (size_t i = 0; i < d.added.size(); ++i) {
        // QHash::insert replaces, so with a duplicate id the later entry in sorted order wins.
        d.addedById.insert(d.added[i].id, i);
        d.addedByFirst[d.added[i].content.at(0).unicode()].push_back(i);
    }

    // Pre-tokenizer: Split (regex) and ByteLevel steps, alone or in a Sequence.
    auto addSplit = [&](const QString& pattern, Data::SplitBehavior behavior) {
        // UseUnicodePropertiesOption makes \s, \w and \d match by Unicode properties, as the
        // patterns in these files expect.
        QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid())
            throw tokenizerError(QStringLiteral("tokenizer.json: bad split pattern: %1").arg(re.errorString()));
        d.splits.push_back(Data::Split { re, behavior });
    };
    // A std::function so the lambda can call itself for nested Sequence steps.
    std::function<void(const QJsonObject&)> addStep = [&](const QJsonObject& step) {
        const QString type = step.value(QLatin1String("type")).toString();
        if (type == QLatin1String("Sequence")) {
            for (const QJsonValue& s : step.value(QLatin1String("pretokenizers")).toArray())
                addStep(s.toObject());
        } else if (type == QLatin1String("Split")) {
            const QJsonObject pattern = step.value(QLatin1String("pattern")).toObject();
            // A missing behavior means Isolated; invert is refused below.
            const QString behavior = step.value(QLatin1String("behavior")).toString(QStringLiteral("Isolated"));
            static const QHash<QString, Data::SplitBehavior> behaviors { { QStringLiteral("Isolated"),
                                                                             Data::SplitBehavior::Isolated },
                { QStringLiteral("Removed"), Data::SplitBehavior::Removed },
                { QStringLiteral("MergedWithPrevious"), Data::SplitBehavior::MergedWithPrevious },
                { QStringLiteral("MergedWithNext"), Data::SplitBehavior::MergedWithNext } };
            if (!behaviors.contains(behavior) || step.value(QLatin1String("invert")).toBool())
                throw tokenizerError(
                    QStringLiteral("tokenizer.json: unsupported split behaviour \"%1\"").arg(behavior));
            // A Regex pattern is used verbatim; a String pattern is escaped so it matches
            // literally.
            if (pattern.contains(QLatin1String("Regex")))
                addSplit(pattern.value(QLatin1String("Regex")).toString(), behaviors.value(behavior));
            else
                addSplit(QRegularExpression::escape(pattern.value(QLatin1String("String")).toString()),
                    behaviors.value(behavior));
        } else if (type == QLatin1String("ByteLevel")) {
            d.byteLevel = true;
            d.addPrefixSpace = step.value(QLatin1String("add_prefix_space")).toBool();
            // use_regex defaults to true, which adds the GPT-2 split; false keeps only the byte
            // mapping.
            if (step.value(QLatin1String("use_regex")).toBool(true))
                addSplit(QString::fromLatin1(kGpt2Pattern), Data::SplitBehavior::Isolated);
        } else {
            throw tokenizerError(QStringLiteral("tokenizer.json: unsupported pre-tokenizer \"%1\"").arg(type));
        }
    };
    const QJsonValue pre = root.value(QLatin1String("pre_tokenizer"));
    if (pre.isObject())
        addStep(pre.toObject());
    // Only NFC and literal-string Replace are accepted; a Replace whose pattern is a regex throws.
    std::function<void(const QJsonObject&)> addNormalizer = [&](const QJsonObject& step) {
        const QString type = step.value(QLatin1String("type")).toString();
        if (type == QLatin1String("Sequence")) {
            for (const QJsonValue& s : step.value(QLatin1String("normalizers")).toArray())
                addNormalizer(s.toObject());
        } else if (type == QLatin1String("NFC")) {
            d.normalizers.push_back(Data::Normalize { true, {}, {} });
        } else if (type == QLatin1String("Replace")
            && step.value(QLatin1String("pattern")).toObject().contains(QLatin1String("String"))) {
            d.normalizers.push_back(Data::Normalize { false,
                step.value(QLatin1String("pattern")).toObject().value(QLatin1String("String")).toString(),
                step.value(QLatin1String("content")).toString() });
        } else {
            throw tokenizerError(QStringLiteral("tokenizer.json: unsupported normalizer \"%1\"").arg(type));
        }
    };
    const QJsonValue normalizer = root.value(QLatin1String("normalizer"));
    if (normalizer.isObject())
        addNormalizer(normalizer.toObject());

    d.byteFallback = model.value(QLatin1String("byte_fallback")).toBool();
    // Filled with -1 first, so a tokenizer without fallback has no byte tokens.
    d.byteTokens.fill(-1);
    if (d.byteFallback)
        for (int b = 0; b < 256; ++b)
            d.byteTokens[size_t(b)] = d.vocab.value(
                QStringLiteral("<0x%1>").arg(QString::number(b, 16).toUpper().rightJustified(2, u'0')), -1);
    // Without one of these, some characters could not be reached at all.
    if (!d.byteLevel && !d.byteFallback)
        throw tokenizerError(
            QStringLiteral("tokenizer.json: only byte-level or byte-fallback tokenizers are supported"));
    // True exactly when the tokenizer is not byte-level, matching the field's comment.
    d.plainSplitsAtAdded = !d.byteLevel;

    // A merge's rank is its place in the list, the first being 0.
    int rank = 0;
    for (const QJsonValue& m : model.value(QLatin1String("merges")).toArray()) {
        QString left, right;
        // Merges come as ["a", "b"] arrays or as "a b" strings.
        if (m.isArray() && m.toArray().size() == 2 && m.toArray().at(0).isString() && m.toArray().at(1).isString()) {
            left = m.toArray().at(0).toString();
            right = m.toArray().at(1).toString();
        } else if (const qsizetype blank = m.toString().indexOf(QChar(u' '), 1); blank > 0) {
            const QString text = m.toString();
            left = text.left(blank);
            right = text.mid(blank + 1);
        } else {
            throw tokenizerError(QStringLiteral("tokenizer.json: merge %1 is not a pair of pieces").arg(rank + 1));
        }
        // As the reference tokenizers do: a merge of pieces the vocabulary lacks means the
        // file is not what it claims to be.
        const int32_t l = d.vocab.value(left, -1), r = d.vocab.value(right, -1),
                      merged = d.vocab.value(left + right, -1);
        if (l < 0 || r < 0 || merged < 0)
            throw tokenizerError(
                QStringLiteral("tokenizer.json: merge %1 (\"%2\" + \"%3\") names a piece outside the vocabulary")
                    .arg(rank + 1)
                    .arg(left, right));
        // A repeated pair keeps its first rank, as BpeMerges::add does.
        d.merges.add(l, r, rank, merged);
        ++rank;
    }

    // Ids 0 to maxId; an id with no token keeps empty bytes.
    d.bytesById.resize(size_t(maxId + 1));
    if (d.byteLevel) {
        const ByteMap& map = byteMap();
        for (auto it = d.vocab.begin(); it != d.vocab.end(); ++it) {
            QByteArray bytes;
            // Characters outside the byte map add nothing to the token's bytes.
            for (QChar c : it.key()) {
                auto b = map.toByte.constFind(c.unicode());
                if (b != map.toByte.constEnd())
                    bytes.append(char(*b));
            }
            d.bytesById[size_t(it.value())] = bytes;
        }
        // Written after the vocabulary, so an added token's UTF-8 content wins over a vocabulary
        // piece with the same id.
        for (const Data::Added& a : d.added)
            d.bytesById[size_t(a.id)] = a.content.toUtf8();
    } else {
        // The decoder's replacements (U+2581 back to a blank) apply to every token, added
        // ones included; "<0xXX>" tokens stand for their byte.
        std::vector<std::pair<QString, QString>> replacements;
        // Set by a ByteFallback decoder; only then do "<0xXX>" ids decode to their single byte.
        bool bytesDecoded = false;
        std::function<void(const QJsonObject&)> addDecoder = [&](const QJsonObject& step) {
            const QString type = step.value(QLatin1String("type")).toString();
            if (type == QLatin1String("Sequence")) {
                for (const QJsonValue& s : step.value(QLatin1String("decoders")).toArray())
                    addDecoder(s.toObject());
            } else if (type == QLatin1String("Replace")) {
                replacements.emplace_back(
                    step.value(QLatin1String("pattern")).toObject().value(QLatin1String("String")).toString(),
                    step.value(QLatin1String("content")).toString());
            } else if (type == QLatin1String("ByteFallback")) {
                bytesDecoded = true;
            } else if (type != QLatin1String("Fuse")) {
                throw tokenizerError(QStringLiteral("tokenizer.json: unsupported decoder \"%1\"").arg(type));
            }
        };
        const QJsonValue decoder = root.value(QLatin1String("decoder"));
        if (decoder.isObject())
            addDecoder(decoder.toObject());
        auto decodePiece = [&](QString piece) {
            // Applied in decoder order; an empty pattern is skipped.
            for (const auto& [from, to] : replacements)
                if (!from.isEmpty())
                    piece.replace(from, to);
            return piece.toUtf8();
        };
        for (auto it = d.vocab.begin(); it != d.vocab.end(); ++it)
            d.bytesById[size_t(it.value())] = decodePiece(it.key());
        for (const Data::Added& a : d.added)
            d.bytesById[size_t(a.id)] = decodePiece(a.content);
        // Runs after the vocabulary and added loops so the literal "<0x41>" text is replaced by
        // its byte.
        if (bytesDecoded)
            for (int b = 0; b < 256; ++b)
                if (d.byteTokens[size_t(b)] >= 0)
                    d.bytesById[size_t(d.byteTokens[size_t(b)])] = QByteArray(1, char(b));
    }
    return t;
}

const Tokenizer::Data::Added* Tokenizer::Data::addedAt(const QString& text, qsizetype i, bool matchSpecial) const
{
    // Thanks to the sort, the candidates are tried longest first, so the first that fits is the
    // longest allowed at i.
    auto it = addedByFirst.constFind(text.at(i).unicode());
    if (it == addedByFirst.constEnd())
        return nullptr;
    for (size_t index : *it) {
        const Added& a = added[index];
        // With matchSpecial false, special tokens never match, so plain text cannot produce them.
        if ((matchSpecial || !a.special) && QStringView(text).mid(i).startsWith(a.content))
            return &a;
    }
    return nullptr;
}

// For "a<|im_end|>b" with that token added: encodePlain("a"), the token's id, then
// encodePlain("b"). Text between hits is never searched again.
void Tokenizer::Data::encode(const QString& text, bool matchSpecial, std::vector<int32_t>& out) const
{
    qsizetype plainStart = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const Added* hit = addedAt(text, i, matchSpecial);
        if (!hit) {
            ++i;
            continue;
        }
        encodePlain(text.mid(plainStart, i - plainStart), out);
        out.push_back(hit->id);
        i += hit->content.size();
        plainStart = i;
    }
    encodePlain(text.mid(plainStart), out);
}

std::vector<int32_t> Tokenizer::encode(const QString& text) const
{
    std::vector<int32_t> out;
    d->encode(text, true, out);
    return out;
}

std::vector<int32_t> Tokenizer::encodePlainText(const QString& text) const
{
    std::vector<int32_t> out;
    // Here non-special added tokens still match inside plain text; special ones never do.
    if (d->plainSplitsAtAdded)
        d->encode(text, false, out);
    else
        d->encodePlain(text, out);
    return out;
}

QByteArray Tokenizer::tokenBytes(int32_t id) const
{
    // Negative or out-of-range ids give empty bytes instead of failing.
    if (id < 0 || size_t(id) >= d->bytesById.size())
        return {};
    return d->bytesById[size_t(id)];
}

QString Tokenizer::decode(const std::vector<int32_t>& ids, bool keepSpecial) const
{
    QByteArray bytes;
    for (int32_t id : ids) {
        // isSpecial is true only for added tokens marked special, so other added tokens are always
        // written out.
        if (!keepSpecial && isSpecial(id))
            continue;
        bytes += tokenBytes(id);
    }
    // Bytes are joined first and decoded once, so a character split across tokens comes out whole.
    return QString::fromUtf8(bytes);
}

std::optional<int32_t> Tokenizer::tokenId(const QString& token) const
{
    // Added tokens are searched first, in length order, so an added token shadows a vocabulary
    // piece with the same text.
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

int Tokenizer::vocabularySize() const
{
    // maxId + 1, ids without a token included.
    return int(d->bytesById.size());
}

StreamingDecoder::StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer)
    : m_tokenizer(std::move(tokenizer))
{
}

QString StreamingDecoder::push(int32_t id)
{
    // A special token yields nothing and leaves the pending bytes as they were.
    if (m_tokenizer->isSpecial(id))
        return {};
    m_pending += m_tokenizer->tokenBytes(id);
    // Hold back a tail that starts a multi-byte character but is not complete yet.
    qsizetype keep = 0;
    // Pending ending in 0xE2 0x82 (two bytes of a three-byte character): back 1 is a continuation
    // byte, back 2 is the lead needing 3 > 2, so keep is 2 and both bytes wait for the next push.
    for (qsizetype back = 1; back <= 3 && back <= m_pending.size(); ++back) {
        const auto c = uint8_t(m_pending.at(m_pending.size() - back));
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead
        // ASCII and bytes that lead nothing count as complete on their own.
        const int need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (need > back)
            keep = back;
        break;
    }
    const QString out = QString::fromUtf8(m_pending.left(m_pending.size() - keep));
    // Only the held-back tail stays for the next push.
    m_pending = m_pending.right(keep);
    m_text += out;
    return out;
}

QString StreamingDecoder::finish()
{
    // Whatever tail is still held is decoded now, even if it is incomplete.
    const QString out = QString::fromUtf8(m_pending);
    m_pending.clear();
    m_text += out;
    return out;
}

} // namespace tavik::vlm
