#pragma once

// Starts an operation whose failure the view discards on purpose: no message, no log
// line, the state keeps what it had (the hub's statistics refresh, the palette's reload).

#include <QCoro/QCoroTask>

namespace tavik {

namespace detail {
inline QCoro::Task<> awaitQuietly(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}
} // namespace detail

inline void startSilently(QCoro::Task<> task)
{
    detail::awaitQuietly(std::move(task));
}

} // namespace tavik
