// ctest-labels: unit concurrency
#include "util/BinarySemaphoreLock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class BinarySemaphoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = JRX_TEST_TMP;
    ::mkdir(base.c_str(), 0755);  // shared by all tests; each test's own folder is private
    std::string tmpl = base + "/binlock-XXXXXX";
    ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
    dir = tmpl;
    key = dir + "/key";
    FILE* f = fopen(key.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // Binary sets are never removed by the lock; the test removes its own.
  void TearDown() override {
    for (uint32_t id : used) {
      int semid = semget(ftok(key.c_str(), static_cast<int>(id)), 0, 0);
      if (semid != -1) semctl(semid, 0, IPC_RMID);
    }
    ::unlink(key.c_str());
    ::rmdir(dir.c_str());
  }
  int valueOf(uint32_t id) {
    int semid = semget(ftok(key.c_str(), static_cast<int>(id)), 0, 0);
    return semid == -1 ? -1 : semctl(semid, 0, GETVAL);
  }
  std::string dir, key;
  std::vector<uint32_t> used;
};

template <typename F>
int inChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BinarySemaphoreLockTest, OneHolderAcrossProcesses) {
  used = {0x232AEA8};
  BinarySemaphoreLock lock(0x232AEA8, key.c_str());
  EXPECT_FALSE(lock.isHeldElsewhere());
  ASSERT_TRUE(lock.tryAcquire());
  EXPECT_TRUE(lock.tryAcquire()) << "already held";
  EXPECT_EQ(inChild([&] {
              BinarySemaphoreLock other(0x232AEA8, key.c_str());
              return (other.tryAcquire() ? 1 : 0) + (utilIsBinarySemaphoreLockHeld(0x232AEA8, key.c_str()) ? 2 : 0);
            }),
            2);
  EXPECT_TRUE(lock.release());
  EXPECT_TRUE(lock.release());
  EXPECT_FALSE(utilIsBinarySemaphoreLockHeld(0x232AEA8, key.c_str()));
  EXPECT_EQ(valueOf(0x232AEA8), 1) << "the set stays, free";
}

TEST_F(BinarySemaphoreLockTest, AHolderThatExitsFreesIt) {
  used = {0x48};
  ASSERT_EQ(inChild([&] {
              BinarySemaphoreLock lock(0x48, key.c_str());
              if (!lock.tryAcquire()) return 2;
              _exit(0);  // no release: the kernel's undo frees it
            }),
            0);
  EXPECT_EQ(valueOf(0x48), 1);
  EXPECT_FALSE(utilIsBinarySemaphoreLockHeld(0x48, key.c_str()));
  BinarySemaphoreLock lock(0x48, key.c_str());
  EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(BinarySemaphoreLockTest, ProbeOfAnUnusedIdCreatesNothing) {
  EXPECT_FALSE(utilIsBinarySemaphoreLockHeld(1724655217, key.c_str()));
  EXPECT_EQ(valueOf(1724655217), -1);
}

TEST_F(BinarySemaphoreLockTest, DestructorFreesAHeldLock) {
  used = {0x71};
  {
    BinarySemaphoreLock lock(0x71, key.c_str());
    ASSERT_TRUE(lock.tryAcquire());
    EXPECT_EQ(valueOf(0x71), 0);
  }
  EXPECT_EQ(valueOf(0x71), 1);
}

TEST_F(BinarySemaphoreLockTest, RacingProcessesOnAFreshKeyGiveExactlyOneHolder) {
  for (int round = 0; round < 5; ++round) {
    uint32_t id = 60 + round;
    used.push_back(id);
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
        (void)!read(start[0], &c, 1);
        BinarySemaphoreLock lock(id, key.c_str());
        char got = lock.tryAcquire() ? '1' : '0';
        (void)!write(results[1], &got, 1);
        (void)!read(done[0], &c, 1);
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
    EXPECT_EQ(valueOf(id), 1);
  }
}

}  // namespace
