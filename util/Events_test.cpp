// Auto-reset events: their wait results, and signals racing short
// time-outs.
// ctest-labels: unit concurrency
#include "util/Events.h"

#include "util/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(EventsTest, AutoResetWaitResults) {
    QUIL_Event_t* e = CreateEvnt();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, WaitforEvent(e, 0));  // fresh: not signalled
    EXPECT_EQ(1, WaitforEvent(e, 0));  // a time-out leaves it not signalled
    SetEvnt(e);
    SetEvnt(e);                        // two signals count as one
    EXPECT_EQ(0, WaitforEvent(e, 0));  // signalled before the wait: at once
    EXPECT_EQ(1, WaitforEvent(e, 5));  // consumed
    EXPECT_EQ(0, DestroyEvent(e));
}

TEST(EventsTest, NullHandles) {
    SetEvnt(nullptr);
    EXPECT_EQ(2, WaitforEvent(nullptr, 10));
    EXPECT_EQ(2, WaitforEvent(nullptr, -1));
    EXPECT_EQ(-1, DestroyEvent(nullptr));
}

TEST(EventsTest, InfiniteWaitEndsWithTheSignal) {
    QUIL_Event_t* e = CreateEvnt();
    ASSERT_NE(nullptr, e);
    std::atomic<int> result{-5};
    std::thread waiter([&] { result = WaitforEvent(e, QUIL_EVENT_INFINITE); });
    Clock::real().sleepMs(20);
    EXPECT_EQ(-5, result.load());
    SetEvnt(e);
    waiter.join();
    EXPECT_EQ(0, result.load());
    EXPECT_EQ(0, DestroyEvent(e));
}

TEST(EventsTest, TimedWaitEndsOnTime) {
    QUIL_Event_t* e = CreateEvnt();
    ASSERT_NE(nullptr, e);
    RealClock clock;
    int64_t start = clock.nowMs();
    EXPECT_EQ(1, WaitforEvent(e, 50));
    int64_t took = clock.nowMs() - start;
    EXPECT_GE(took, 50);
    EXPECT_EQ(0, DestroyEvent(e));
}

// 10,000 rounds of a signal racing a short time-out: every signal is seen,
// by the racing wait or by the next one, and never twice.
TEST(EventsTest, SignalRacingShortTimeoutIsNeverLost) {
    QUIL_Event_t* e = CreateEvnt();
    ASSERT_NE(nullptr, e);
    const int rounds = 10000;
    std::atomic<int> round{-1};
    std::atomic<int> done{-1};
    std::thread setter([&] {
        for (int r = 0; r < rounds; ++r) {
            while (round.load() < r) std::this_thread::yield();
            SetEvnt(e);
            done.store(r);
        }
    });
    int signalledInRace = 0;
    for (int r = 0; r < rounds; ++r) {
        round.store(r);
        int result = WaitforEvent(e, r % 2);  // 0 or 1 ms: the signal lands beside the limit
        while (done.load() < r) std::this_thread::yield();
        ASSERT_TRUE(result == 0 || result == 1) << result;
        if (result == 0) {
            ++signalledInRace;
            ASSERT_EQ(1, WaitforEvent(e, 0)) << "a signal counted twice in round " << r;
        } else {
            ASSERT_EQ(0, WaitforEvent(e, 0)) << "signal lost in round " << r;
        }
    }
    setter.join();
    EXPECT_EQ(0, DestroyEvent(e));
    RecordProperty("signalledInRace", signalledInRace);
}

// A producer signalling many times wakes the consumer until it has seen the
// last item; the consumer never sleeps through pending work.
TEST(EventsTest, ProducerConsumerSeesEveryItem) {
    QUIL_Event_t* e = CreateEvnt();
    ASSERT_NE(nullptr, e);
    std::atomic<int> produced{0};
    const int total = 20000;
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) {
            produced.fetch_add(1);
            SetEvnt(e);
        }
    });
    int seen = 0;
    while (seen < total) {
        int r = WaitforEvent(e, 1000);
        ASSERT_NE(2, r);
        seen = produced.load();
    }
    producer.join();
    EXPECT_EQ(0, DestroyEvent(e));
}

}  // namespace
