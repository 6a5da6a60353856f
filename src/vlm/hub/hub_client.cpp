#include "vlm/hub/hub_client.h"

#include "model/errors.h"

#include <QDir>

namespace tavik::vlm {

HubSettings HubSettings::fromEnvironment()
{
    HubSettings s;
    const QString endpoint = qEnvironmentVariable("HF_ENDPOINT");
    if (!endpoint.isEmpty())
        s.endpoint = endpoint;
    while (s.endpoint.endsWith(QLatin1Char('/')))
        s.endpoint.chop(1);
    s.cacheDir = qEnvironmentVariable("HF_HUB_CACHE");
    if (s.cacheDir.isEmpty()) {
        QString home = qEnvironmentVariable("HF_HOME");
        if (home.isEmpty()) {
            QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
            if (xdg.isEmpty())
                xdg = QDir::homePath() + QStringLiteral("/.cache");
            home = xdg + QStringLiteral("/huggingface");
        }
        s.cacheDir = home + QStringLiteral("/hub");
    }
    const QString token = qEnvironmentVariable("HF_TOKEN");
    if (!token.isEmpty())
        s.token = token;
    const QString offline = qEnvironmentVariable("HF_HUB_OFFLINE").toLower();
    s.offline = offline == QLatin1String("1") || offline == QLatin1String("true") || offline == QLatin1String("yes")
                || offline == QLatin1String("on");
    return s;
}

HubClient::HubClient(HubSettings settings)
    : m_settings(std::move(settings))
{
}

QString HubClient::repoFolder(const QString& repoId) const
{
    return m_settings.cacheDir + QStringLiteral("/models--") + QString(repoId).replace(QLatin1Char('/'), QStringLiteral("--"));
}

QString HubClient::snapshot(const QString& repoId, const QString&, const QStringList&, const ProgressHandler&,
                            std::stop_token)
{
    throw AppError(QStringLiteral("ModelHub"), 1, QStringLiteral("Downloading %1 is not available yet").arg(repoId));
}

} // namespace tavik::vlm
