#pragma once

// A Hugging Face tokenizer.json of the BPE kind, byte-level (the Qwen, SmolVLM and most
// other families' tokenizers) or SentencePiece-style with byte fallback (Gemma: blanks
// written as U+2581, characters outside the vocabulary as "<0xXX>" byte tokens): added and
// special tokens, encoding and decoding, and a streaming decoder that only hands out whole
// UTF-8 characters.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavik::vlm {

class Tokenizer {
public:
    // No real vocabulary comes near this many ids (the largest have about 262,000); every id
    // of a tokenizer.json lies below it, so a file cannot make the id table huge.
    static constexpr int32_t kMaxIds = 1 << 21;

    // Reads <directory>/tokenizer.json (and tokenizer_config.json for the end token when
    // present). Throws AppError("Tokenizer") for a kind it cannot read, and for a file whose
    // ids do not all lie in [0, idBound) (capped at kMaxIds; the checkpoint's vocabulary
    // size, the rows of its embedding table, where known) or whose merges name pieces
    // outside its vocabulary.
    static std::shared_ptr<Tokenizer> load(const QString& directory, int64_t idBound = kMaxIds);
    static std::shared_ptr<Tokenizer> fromJson(const QByteArray& tokenizerJson, int64_t idBound = kMaxIds);
    ~Tokenizer();

    // Added tokens written in the text (such as "<|im_start|>") become their own ids.
    std::vector<int32_t> encode(const QString& text) const;
    // Text from outside: special tokens written in it are not recognised, its characters
    // are encoded like any other text (SentencePiece-style tokenizers still use their
    // non-special added tokens, whitespace runs and formatting tags, as the text needs).
    std::vector<int32_t> encodePlainText(const QString& text) const;
    // Special tokens are left out unless `keepSpecial`.
    QString decode(const std::vector<int32_t>& ids, bool keepSpecial = false) const;
    // The raw bytes of one token (added tokens: their text), empty for an unknown id.
    QByteArray tokenBytes(int32_t id) const;

    std::optional<int32_t> tokenId(const QString& token) const;
    bool isSpecial(int32_t id) const;
    int vocabularySize() const; // highest id + 1
    // The end-of-text token named by tokenizer_config.json ("eos_token"), when known.
    std::optional<int32_t> eosTokenId() const { return m_eos; }

    struct Data;

private:
    Tokenizer();
    std::unique_ptr<Data> d;
    std::optional<int32_t> m_eos;
};

// Turns generated ids into text as they come; bytes of a character split across tokens
// are held back until the character is complete.
class StreamingDecoder {
public:
    explicit StreamingDecoder(std::shared_ptr<const Tokenizer> tokenizer);
    // The new text that this token completes (may be empty).
    QString push(int32_t id);
    // Whatever is still held back (malformed tails become U+FFFD).
    QString finish();
    QString text() const { return m_text; }

private:
    std::shared_ptr<const Tokenizer> m_tokenizer;
    QByteArray m_pending;
    QString m_text;
};

} // namespace tavik::vlm
