// The store's log lock: one set per key shared by every process, exactly
// one creator, bounded waits, a mutex given back by a process that dies,
// and the set removed by the last process to leave.
// ctest-labels: unit concurrency
#include "prefs/util/LoggerSemaphore.h"

#include "platform/Settings.h"
#include "platform/Users.h"
#include "testing/support/SemaphoreKeyFile.h"
#include "util/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

using testsupport::SemaphoreKeyFile;

const int kId = LoggerSemaphore::kProjectId;

class LoggerSemaphoreTest : public ::testing::Test {
protected:
    void TearDown() override { platform::Settings::useValues({}); }
    SemaphoreKeyFile key{"logger-semaphore"};
};

TEST_F(LoggerSemaphoreTest, ProcessesShareOneSetAndTheLastToLeaveRemovesIt) {
    ASSERT_FALSE(key.path().empty());
    LoggerSemaphore first, second;
    ASSERT_TRUE(first.attach(key.path(), kId));
    ASSERT_TRUE(first.attach(key.path(), kId));  // attached already: no second count
    ASSERT_TRUE(second.attach(key.path(), kId));
    EXPECT_EQ(first.semid(), second.semid());
    EXPECT_EQ(2, semctl(first.semid(), 0, GETVAL));
    EXPECT_EQ(1, semctl(first.semid(), 1, GETVAL));
    const int set = first.semid();
    EXPECT_TRUE(first.detach());
    EXPECT_EQ(-1, first.semid());
    EXPECT_TRUE(key.setExists(kId));
    EXPECT_TRUE(second.detach());
    EXPECT_FALSE(key.setExists(kId));
    EXPECT_EQ(-1, semctl(set, 0, GETVAL));
    EXPECT_TRUE(second.detach());  // not attached: nothing to do
}

TEST_F(LoggerSemaphoreTest, AWaitForTheMutexIsBounded) {
    LoggerSemaphore holder, waiter;
    ASSERT_TRUE(holder.attach(key.path(), kId));
    ASSERT_TRUE(waiter.attach(key.path(), kId));
    ASSERT_TRUE(holder.acquire());
    const int64_t start = Clock::real().nowMs();
    EXPECT_FALSE(waiter.acquire(200));
    const int64_t waited = Clock::real().nowMs() - start;
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 30000);
    EXPECT_TRUE(holder.release());
    EXPECT_TRUE(holder.release());  // not held: nothing to do
    EXPECT_TRUE(waiter.acquire(10000));
    EXPECT_TRUE(waiter.isHeld());
    EXPECT_TRUE(waiter.release());
    LoggerSemaphore detached;
    EXPECT_FALSE(detached.acquire(0));
}

// Without IPC_EXCL two processes that both find no set would each free the
// mutex once, and both would be let in.
TEST_F(LoggerSemaphoreTest, ProcessesCreatingTheSetAtOnceLetOneWriterIn) {
    for (int round = 0; round < 5; ++round) {
        key.removeSets();
        const int holders = testsupport::raceForLock(8, [&](const std::function<void(bool)>& report) {
            LoggerSemaphore lock;
            report(lock.attach(key.path(), kId) && lock.acquire(0));
        });
        EXPECT_EQ(1, holders) << "round " << round;
    }
}

TEST_F(LoggerSemaphoreTest, AProcessThatDiesHoldingTheMutexGivesItBack) {
    LoggerSemaphore lock;
    ASSERT_TRUE(lock.attach(key.path(), kId));
    const int status = testsupport::inChild([&] {
        LoggerSemaphore child;
        if (!child.attach(key.path(), kId) || !child.acquire()) return 1;
        raise(SIGKILL);  // dies holding it, without detaching
        return 2;
    });
    EXPECT_EQ(-1, status);
    EXPECT_EQ(1, semctl(lock.semid(), 0, GETVAL));  // the child's count went with it
    EXPECT_TRUE(lock.acquire(10000));
    EXPECT_TRUE(lock.release());
}

TEST_F(LoggerSemaphoreTest, ASetWhoseCreatorNeverFreedItIsMadeAgain) {
    const key_t k = ftok(key.c_str(), kId);
    const int stale = semget(k, 2, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_NE(-1, stale);
    LoggerSemaphore lock;
    ASSERT_TRUE(lock.attach(key.path(), kId));
    EXPECT_NE(stale, lock.semid());
    EXPECT_TRUE(lock.acquire(10000));
    EXPECT_TRUE(lock.release());
}

TEST_F(LoggerSemaphoreTest, ASetRemovedUnderAnAttachedProcessIsJoinedAgain) {
    LoggerSemaphore lock;
    ASSERT_TRUE(lock.attach(key.path(), kId));
    ASSERT_EQ(0, semctl(lock.semid(), 0, IPC_RMID));
    EXPECT_TRUE(lock.acquire(10000));
    EXPECT_TRUE(key.setExists(kId));
    EXPECT_TRUE(lock.release());
}

TEST_F(LoggerSemaphoreTest, ASetRootMakesBelongsToTheConsoleUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root makes sets for another user";
    platform::Settings::useValues({{"users.console_user", "nobody"}});
    uid_t uid;
    gid_t gid;
    std::string name;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
    if (uid == 0) GTEST_SKIP() << "the console user is root";
    // The user's process must reach the key file.
    const std::string folder = key.path().substr(0, key.path().rfind('/'));
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
    LoggerSemaphore lock;
    ASSERT_TRUE(lock.attach(key.path(), kId));
    struct semid_ds ds;
    ASSERT_EQ(0, semctl(lock.semid(), 0, IPC_STAT, &ds));
    EXPECT_EQ(uid, ds.sem_perm.uid);
    EXPECT_EQ(gid, ds.sem_perm.gid);
    EXPECT_EQ(0666u, ds.sem_perm.mode & 0777u);
    // That user's process, the last to leave, may remove it.
    const int status = testsupport::inChild([&] {
        if (setgid(gid) != 0 || setuid(uid) != 0) return 1;
        LoggerSemaphore user;
        if (!user.attach(key.path(), kId)) return 2;
        if (!lock.detach()) return 3;  // root's count leaves first (a copy of it)
        return user.detach() ? 0 : 4;
    });
    EXPECT_EQ(0, status);
    EXPECT_FALSE(key.setExists(kId));
}

}  // namespace
