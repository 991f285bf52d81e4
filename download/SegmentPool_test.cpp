// ctest-labels: unit concurrency
#include "download/SegmentPool.h"
#include "download/EngineTestHome.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// The static initializer calls engine_test::homeEnvironment() before any test in this binary runs.
static auto* env = engine_test::homeEnvironment();

TEST(SegmentPool, CreateAndFreeInRange) {
    SegmentPool pool;
    Segment* s = nullptr;
    // A new pool has 0 slots, so every index is out of range.
    EXPECT_FALSE(pool.createAndGetSegmentFromPool(0, &s));  // no slots yet
    ASSERT_TRUE(pool.allocate(3));
    EXPECT_EQ(3u, pool.getSlotCount());
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(2, &s));
    ASSERT_NE(nullptr, s);
    // A slot is always filled with a segment of start 0 and size 0, whatever was there before.
    EXPECT_EQ(0u, s->size);
    EXPECT_EQ(0u, s->start);
    EXPECT_EQ(s, pool.getSegment(2));
    // Index 3 equals the slot count of 3 and is rejected.
    EXPECT_FALSE(pool.createAndGetSegmentFromPool(3, &s));
    EXPECT_FALSE(pool.createAndGetSegmentFromPool(1, nullptr));

    EXPECT_TRUE(pool.freeSegmentInPool(2));
    EXPECT_EQ(nullptr, pool.getSegment(2));
    EXPECT_TRUE(pool.freeSegmentInPool(1));   // empty slot
    EXPECT_FALSE(pool.freeSegmentInPool(3));  // equal to the slot count
}

TEST(SegmentPool, RecreatingASlotReplacesItsSegment) {
    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(1));
    Segment* first = nullptr;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(0, &first));
    first->setRange(100, 10, 0);
    // Slot 0 now holds a buffer. Refilling the slot must release it with the old segment, and the
    // new segment must start without a buffer.
    ASSERT_TRUE(first->allocateBuffer());
    Segment* second = nullptr;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(0, &second));
    EXPECT_EQ(0u, second->size);
    EXPECT_EQ(nullptr, second->buffer.get());
}

TEST(SegmentPool, AllocateTwiceDeletesTheFirstSegments) {
    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(4));
    Segment* s = nullptr;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.createAndGetSegmentFromPool(i, &s));
        s->setRange(i * 16, 16, i);
        ASSERT_TRUE(s->allocateBuffer());
    }
    // Leak checking (the sanitizer build) shows any segment left behind.
    ASSERT_TRUE(pool.allocate(2));
    // allocate deletes the old segments before it builds the new array, so slot 0 starts empty.
    EXPECT_EQ(2u, pool.getSlotCount());
    EXPECT_EQ(nullptr, pool.getSegment(0));
    pool.clear();
    EXPECT_EQ(0u, pool.getSlotCount());
}

TEST(SegmentPool, NextSegmentDoublesOnce) {
    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(4));
    Segment* s = nullptr;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &s));
    Segment* kept = s;
    // Index 4 lies past 4 slots, so the pool doubles to 8 and slot 4 receives the new segment.
    ASSERT_TRUE(pool.createNextSegmentInPool(4, &s));
    EXPECT_EQ(8u, pool.getSlotCount());
    EXPECT_EQ(kept, pool.getSegment(1));  // growth keeps the old slots
    EXPECT_EQ(s, pool.getSegment(4));
    // 17 lies past 8 slots. One doubling gives 16, which is still too small, so the call fails but
    // the growth remains.
    EXPECT_FALSE(pool.createNextSegmentInPool(17, &s));  // 8 -> 16, still too small
    EXPECT_EQ(16u, pool.getSlotCount());
    // Index 3 is in range, so nothing grows; the call fails only at the null out check.
    EXPECT_FALSE(pool.createNextSegmentInPool(3, nullptr));
    EXPECT_TRUE(pool.createNextSegmentInPool(3, &s));
}

TEST(SegmentPool, NextSegmentFailsWithoutSlotsOrWithNegativeIndex) {
    SegmentPool empty;
    Segment* s = nullptr;
    // Doubling 0 gives 0, so the pool cannot grow and index 0 stays out of range.
    EXPECT_FALSE(empty.createNextSegmentInPool(0, &s));
    EXPECT_EQ(0u, empty.getSlotCount());

    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(4));
    // -1 is compared as UINT32_MAX, so the pool doubles once to 8 and the call then fails the
    // range check.
    EXPECT_FALSE(pool.createNextSegmentInPool(-1, &s));
    EXPECT_EQ(8u, pool.getSlotCount());
}

TEST(SegmentPool, FailedCallsLeaveTheLockFree) {
    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(2));
    Segment* s = nullptr;
    // Both failures leave through early returns while a DLEMutexLocker holds the lock. Had either
    // kept the lock, the other thread's call below would block and the join would never return.
    EXPECT_FALSE(pool.createAndGetSegmentFromPool(5, &s));
    EXPECT_FALSE(pool.createAndGetSegmentFromPool(0, nullptr));
    std::thread other([&] {
        Segment* t = nullptr;
        EXPECT_TRUE(pool.createAndGetSegmentFromPool(0, &t));
    });
    other.join();
}

// Threads create, use and free their own slots while another grows the pool.
TEST(SegmentPool, ConcurrentCreateAndFree) {
    SegmentPool pool;
    ASSERT_TRUE(pool.allocate(8));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                Segment* s = nullptr;
                if (!pool.createAndGetSegmentFromPool(t, &s)) {
                    ++failures;
                    continue;
                }
                if (!pool.freeSegmentInPool(t)) ++failures;
            }
        });
    }
    // Each round asks for the slot at the current count, which doubles the pool, from 8 up to 512
    // after six rounds, while the other threads use slots 0..3.
    threads.emplace_back([&] {
        for (int round = 0; round < 6; ++round) {
            Segment* s = nullptr;
            pool.createNextSegmentInPool(static_cast<int32_t>(pool.getSlotCount()), &s);
        }
    });
    for (auto& th : threads) th.join();
    // Slots 0..3 stay in range throughout the growth, so every create and free must succeed.
    EXPECT_EQ(0, failures.load());
}
