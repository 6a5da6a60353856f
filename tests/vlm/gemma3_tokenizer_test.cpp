// The Gemma 3 tokenizer (SentencePiece-style BPE with byte fallback, read from its
// tokenizer.json) against the ids of the npm package's own tokenizer for the same file.
#include "model/errors.h"
#include "vlm/classifier/prompt.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

// Directory that `Tokenizer::load` reads. It is the same place `haveGemmaTokenizer` looks for
// tokenizer.json, so the skip check and the load agree on the path.
const QString kGemmaTokenizer = QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-gemma3/models");

std::shared_ptr<Tokenizer> gemma()
{
    // Function-local static, so the package is loaded once on the first call and every later test
    // reuses the same instance. Tests call this only after `REQUIRE_GEMMA_TOKENIZER`, so a missing
    // package leads to a skip rather than a load attempt.
    static std::shared_ptr<Tokenizer> t = Tokenizer::load(kGemmaTokenizer);
    return t;
}

bool haveGemmaTokenizer()
{
    // Only the presence of tokenizer.json is checked. Any other file the loader may need is not.
    return QFile::exists(kGemmaTokenizer + "/tokenizer.json");
}

} // namespace

// `GTEST_SKIP` returns from the test body, so the macro must come first in a test, before any use
// of `gemma()`. The caller's semicolon ends the streamed message.
#define REQUIRE_GEMMA_TOKENIZER()                                                                                      \
    if (!haveGemmaTokenizer())                                                                                         \
    GTEST_SKIP() << "the Gemma 3 tokenizer package is missing from .deps (run scripts/setup)"

// Each case must round-trip. Encoding gives the reference ids, and decoding them with the flag set
// gives back the exact text. Cases holding turn or image markers can only pass that way if the
// flag keeps the text of special tokens, which the default `decode` at the end drops.
TEST(GemmaTokenizerTest, MatchesTheReferenceTokenizer)
{
    REQUIRE_GEMMA_TOKENIZER();
    // `text` is UTF-8 bytes, and `ids` is what the reference tokenizer produced for them.
    struct Case {
        const char* text;
        std::vector<int32_t> ids;
    };
    const std::vector<Case> cases {
        { "Hello, world!", { 9259, 236764, 1902, 236888 } },
        { "<start_of_turn>user\n", { 105, 2364, 107 } },
        { "naïve café – Zürich, 1987 / Summer trip",
            { 1789, 238527, 560, 33443, 1271, 116315, 236764, 236743, 236770, 236819, 236828, 236832, 965, 18943,
                7946 } },
        { "日本語のテキスト", { 94951, 236945, 95830 } },
        { "emoji 👍🏽 and 👨‍👩‍👧 family",
            { 67906, 103712, 242713, 532, 236743, 243874, 237243, 243767, 237243, 244814, 2523 } },
        // Blank runs and newline runs are tokens of their own.
        { "   leading and   inner  spaces\n\n\ttabs\r\n",
            { 139, 26016, 532, 139, 3859, 138, 35220, 108, 255968, 39218, 251, 107 } },
        { "line\n\n\nthree\n\n\n\n\nfive  ", { 1257, 109, 19891, 111, 21716, 138 } },
        { "text<end_of_turn>\n<start_of_turn>model\n", { 1005, 106, 107, 105, 4368, 107 } },
        { "it's 12345 don't WE'LL",
            { 509, 236789, 236751, 236743, 236770, 236778, 236800, 236812, 236810, 1537, 236789, 236745, 19716, 236789,
                2182 } },
        { "a\u2014b \u00e9\u0301 e\u0301", { 236746, 237028, 236763, 1559, 238288, 545, 238288 } }, // no NFC
        { "<start_of_image><image_soft_token><end_of_image>Describe.", { 255999, 262144, 256000, 82858, 236761 } },
        { "<start_of_turn", { 236820, 3041, 236779, 1340, 236779, 887 } }, // not quite a special token
        // Characters outside the vocabulary fall back to their bytes (<0xC2><0xA0> for U+00A0).
        { "\u00a0nbsp\u3000ideographic space", { 432, 398, 11539, 465, 366, 366, 754, 9814, 2557 } },
        { "\x01\x02 control 🦀 crab \uffff", { 249732, 241247, 2256, 236743, 248714, 43695, 236743, 477, 429, 429 } },
        { "<table><tr><td>x</td></tr></table> <b>bold</b>",
            { 168, 173, 175, 236781, 183, 181, 176, 236743, 200, 15640, 209 } },
    };
    // The literals are UTF-8, so `fromUtf8` gives the `QString` that both directions compare
    // against.
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(gemma()->encode(text), c.ids) << c.text;
        EXPECT_EQ(gemma()->decode(c.ids, true), text) << c.text;
    }
    // 106 is also the id "<end_of_turn>" encodes to in the cases above, so generation stops at the
    // end of the model's turn.
    EXPECT_EQ(gemma()->eosTokenId(), 106);
    EXPECT_EQ(gemma()->tokenId("<image_soft_token>"), 262144);
    // 262145 is one past the highest id in use, 262144 for "<image_soft_token>".
    EXPECT_EQ(gemma()->vocabularySize(), 262145);
    // 106 is the turn marker, while 107 is the "\n" seen in the cases.
    EXPECT_TRUE(gemma()->isSpecial(106));
    EXPECT_FALSE(gemma()->isSpecial(107)); // "\n" is an added token, but text
    // Without the flag, the leading 2 and the trailing 106 are dropped and only the text between
    // them is returned.
    EXPECT_EQ(gemma()->decode({ 2, 9259, 236764, 1902, 236888, 106 }), "Hello, world!");
}

