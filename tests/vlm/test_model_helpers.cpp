/*
 * Builds the test model family: a tokenizer JSON whose byte symbols take ids 0 to 255 with the
 * Qwen chat specials after them, a scripted model, a recording input processor, and a way to
 * publish such a repository on the fake hub. Each load gets a ScriptedModel and a
 * RecordingProcessor that share the test's TestModelProbe. The processor records the request under
 * the probe's mutex and builds the chat prompt. prefill then tokenizes the probe's answer and
 * appends the im_end id. Each next call steps once through that script and reports the running
 * count to onToken.
 */
#include "vlm/test_model.h"

#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavik::test {

namespace {

// The Qwen special tokens in their id order (gaps hold tokens the tests never use).
const QStringList kSpecials{
    QStringLiteral("<|endoftext|>"),   QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"),
    QStringLiteral("<|object_ref_start|>"), QStringLiteral("<|object_ref_end|>"), QStringLiteral("<|box_start|>"),
    QStringLiteral("<|box_end|>"),     QStringLiteral("<|quad_start|>"), QStringLiteral("<|quad_end|>"),
    QStringLiteral("<|vision_start|>"), QStringLiteral("<|vision_end|>"), QStringLiteral("<|vision_pad|>"),
    QStringLiteral("<|image_pad|>"),   QStringLiteral("<|video_pad|>")};
// With specials numbered from the default 256, the third special, <|im_end|>, gets 256 + 2 = 258.
// This constant therefore matches only when firstSpecialId is 256.
constexpr int32_t kImEnd = 258;

class ScriptedModel : public vlm::VLMModel {
public:
    ScriptedModel(std::shared_ptr<TestModelProbe> probe, std::shared_ptr<const vlm::Tokenizer> tokenizer)
        : m_probe(std::move(probe))
        , m_tokenizer(std::move(tokenizer))
    {
    }

    std::vector<float> prefill(const vlm::LMInput& input, const vlm::KVCacheParameters&, std::stop_token) override
    {
        {
            std::lock_guard lock(m_probe->mutex);
            m_probe->lastPromptTokens = input.tokens;
            // The answer is read at each prefill, so a test can change it between requests; the
            // script is rebuilt every time.
            m_script = m_tokenizer->encode(m_probe->answer);
        }
        // Ending the script with im_end makes the runtime see end of sequence right after the
        // answer.
        m_script.push_back(kImEnd);
        m_at = 0;
        return scores();
    }

    // The chosen token is ignored: each call advances one step through the script whatever was
    // picked.
    std::vector<float> next(int32_t) override
    {
        // The counter belongs to the probe, is shared by every model from the same loader, and is
        // not reset by prefill.
        const int n = ++m_probe->generatedTokens;
        if (m_probe->onToken)
            m_probe->onToken(n);
        ++m_at;
        return scores();
    }

private:
    // All mass on the next scripted token.
    std::vector<float> scores() const
    {
        std::vector<float> s(size_t(m_tokenizer->vocabularySize()), 0.0f);
        // The next script token gets 100 and every other token 0, so the top score is always that
        // token. Past the end of the script, im_end keeps being offered.
        s[size_t(m_at < m_script.size() ? m_script[m_at] : kImEnd)] = 100.0f;
        return s;
    }

    std::shared_ptr<TestModelProbe> m_probe;
    std::shared_ptr<const vlm::Tokenizer> m_tokenizer;
    std::vector<int32_t> m_script;
    size_t m_at = 0;
};

class RecordingProcessor : public vlm::InputProcessor {
public:
    RecordingProcessor(std::shared_ptr<TestModelProbe> probe, std::shared_ptr<const vlm::Tokenizer> tokenizer)
        : m_probe(std::move(probe))
        , m_tokenizer(std::move(tokenizer))
    {
    }

    vlm::LMInput prepare(const vlm::UserInput& input) override
    {
        ++m_probe->prepareCalls;
        {
            std::lock_guard lock(m_probe->mutex);
            m_probe->lastRequestText = input.text;
            m_probe->lastImageWidth = input.image.width;
            m_probe->lastImageHeight = input.image.height;
        }
        vlm::LMInput out;
        // Only the request's text reaches the tokens; the image contributes only its recorded
        // size, and out.images stays empty.
        out.tokens = vlm::ChatTemplate::encodeUserWithImage(*m_tokenizer, QStringLiteral("qwen3_vl"), input.text);
        return out;
    }

private:
    std::shared_ptr<TestModelProbe> m_probe;
    std::shared_ptr<const vlm::Tokenizer> m_tokenizer;
};

// Pads JSON to exactly `size` bytes by inserting spaces before its final brace: "{}" padded to 5
// becomes "{   }". A negative size, or one no larger than the text, returns it unchanged.
QByteArray padded(QByteArray json, int size)
{
    if (size >= 0) {
        json.chop(1); // the closing brace
        while (json.size() < size - 1)
            json.append(' ');
        json.append('}');
    }
    return json;
}

} // namespace

QByteArray testTokenizerJson(int firstSpecialId)
{
    // Byte-level symbols in the GPT-2 order, so the ids are the byte values.
    QJsonObject vocab;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
        // Printable bytes map to their own character. The other 68 bytes get characters 256, 257
        // and so on in byte order. Every symbol's id is its byte value.
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        vocab.insert(QString(QChar(printable ? b : 256 + n++)), b);
    }
    QJsonArray added;
    // The specials take consecutive ids starting at firstSpecialId, in kSpecials order.
    for (int i = 0; i < kSpecials.size(); ++i)
        added.append(QJsonObject{{"id", firstSpecialId + i}, {"content", kSpecials[i]}, {"special", true}});
    const QJsonObject root{
        {"added_tokens", added},
        {"normalizer", QJsonValue::Null},
        {"pre_tokenizer", QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"model", QJsonObject{{"type", "BPE"}, {"vocab", vocab}, {"merges", QJsonArray{}}}},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

vlm::ModelLoader testModelLoader(std::shared_ptr<TestModelProbe> probe)
{
    return [probe](const vlm::ModelLoadRequest& request) {
        vlm::LoadedModel loaded;
        loaded.model = std::make_unique<ScriptedModel>(probe, request.tokenizer);
        loaded.processor = std::make_unique<RecordingProcessor>(probe, request.tokenizer);
        // im_end is also declared an extra end-of-sequence id, matching the eos_token_id written
        // to config.json.
        loaded.extraEosTokenIds = {kImEnd};
        return loaded;
    };
}

void addTestRepository(FakeHub& hub, const QString& repo, const QString& type, int configBytes, int tokenizerBytes)
{
    const QByteArray config =
        QJsonDocument(QJsonObject{{"model_type", type}, {"eos_token_id", kImEnd}}).toJson(QJsonDocument::Compact);
    hub.addFile(repo, QStringLiteral("config.json"), {padded(config, configBytes)});
    hub.addFile(repo, QStringLiteral("tokenizer.json"), {padded(testTokenizerJson(), tokenizerBytes)});
}

} // namespace tavik::test
