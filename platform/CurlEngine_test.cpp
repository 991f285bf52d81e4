#include "platform/CurlEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using platform::CurlEngine;
using Clock = std::chrono::steady_clock;

// Turns are given ten minutes; one that ends within five was ended by the
// wake-up, not by its bound.
constexpr long kTurnMs = 600000;
constexpr auto kWokenWithin = std::chrono::minutes(5);

TEST(CurlEngine, WakeEndsATurnInProgressAndOneToCome) {
    std::unique_ptr<CurlEngine> engine(CurlEngine::create());
    ASSERT_NE(nullptr, engine);

    // A wake given while no turn runs ends the next turn at once.
    engine->wake();
    const auto before = Clock::now();
    engine->turn(kTurnMs);
    EXPECT_LT(Clock::now() - before, kWokenWithin);

    // A wake from another thread ends a turn that is waiting.
    std::atomic<bool> waiting{false};
    Clock::duration took{};
    std::thread driver([&] {
        waiting = true;
        const auto start = Clock::now();
        engine->turn(kTurnMs);
        took = Clock::now() - start;
    });
    while (!waiting) std::this_thread::yield();
    engine->wake();
    driver.join();
    EXPECT_LT(took, kWokenWithin);
}

}  // namespace
