#include "ui/images/thumb_provider.h"

#include "app/state/app_state.h"
#include "engine/imaging/thumbnailer.h"
#include "model/errors.h"
#include "util/logger.h"
#include "util/safe_open.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <cerrno>

namespace tavik {

std::optional<ThumbKey> ThumbKey::parse(const QString& id)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    bool idOk = false, sizeOk = false;
    ThumbKey key { parts[0].toLongLong(&idOk), parts[1].toInt(&sizeOk) };
    if (!idOk || !sizeOk || key.size <= 0 || key.size > 8192)
        return std::nullopt;
    return key;
}

ThumbProvider::ThumbProvider(AppState* state, int threads)
    : QQuickAsyncImageProvider()
    , m_cacheDir(state->thumbCache())
    , m_database(state->database())
    , m_jobs(threads)
{
    QPointer<AppState> source(state);
    // With the provider as context, the connection goes when the engine deletes it.
    QObject::connect(state, &AppState::databaseChanged, this, [this, source] {
        if (source)
            setDatabase(source->database());
    });
}

ThumbProvider::ThumbProvider(QString cacheDir, std::shared_ptr<AppDatabase> database, int threads)
    : m_cacheDir(std::move(cacheDir))
    , m_database(std::move(database))
    , m_jobs(threads)
{
}

void ThumbProvider::setDatabase(std::shared_ptr<AppDatabase> database)
{
    QMutexLocker lock(&m_mutex);
    m_database = std::move(database);
}

std::shared_ptr<AppDatabase> ThumbProvider::database() const
{
    QMutexLocker lock(&m_mutex);
    return m_database;
}

QQuickImageResponse* ThumbProvider::requestImageResponse(const QString& id, const QSize&)
{
    const std::optional<ThumbKey> key = ThumbKey::parse(id);
    return m_jobs.request(id, [this, key](QString& error) -> QImage {
        if (!key) {
            error = QStringLiteral("not a thumbnail address");
            return {};
        }
        return make(*key, error);
    });
}

QImage ThumbProvider::make(ThumbKey key, QString& error)
{
    const QString target = Thumbnailer::cacheURL(m_cacheDir, key.fileID, key.size);
    if (!QFileInfo::exists(target)) {
        const std::shared_ptr<AppDatabase> db = database();
        if (!db) {
            error = QStringLiteral("no store");
            return {};
        }
        try {
            // Blocking is fine here: this is a pool thread, and the store has its own.
            const std::optional<RecordedFile> source = db->recordedFile(key.fileID).result();
            if (!source) {
                error = QStringLiteral("unknown file");
                return {};
            }
            // The file the scan hashed, reached from its scanned folder without a link; one
            // that changed since is not read, and the view keeps its placeholder.
            OpenFile file;
            try {
                file = SafeOpen::recorded(*source);
            } catch (const AppError& e) {
                // A missing file only keeps the placeholder; anything else in its place is
                // worth a line.
                if (e.code() != ENOENT)
                    Logger::shared().warn(QStringLiteral("thumbnail skipped for %1: %2")
                                              .arg(QFileInfo(source->path).fileName(), e.message()));
                throw;
            }
            Thumbnailer::generate(file, target, key.size);
        } catch (const std::exception& e) {
            error = errorText(e);
            return {};
        }
    }
    QImageReader reader(target);
    QImage image = reader.read();
    if (image.isNull())
        error = reader.errorString();
    return image;
}

} // namespace tavik