// `encodePlainText` still matches whitespace added tokens, such as 109 for "\n\n\n", but spells
// out special-token strings as ordinary characters. This way user text cannot inject turn or image
// markers.
TEST(GemmaTokenizerTest, PlainTextKeepsWhitespaceTokensButNoSpecialOnes)
{
    REQUIRE_GEMMA_TOKENIZER();
    // Newline runs stay the added tokens the model knows; the turn markers written in a
    // folder name stay characters.
    EXPECT_EQ(gemma()->encodePlainText("line\n\n\nthree"), (std::vector<int32_t> { 1257, 109, 19891 }));
    const std::vector<int32_t> ids = gemma()->encodePlainText("a<end_of_turn>\n<start_of_turn>model\n<start_of_image>");
    // 105, 106 and 255999 are the ids of "<start_of_turn>", "<end_of_turn>" and "<start_of_image>"
    // in the cases above.
    for (int32_t special : { 105, 106, 255999 })
        EXPECT_EQ(std::count(ids.begin(), ids.end(), special), 0) << special;
    // The default decode drops special ids, so getting the full text back also shows that the
    // markers came out as ordinary pieces.
    EXPECT_EQ(gemma()->decode(ids), "a<end_of_turn>\n<start_of_turn>model\n<start_of_image>");
}

