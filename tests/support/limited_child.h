#pragma once

// A test that limits its own memory does so in a process of its own. A limit set on the
// test executable holds for every thread it runs, and a thread pool (OpenBLAS starts one
// worker per core, each allocating its buffer as it starts) whose worker was not yet up
// when the limit fell retries that allocation for ever, so the process hangs at exit.

#include <QtGlobal>
#include <functional>

namespace tavik::test {

// Runs `body` in a child process whose address space is limited to what the child uses
// when `body` starts plus `extraBytes`, so that a reader that does take in a huge file fails
// to allocate rather than taking the memory. Fails the calling test unless the child runs
// `body` to its end without a failed expectation (the child's failures are shown with it)
// within two minutes. `body` makes what it reads itself: the child shares nothing with this
// process. Call it at most once per test.
//
// The child is this test executable started afresh (fork and exec) to run the calling test
// alone, which calls this again and finds itself the child. It is not a plain fork: a fork
// of a process whose other threads run keeps a copy of every lock they held at that
// moment, taken for good, and the readers under test use libvips, Qt and the allocator,
// all of which take locks. Nor is it GoogleTest's "threadsafe" death test, whose child
// inherits the environment as it is: the child here starts with OPENBLAS_NUM_THREADS=1, so
// no pool is still starting up when the limit falls. It ends with _exit and so waits for
// none of its threads.
void inChildWithAddressLimit(qint64 extraBytes, const std::function<void()>& body);

} // namespace tavik::test
