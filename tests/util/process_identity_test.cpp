#include "util/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tavik;

namespace {

ProcessIdentity identityOf(pid_t pid)
{
    ProcessIdentity p = ProcessIdentity::self();
    p.pid = pid;
    p.startTicks = ProcessIdentity::startTicksOf(pid);
    return p;
}

} // namespace

// A real child process, while it runs, once it ended unreaped, and once reaped; a process
// id taken by a process started later is another process.
TEST(ProcessIdentity, AProcessIsGoneOnlyOnceItEnded)
{
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = { sleep, seconds, nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    const ProcessIdentity child = identityOf(pid);
    ASSERT_GT(child.startTicks, 0);
    EXPECT_FALSE(child.provablyGone());
    EXPECT_FALSE(ProcessIdentity::self().provablyGone());

    ::kill(pid, SIGKILL);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(child.provablyGone()); // ended, not yet reaped
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(child.provablyGone());

    ProcessIdentity reused = ProcessIdentity::self();
    reused.startTicks -= 1;
    EXPECT_TRUE(reused.provablyGone());

    ProcessIdentity decoded;
    ASSERT_TRUE(ProcessIdentity::decode(child.encode(), decoded));
    EXPECT_EQ(decoded, child);
    EXPECT_FALSE(ProcessIdentity::decode("not an identity", decoded));
}
