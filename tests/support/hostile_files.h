#pragma once

// Files that stand in for a photo to hurt its reader: a FIFO that blocks an open for ever,
// a sparse file of gigabytes, and the guard a test needs so that a reader that does take
// a FIFO fails the test instead of hanging it (for the sparse file's guard, a limit on the
// memory, see limited_child.h).

#include <QString>
#include <chrono>
#include <functional>

namespace tavik::test {

// A sparse file of `bytes` at `path`: no disk blocks, but every read returns zeros.
void writeSparse(const QString& path, qint64 bytes);

// Runs `body` on a thread and waits at most `limit`. When it is still running then, calls
// `release` (which must make the body return: open the FIFO it waits on for writing, say),
// waits for the body and returns false; true when it returned in time.
bool returnsWithin(
    std::chrono::milliseconds limit, const std::function<void()>& body, const std::function<void()>& release);

// Opens the FIFO at `path` for writing and closes it again, which lets a reader blocked in
// opening it go on (and read an empty file).
void releaseFifo(const QString& path);

} // namespace tavik::test
