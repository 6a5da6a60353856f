#pragma once

// The process-wide logger: every message goes to the system log and, as one whole line,
// to the log file "/tmp/tavik.log" (TAVIK_LOG_FILE overrides the path, for tests). A
// message is one line whatever it holds: control characters in it (file names may hold
// any) are written escaped.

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
    // The message as UTF-8 with a backslash doubled, a line feed, carriage return and tab as
    // \n, \r and \t, and every other C0 control and DEL as \xNN: one line that can be read
    // back to the text it stands for.
    static QByteArray escaped(const QString& message);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    void write(int priority, const char* level, const QString& message);

    QString m_path;
    bool m_fileEnabled = false;
};

} // namespace tavik
