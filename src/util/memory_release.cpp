/*
 * Wraps glibc's malloc tuning and trimming; with any other C library every function here does
 * nothing.
 */
#include "util/memory_release.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik::MemoryRelease {

void limitHeapRetention()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

void returnFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnFreeMemoryLater()
{
    QThreadPool::globalInstance()->start([] { returnFreeMemory(); });
}

} // namespace tavik::MemoryRelease