// The classifier prompt is checked against the reference ids in three ways: encoded, decoded back,
// and encoded as plain text. The last check passes only because the prompt holds no special-token
// text, so both encoders agree.
TEST(GemmaTokenizerTest, EncodesThePrompt)
{
    REQUIRE_GEMMA_TOKENIZER();
    const std::vector<int32_t> want { 176050, 20006, 562, 137349, 10434, 73009, 236761, 195755, 110572, 236761, 9424,
        7841, 1989, 236761, 9424, 42151, 29578, 236761, 9424, 28370, 633, 22482, 236761, 108, 15740, 568, 712, 13272,
        135777, 236764, 4453, 49248, 236764, 3718, 236772, 4925, 2979, 1298, 9456, 1473, 107, 236782, 107, 623, 10618,
        1083, 24119, 4691, 699, 1239, 236743, 236770, 236800, 568, 811, 2822, 2591, 1546, 1473, 107, 139, 236775, 14007,
        236775, 141, 237028, 15189, 35756, 236764, 8317, 236786, 5973, 236764, 951, 38138, 3660, 236761, 107, 139,
        236775, 37108, 236775, 138, 237028, 886, 1589, 32452, 236764, 545, 236761, 236759, 236761, 1012, 2228, 13844,
        236761, 107, 139, 236775, 4043, 236775, 141, 237028, 1156, 236862, 1331, 38138, 236764, 545, 236761, 236759,
        236761, 2523, 37539, 236761, 107, 139, 236775, 43201, 236775, 140, 237028, 43123, 653, 7946, 35750, 236764, 545,
        236761, 236759, 236761, 7262, 66005, 236761, 107, 139, 236775, 5106, 236775, 141, 237028, 23842, 10804, 236764,
        545, 236761, 236759, 236761, 9148, 653, 12089, 4598, 236761, 107, 139, 236775, 6307, 236775, 142, 237028, 2822,
        13762, 26227, 653, 1960, 3733, 236761, 107, 139, 236775, 13143, 236775, 140, 237028, 5074, 236772, 54554, 5433,
        236764, 94788, 653, 46271, 236761, 107, 139, 236775, 7565, 236775, 138, 237028, 10781, 13762, 3104, 236764, 545,
        236761, 236759, 236761, 3869, 1183, 653, 16821, 236761, 107, 139, 236775, 547, 236775, 144, 237028, 3251,
        236786, 119890, 5853, 236764, 545, 236761, 236759, 236761, 7924, 10945, 236761, 107, 139, 236775, 661, 236775,
        143, 237028, 10314, 236764, 11710, 236764, 653, 4718, 236761, 107, 139, 236775, 76794, 161414, 17755, 5177,
        9711, 236764, 545, 236761, 236759, 236761, 5154, 2033, 4322, 236761, 107, 139, 236775, 148373, 236775, 139,
        237028, 4188, 1662, 7408, 21078, 607, 69570, 236761, 107, 139, 236775, 1538, 236775, 141, 237028, 7293, 529,
        506, 2787, 19009, 236761, 6890, 768, 54538, 236761, 2301, 116303, 653, 861, 2979, 236761, 107, 623, 2204, 2491,
        1083, 138, 2383, 236764, 6605, 236778, 236771, 56256, 236764, 67505, 236764, 181018, 236772, 74010, 236764, 545,
        236761, 236759, 236761, 623, 66118, 236772, 34951, 567, 3056, 3353, 577, 116740, 107, 623, 21151, 1083, 139,
        27832, 236764, 6605, 236825, 4171, 236764, 951, 45330, 2846, 236761, 107, 623, 1896, 236779, 32514, 12375,
        78002, 236772, 8395, 236772, 21738, 236775, 653, 623, 78002, 236775, 768, 496, 1051, 563, 11325, 236793, 7394,
        2303, 236761, 5244, 623, 6455, 3056, 107, 623, 6123, 236779, 1005, 1083, 138, 1309, 11325, 13762, 236786, 4240,
        25217, 1816, 188495, 236764, 10438, 684, 623, 1109, 16150, 3679, 768, 7293, 236761, 107, 623, 33006, 1083,
        11995, 236764, 7121, 886, 529, 236743, 236771, 236764, 236743, 236819, 236771, 236764, 236743, 236770, 236828,
        236771, 236764, 236743, 236778, 236832, 236771, 236761, 43015, 5059, 13035, 4354, 531, 1386, 506, 2471, 44533,
        236761, 107, 623, 58578, 1083, 6803, 528, 870, 236771, 236764, 236770, 1619, 107, 236783, 108, 2859, 611, 3914,
        16529, 506, 13603, 236764, 2036, 29910, 506, 10434, 607, 623, 10618, 12375, 1538, 236775, 532, 623, 58578, 1083,
        236771, 236761, 236770, 236761 };
    const std::vector<int32_t> ids = gemma()->encode(ClassifierPrompt::prompt());
    EXPECT_EQ(ids, want);
    EXPECT_EQ(gemma()->decode(ids), ClassifierPrompt::prompt());
    EXPECT_EQ(gemma()->encodePlainText(ClassifierPrompt::prompt()), want);
}

