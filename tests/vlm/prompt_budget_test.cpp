// Every family's loader against checkpoint settings whose largest image no photo would
// get through: too many patches or tiles, or a prompt with a whole answer past the text
// model's positions. The tiny checkpoints, also with the published processors' limits,
// still load.
#include "support/temp_dir.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/error_text.h"
#include "vlm/gemma_tokenizer.h"
#include "vlm/idefics3_fixture.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/test_model.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

// Root of every fixture folder; each case names its checkpoint relative to it, so all families
// share the single loop below.
const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR);

// Which tokenizer.json a case's checkpoint gets: every qwen family shares Qwen, and idefics3 and
// smolvlm share Idefics3.
enum class Vocabulary { Qwen, Paligemma, Gemma3, Idefics3 };

// Builds the tokenizer.json text for a vocabulary; the PaliGemma and Gemma3 ones list only the
// special ids their tiny checkpoints use, and the Idefics3 one is made from the source checkpoint
// folder.
QByteArray tokenizerFor(Vocabulary vocabulary, const QString& source)
{
    switch (vocabulary) {
    case Vocabulary::Qwen:
        return test::testTokenizerJson(280);
    case Vocabulary::Paligemma:
        return test::gemmaStyleTokenizer({ { 0, "<pad>", true }, { 1, "<eos>", true }, { 2, "<bos>", true },
            { 108, "\n", false }, { 250, "<image>", true } });
    case Vocabulary::Gemma3:
        return test::gemmaStyleTokenizer({ { 0, "<pad>", true }, { 1, "<eos>", true }, { 2, "<bos>", true },
            { 105, "<start_of_turn>", true }, { 106, "<end_of_turn>", true }, { 107, "\n", false },
            { 108, "\n\n", false }, { 297, "<start_of_image>", true }, { 298, "<end_of_image>", true },
            { 300, "<image_soft_token>", true } });
    case Vocabulary::Idefics3:
        return test::tinyIdefics3Tokenizer(source);
    }
    // Reached only by a value outside the four enumerators, and then yields an empty tokenizer
    // text.
    return {};
}

// An unreadable file records a failure but does not stop the case: QJsonDocument::fromJson of no
// bytes is a null document, whose object() is empty.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Sets a text setting where the config keeps it: under text_config, or at the top level
// of a flat config.
void setText(QJsonObject& config, const QString& key, const QJsonValue& value)
{
    if (config.contains(QLatin1String("text_config")))
        test::editText(config, key, value);
    else
        config.insert(key, value);
}

// QJsonObject::value returns a copy, so the nested vision_config is edited as a copy and inserted
// back; a config without one gets a new object holding only this key.
void setVision(QJsonObject& config, const QString& key, const QJsonValue& value)
{
    QJsonObject vision = config.value("vision_config").toObject();
    vision.insert(key, value);
    config.insert("vision_config", vision);
}

// Same copy-and-reinsert for the preprocessor's size object, so setSize(p, "longest_edge", 64)
// keeps any other keys already under size.
void setSize(QJsonObject& preprocessor, const QString& key, const QJsonValue& value)
{
    QJsonObject size = preprocessor.value("size").toObject();
    size.insert(key, value);
    preprocessor.insert("size", size);
}

// One load: the fixture to copy, the edit of its two configs, and the part of the error it must
// give.
struct Case {
    const char* name;
    const char* checkpoint; // under the fixtures
    Vocabulary vocabulary;
    // Edits config.json and preprocessor_config.json; none loads the fixture as it is.
    std::function<void(QJsonObject& config, QJsonObject& preprocessor)> edit;
    // A part of the load's error; none: the checkpoint loads.
    const char* error;
};

} // namespace

