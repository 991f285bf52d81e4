// ctest-labels: unit concurrency
#include "download/SegmentBufferStore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "download/EngineTestHome.h"
#include "download/SegmentPool.h"

static auto* env = engine_test::homeEnvironment();

TEST(SegmentBufferStore, GivenBackBuffersAreReusedWithinTheBudget) {
    SegmentBufferStore store;
    store.configure(64, 3);
    platform::LargeBuffer a = store.take(64);
    platform::LargeBuffer b = store.take(64);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(2u, store.inUse());
    EXPECT_FALSE(store.overBudget());
    uint8_t* first = a.get();
    store.giveBack(std::move(a), 64);
    EXPECT_EQ(1u, store.inUse());
    EXPECT_EQ(1u, store.kept());
    a = store.take(64);
    EXPECT_EQ(first, a.get());
    EXPECT_EQ(0u, store.kept());
    platform::LargeBuffer c = store.take(64);
    EXPECT_EQ(3u, store.inUse());
    EXPECT_TRUE(store.overBudget());
    // In use and kept together never exceed the budget.
    platform::LargeBuffer d = store.take(64);
    EXPECT_EQ(4u, store.inUse());
    store.giveBack(std::move(d), 64);
    EXPECT_EQ(0u, store.kept());
    store.giveBack(std::move(a), 64);
    store.giveBack(std::move(b), 64);
    store.giveBack(std::move(c), 64);
    EXPECT_EQ(0u, store.inUse());
    EXPECT_EQ(3u, store.kept());
    // A smaller budget lets the surplus go; trim frees the rest.
    store.configure(64, 1);
    EXPECT_EQ(1u, store.kept());
    store.trim();
    EXPECT_EQ(0u, store.kept());
}

TEST(SegmentBufferStore, OtherSizesAndAStoreWithoutBudgetKeepNothing) {
    SegmentBufferStore store;
    platform::LargeBuffer a = store.take(64);
    EXPECT_FALSE(store.overBudget());
    store.giveBack(std::move(a), 64);
    EXPECT_EQ(0u, store.kept());

    store.configure(64, 4);
    a = store.take(32);
    store.giveBack(std::move(a), 32);
    EXPECT_EQ(0u, store.kept());
    a = store.take(64);
    store.giveBack(std::move(a), 64);
    EXPECT_EQ(1u, store.kept());
    // A new buffer size drops the buffers of the old one.
    store.configure(128, 4);
    EXPECT_EQ(0u, store.kept());
    store.giveBack(platform::LargeBuffer(), 128);
    EXPECT_EQ(0u, store.inUse());
}

TEST(SegmentBufferStore, AGivenBackBufferWakesAWaiterAtOnce) {
    SegmentBufferStore store;
    store.configure(64, 1);
    platform::LargeBuffer a = store.take(64);
    platform::LargeBuffer b = store.take(64);
    ASSERT_TRUE(store.overBudget());
    store.givenBack().reset();
    // A buffer kept for reuse and one freed (beyond the budget) both wake.
    for (platform::LargeBuffer* buffer : {&b, &a}) {
        bool woken = false;
        std::thread waiter([&] { woken = Clock::real().waitMs(store.givenBack(), 60000); });
        store.giveBack(std::move(*buffer), 64);
        waiter.join();
        EXPECT_TRUE(woken);
        store.givenBack().reset();
    }
    EXPECT_FALSE(store.overBudget());
    EXPECT_EQ(1u, store.kept());
}

TEST(SegmentBufferStore, PoolSegmentsTakeAndGiveBackTheirBuffers) {
    SegmentPool pool;
    SegmentBufferStore& store = pool.bufferStore();
    store.configure(100, 4);
    ASSERT_TRUE(pool.allocate(3));
    Segment* s = nullptr;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(0, &s));
    s->setRange(0, 100, 0);
    ASSERT_TRUE(s->allocateBuffer());
    EXPECT_EQ(100u, s->bufferSize());
    uint8_t* first = s->buffer.get();
    EXPECT_EQ(1u, store.inUse());
    ASSERT_TRUE(pool.freeSegmentInPool(0));
    EXPECT_EQ(0u, store.inUse());
    EXPECT_EQ(1u, store.kept());

    // The next segment gets the same buffer, also after releaseBuffer.
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &s));
    s->setRange(100, 100, 1);
    ASSERT_TRUE(s->allocateBuffer());
    EXPECT_EQ(first, s->buffer.get());
    s->releaseBuffer();
    EXPECT_EQ(nullptr, s->buffer.get());
    EXPECT_EQ(0u, s->bufferSize());
    EXPECT_EQ(1u, store.kept());
    ASSERT_TRUE(s->allocateBuffer());
    EXPECT_EQ(first, s->buffer.get());

    // Replacing a slot and clearing the pool give buffers back; clear frees them.
    Segment* other = nullptr;
    ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &other));
    EXPECT_EQ(0u, store.inUse());
    ASSERT_TRUE(other->allocateBuffer(100));
    pool.clear();
    EXPECT_EQ(0u, store.inUse());
    EXPECT_EQ(0u, store.kept());
}

// Segments of one pool taken and released from several threads at once, as
// download jobs and the serializer do: every buffer comes back exactly once.
TEST(SegmentBufferStore, ConcurrentSegmentsKeepTheCountsRight) {
    SegmentPool pool;
    pool.bufferStore().configure(4096, 6);
    const uint32_t kThreads = 8;
    const uint32_t kRounds = 200;
    ASSERT_TRUE(pool.allocate(kThreads));
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, t] {
            for (uint32_t r = 0; r < kRounds; ++r) {
                Segment* s = nullptr;
                if (!pool.createAndGetSegmentFromPool(t, &s)) return;
                s->setRange(t * 4096ull, 4096, t);
                if (!s->allocateBuffer()) return;
                s->buffer[0] = static_cast<uint8_t>(r);
                s->buffer[4095] = static_cast<uint8_t>(t);
                pool.freeSegmentInPool(t);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, pool.bufferStore().inUse());
    EXPECT_LE(pool.bufferStore().kept(), 6u);
}
