/*
 * Supplies the shared end-to-end steps. serveCheckpoint and serveQwenCheckpoint register a
 * checkpoint folder's files with a FakeHub. hubClient points a HubClient at that hub, caching
 * under the temp folder. createClassifier builds the classifier through the client, and
 * expectClassifies runs classifications on it. The files have to be served before
 * createClassifier, which goes through the client.
 */
#include "model/errors.h"
#include "vlm/classifier_run.h"
#include "vlm/test_model.h"

#include <QFile>
#include <gtest/gtest.h>
#include <stop_token>

namespace tavik::test {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be read gives an empty array, so it is still served, but with no content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void serveCheckpoint(FakeHub& hub, const QString& repo, const QString& folder, const QByteArray& tokenizerJson,
    const QByteArray& tokenizerConfig)
{
    // The optional configs are served only when the folder has them, while the weights are always
    // served and marked as LFS.
    for (const char* name :
        { "config.json", "preprocessor_config.json", "processor_config.json", "model.safetensors.index.json" })
        if (QFile::exists(folder + "/" + name))
            hub.addFile(repo, name, { readFile(folder + "/" + name) });
    FakeHub::File weights { readFile(folder + "/model.safetensors") };
    weights.lfs = true;
    hub.addFile(repo, "model.safetensors", weights);
    hub.addFile(repo, "tokenizer.json", { tokenizerJson });
    if (!tokenizerConfig.isEmpty())
        hub.addFile(repo, "tokenizer_config.json", { tokenizerConfig });
}

void serveQwenCheckpoint(FakeHub& hub, const QString& repo, const QString& folder)
{
    // No tokenizer_config.json is served here, since the default empty config is skipped.
    serveCheckpoint(hub, repo, folder, testTokenizerJson(280));
}

std::unique_ptr<vlm::HubClient> hubClient(const FakeHub& hub, const TempDir& dir)
{
    vlm::HubSettings settings;
    settings.endpoint = hub.endpoint();
    settings.cacheDir = dir.file("hub");
    return std::make_unique<vlm::HubClient>(settings);
}

std::shared_ptr<vlm::MLXClassifier> createClassifier(const QString& repo, vlm::HubClient& client)
{
    // Starting at -1 makes the check fail if progress is never reported; only the last reported
    // value is kept.
    double last = -1;
    auto classifier = vlm::MLXClassifier::create(
        repo, [&](double f) { last = f; }, client);
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(classifier->modelID(), repo);
    return classifier;
}

void expectClassifies(vlm::MLXClassifier& classifier, const QString& photo, const QString& markupHint)
{
    // An empty stop token never requests a stop, so this call has to finish without throwing.
    EXPECT_NO_THROW(classifier.classify(photo, QStringLiteral("1987 / Summer trip"), {}));
    if (!markupHint.isEmpty()) {
        EXPECT_NO_THROW(classifier.classify(photo, markupHint, {}));
    }
    std::stop_source stop;
    // The stop is requested before the call, so classify has to notice it and throw
    // CancelledError, here with no folder hint.
    stop.request_stop();
    EXPECT_THROW(classifier.classify(photo, std::nullopt, stop.get_token()), CancelledError);
}

} // namespace tavik::test
