#pragma once

// A fresh folder per test under the process's own temporary root; removed afterwards.

#include <QString>
#include <QDir>
#include <QTemporaryDir>

namespace tavik::test {

class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Reads the log file the isolated test process writes to.
QString logContents();

} // namespace tavik::test
