// ctest-labels: unit concurrency
#include "util/LazySingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts every construction and destruction of any instance, so the tests can check that get()
// built exactly one and destroy() deleted it.
struct Counted {
    static std::atomic<int> made;
    static std::atomic<int> deleted;
    Counted() { ++made; }
    ~Counted() { ++deleted; }
};
std::atomic<int> Counted::made{0};
std::atomic<int> Counted::deleted{0};

TEST(LazySingletonTest, ThreadsAskingAtOnceShareOneInstanceAndDestroyEndsIt) {
    LazySingleton<Counted> single;
    // One singleton serves all rounds: after each round's destroy() the next round races for a
    // fresh first creation, with both counters reset.
    for (int round = 0; round < 20; ++round) {
        Counted::made = 0;
        Counted::deleted = 0;
        // Threads wait on go so that all eight reach get() nearly together and race to construct.
        std::atomic<bool> go{false};
        std::vector<Counted*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                seen[i] = single.get();
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(Counted::made.load(), 1);
        for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(single.peek(), seen[0]);

        single.destroy();
        EXPECT_EQ(Counted::deleted.load(), 1);
        EXPECT_EQ(single.peek(), nullptr);
        single.destroy();  // nothing left to end
        EXPECT_EQ(Counted::deleted.load(), 1);
    }
}

TEST(LazySingletonTest, TheInstanceIsStillFoundWhileItsEndRuns) {
    LazySingleton<Counted> single;
    Counted* first = single.get();
    Counted* seenDuringEnd = nullptr;
    // The callback runs before the instance is cleared, so peek() here still returns it.
    single.destroy([&](Counted* ending) {
        EXPECT_EQ(ending, first);
        seenDuringEnd = single.peek();
    });
    EXPECT_EQ(seenDuringEnd, first);
    EXPECT_EQ(single.peek(), nullptr);
    // A new one after the end.
    EXPECT_NE(single.get(), nullptr);
    // LazySingleton has no destructor that deletes the instance, so the test ends it itself.
    single.destroy();
}

}  // namespace
