// ctest-labels: unit concurrency
#include "download/ProxyCredentialGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Turn = ProxyCredentialGate::Turn;
using Outcome = ProxyCredentialGate::Outcome;

const std::atomic<bool> kGoOn{false};

TEST(ProxyCredentialGateTest, RefusedCredentialsGetOneMoreTryOnlyWhenAllowed) {
    ProxyCredentialGate gate;
    Turn t = gate.begin("u", "p", kGoOn);
    ASSERT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kRefused);
    EXPECT_EQ(1u, gate.refusals());
    EXPECT_EQ(Turn::kRefused, gate.begin("u", "p", kGoOn));

    gate.allowRetry();
    t = gate.begin("u", "p", kGoOn);
    ASSERT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kRefused);
    EXPECT_EQ(2u, gate.refusals());
    // kTries bounds the tries, however often a retry is allowed.
    gate.allowRetry();
    EXPECT_EQ(Turn::kRefused, gate.begin("u", "p", kGoOn));

    // Other credentials, or a reset, start afresh.
    t = gate.begin("u", "other", kGoOn);
    EXPECT_EQ(Turn::kTry, t);
    EXPECT_EQ(0u, gate.refusals());
    gate.end(t, Outcome::kRefused);
    gate.reset();
    t = gate.begin("u", "other", kGoOn);
    EXPECT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kAccepted);
    // Accepted credentials are offered by every request.
    EXPECT_EQ(Turn::kOffer, gate.begin("u", "other", kGoOn));
    EXPECT_EQ(Turn::kOffer, gate.begin("u", "other", kGoOn));
}

TEST(ProxyCredentialGateTest, NoAnswerDoesNotCountAsATry) {
    ProxyCredentialGate gate;
    Turn t = gate.begin("u", "p", kGoOn);
    gate.end(t, Outcome::kUnknown);
    t = gate.begin("u", "p", kGoOn);
    ASSERT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kRefused);
    gate.allowRetry();
    t = gate.begin("u", "p", kGoOn);
    ASSERT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kUnknown);
    // The retry that got no answer may be made by the next request.
    t = gate.begin("u", "p", kGoOn);
    EXPECT_EQ(Turn::kTry, t);
    gate.end(t, Outcome::kRefused);
    EXPECT_EQ(2u, gate.refusals());
}

// While one request tries the credentials, the others wait for its outcome
// and then act on it; a stopped waiter leaves at once.
TEST(ProxyCredentialGateTest, OthersWaitForTheTryUnderWay) {
    for (Outcome outcome : {Outcome::kRefused, Outcome::kAccepted}) {
        ProxyCredentialGate gate;
        const Turn t = gate.begin("u", "p", kGoOn);
        ASSERT_EQ(Turn::kTry, t);
        std::atomic<bool> stop{false};
        auto waiting = std::async(std::launch::async, [&] { return gate.begin("u", "p", kGoOn); });
        auto stopped = std::async(std::launch::async, [&] { return gate.begin("u", "p", stop); });
        EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
        stop = true;
        gate.wakeAll();
        EXPECT_EQ(Turn::kRefused, stopped.get());
        EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(0)));
        gate.end(t, outcome);
        const Turn next = waiting.get();
        EXPECT_EQ(outcome == Outcome::kAccepted ? Turn::kOffer : Turn::kRefused, next);
        gate.end(next, Outcome::kAccepted);
    }
}

}  // namespace
