#pragma once

// A future that already holds an exception: validation failures travel the same road as
// database failures, so a caller handles both where it awaits.

#include <QFuture>
#include <QPromise>
#include <exception>

namespace tavik {

template <typename T, typename E> QFuture<T> failedFuture(E error)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::make_exception_ptr(std::move(error)));
    promise.finish();
    return future;
}

} // namespace tavik
