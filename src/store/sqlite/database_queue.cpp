/*
 * Runs every block on one thread that owns the connection. open starts that thread and waits until
 * the connection is open and prepared. enqueue then pushes jobs onto a mutex-guarded deque, which
 * runQueue pops one at a time. State is shared between the queue object and its thread, so it
 * lives as long as either does. inTransaction wraps each block according to its mode.
 */
#include "store/sqlite/database_queue.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tavik {

struct DatabaseQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::unique_ptr<Job>> jobs;
    bool stopping = false;
    std::optional<Connection> connection;
    std::thread thread;
};

DatabaseQueue::DatabaseQueue(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::unique_ptr<DatabaseQueue> DatabaseQueue::open(const QString& path, Configuration configuration)
{
    auto state = std::make_shared<State>();
    std::promise<void> opened;
    std::future<void> openedFuture = opened.get_future();
    // The lambda holds its own copy of the shared State. The promise is moved in and completed
    // once on each path: with the exception, or with success.
    state->thread = std::thread([state, path, configuration, opened = std::move(opened)]() mutable {
        // pthread_setname_np on Linux accepts at most 15 characters plus the terminator, hence the
        // cut.
        pthread_setname_np(pthread_self(), configuration.label.left(15).toUtf8().constData());
        try {
            state->connection.emplace(Connection::open(path));
            if (configuration.prepare)
                configuration.prepare(*state->connection);
        } catch (...) {
            // Closes a connection that opened but whose prepare threw, before the failure is
            // reported.
            state->connection.reset();
            opened.set_exception(std::current_exception());
            return;
        }
        opened.set_value();
        runQueue(state);
    });
    try {
        openedFuture.get();
    } catch (...) {
        // The thread has already returned by this point, so it is joined and the error rethrown;
        // no queue is created.
        state->thread.join();
        throw;
    }
    return std::unique_ptr<DatabaseQueue>(new DatabaseQueue(std::move(state)));
}

DatabaseQueue::~DatabaseQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // From inside a block, joining would wait on the calling thread itself. Detached, the thread
    // drains the queue on its own.
    if (isQueueThread())
        m_state->thread.detach(); // the thread keeps the state alive until it ends
    else
        m_state->thread.join();
}

bool DatabaseQueue::isQueueThread() const
{
    return std::this_thread::get_id() == m_state->thread.get_id();
}

void DatabaseQueue::enqueue(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
    }
    m_state->wake.notify_one();
}

void DatabaseQueue::runQueue(std::shared_ptr<State> state)
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(state->mutex);
            // Stopping does not discard work: the loop breaks only once the deque is empty.
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty())
                break;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job->run(*state->connection);
    }
    state->connection.reset();
}

void DatabaseQueue::inTransaction(Connection& connection, Mode mode, const std::function<void()>& body)
{
    if (mode == Mode::Plain) {
        body();
        return;
    }
    // Query-only is switched on before BEGIN and off after COMMIT or rollback, on both the success
    // and the failure path.
    if (mode == Mode::Read)
        connection.setQueryOnly(true);
    auto leaveReadOnly = [&] {
        if (mode == Mode::Read)
            connection.setQueryOnly(false);
    };
    try {
        // A write takes the file's write lock at BEGIN, where a lock held elsewhere is waited
        // for. Taken later, after a read, it would fail at once when the other writer had
        // committed meanwhile (the read's snapshot is stale), whatever the busy timeout.
        connection.execute(mode == Mode::Write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN DEFERRED"));
        try {
            body();
        } catch (...) {
            connection.rollback();
            throw;
        }
        try {
            connection.execute(QStringLiteral("COMMIT"));
        } catch (...) {
            connection.rollback();
            throw;
        }
    } catch (...) {
        // A failure while leaving query-only is swallowed, so the block's own error reaches the
        // caller.
        try {
            leaveReadOnly();
        } catch (...) {
        }
        throw;
    }
    leaveReadOnly();
}

} // namespace tavik
