#pragma once

// Starts an operation without waiting for it. QCoro tasks start at once and keep running
// when dropped, but an exception in a dropped task would vanish: this one logs it.

#include "model/errors.h"
#include "util/logger.h"

#include <QCoro/QCoroTask>

namespace tavik {

namespace detail {
template <typename T> QCoro::Task<> awaitAndLog(QCoro::Task<T> task, QString what)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        Logger::shared().error(what + QStringLiteral(" failed: ") + errorText(e));
    } catch (...) {
        Logger::shared().error(what + QStringLiteral(" failed: unknown error"));
    }
}
} // namespace detail

template <typename T> void detached(QCoro::Task<T> task, QString what)
{
    detail::awaitAndLog(std::move(task), std::move(what));
}

} // namespace tavik