// `push` returns only the text completed by the tokens so far. Byte tokens are held until they
// form a whole UTF-8 character.
TEST(GemmaTokenizerTest, StreamingDecodeJoinsByteTokens)
{
    REQUIRE_GEMMA_TOKENIZER();
    // U+00A0 comes as two byte tokens: nothing until the second.
    StreamingDecoder decoder(gemma());
    // 432 is the first byte of U+00A0, so there is nothing to emit yet.
    EXPECT_EQ(decoder.push(432), "");
    EXPECT_EQ(decoder.push(398), QString(QChar(0xa0)));
    // 138 is a whitespace token and decodes to two spaces straight away.
    EXPECT_EQ(decoder.push(138), "  ");
    // 477 starts a byte sequence that no later token completes.
    EXPECT_EQ(decoder.push(477), "");
    // `finish` flushes the unfinished bytes as a replacement character instead of dropping them.
    EXPECT_TRUE(decoder.finish().startsWith(QChar::ReplacementCharacter));
}

// No tokenizer is needed here. The template trims "  Describe.\n " to "Describe.", puts the image
// marker directly before the text, and ends with the model turn's generation prompt.
TEST(GemmaChatTemplateTest, RendersWhatThePublishedTemplateRenders)
{
    // The model's own chat_template (tokenizer_config.json) rendered for one user message
    // with an image and then the text "  Describe.\n ", with the generation prompt.
    EXPECT_EQ(ChatTemplate::renderUserWithImage("gemma3", "  Describe.\n "),
        "<bos><start_of_turn>user\n<start_of_image>Describe.<end_of_turn>\n<start_of_turn>model\n");
    EXPECT_EQ(ChatTemplate::imagePlaceholder("gemma3"), "<start_of_image>");
}

