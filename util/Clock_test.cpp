// The real and the test clock: sleeps, interruptible waits, manual time.
// ctest-labels: unit concurrency
#include "util/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ClockTest, RealClockWaitsAndIsWokenEarly) {
    RealClock clock;
    ClockWakeup w;
    int64_t start = clock.nowMs();
    // With no wake-up pending, waitMs returns false only after the full 30 ms on the real clock.
    EXPECT_FALSE(clock.waitMs(w, 30));
    EXPECT_GE(clock.nowMs() - start, 30);
    std::thread waker([&] {
        Clock::real().sleepMs(20);
        w.wake();
    });
    start = clock.nowMs();
    // The 60 s limit is only a bound: the waker's wake after about 20 ms ends the wait with true,
    // hence the loose 30 s check.
    EXPECT_TRUE(clock.waitMs(w, 60000));
    EXPECT_LT(clock.nowMs() - start, 30000);
    waker.join();
    EXPECT_TRUE(clock.waitMs(w, 60000));  // stays woken until reset
    w.reset();
    // After reset a zero-length wait returns false at once.
    EXPECT_FALSE(clock.waitMs(w, 0));
    EXPECT_GT(clock.wallTimeMs(), 1600000000000LL);
}

TEST(ClockTest, AutoAdvancingTestClockRunsHoursAtOnce) {
    TestClock clock;
    ClockWakeup w;
    int64_t wall = clock.wallTimeMs();
    // The default test clock moves its own time forward by each sleep, so an hour passes instantly
    // from a start of 0.
    clock.sleepMs(3600 * 1000);
    EXPECT_EQ(3600 * 1000, clock.nowMs());
    EXPECT_FALSE(clock.waitMs(w, 500));
    EXPECT_EQ(3600 * 1000 + 500, clock.nowMs());
    // Wall time moves by the same offsets as nowMs.
    EXPECT_EQ(wall + 3600 * 1000 + 500, clock.wallTimeMs());
    w.wake();
    EXPECT_TRUE(clock.waitMs(w, 500));  // woken: no time passes
    EXPECT_EQ(3600 * 1000 + 500, clock.nowMs());
    // Counts the sleep and the timed-out wait, 3600000 + 500, but not the woken wait.
    EXPECT_EQ(3600 * 1000 + 500, clock.totalSleptMs());
}

TEST(ClockTest, ManualTestClockReleasesSleepersWhenAdvanced) {
    // False gives a manual clock: sleepers block until advanceMs moves time to their deadline.
    TestClock clock(false);
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        clock.sleepMs(1000);
        slept = true;
    });
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advanceMs(999);
    // Real time for the sleeper to react; at 999 of 1000 ms it must still be asleep.
    Clock::real().sleepMs(5);
    EXPECT_FALSE(slept.load());
    clock.advanceMs(1);
    sleeper.join();
    EXPECT_TRUE(slept.load());

    ClockWakeup w;
    std::atomic<int> result{-1};
    // A limit of -1 means no time limit.
    std::thread waiter([&] { result = clock.waitMs(w, -1) ? 1 : 0; });
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advanceMs(1000000);
    Clock::real().sleepMs(5);
    EXPECT_EQ(-1, result.load());  // no limit: only the wake-up ends it
    w.wake();
    waiter.join();
    EXPECT_EQ(1, result.load());
}

}  // namespace
