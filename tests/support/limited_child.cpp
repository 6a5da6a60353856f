/*
 * Runs a test's body in a fresh start of the test executable under an address-space limit. In the
 * parent, inChildWithAddressLimit starts /proc/self/exe filtered to the current test, with the
 * child flag and single-threaded OpenBLAS in its environment, and waits up to kChildMs. The child
 * reaches the same call, sees the flag and enters runLimited, which never returns. The child
 * reports on stderr, which is merged into the output the parent shows, and through its exit code.
 */
#include "support/limited_child.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <exception>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tavik::test {

namespace {

// Set in the child's environment: the test that runs there is the child.
constexpr char kChildFlag[] = "TAVIK_TEST_LIMITED_CHILD";

// The child is killed past this, so a reader that hangs there fails the test.
constexpr int kChildMs = 120'000;

// The code the child ends with when `body` did not finish cleanly.
constexpr int kChildFailed = 3;

void limitAddressSpace(qint64 extraBytes)
{
    // The first field of statm is the process's total size in pages.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // For example, 50,000 pages of 4096 bytes plus 1 GiB extra give 204,800,000 + 1,073,741,824
    // bytes as both the soft and the hard limit.
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(extraBytes);
    rlimit rl { limit, limit };
    // A count of zero means statm could not be read, so the child exits as failed instead of
    // running without a limit.
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) {
        std::fputs("cannot limit the address space\n", stderr);
        std::fflush(stderr);
        ::_exit(kChildFailed);
    }
}

[[noreturn]] void runLimited(qint64 extraBytes, const std::function<void()>& body)
{
    limitAddressSpace(extraBytes);
    // The body's failures are caught here and written out, for the parent to show.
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
        // Only failed results count; any other recorded result is skipped.
        if (!result.failed())
            continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
            result.message());
    }
    // _exit does not flush stdio, so both streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(failed ? kChildFailed : 0);
}

} // namespace

void inChildWithAddressLimit(qint64 extraBytes, const std::function<void()>& body)
{
    // runLimited never returns, so in the child none of the launching code below runs.
    if (qEnvironmentVariableIsSet(kChildFlag))
        runLimited(extraBytes, body);

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_TRUE(test);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    environment.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names only the calling test, so the child runs nothing else.
    child.start(QStringLiteral("/proc/self/exe"),
        { QStringLiteral("--gtest_filter=%1.%2")
                .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name())) });
    ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
    const bool ended = child.waitForFinished(kChildMs);
    if (!ended) {
        // Killed and reaped so that its output can still be read and shown.
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    EXPECT_TRUE(ended) << "the child hung:\n" << output.toStdString();
    // A crash or a nonzero exit code both fail the test.
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) << "the child failed:\n"
                                                                                     << output.toStdString();
}

} // namespace tavik::test
