// ctest-labels: unit
// Children given up at their deadline: killed, reaped once they have ended,
// never waited for; the process's other children are left to their owners.
#include "platform/GivenUpChildren.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform/SlowFileSystem.h"
#include "testing/support/TempFolder.h"

namespace {

using platform::GivenUpChildren;
using platform_test::endOf;
using platform_test::ends;
using platform_test::look;
using platform_test::SlowFileSystem;

// A child that waits until it is killed, or one that ends at once. Either
// ends with this process.
pid_t startChild(bool waits) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        while (waits) pause();
        _exit(0);
    }
    return pid;
}

void endChild(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST(GivenUpChildrenTest, AGivenUpChildIsKilledAndReapedAndNoOtherChildIsTouched) {
    const pid_t givenUp = startChild(true);
    const pid_t running = startChild(true);
    const pid_t ended = startChild(false);
    ASSERT_GT(givenUp, 0);
    ASSERT_GT(running, 0);
    ASSERT_GT(ended, 0);
    const int givenUpEnd = endOf(givenUp), endedEnd = endOf(ended);
    ASSERT_TRUE(ends(endedEnd));

    GivenUpChildren::giveUp(givenUp);
    EXPECT_TRUE(ends(givenUpEnd)) << "the given-up child was not killed";
    GivenUpChildren::reap();
    EXPECT_EQ(look(givenUp), -1) << "the given-up child was left unreaped";
    // The others belong to whoever started them: neither signalled nor
    // reaped.
    EXPECT_EQ(look(running), 0);
    EXPECT_EQ(look(ended), ended);
    endChild(running);
    endChild(ended);
    close(givenUpEnd);
    close(endedEnd);
}

// A child blocked in an open that its file system does not answer outlives
// its kill: giveUp and reap return at once and keep it; a reap after its
// open was answered reaps it.
TEST(GivenUpChildrenTest, AChildThatCannotEndYetIsKeptAndReapedLater) {
    testsupport::TempFolder folder("jrx-given-up");
    ASSERT_FALSE(folder.path().empty());
    const std::string slowFolder = folder.path() + "/slow";
    SlowFileSystem slow;
    JRX_MOUNT_SLOW_FILE_SYSTEM(slow, slowFolder);
    const std::string held = slowFolder + "/file";
    const pid_t child = fork();
    if (child == 0) {
        ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const int end = endOf(child);
    ASSERT_EQ(slow.heldOpen(), child);

    // Returns, its open still held, only when it does not wait for the child.
    auto givingUp = std::async(std::launch::async, [&] {
        GivenUpChildren::giveUp(child);
        GivenUpChildren::reap();
        return look(child);
    });
    const bool returned = givingUp.wait_for(SlowFileSystem::kBound) == std::future_status::ready;
    slow.release();
    const pid_t seen = givingUp.get();
    EXPECT_TRUE(returned) << "giving up waited for a child whose open did not answer after "
                          << SlowFileSystem::kBound.count() << " s";
    EXPECT_EQ(seen, 0) << "the child ended or was reaped before its open was answered";

    EXPECT_TRUE(ends(end)) << "the child did not end once its open was answered";
    close(end);
    EXPECT_EQ(look(child), child) << "the child was reaped before it was asked to be";
    GivenUpChildren::reap();
    const pid_t after = look(child);
    const int lookError = errno;
    EXPECT_EQ(after, -1) << "the child was left unreaped";
    EXPECT_EQ(lookError, ECHILD);
}

}  // namespace