// Each case copies its fixture to a fresh directory, writes the edited configs and a tokenizer,
// and loads through the shared factory; the cases without an error show the limits do not refuse
// checkpoints that fit.
TEST(PromptBudget, CheckpointsWhoseLargestImageNoPhotoFinishesAreRefusedAtLoad)
{
    const std::vector<Case> cases {
        // Every family's tiny checkpoint, and the published limits where the tower allows.
        { "qwen3_vl", "qwen3vl-tiny/dense", Vocabulary::Qwen, {}, nullptr },
        { "qwen3_vl at 16 MP and 262144 positions", "qwen3vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject& c, QJsonObject& p) {
                // Raising the positions together with the image is what lets 16 MP load; the same
                // image at the fixture's 4096 positions is refused further down.
                setText(c, "max_position_embeddings", 262144);
                setSize(p, "longest_edge", 16777216);
            },
            nullptr },
        { "qwen2_vl at 12.8 MP and 32768 positions", "qwen2vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject&, QJsonObject& p) { p.insert("max_pixels", 12845056); }, nullptr },
        { "qwen2_5_vl", "qwen25vl-tiny/dense", Vocabulary::Qwen, {}, nullptr },
        { "qwen3_5", "qwen35-tiny/dense", Vocabulary::Qwen, {}, nullptr },
        { "qwen3_5_moe", "qwen35moe-tiny/q4", Vocabulary::Qwen, {}, nullptr },
        { "gemma3", "gemma3-tiny/dense", Vocabulary::Gemma3, {}, nullptr },
        { "paligemma", "paligemma-tiny/dense", Vocabulary::Paligemma, {}, nullptr },
        { "paligemma 1", "paligemma-tiny/pg1-q8", Vocabulary::Paligemma, {}, nullptr },
        { "idefics3 at 4 x 4 tiles", "idefics3-tiny/dense", Vocabulary::Idefics3,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 64); }, nullptr },
        { "smolvlm", "smolvlm-tiny/dense", Vocabulary::Idefics3, {}, nullptr },

        // Too many patches or tiles for one image.
        { "paligemma at 4096 px in patches of 4", "paligemma-tiny/dense", Vocabulary::Paligemma,
            [](QJsonObject& c, QJsonObject& p) {
                // 4096 px in patches of 4 is 1024 x 1024 = 1048576 patches, the count the error
                // names; the vision and text token counts and the preprocessor's sequence length
                // are all set to that count, so no two settings disagree with each other.
                setVision(c, "image_size", 4096);
                setVision(c, "patch_size", 4);
                setVision(c, "num_image_tokens", 1048576);
                setText(c, "num_image_tokens", 1048576);
                p.insert("size", QJsonObject { { "height", 4096 }, { "width", 4096 } });
                p.insert("image_seq_length", 1048576);
            },
            "paligemma: the preprocessor makes up to 1048576 vision patches from one image; more than 262144 are "
            "refused" },
        { "gemma3 at 4096 px in patches of 4", "gemma3-tiny/dense", Vocabulary::Gemma3,
            [](QJsonObject& c, QJsonObject& p) {
                // The same 1048576 patches for gemma3, whose case edits no token count.
                setVision(c, "image_size", 4096);
                setVision(c, "patch_size", 4);
                p.insert("size", QJsonObject { { "height", 4096 }, { "width", 4096 } });
            },
            "gemma3: the preprocessor makes up to 1048576 vision patches" },
        { "qwen2_5_vl at 2^30 pixels", "qwen25vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject&, QJsonObject& p) { p.insert("max_pixels", 1073741824); },
            "qwen2_5_vl: the preprocessor makes up to 5478274 vision patches" },
        { "qwen3_5_moe at 2^28 pixels", "qwen35moe-tiny/q4", Vocabulary::Qwen,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 268435456); },
            "qwen3_5_moe: the preprocessor makes up to 1048576 vision patches" },
        { "idefics3 with the longest edge 2^31 - 1 on 16 px frames", "idefics3-tiny/dense", Vocabulary::Idefics3,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 2147483647); },
            "idefics3: the preprocessor cuts one image into up to 65536 tiles; more than 64 are refused" },
        { "smolvlm with the longest edge 4096 on 24 px frames", "smolvlm-tiny/dense", Vocabulary::Idefics3,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 4096); },
            "smolvlm: the preprocessor cuts one image into up to 29241 tiles" },

        // The request with the largest image and a whole answer past the positions.
        { "qwen3_vl at 16 MP and 4096 positions", "qwen3vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 16777216); },
            "16384 of them the image's) and a 512-token answer need" },
        { "qwen2_vl at 12.8 MP and 8192 positions", "qwen2vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject& c, QJsonObject& p) {
                // The case above loads 12.8 MP with the fixture's 32768 positions; at 8192 the
                // same image with a whole answer no longer fits.
                setText(c, "max_position_embeddings", 8192);
                p.insert("max_pixels", 12845056);
            },
            "positions; the text model has 8192" },
        { "qwen3_5 at 16 MP and 4096 positions", "qwen35-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject&, QJsonObject& p) { setSize(p, "longest_edge", 16777216); },
            "positions; the text model has 4096" },
        { "qwen2_5_vl with 1024 positions", "qwen25vl-tiny/dense", Vocabulary::Qwen,
            [](QJsonObject& c, QJsonObject&) { setText(c, "max_position_embeddings", 1024); },
            "positions; the text model has 1024" },
        { "qwen3_5_moe with 1024 positions", "qwen35moe-tiny/q4", Vocabulary::Qwen,
            [](QJsonObject& c, QJsonObject&) { setText(c, "max_position_embeddings", 1024); },
            "positions; the text model has 1024" },
        { "gemma3 with 1024 positions", "gemma3-tiny/dense", Vocabulary::Gemma3,
            [](QJsonObject& c, QJsonObject&) { setText(c, "max_position_embeddings", 1024); },
            "positions; the text model has 1024" },
        { "paligemma with 1024 positions", "paligemma-tiny/dense", Vocabulary::Paligemma,
            [](QJsonObject& c, QJsonObject&) { setText(c, "max_position_embeddings", 1024); },
            "16 of them the image's) and a 512-token answer need" },
        { "idefics3 at 4 x 4 tiles with 2048 positions", "idefics3-tiny/dense", Vocabulary::Idefics3,
            [](QJsonObject& c, QJsonObject& p) {
                // The 4 x 4 tiles (64 px over 16 px frames) that load above, refused once the
                // positions drop to 2048.
                setText(c, "max_position_embeddings", 2048);
                setSize(p, "longest_edge", 64);
            },
            "68 of them the image's) and a 512-token answer need" },
        { "smolvlm with 1024 positions", "smolvlm-tiny/dense", Vocabulary::Idefics3,
            [](QJsonObject& c, QJsonObject&) { setText(c, "max_position_embeddings", 1024); },
            "positions; the text model has 1024" },
    };
    // For the refused cases the loop only checks that the message contains the expected fragment;
    // the largest image itself is never run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = kFixtures + "/" + QLatin1String(c.checkpoint);
        test::TempDir dir;
        // Every fixture file is copied, weights included, so only the two configs and the
        // tokenizer differ from the fixture.
        for (const QString& name : QDir(source).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(source + "/" + name, dir.file(name)));
        QJsonObject config = readJson(source + "/config.json");
        QJsonObject preprocessor = readJson(source + "/preprocessor_config.json");
        // With no edit, both configs are written back exactly as read.
        if (c.edit)
            c.edit(config, preprocessor);
        // The copied configs are removed first so that the edited versions written next replace
        // them.
        for (const char* name : { "config.json", "preprocessor_config.json" })
            QFile::remove(dir.file(name));
        test::writeJson(dir.file("config.json"), config);
        test::writeJson(dir.file("preprocessor_config.json"), preprocessor);
        // Opening with WriteOnly truncates, so this replaces any tokenizer.json the copy loop
        // brought along.
        QFile tokenizer(dir.file("tokenizer.json"));
        ASSERT_TRUE(tokenizer.open(QIODevice::WriteOnly));
        tokenizer.write(tokenizerFor(c.vocabulary, source));
        // Closing flushes the text before the load reads it.
        tokenizer.close();

        // The comparison below relies on errorOf giving "<no error>" when the load returns without
        // throwing.
        const QString error = test::errorOf([&] {
            ModelFactory::shared().loadFromDirectory(dir.path(), ModelConfiguration::forDirectory(dir.path()));
        });
        // Only a fragment is matched, e.g. "positions; the text model has 1024", so several
        // families can share one expected text.
        if (c.error)
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        else
            EXPECT_EQ(error, "<no error>");
    }
}
