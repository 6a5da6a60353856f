#pragma once

// One SQLite connection owned by one dedicated thread that runs blocks from a FIFO queue,
// one at a time, in submission order.
//
// - write(block): inside BEGIN IMMEDIATE; committed when the block returns, rolled back
//   when it throws (every statement it ran is undone).
// - read(block): inside a deferred transaction with the connection switched to
//   query-only for the block, so any write fails.
// - plain(block): outside any transaction, for pragmas that cannot run inside one.
//
// Each returns a QFuture built with QPromise, so the exception the block threw (its own
// type, e.g. DatabaseError or AppError) reaches the caller: a GUI caller co_awaits the
// future (QCoro), a worker thread may call result() or waitForFinished(). A block must
// never wait for another block: that would deadlock the queue.

#include "store/sqlite/connection.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tavik {

class DatabaseQueue {
public:
    struct Configuration {
        // Names the queue's thread.
        QString label = QStringLiteral("tavik-db");
        // Runs on the new connection before anything else, outside any transaction; a
        // throw aborts the opening.
        std::function<void(Connection&)> prepare;
    };

    // Opens the connection on the queue's own thread. Throws DatabaseError (or whatever
    // `prepare` throws); then no queue exists.
    static std::unique_ptr<DatabaseQueue> open(const QString& path, Configuration configuration);
    // Runs the blocks still queued, then closes the connection.
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    template <typename F> using BlockResult = std::invoke_result_t<F&, Connection&>;

    template <typename F> QFuture<BlockResult<F>> read(F block) { return submit(Mode::Read, std::move(block)); }
    template <typename F> QFuture<BlockResult<F>> write(F block) { return submit(Mode::Write, std::move(block)); }
    template <typename F> QFuture<BlockResult<F>> plain(F block) { return submit(Mode::Plain, std::move(block)); }

    // True on the queue's own thread (inside a block).
    bool isQueueThread() const;

private:
    enum class Mode { Read, Write, Plain };

    struct Job {
        virtual ~Job() = default;
        virtual void run(Connection& connection) = 0;
    };

    template <typename R, typename F> struct BlockJob final : Job {
        BlockJob(Mode m, F f)
            : mode(m)
            , block(std::move(f))
        {
            // Started before the future is handed out: a future that was never started
            // does not wait in result().
            promise.start();
        }
        void run(Connection& connection) override
        {
            try {
                if constexpr (std::is_void_v<R>) {
                    inTransaction(connection, mode, [&] { block(connection); });
                } else {
                    std::optional<R> result;
                    inTransaction(connection, mode, [&] { result.emplace(block(connection)); });
                    promise.addResult(std::move(*result));
                }
            } catch (...) {
                promise.setException(std::current_exception());
            }
            promise.finish();
        }

        Mode mode;
        F block;
        QPromise<R> promise;
    };

    template <typename F> QFuture<BlockResult<F>> submit(Mode mode, F block)
    {
        using R = BlockResult<F>;
        auto job = std::make_unique<BlockJob<R, F>>(mode, std::move(block));
        QFuture<R> future = job->promise.future();
        enqueue(std::move(job));
        return future;
    }

    static void inTransaction(Connection& connection, Mode mode, const std::function<void()>& body);

    struct State;
    explicit DatabaseQueue(std::shared_ptr<State> state);
    void enqueue(std::unique_ptr<Job> job);
    static void runQueue(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace tavik
