#pragma once

// Named moments inside one entry of an apply (before the copy, after the move, with the
// rotation's temporary file written, ...). The crash test stops the process at each of
// them; the applier itself only announces them.

#include <atomic>

namespace tavik::ApplySteps {

using Observer = void (*)(const char* step);

inline std::atomic<Observer>& observer()
{
    static std::atomic<Observer> current{nullptr};
    return current;
}

inline void setObserver(Observer o) { observer().store(o); }

inline void reached(const char* step)
{
    if (Observer o = observer().load(std::memory_order_relaxed))
        o(step);
}

} // namespace tavik::ApplySteps
