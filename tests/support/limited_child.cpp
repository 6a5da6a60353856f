#include "support/limited_child.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tavik::test {

namespace {

// Killed by SIGALRM past this, so a reader that hangs in the child fails the test.
constexpr unsigned kChildSeconds = 120;

// The code the child ends with when `body` did not finish cleanly.
constexpr int kChildFailed = 3;

void limitAddressSpace(qint64 extraBytes)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(extraBytes);
    rlimit rl { limit, limit };
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) {
        std::fputs("cannot limit the address space\n", stderr);
        std::fflush(stderr);
        ::_exit(kChildFailed);
    }
}

[[noreturn]] void runLimited(qint64 extraBytes, const std::function<void()>& body)
{
    ::alarm(kChildSeconds);
    limitAddressSpace(extraBytes);
    // GoogleTest's child reports nothing of its own, so the body's failures are caught here
    // and written to stderr, which the parent shows with its own failure.
    ::testing::TestPartResultArray results;
    bool failed = false;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child threw: %s\n", e.what());
            failed = true;
        } catch (...) {
            std::fputs("the child threw\n", stderr);
            failed = true;
        }
    }
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed())
            continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
            result.message());
    }
    std::fflush(stderr);
    ::_exit(failed ? kChildFailed : 0);
}

} // namespace

void inChildWithAddressLimit(qint64 extraBytes, const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runLimited(extraBytes, body), ::testing::ExitedWithCode(0), "");
}

} // namespace tavik::test