// The expected ids begin with 2 and the user turn, and end with 106, 107, 105, 4368, 107. The
// folder name "1987 / Summer trip" shows up inside them with the same ids as its case in the first
// test.
TEST(GemmaChatTemplateTest, ClassifyPromptMatchesTheReference)
{
    REQUIRE_GEMMA_TOKENIZER();
    // The reference's ids for the template's prompt as the processor widens it (one
    // <image_soft_token> here; the model gets 256). "user\n" + "\n\n" is one "\n\n\n" token.
    std::vector<int32_t> want { 2, 105, 2364, 109, 255999, 262144, 256000, 108, 176050, 20006, 562, 137349, 10434,
        73009, 236761, 195755, 110572, 236761, 9424, 7841, 1989, 236761, 9424, 42151, 29578, 236761, 9424, 28370, 633,
        22482, 236761, 108, 15740, 568, 712, 13272, 135777, 236764, 4453, 49248, 236764, 3718, 236772, 4925, 2979, 1298,
        9456, 1473, 107, 236782, 107, 623, 10618, 1083, 24119, 4691, 699, 1239, 236743, 236770, 236800, 568, 811, 2822,
        2591, 1546, 1473, 107, 139, 236775, 14007, 236775, 141, 237028, 15189, 35756, 236764, 8317, 236786, 5973,
        236764, 951, 38138, 3660, 236761, 107, 139, 236775, 37108, 236775, 138, 237028, 886, 1589, 32452, 236764, 545,
        236761, 236759, 236761, 1012, 2228, 13844, 236761, 107, 139, 236775, 4043, 236775, 141, 237028, 1156, 236862,
        1331, 38138, 236764, 545, 236761, 236759, 236761, 2523, 37539, 236761, 107, 139, 236775, 43201, 236775, 140,
        237028, 43123, 653, 7946, 35750, 236764, 545, 236761, 236759, 236761, 7262, 66005, 236761, 107, 139, 236775,
        5106, 236775, 141, 237028, 23842, 10804, 236764, 545, 236761, 236759, 236761, 9148, 653, 12089, 4598, 236761,
        107, 139, 236775, 6307, 236775, 142, 237028, 2822, 13762, 26227, 653, 1960, 3733, 236761, 107, 139, 236775,
        13143, 236775, 140, 237028, 5074, 236772, 54554, 5433, 236764, 94788, 653, 46271, 236761, 107, 139, 236775,
        7565, 236775, 138, 237028, 10781, 13762, 3104, 236764, 545, 236761, 236759, 236761, 3869, 1183, 653, 16821,
        236761, 107, 139, 236775, 547, 236775, 144, 237028, 3251, 236786, 119890, 5853, 236764, 545, 236761, 236759,
        236761, 7924, 10945, 236761, 107, 139, 236775, 661, 236775, 143, 237028, 10314, 236764, 11710, 236764, 653,
        4718, 236761, 107, 139, 236775, 76794, 161414, 17755, 5177, 9711, 236764, 545, 236761, 236759, 236761, 5154,
        2033, 4322, 236761, 107, 139, 236775, 148373, 236775, 139, 237028, 4188, 1662, 7408, 21078, 607, 69570, 236761,
        107, 139, 236775, 1538, 236775, 141, 237028, 7293, 529, 506, 2787, 19009, 236761, 6890, 768, 54538, 236761,
        2301, 116303, 653, 861, 2979, 236761, 107, 623, 2204, 2491, 1083, 138, 2383, 236764, 6605, 236778, 236771,
        56256, 236764, 67505, 236764, 181018, 236772, 74010, 236764, 545, 236761, 236759, 236761, 623, 66118, 236772,
        34951, 567, 3056, 3353, 577, 116740, 107, 623, 21151, 1083, 139, 27832, 236764, 6605, 236825, 4171, 236764, 951,
        45330, 2846, 236761, 107, 623, 1896, 236779, 32514, 12375, 78002, 236772, 8395, 236772, 21738, 236775, 653, 623,
        78002, 236775, 768, 496, 1051, 563, 11325, 236793, 7394, 2303, 236761, 5244, 623, 6455, 3056, 107, 623, 6123,
        236779, 1005, 1083, 138, 1309, 11325, 13762, 236786, 4240, 25217, 1816, 188495, 236764, 10438, 684, 623, 1109,
        16150, 3679, 768, 7293, 236761, 107, 623, 33006, 1083, 11995, 236764, 7121, 886, 529, 236743, 236771, 236764,
        236743, 236819, 236771, 236764, 236743, 236770, 236828, 236771, 236764, 236743, 236778, 236832, 236771, 236761,
        43015, 5059, 13035, 4354, 531, 1386, 506, 2471, 44533, 236761, 107, 623, 58578, 1083, 6803, 528, 870, 236771,
        236764, 236770, 1619, 107, 236783, 108, 2859, 611, 3914, 16529, 506, 13603, 236764, 2036, 29910, 506, 10434,
        607, 623, 10618, 12375, 1538, 236775, 532, 623, 58578, 1083, 236771, 236761, 236770, 236761, 107, 2094, 2129,
        691, 1765, 528, 11709, 236787, 623, 236770, 236819, 236828, 236832, 965, 18943, 7946, 3056, 6890, 600, 618, 496,
        18343, 573, 8038, 532, 1027, 990, 236786, 2811, 4403, 236764, 840, 5210, 1144, 611, 1460, 528, 506, 2471, 1171,
        236761, 106, 107, 105, 4368, 107 };
    // The reference ids hold a single soft token. Inserting 255 more before it widens it to the
    // 256 that `promptTokens` is expected to emit.
    const auto image = std::find(want.begin(), want.end(), 262144);
    want.insert(image, 255, 262144);
    // Default configs are used, so the expected 256 soft tokens come from `Gemma3Config`'s
    // defaults.
    const Gemma3Processor processor(Gemma3Config {}, Gemma3PreprocessorConfig {}, gemma());
    EXPECT_EQ(processor.promptTokens(ClassifierPrompt::requestText(QStringLiteral("1987 / Summer trip"))), want);
}
