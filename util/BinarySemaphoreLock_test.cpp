// ctest-labels: unit concurrency
#include "util/BinarySemaphoreLock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/support/SemaphoreKeyFile.h"

namespace {

using testsupport::inChild;

// Each test names its sets through a key file of its own, removed with every
// set named through it when the test is done (binary sets are never removed
// by the lock).
class BinarySemaphoreLockTest : public ::testing::Test {
protected:
    // An empty path would make every lock call return false, so the test stops here.
    void SetUp() override { ASSERT_FALSE(keyFile.path().empty()); }
    // Returns -1 when no set exists for that id.
    int valueOf(uint32_t id) { return keyFile.valueOf(id); }
    testsupport::SemaphoreKeyFile keyFile{"binlock"};
    // Refers to keyFile's path. It is declared after keyFile, so it binds only after keyFile has
    // been built.
    const std::string& key = keyFile.path();
};

TEST_F(BinarySemaphoreLockTest, OneHolderAcrossProcesses) {
    BinarySemaphoreLock lock(0x232AEA8, key.c_str());
    EXPECT_FALSE(lock.isHeldElsewhere());
    ASSERT_TRUE(lock.tryAcquire());
    EXPECT_TRUE(lock.tryAcquire()) << "already held";
    EXPECT_EQ(inChild([&] {
                  BinarySemaphoreLock other(0x232AEA8, key.c_str());
                  // The child reports 1 if it acquired the lock and adds 2 if the probe saw it
                  // held. The expected 2 means the child was refused while the probe saw the lock
                  // taken.
                  return (other.tryAcquire() ? 1 : 0) + (utilIsBinarySemaphoreLockHeld(0x232AEA8, key.c_str()) ? 2 : 0);
              }),
              2);
    EXPECT_TRUE(lock.release());
    // The second release finds nothing held and returns true without touching the semaphore.
    EXPECT_TRUE(lock.release());
    EXPECT_FALSE(utilIsBinarySemaphoreLockHeld(0x232AEA8, key.c_str()));
    EXPECT_EQ(valueOf(0x232AEA8), 1) << "the set stays, free";
}

TEST_F(BinarySemaphoreLockTest, AHolderThatExitsFreesIt) {
    ASSERT_EQ(inChild([&] {
                  BinarySemaphoreLock lock(0x48, key.c_str());
                  // A refused acquire yields 2 instead of 0, so the assertion tells this case
                  // apart from a clean exit.
                  if (!lock.tryAcquire()) return 2;
                  // _exit skips the destructor, so only the SEM_UNDO adjustment can bring the
                  // value back to 1.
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
    // -1 shows the probe left no set behind for this id.
    EXPECT_EQ(valueOf(1724655217), -1);
}

TEST_F(BinarySemaphoreLockTest, DestructorFreesAHeldLock) {
    {
        BinarySemaphoreLock lock(0x71, key.c_str());
        ASSERT_TRUE(lock.tryAcquire());
        // While held the value is 0. After the scope closes, the destructor's increment brings it
        // back to 1.
        EXPECT_EQ(valueOf(0x71), 0);
    }
    EXPECT_EQ(valueOf(0x71), 1);
}

TEST_F(BinarySemaphoreLockTest, RacingProcessesOnAFreshKeyGiveExactlyOneHolder) {
    for (int round = 0; round < 5; ++round) {
        // Ids 60 to 64 give each round a set nobody has made yet, so the racers also race to
        // create it.
        uint32_t id = 60 + round;
        const int holders = testsupport::raceForLock(8, [&](const std::function<void(bool)>& report) {
            BinarySemaphoreLock lock(id, key.c_str());
            report(lock.tryAcquire());
            _exit(0);  // leaves holding: the kernel's undo frees it
        });
        EXPECT_EQ(holders, 1) << "round " << round;
        // The winner exited while holding the lock, so a value of 1 proves the undo freed it.
        EXPECT_EQ(valueOf(id), 1);
    }
}

}  // namespace
