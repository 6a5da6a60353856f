#pragma once

// Giving freed memory back to the system. Decoding camera images and scans on several
// threads frees many buffers of tens of megabytes; glibc keeps such memory in its heaps
// (and, once a large block was freed, raises its threshold for mapping blocks of their own,
// so later buffers land in the heaps too). Without help the process stays at its largest
// size long after the work is done.

namespace tavik::MemoryRelease {

// Fixes glibc's thresholds: blocks of 1 MB and more are mapped on their own and unmapped
// when freed, and the heaps are trimmed above 8 MB of free top. Called once at start-up,
// before the first worker thread.
void limitHeapRetention();

// Hands the free pages of every heap back to the system, on a pool thread (the walk over
// the heaps takes a few milliseconds). After a job or start fresh.
void returnFreeMemoryLater();

// The same, on the calling thread.
void returnFreeMemory();

} // namespace tavik::MemoryRelease
