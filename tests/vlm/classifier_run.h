#pragma once

// The steps the end-to-end tests of every family share: a checkpoint folder served by the
// loopback hub, a client of it, the classifier created through it, and a photo classified
// under folder hints and cancelled.

#include "support/temp_dir.h"
#include "vlm/classifier/mlx_classifier.h"
#include "vlm/fake_hub.h"
#include "vlm/hub/hub_client.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace tavik::test {

// The file's bytes, or none when it cannot be read.
QByteArray readFile(const QString& path);

// Serves `folder`'s config.json, preprocessor and processor configs (those it has), index
// and weights (as an LFS file) as repository `repo`, with the given tokenizer files.
void serveCheckpoint(FakeHub& hub, const QString& repo, const QString& folder, const QByteArray& tokenizerJson,
    const QByteArray& tokenizerConfig = {});

// Serves `folder`'s config.json, preprocessor_config.json, index and weights (as an LFS
// file) as repository `repo`, with the byte tokenizer that puts the Qwen specials at the
// tiny checkpoints' ids (<|im_start|> = 281).
void serveQwenCheckpoint(FakeHub& hub, const QString& repo, const QString& folder);

// A client of the hub that caches under `dir`/hub.
std::unique_ptr<vlm::HubClient> hubClient(const FakeHub& hub, const TempDir& dir);

// The classifier of `repo`, created through `client`; checks that the progress reached 1
// and that the classifier keeps the id.
std::shared_ptr<vlm::MLXClassifier> createClassifier(const QString& repo, vlm::HubClient& client);

// Classifies `photo` under a plain folder hint and, when given, one written like the
// family's chat markup (only text to the model); then checks that a requested stop
// cancels a classification.
void expectClassifies(vlm::MLXClassifier& classifier, const QString& photo, const QString& markupHint = {});

} // namespace tavik::test
