#include "vlm/runtime/parallel.h"

#include "vlm/kernels/thread_pool.h"

#include <algorithm>

namespace tavik::vlm {

// The runtime and the model kernels share one pool, sized to the cores this process may use.
int parallelWidth() { return kernels::ThreadPool::shared().size(); }

void parallelFor(int64_t count, int64_t minChunk, const std::function<void(int64_t, int64_t)>& body)
{
    auto& pool = kernels::ThreadPool::shared();
    const int64_t pieces = std::max<int64_t>(1, pool.size());
    const int64_t chunk = std::max<int64_t>(std::max<int64_t>(1, minChunk), (count + pieces - 1) / pieces);
    pool.parallelFor(count, chunk, body);
}

} // namespace tavik::vlm
