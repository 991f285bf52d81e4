// ctest-labels: unit concurrency
#include "download/Segment.h"
#include "download/DLEMutex.h"
#include "download/EngineTestHome.h"

#include <thread>

#include <gtest/gtest.h>

// The static initializer calls engine_test::homeEnvironment() before any test in this binary runs.
static auto* env = engine_test::homeEnvironment();

TEST(Segment, RangeEnds) {
    struct {
        uint64_t start;
        uint32_t size;
        uint64_t end;
    } cases[] = {
        {0, 0, 0},  // whole-file segment: no range
        {100, 0, 0},
        {7, 1, 7},  // one byte: end equals start
        {0x200000, 0x200000, 0x3FFFFF},
        {0xFFFFFFFF00ull, 16, 0xFFFFFFFF0Full},
    };
    // end is start + size - 1 for a nonzero size and 0 for size 0. For example, 0x200000 +
    // 0x200000 - 1 = 0x3FFFFF.
    for (const auto& c : cases) {
        Segment s(c.start, c.size, 3);
        EXPECT_EQ(c.end, s.end) << c.start << "+" << c.size;
        EXPECT_EQ(c.start, s.start);
        EXPECT_EQ(3u, s.index);
        EXPECT_EQ(nullptr, s.buffer.get());
        EXPECT_EQ(0u, s.received);
    }
}

TEST(Segment, SetRangeKeepsBufferAndCounters) {
    Segment s(0, 16, 0);
    ASSERT_TRUE(s.allocateBuffer());
    s.received = 5;
    uint8_t* before = s.buffer.get();
    // Only the range and index change: end becomes 32 + 8 - 1 = 39, while the buffer and received
    // stay as they were.
    s.setRange(32, 8, 2);
    EXPECT_EQ(39u, s.end);
    EXPECT_EQ(before, s.buffer.get());
    EXPECT_EQ(5u, s.received);
}

TEST(Segment, AllocateKeepsAnExistingBuffer) {
    Segment s(0, 64, 0);
    ASSERT_TRUE(s.allocateBuffer());
    EXPECT_EQ(64u, s.bufferSize());
    uint8_t* first = s.buffer.get();
    // A segment that already holds a buffer keeps it and ignores the requested 4096.
    ASSERT_TRUE(s.allocateBuffer(4096));
    EXPECT_EQ(first, s.buffer.get());
    EXPECT_EQ(64u, s.bufferSize());

    s.received = 10;
    s.receivedAux1 = 2;
    s.receivedAux2 = 1;
    // resetCounters zeroes all three counters but leaves the buffer in place.
    s.resetCounters();
    EXPECT_EQ(0u, s.received + s.receivedAux1 + s.receivedAux2);
    EXPECT_EQ(first, s.buffer.get());

    s.received = 3;
    // releaseBuffer also clears received, and a later allocateBuffer(128) gets a buffer of the new
    // size.
    s.releaseBuffer();
    EXPECT_EQ(0u, s.received);
    EXPECT_EQ(nullptr, s.buffer.get());
    ASSERT_TRUE(s.allocateBuffer(128));
    EXPECT_EQ(128u, s.bufferSize());
}

TEST(DLEMutex, GuardsAcrossThreads) {
    DLEMutex m;
    ASSERT_TRUE(m.init());
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            DLEMutexLocker hold(m);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads each add 10000 under the lock, so 20000 shows that no increment was lost.
    EXPECT_EQ(20000, counter);
    m.destroy();
}

// The thread sanitizer reports misuse of a lock itself before the engine can.
#if defined(JRX_THREAD_SANITIZER)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "the thread sanitizer intercepts the misuse first"
#else
// Expands to a no-op statement, so each use ends in a semicolon the same way in both builds.
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

using DLEMutexDeathTest = ::testing::Test;

TEST_F(DLEMutexDeathTest, SecondLockByTheHolderEndsTheProcess) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary, not
    // in a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A second lock by the thread that already holds the mutex must end the process rather than
    // hang.
    EXPECT_EXIT(
        {
            DLEMutex m;
            m.init();
            m.lock();
            m.lock();
        },
        ::testing::ExitedWithCode(static_cast<unsigned char>(-22)), "");
}

TEST_F(DLEMutexDeathTest, UnlockWithoutHoldingEndsTheProcess) {
    SKIP_UNDER_THREAD_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DLEMutex m;
            m.init();
            m.unlock();
        },
        ::testing::ExitedWithCode(static_cast<unsigned char>(-23)), "");
}

TEST_F(DLEMutexDeathTest, DestroyingAHeldLockEndsTheProcess) {
    SKIP_UNDER_THREAD_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DLEMutex m;
            m.init();
            m.lock();
            m.destroy();
        },
        ::testing::ExitedWithCode(static_cast<unsigned char>(-24)), "");
}
