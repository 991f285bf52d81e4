// Locked map and queue shared by several threads.
// ctest-labels: unit concurrency
#include "util/ObjectMap.h"
#include "util/ObjectQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The second insert of k fails and leaves {a, b}. The map is read under getMutex, as getMap
// requires.
TEST(ObjectMapTest, InsertKeepsTheFirstValue) {
    ObjectMap<std::string, std::pair<std::string, std::string>> map;
    EXPECT_TRUE(map.insert("k", {"a", "b"}));
    EXPECT_FALSE(map.insert("k", {"c", "d"}));
    MutexLocker lock(&map.getMutex());
    EXPECT_EQ("a", map.getMap()["k"].first);
}

// first and second are separate arrays holding the same text, so ObjectMapLess compares them with
// strcmp and the second insert is refused. A lookup by a literal finds the first value.
TEST(ObjectMapTest, TextKeysCompareByTextNotAddress) {
    ObjectMap<const char*, int*> map;
    int one = 1, two = 2;
    char first[] = "name";
    char second[] = "name";  // same text, another address
    EXPECT_TRUE(map.insert(first, &one));
    EXPECT_FALSE(map.insert(second, &two));
    MutexLocker lock(&map.getMutex());
    EXPECT_EQ(1u, map.getMap().size());
    EXPECT_EQ(&one, map.getMap().find("name")->second);
}

// Two producers push 20000 pairs each while this thread drains under the queue's mutex until all
// 40000 are taken. The next array then checks that each thread's items arrived in order 0 to
// 19999.
TEST(ObjectQueueTest, ConcurrentPushesLoseNothingAndKeepEachThreadsOrder) {
    ObjectQueue<std::pair<int, int>> queue;
    const int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < perThread; ++i) ASSERT_TRUE(queue.push({t, i}));
        });
    // A consumer takes items off under the queue's own mutex meanwhile.
    std::vector<std::pair<int, int>> taken;
    while (taken.size() < 2u * perThread) {
        MutexLocker lock(&queue.getMutex());
        while (!queue.getQueue().empty()) {
            taken.push_back(queue.getQueue().front());
            queue.getQueue().pop_front();
        }
    }
    for (std::thread& t : threads) t.join();
    int next[2] = {0, 0};
    for (const auto& item : taken) {
        ASSERT_EQ(next[item.first], item.second);
        ++next[item.first];
    }
    EXPECT_EQ(perThread, next[0]);
    EXPECT_EQ(perThread, next[1]);
}

// Four threads race to insert the same keys 0..4999. Exactly one insert per key wins, so the wins
// add up to 5000. Each thread writes only its own slot of inserted.
TEST(ObjectMapTest, ConcurrentInsertsOfTheSameKeysInsertEachOnce) {
    ObjectMap<int, int> map;
    std::vector<std::thread> threads;
    std::vector<int> inserted(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&map, &inserted, t] {
            for (int k = 0; k < 5000; ++k) inserted[t] += map.insert(k, t) ? 1 : 0;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(5000, inserted[0] + inserted[1] + inserted[2] + inserted[3]);
    MutexLocker lock(&map.getMutex());
    EXPECT_EQ(5000u, map.getMap().size());
}

}  // namespace
