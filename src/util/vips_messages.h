#pragma once

// libvips' warnings (a damaged file yields one per row, hundreds of thousands for some)
// go to the log instead of standard error, at most one line per file.

#include <QString>

namespace tavik::VipsMessages {

// Takes over libvips' warning output for the process. Idempotent and thread-safe.
void install();

// Names the file being decoded on this thread for as long as it lives. libvips warns from
// its own worker threads, so a warning is put down to the files being decoded at that
// moment: with several decoded at once, the line names them all. Each file gets one line.
class FileScope {
public:
    explicit FileScope(const QString& path);
    ~FileScope();
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;

private:
    QString m_name;
    bool m_reported = false;
    friend struct Registry;
};

} // namespace tavik::VipsMessages
