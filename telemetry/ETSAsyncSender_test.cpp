// ctest-labels: integration concurrency
#include "telemetry/ETSAsyncSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/ETSInterface.h"
#include "telemetry/EtsTestSupport.h"

namespace {

using DIVOzivozuva::ETSAsyncSender;
using DIVOzivozuva::ETSClient;
using etstest::elementText;
using jrxtest::EventService;

class ETSAsyncSenderTest : public etstest::EtsServiceTest {
protected:
    void TearDown() override {
        ETSAsyncSender::setThreadStartAllowed(true);
        etstest::EtsServiceTest::TearDown();
    }
    // The value of parameter "p" of each body, in order.
    static std::vector<std::string> values(const std::vector<std::string>& bodies) {
        std::vector<std::string> out;
        for (const std::string& b : bodies) {
            const size_t at = b.find("<eventParam name=\"p\">");
            out.push_back(at == std::string::npos ? "?" : b.substr(at + 21, b.find('<', at + 21) - at - 21));
        }
        return out;
    }
};

// The first post is answered late, so the others wait in the queue; the
// shutdown that follows at once posts every one of them, in order.
TEST_F(ETSAsyncSenderTest, KeepsTheOrderAndDrainsTheQueueAtShutdown) {
    // About delivery, not the drain's bound: a busy machine gets the time
    // it needs.
    useSettings({{ETSAsyncSender::kDrainLimitKey, "600000"}});
    ASSERT_TRUE(service.answerNext(EventService::Answer::kAck, 300));
    const std::string key = initClient();
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back("e" + std::to_string(i));
        char* guid = newEvent("CODE", expected.back().c_str());
        ASSERT_EQ(ets_sendEvent(key.c_str(), guid, 2), 0);
        // Handed over: no longer reachable for changes.
        EXPECT_EQ(ets_addProperty(guid, "late", "x"), -7);
    }
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_EQ(values(service.eventBodies()), expected);
    EXPECT_TRUE(logger.contains("Async thread is completed")) << logger.all();
}

// A service that never answers cannot hold the shutdown: past the bound the
// post in flight is cancelled and the rest dropped. The test clock lets the
// bound pass at once; a post would otherwise take its 30-second time-out.
TEST_F(ETSAsyncSenderTest, ShutdownIsBoundedWhenTheServiceDoesNotAnswer) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service.answerNext(EventService::Answer::kSilent));
    const std::string key = initClient();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ets_sendEvent(key.c_str(), newEvent(), 2), 0);
    ASSERT_EQ(service.waitForEvents(1, 60000).size(), 1u);  // the first post is in flight
    ETSClient::setClock(&clock);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_GE(clock.totalSleptMs(), ETSAsyncSender::kDefaultDrainLimitMs);
    EXPECT_EQ(service.eventBodies().size(), 1u);
    EXPECT_TRUE(logger.contains("did not take the queued events within 2000 ms")) << logger.all();
    EXPECT_TRUE(logger.contains("was not delivered")) << logger.all();
}

// The bound is the setting's, on the real clock: a stop that finds a post
// answered late in flight and more queued ends once the setting's time has
// passed, long before the service would have answered them all. A post
// waits five minutes for its answer, which the service gives after an hour:
// only the drain limit can end the stop within the test's bound.
TEST_F(ETSAsyncSenderTest, TheDrainLimitIsTheSettings) {
    EXPECT_EQ(ETSAsyncSender::drainLimitMs(), 2000);
    for (const char* text : {"-5", "0"}) {
        useSettings({{ETSAsyncSender::kDrainLimitKey, text}});
        EXPECT_EQ(ETSAsyncSender::drainLimitMs(), 0) << text;
    }
    useSettings({{ETSAsyncSender::kDrainLimitKey, "300"}, {DIVOzivozuva::ETSClient::kPostTimeoutKey, "300"}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service.answerNext(EventService::Answer::kAck, 3600000));
    const std::string key = initClient();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ets_sendEvent(key.c_str(), newEvent(), 2), 0);
    ASSERT_EQ(service.waitForEvents(1, 60000).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ets_shutdown(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), 300);
    // Far below a post's time-out, with room for a busy machine.
    EXPECT_LT(took.count(), 30000);
    EXPECT_TRUE(logger.contains("did not take the queued events within 300 ms")) << logger.all();
}

