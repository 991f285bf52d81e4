// Threads, mutexes and scoped locks.
// ctest-labels: unit concurrency
#include "util/Thread.h"

#include "util/Clock.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"
#include "util/Mutex.h"
#include "util/MutexLocker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Atomic because the worker thread writes the counter that the test thread reads after the join.
void addOne(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}

TEST(ThreadTest, StartRunsTheFunctionAndStopJoins) {
    std::atomic<int> counter{0};
    Thread t;
    pthread_t id;
    ASSERT_TRUE(t.start(addOne, &counter, &id));
    EXPECT_TRUE(pthread_equal(id, t.getHandle()));
    int joinResult = -1;
    // The join orders the worker's increment before the counter is read below.
    EXPECT_TRUE(t.stop(&joinResult, false));
    EXPECT_EQ(0, joinResult);
    EXPECT_EQ(1, counter.load());
    EXPECT_FALSE(t.isStarted());
}

TEST(ThreadTest, NullFunctionAndStopWithoutThread) {
    Thread t;
    EXPECT_FALSE(t.start(nullptr, nullptr, nullptr));
    EXPECT_FALSE(t.isStarted());
    // A sentinel shows that stop leaves joinResult untouched when no thread is held.
    int joinResult = 1234;
    EXPECT_FALSE(t.stop(&joinResult, false));
    EXPECT_EQ(1234, joinResult);
}

// Set by a destructor on the worker thread and polled from the test thread, hence atomic.
std::atomic<bool> unwound{false};
struct MarkUnwound {
    ~MarkUnwound() { unwound = true; }
};

// The loop never returns; only cancellation at pthread_testcancel or usleep ends it, and the
// destructor of mark runs only when that cancellation unwinds the stack through the thread
// wrapper.
void loopUntilCancelled(void*) {
    MarkUnwound mark;
    for (;;) {
        pthread_testcancel();
        usleep(1000);
    }
}

TEST(ThreadTest, CancelStopsWithoutJoiningAndUnwindsTheThread) {
    Thread t;
    ASSERT_TRUE(t.start(loopUntilCancelled, nullptr));
    EXPECT_TRUE(t.stop(nullptr, true));
    EXPECT_FALSE(t.isStarted());
    // The cancellation unwinds through the thread wrapper: local objects are
    // destroyed, and the process goes on.
    RealClock clock;
    // A cancelled thread is detached, not joined, so the test polls for up to 10000 ms.
    const int64_t deadline = clock.nowMs() + 10000;
    while (!unwound.load() && clock.nowMs() < deadline) clock.sleepMs(1);
    EXPECT_TRUE(unwound.load());
}

std::string lastHookText;
// Formats the message into a 512-byte buffer, which vsnprintf truncates if longer, and keeps the
// component in front of it.
void hook(int, const char*, const char* component, const char*, const char*, const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    lastHookText = std::string(component) + ": " + buf;
}

void throwing(void*) {
    throw std::runtime_error("boom");
}

TEST(ThreadTest, AnExceptionEndsTheThreadNotTheProcess) {
    utilSetLibraryLogHook(hook, nullptr);
    Thread t;
    ASSERT_TRUE(t.start(throwing, nullptr));
    EXPECT_TRUE(t.stop(nullptr, false));
    // The hook is removed before checking so later tests do not write into lastHookText; the join
    // in stop orders the hook's write before this read.
    utilSetLibraryLogHook(nullptr, nullptr);
    EXPECT_EQ("Thread: Thread function ended by exception: boom", lastHookText);
}

// The value is not atomic, so the mutex alone keeps the increments from being lost.
struct Shared {
    Mutex* mutex;
    int64_t value;
};

void incrementMany(void* arg) {
    Shared* s = static_cast<Shared*>(arg);
    for (int i = 0; i < 20000; ++i) {
        MutexLocker lock(s->mutex);
        ++s->value;
    }
}

TEST(MutexTest, PlainAndNamedMutexesExcludeEachOther) {
    // An empty name gives a non-recursive mutex, any other name a recursive one; four threads of
    // 20000 increments each must give 80000 when no update is lost.
    for (const char* name : {"", "DLEHTTPCommunicator::HttpCommunicator::NTLM"}) {
        Mutex m(name);
        EXPECT_EQ(name[0] != '\0', m.isRecursive());
        Shared s{&m, 0};
        Thread threads[4];
        for (Thread& t : threads) ASSERT_TRUE(t.start(incrementMany, &s));
        for (Thread& t : threads) ASSERT_TRUE(t.stop(nullptr, false));
        EXPECT_EQ(4 * 20000, s.value) << name;
    }
}

TEST(MutexTest, NamedMutexIsRecursive) {
    Mutex m("PDMWorkflowManager::FileDownloader::vizLibRef");
    EXPECT_EQ("PDMWorkflowManager::FileDownloader::vizLibRef", m.getName());
    {
        // The second lock on the same thread would deadlock on a non-recursive mutex.
        MutexLocker outer(&m);
        MutexLocker inner(&m);
    }
    MutexLocker nullLock(nullptr);  // ignored
}

}  // namespace
