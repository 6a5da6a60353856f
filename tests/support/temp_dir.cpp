/*
 * Makes per-test temporary folders from a random-suffix template and reads the test log, empty
 * when it cannot be opened.
 */
#include "support/temp_dir.h"

#include <QFile>

namespace tavik::test {

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/t-XXXXXX"))
{
}

QString logContents()
{
    QFile f(qEnvironmentVariable("TAVIK_LOG_FILE"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace tavik::test
