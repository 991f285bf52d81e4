#include "platform/CurlEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using platform::CurlEngine;

TEST(CurlEngine, WakeEndsATurnInProgressAndOneToCome) {
    std::unique_ptr<CurlEngine> engine(CurlEngine::create());
    ASSERT_NE(nullptr, engine);

    // A wake given while no turn runs ends the next turn at once (a turn of
    // ten minutes would otherwise outlast the test's own limit).
    engine->wake();
    engine->turn(600000);

    // A wake from another thread ends a turn that is waiting.
    std::atomic<bool> waiting{false};
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        waiting = true;
        engine->turn(600000);
        returned = true;
    });
    while (!waiting) std::this_thread::yield();
    engine->wake();
    driver.join();
    EXPECT_TRUE(returned);
}

}  // namespace
