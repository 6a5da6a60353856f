#pragma once

// Runs one blocking callable on a thread of its own and hands back a future the GUI
// thread can co_await. The callable's exception reaches the awaiting side unchanged
// (QPromise keeps its type, unlike QtConcurrent), and no pool is shared with anyone.

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavik {

template <typename F> auto runOnWorkerThread(F work) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QThread* thread = QThread::create([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return future;
}

// Queues `fn` on the GUI thread behind everything already posted there. Safe from any
// thread; the application object outlives every job.
template <typename F> void postToGui(F fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// co_await guiHop(): resumes on the GUI thread after every queued call posted before it,
// so a job's last progress values land before its end steps run.
struct GuiHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        postToGui([handle]() mutable { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

inline GuiHop guiHop()
{
    return {};
}

} // namespace tavik
