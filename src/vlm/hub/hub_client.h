#pragma once

// Downloads model repositories from the Hugging Face hub into the hub's own cache layout
// ($HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub), so models fetched by
// other tools are found here and ours there:
//   models--<owner>--<name>/blobs/<etag>, snapshots/<commit>/<file> -> ../../blobs/<etag>,
//   refs/<revision> holding the commit.
// HF_ENDPOINT picks the server, HF_HUB_OFFLINE=1 forbids the network, HF_TOKEN is sent
// (only to that server) as a bearer token.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stop_token>

namespace tavik::vlm {

// Fraction completed, 0 to 1; may be called from any thread.
using ProgressHandler = std::function<void(double fraction)>;

// The files a snapshot is about to fetch (name and listed size, -1 when the hub states
// none), shown once before the first download; throwing stops the snapshot there.
using ListingCheck = std::function<void(const QList<QPair<QString, qint64>>& files)>;

struct HubSettings {
    QString endpoint = QStringLiteral("https://huggingface.co");
    QString cacheDir;
    std::optional<QString> token;
    bool offline = false;

    // From HF_ENDPOINT, HF_HUB_CACHE, HF_HOME, HF_TOKEN and HF_HUB_OFFLINE.
    static HubSettings fromEnvironment();
};

class HubClient {
public:
    explicit HubClient(HubSettings settings = HubSettings::fromEnvironment());

    const HubSettings& settings() const { return m_settings; }

    // Makes sure every file of `repoId` at `revision` matching one of `patterns` ("*.json",
    // "*.safetensors") is in the cache and returns the snapshot folder holding them.
    // Files already there are reused, interrupted downloads resumed, large files checked
    // against the size and SHA-256 the hub states. Without network (or offline) a
    // complete cached snapshot is used. Throws AppError("ModelHub") or CancelledError, or
    // what `check` throws.
    QString snapshot(const QString& repoId, const QString& revision, const QStringList& patterns,
        const ProgressHandler& progress = {}, std::stop_token stop = {}, const ListingCheck& check = {});

    // The cache folder of one repository: <cache>/models--owner--name.
    QString repoFolder(const QString& repoId) const;

private:
    HubSettings m_settings;
};

} // namespace tavik::vlm
