// ctest-labels: unit concurrency
#include "util/SemaphoreLock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "testing/support/SemaphoreKeyFile.h"

namespace {

using testsupport::inChild;

// Each test names its sets through a key file of its own, so parallel runs
// never share a set.
class SemaphoreLockTest : public ::testing::Test {
protected:
    // An empty path means the fixture made no key file, and every lock below would fail to open.
    void SetUp() override { ASSERT_FALSE(keyFile.path().empty()); }
    bool setExists(uint32_t id) { return keyFile.setExists(id); }
    testsupport::SemaphoreKeyFile keyFile{"semlock"};
    // Declared after keyFile, so it is bound once keyFile exists.
    const std::string& key = keyFile.path();
};

TEST_F(SemaphoreLockTest, MaximumOneKeepsASecondProcessOut) {
    // pathKind 2 uses the name as the key file itself; maximum 1, count semaphore 0.
    SemaphoreLock first(0x4394AC9D, 1, 2, key.c_str(), 0);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(first.tryAcquire());
    // Taking again while holding returns true without taking a second unit.
    EXPECT_TRUE(first.tryAcquire()) << "holding already";
    // inChild gives back the child's return value: 0 means the other process was refused.
    EXPECT_EQ(inChild([&] {
                  SemaphoreLock other(0x4394AC9D, 1, 2, key.c_str(), 0);
                  return other.tryAcquire() ? 1 : 0;
              }),
              0);
    // A second object in the same process is refused too: the set counts units, not processes.
    SemaphoreLock sameProcess(0x4394AC9D, 1, 2, key.c_str(), 0);
    EXPECT_FALSE(sameProcess.tryAcquire());
    EXPECT_TRUE(first.release());
    // Releasing when nothing is held returns true.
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
        // _exit skips the destructor, so only SEM_UNDO can give back the unit.
        _exit(0);  // no destructor: the kernel's undo must give the unit back
    });
    ASSERT_EQ(code, 0);
    SemaphoreLock lock(7, 1, 2, key.c_str(), 0);
    // The count is back at 1, and 1 < 1 is false, so nobody holds the lock.
    EXPECT_FALSE(lock.isHeldElsewhere());
    EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(SemaphoreLockTest, ProbeOfAMissingSetAnswersFreeAndLeavesNothing) {
    ASSERT_FALSE(setExists(0x856E61));
    // The probe creates the set to read it and finds 255 free of 255; as its only user it removes
    // the set again.
    EXPECT_FALSE(utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0));
    EXPECT_FALSE(setExists(0x856E61));
}

TEST_F(SemaphoreLockTest, ProbeSeesOneUnitTakenEvenWithUnitsFree) {
    SemaphoreLock holder(0x856E61, 255, 2, key.c_str(), 0);
    ASSERT_TRUE(holder.tryAcquire());
    // One unit taken leaves 254 free, and 254 < 255 counts as held even with units free.
    EXPECT_EQ(inChild([&] { return utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0) ? 1 : 0; }), 1);
    ASSERT_TRUE(holder.release());
    EXPECT_FALSE(utilIsSemaphoreLockHeld(0x856E61, 255, 2, key.c_str(), 0));
}

TEST_F(SemaphoreLockTest, LastUserRemovesTheSet) {
    {
        // countSem 1 puts the user count in semaphore 0; both objects register, and the second
        // destructor to run finds no user left and removes the set.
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
    // 0x1A8 and 0x2A8 share the low byte 0xA8, so ftok gives both the same key.
    SemaphoreLock a(0x1A8, 1, 2, key.c_str(), 0);
    SemaphoreLock b(0x2A8, 1, 2, key.c_str(), 0);
    ASSERT_TRUE(a.tryAcquire());
    EXPECT_FALSE(b.tryAcquire());
}

TEST_F(SemaphoreLockTest, KeyFilePathByKind) {
    SemaphoreLock tmp(21, 1, 0, nullptr, 0);
    EXPECT_EQ(tmp.getPath(), "/tmp");
    // pathKind 2 with a null name leaves the path empty, so the set is never opened.
    SemaphoreLock none(21, 1, 2, nullptr, 0);
    EXPECT_FALSE(none.isOpen());
    EXPECT_FALSE(none.tryAcquire());
    EXPECT_TRUE(utilIsSemaphoreLockHeld(21, 1, 2, nullptr, 0)) << "unopenable counts as held";
}

TEST_F(SemaphoreLockTest, RacingProcessesOnAFreshKeyGiveExactlyOneHolder) {
    for (int round = 0; round < 5; ++round) {
        uint32_t id = 40 + round;
        ASSERT_FALSE(setExists(id));
        // Eight processes race to acquire on an id that has no set yet, and exactly one of them
        // may hold it.
        const int holders = testsupport::raceForLock(8, [&](const std::function<void(bool)>& report) {
            SemaphoreLock lock(id, 1, 2, key.c_str(), 0);
            report(lock.tryAcquire());
        });
        EXPECT_EQ(holders, 1) << "round " << round;
        // Once all of them have ended, the last one to leave has removed the set.
        EXPECT_FALSE(setExists(id));
    }
}

}  // namespace
