#pragma once

// A small pool of worker threads for the model's loops (matrix rows, attention heads).
// One pool per process, as wide as the machine; calls from several threads are queued.

#include <cstdint>
#include <functional>

namespace tavik::vlm {

// Runs body(begin, end) over [0, count) split into pieces of at least `minChunk` items,
// on the pool and the calling thread, and returns when every piece is done. Exceptions
// in a piece are rethrown here (the first one). Nested calls run inline.
void parallelFor(int64_t count, int64_t minChunk, const std::function<void(int64_t begin, int64_t end)>& body);

int parallelWidth();

} // namespace tavik::vlm
