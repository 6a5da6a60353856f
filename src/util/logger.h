#pragma once

// The process-wide logger: every message goes to the system log and, as one whole line,
// to the log file "/tmp/tavik.log" (TAVIK_LOG_FILE overrides the path, for tests).

#include <QString>

namespace tavik {

class Logger {
public:
    static Logger& shared();
    // A logger of its own on another file; tests use it to check the file rules.
    explicit Logger(const QString& path);

    void info(const QString& message);
    void warn(const QString& message);
    void error(const QString& message);

    QString path() const { return m_path; }
    // False when the file was refused at start (a link, not ours, not a regular file).
    bool fileEnabled() const { return m_fileEnabled; }

    // The line as written to the file, for a given moment (seconds since 1970, UTC).
    static QByteArray formatLine(qint64 epochSeconds, const char* level, const QString& message);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    void write(int priority, const char* level, const QString& message);

    QString m_path;
    bool m_fileEnabled = false;
};

} // namespace tavik