// The setting becomes a deadline on the clock: a value past what the clock
// can add is clamped to an hour instead of overflowing it, one below zero
// to no wait at all. Stopping with the largest value still posts what is
// queued; with 0 the queue is dropped at once.
TEST_F(ETSAsyncSenderTest, TheDrainLimitIsClampedBeforeItBecomesADeadline) {
    const struct {
        const char* setting;
        int64_t limit;
    } rows[] = {{"9223372036854775807", ETSAsyncSender::kMaxDrainLimitMs},
                {"99999999999999999999", ETSAsyncSender::kMaxDrainLimitMs},
                {"3600001", ETSAsyncSender::kMaxDrainLimitMs},
                {"3600000", 3600000},
                {"-9223372036854775808", 0},
                {"-1", 0},
                {"0", 0},
                {"not a number", ETSAsyncSender::kDefaultDrainLimitMs}};
    for (const auto& row : rows) {
        useSettings({{ETSAsyncSender::kDrainLimitKey, row.setting}});
        EXPECT_EQ(ETSAsyncSender::drainLimitMs(), row.limit) << row.setting;
    }

    useSettings({{ETSAsyncSender::kDrainLimitKey, "9223372036854775807"}});
    std::string key = initClient();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(ets_sendEvent(key.c_str(), newEvent(), 2), 0);
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_EQ(service.eventBodies().size(), 2u);

    // Nothing posted: the service holds its answer far longer than no wait.
    useSettings({{ETSAsyncSender::kDrainLimitKey, "0"}});
    ASSERT_TRUE(service.answerNext(EventService::Answer::kAck, 20000));
    key = initClient();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(ets_sendEvent(key.c_str(), newEvent(), 2), 0);
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_TRUE(logger.contains("did not take the queued events within 0 ms")) << logger.all();
}

// A sender whose thread never started refuses events (they stay pending and
// can still be sent at once), and stopping it does not wait.
TEST_F(ETSAsyncSenderTest, SenderWithoutThreadRefusesAndStopsAtOnce) {
    ETSAsyncSender::setThreadStartAllowed(false);
    const std::string key = initClient();
    EXPECT_FALSE(ETSAsyncSender::getInstance()->isLive());
    char* guid = newEvent();
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 2), -1);
    EXPECT_TRUE(logger.contains("Thread is not live")) << logger.all();
    EXPECT_EQ(ets_addProperty(guid, "still", "pending"), 0);
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_EQ(service.eventBodies().size(), 1u);
}

// An unknown descriptor key is accepted for the queue and dropped by the
// thread without a post; a post whose acknowledgement never matches is not
// counted as sent.
TEST_F(ETSAsyncSenderTest, UnknownKeyIsDroppedAndAFailedPostIsNotSent) {
    const std::string key = initClient();
    char* unknown = newEvent("CODE", "unknown");
    EXPECT_EQ(ets_sendEvent("no-such-key", unknown, 2), 0);
    ASSERT_TRUE(service.answerNext(EventService::Answer::kOtherGuid));
    ASSERT_TRUE(service.answerNext(EventService::Answer::kOtherGuid));
    char* unacknowledged = newEvent("CODE", "unacknowledged");
    ETSClient::setClock(&clock);
    EXPECT_EQ(ets_sendEvent(key.c_str(), unacknowledged, 2), 0);
    char* fine = newEvent("CODE", "fine");
    EXPECT_EQ(ets_sendEvent(key.c_str(), fine, 2), 0);
    ASSERT_EQ(values(service.waitForEvents(3, 60000)),
              (std::vector<std::string>{"unacknowledged", "unacknowledged", "fine"}));
    // Back among the pending events once the thread is done with it (a
    // minute at most).
    for (int i = 0; i < 6000 && ets_addProperty(unacknowledged, "x", "y") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ets_addProperty(unacknowledged, "x", "y"), 0);
    EXPECT_EQ(ets_addProperty(fine, "x", "y"), -7);
    // The buffers go with the client.
    const std::string unacknowledgedGuid = unacknowledged, unknownGuid = unknown;
    ETSClient::setClock(nullptr);
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_TRUE(logger.contains("Event with guid '" + unacknowledgedGuid + "' was not delivered (-1)")) << logger.all();
    EXPECT_FALSE(logger.contains("'" + unknownGuid + "' was not delivered")) << logger.all();
}

// The workflow, install and IPC threads send and hand over credentials at
// once while the sender thread posts.
TEST_F(ETSAsyncSenderTest, ThreadsSendAndChangeCredentialsWhileTheSenderPosts) {
    useSettings({{ETSAsyncSender::kDrainLimitKey, "600000"}});  // about delivery, as above
    const std::string key = initClient();
    const int kThreads = 3, kEach = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char* guid = nullptr;
                if (ets_createEvent(&guid, "CODE", "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr) != 0 ||
                    ets_addProperty(guid, "p", ("t" + std::to_string(t)).c_str()) != 0 ||
                    ets_sendEvent(key.c_str(), guid, 2) != 0)
                    ++failures;
                ets_setProxyCredentials(("user" + std::to_string(i)).c_str(), "pw");
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_EQ(service.eventBodies().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
