#pragma once

// A private SQLite file of one plan or one apply, in a temporary folder removed with it:
// where the names and paths a million-file plan needs are kept and looked up by index
// instead of being held in memory whole. Nothing in it outlives the object, so it is
// written without a journal or flushes.

#include "store/sqlite/connection.h"
#include "util/unique_fd.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace tavik::applying {

class ScratchStore {
public:
    // In a new folder inside `parent` (the system's temporary folder when empty). Throws
    // DatabaseError, or AppError("Applier", 10) when no folder can be made there. The
    // folder is locked while the object lives (where the file system allows); folders that
    // an ended process left there (a crash), whose lock nobody holds, are removed first when
    // they hold nothing but a scratch file's names.
    explicit ScratchStore(const QString& parent = {});

    Connection& connection() { return *m_connection; }

    // Runs `work` in one transaction: far fewer page writes than one per statement.
    template <typename F> void inTransaction(F work)
    {
        m_connection->execute(QStringLiteral("BEGIN"));
        try {
            work();
        } catch (...) {
            m_connection->rollback();
            throw;
        }
        m_connection->execute(QStringLiteral("COMMIT"));
    }

    static QString folderPattern() { return QStringLiteral("tavik-plan-XXXXXX"); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    UniqueFd m_lock;
    std::unique_ptr<Connection> m_connection;
};

} // namespace tavik::applying
