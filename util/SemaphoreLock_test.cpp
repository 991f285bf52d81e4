// ctest-labels: unit concurrency
#include "util/SemaphoreLock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test names its sets through a key file of its own, so parallel runs
// never share a set.
class SemaphoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = JRX_TEST_TMP;
    ::mkdir(base.c_str(), 0755);  // shared by all tests; each test's own folder is private
    std::string tmpl = base + "/semlock-XXXXXX";
    ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    key = dir + "/key";
    removeSets();
  }
  void TearDown() override {
    removeSets();
    ::unlink(key.c_str());
    ::rmdir(dir.c_str());
  }
  // Set keys come from the key file's inode, which a new file may reuse: sets
  // left behind by a crashed run would otherwise look like this test's own.
  void removeSets() {
    FILE* f = fopen(key.c_str(), "a");
    if (f) fclose(f);
    for (int id = 0; id < 256; ++id) {
      int semid = semget(ftok(key.c_str(), id), 0, 0);
      if (semid != -1) semctl(semid, 0, IPC_RMID);
    }
  }
  bool setExists(uint32_t id) {
    return semget(ftok(key.c_str(), static_cast<int>(id)), 0, 0) != -1;
  }
  std::string dir, key;
};

// Runs `body` in a child process and returns its exit status.
template <typename F>
int inChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SemaphoreLockTest, MaximumOneKeepsASecondProcessOut) {
  SemaphoreLock first(0x4394AC9D, 1, 2, key.c_str(), 0);
  ASSERT_TRUE(first.isOpen());
  ASSERT_TRUE(first.tryAcquire());
  EXPECT_TRUE(first.tryAcquire()) << "holding already";
  EXPECT_EQ(inChild([&] {
              SemaphoreLock other(0x4394AC9D, 1, 2, key.c_str(), 0);
              return other.tryAcquire() ? 1 : 0;
            }),
            0);
  SemaphoreLock sameProcess(0x4394AC9D, 1, 2, key.c_str(), 0);
  EXPECT_FALSE(sameProcess.tryAcquire());
  EXPECT_TRUE(first.release());
  EXPECT_TRUE(first.release()) << "not held: nothing to do";
  EXPECT_EQ(inChild([&] {
              SemaphoreLock other(0x4394AC9D, 1, 2, key.c_str(), 0);
              return other.tryAcquire() ? 1 : 0;
            }),
            1);
  EXPECT_TRUE(sameProcess.tryAcquire());
}

TEST_F(SemaphoreLockTest, AHolderThatExitsFreesItsUnit) {
  int code = inChild([&] {
    SemaphoreLock lock(7, 1, 2, key.c_str(), 0);
    if (!lock.tryAcquire()) return 2;
    _exit(0);  // no destructor: the kernel's undo must give the unit back
  });
  ASSERT_EQ(code, 0);
  SemaphoreLock lock(7, 1, 2, key.c_str(), 0);
  EXPECT_FALSE(lock.isHeldElsewhere());
  EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(SemaphoreLockTest, ProbeOfAMissingSetAnswersFreeAndLeavesNothing) {
  ASSERT_FALSE(setExists(0x856E61));
  EXPECT_FALSE(utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0));
  EXPECT_FALSE(setExists(0x856E61));
}

TEST_F(SemaphoreLockTest, ProbeSeesOneUnitTakenEvenWithUnitsFree) {
  SemaphoreLock holder(0x856E61, 255, 2, key.c_str(), 0);
  ASSERT_TRUE(holder.tryAcquire());
  EXPECT_EQ(inChild([&] { return utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0) ? 1 : 0; }), 1);
  ASSERT_TRUE(holder.release());
  EXPECT_FALSE(utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0));
}

TEST_F(SemaphoreLockTest, LastUserRemovesTheSet) {
  {
    SemaphoreLock a(11, 2, 2, key.c_str(), 1);
    SemaphoreLock b(11, 2, 2, key.c_str(), 1);
    EXPECT_TRUE(a.tryAcquire());
    EXPECT_TRUE(b.tryAcquire());
    EXPECT_TRUE(setExists(11));
  }
  EXPECT_FALSE(setExists(11));
  struct stat st;
  EXPECT_EQ(::stat(key.c_str(), &st), 0) << "the key file stays";
}

TEST_F(SemaphoreLockTest, IdsThatShareTheirLowByteAreOneLock) {
  SemaphoreLock a(0x1A8, 1, 2, key.c_str(), 0);
  SemaphoreLock b(0x2A8, 1, 2, key.c_str(), 0);
  ASSERT_TRUE(a.tryAcquire());
  EXPECT_FALSE(b.tryAcquire());
}

TEST_F(SemaphoreLockTest, KeyFilePathByKind) {
  SemaphoreLock tmp(21, 1, 0, nullptr, 0);
  EXPECT_EQ(tmp.getPath(), "/tmp");
  SemaphoreLock none(21, 1, 2, nullptr, 0);
  EXPECT_FALSE(none.isOpen());
  EXPECT_FALSE(none.tryAcquire());
  EXPECT_TRUE(utilIsSemaphoreLockHeld(21, 1, 2, nullptr, 0)) << "unopenable counts as held";
}

TEST_F(SemaphoreLockTest, RacingProcessesOnAFreshKeyGiveExactlyOneHolder) {
  for (int round = 0; round < 5; ++round) {
    uint32_t id = 40 + round;
    ASSERT_FALSE(setExists(id));
    int start[2], results[2], done[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        close(results[0]);
        close(done[1]);
        char c;
        (void)!read(start[0], &c, 1);  // all start together when the pipe closes
        {
          SemaphoreLock lock(id, 1, 2, key.c_str(), 0);
          char got = lock.tryAcquire() ? '1' : '0';
          (void)!write(results[1], &got, 1);
          (void)!read(done[0], &c, 1);  // hold until every process has tried
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    close(done[0]);
    close(start[1]);
    int holders = 0;
    for (int i = 0; i < 8; ++i) {
      char c = 0;
      ASSERT_EQ(read(results[0], &c, 1), 1);
      holders += c == '1';
    }
    close(done[1]);
    close(results[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    EXPECT_EQ(holders, 1) << "round " << round;
    EXPECT_FALSE(setExists(id));
  }
}

}  // namespace
