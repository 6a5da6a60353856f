#pragma once

// libvips' warnings (a damaged file yields one per row, hundreds of thousands for some)
// go to the log instead of standard error, at most one line per file.

#include <QString>

namespace tavik::VipsMessages {

// Takes over libvips' warning output for the process. Idempotent and thread-safe.
void install();

// Names the file being decoded on this thread for as long as it lives. libvips warns on
// the thread that computes the failing part of an image, which is the thread decoding
// that file: a warning is put down to that thread's file only, never to the others being
// decoded at the same moment. A warning from a thread that decodes no file names a file
// only when a single one is being decoded. Each file gets one line.
class FileScope {
public:
    explicit FileScope(const QString& path);
    ~FileScope();
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;

private:
    QString m_name;
    bool m_reported = false;
    FileScope* m_outer = nullptr; // the scope this one hides on its thread
    friend struct Registry;
};

} // namespace tavik::VipsMessages
