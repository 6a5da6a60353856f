#include "engine/plan/scratch_store.h"

#include "engine/plan/apply_util.h"
#include "model/errors.h"

#include <QDir>

namespace tavik::applying {

ScratchStore::ScratchStore(const QString& parent)
{
    const QString folder = parent.isEmpty() ? QDir::tempPath() : parent;
    m_dir = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/tavik-plan-XXXXXX"));
    if (!m_dir->isValid())
        throw AppError(kDomain, 10,
            QStringLiteral("Tavik cannot make a working folder in %1: %2").arg(folder, m_dir->errorString()));
    m_connection = std::make_unique<Connection>(Connection::open(m_dir->filePath(QStringLiteral("plan.db"))));
    // A small page cache: the tables spill to the file, and the process keeps only what
    // the current look-ups touch.
    m_connection->execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                         "PRAGMA temp_store = FILE; PRAGMA cache_size = -16384"));
}

} // namespace tavik::applying
