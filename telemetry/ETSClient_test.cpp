// ctest-labels: integration
#include "telemetry/ETSClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "telemetry/ETSInterface.h"
#include "telemetry/EtsTestSupport.h"
#include "util/TimeStamps.h"

namespace {

using DIVOzivozuva::ETSClient;
using etstest::elementText;
using jrxtest::EventService;

class ETSClientTest : public etstest::EtsServiceTest {};

TEST_F(ETSClientTest, PostsTheEventListExactlyAsTheServiceReceivesIt) {
    ETSClient::setClock(&clock);
    const std::string key = initClient();
    char* guid = nullptr;
    ASSERT_EQ(ets_createEvent(&guid, "SLDC_BOOTSTRAP_DL_START", "NULL_SUB_CODE", "user-1", nullptr, "", nullptr), 0);
    ASSERT_EQ(ets_addProperty(guid, "OS", "mac"), 0);
    ASSERT_EQ(ets_addProperty(guid, "jrxWorkflowID", ""), 0);  // empty: replaced by the file's identifier
    ASSERT_EQ(ets_addProperty(guid, "Product_ID", "A&B"), 0);
    ASSERT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);

    const std::string workflowId = ETSClient::getWorkflowId(nullptr);
    ASSERT_EQ(workflowId.size(), 38u);
    std::string stamp;
    utilFormatISO8601Timestamp(1767323045678LL, stamp);
    auto bodies = service.eventBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<eventList>\n"
              "  <HostedServicesEvent>\n"
              "    <eventGuid>" +
                  std::string(guid) +
                  "</eventGuid>\n"
                  "    <eventDts>" +
                  stamp +
                  "</eventDts>\n"
                  "    <eventCode>SLDC_BOOTSTRAP_DL_START</eventCode>\n"
                  "    <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
                  "    <eventSource>sldc.sldc_client.4.2.0.211</eventSource>\n"
                  "    <userGuid>user-1</userGuid>\n"
                  "    <eventParamData>\n"
                  "      <eventParam name=\"OS\">mac</eventParam>\n"
                  "      <eventParam name=\"Product_ID\">A&amp;B</eventParam>\n"
                  "      <eventParam name=\"TimeStamp\">" +
                  stamp +
                  "</eventParam>\n"
                  "      <eventParam name=\"jrxWorkflowID\">" +
                  workflowId +
                  "</eventParam>\n"
                  "    </eventParamData>\n"
                  "  </HostedServicesEvent>\n"
                  "</eventList>\n");
    // The request line and the connector's headers.
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hsmessaging/rest");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].header("Connection"), "close");
    EXPECT_TRUE(logger.has("20||Events sent successfully. Response Guid Matched")) << logger.all();
    // Sent: no longer pending.
    EXPECT_EQ(ets_addProperty(guid, "late", "x"), -7);
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), -7);
}

// How the service answers, and what a synchronous send makes of it.
struct AnswerCase {
    const char* name;
    std::vector<EventService::Answer> answers;
    int result;
    size_t posts;       // POSTs the service received
    int64_t pausedMs;   // time spent in the pause between attempts
    bool stillPending;  // the event can be sent again
};

class ETSClientAnswers : public ETSClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ETSClientAnswers, AcknowledgementDecidesTheResult) {
    const AnswerCase& c = GetParam();
    ETSClient::setClock(&clock);
    // Only a silent service needs the post's time-out, and a short one keeps
    // that case quick; a service that answers has the default 30 s, which no
    // busy machine uses up before the answer arrives.
    for (EventService::Answer a : c.answers)
        if (a == EventService::Answer::kSilent) useSettings({{ETSClient::kPostTimeoutKey, "1"}});
    for (EventService::Answer a : c.answers) ASSERT_TRUE(service.answerNext(a, 0));
    const std::string key = initClient();
    char* guid = newEvent();
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), c.result);
    EXPECT_EQ(service.eventBodies().size(), c.posts);
    EXPECT_EQ(clock.totalSleptMs(), c.pausedMs);
    // A failed post leaves the event pending: it can be sent again, and the
    // service's default answer acknowledges it.
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), c.stillPending ? 0 : -7);
}

using A = EventService::Answer;
INSTANTIATE_TEST_SUITE_P(Table, ETSClientAnswers,
                         ::testing::Values(AnswerCase{"right", {A::kAck}, 0, 1, 0, false},
                                           AnswerCase{"wrongThenRight", {A::kOtherGuid, A::kAck}, 0, 2, 1000, false},
                                           AnswerCase{"noAckThenRight", {A::kNoAck, A::kAck}, 0, 2, 1000, false},
                                           // Letter case counts: an upper-case GUID is another event's.
                                           AnswerCase{"wrongTwice", {A::kUpperCaseGuid, A::kNoAck}, -1, 2, 1000, true},
                                           AnswerCase{"dropped", {A::kDrop}, -1, 1, 0, true},
                                           // An acknowledgement inside an answer past the
                                           // connector's bound does not count.
                                           AnswerCase{"oversized", {A::kOversized}, -1, 1, 0, true},
                                           AnswerCase{"timedOut", {A::kSilent}, -5, 1, 0, true}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The time-out is the setting's, clamped before it becomes a deadline.
TEST_F(ETSClientTest, LateAnswerBeyondTheTimeOutTimesOut) {
    EXPECT_EQ(ETSClient::postTimeoutSeconds(), 30);
    const struct {
        const char* setting;
        int seconds;
    } rows[] = {{"0", 1}, {"-7", 1}, {"3601", 3600}, {"9223372036854775807", 3600}, {"45", 45}, {"soon", 30}};
    for (const auto& row : rows) {
        useSettings({{ETSClient::kPostTimeoutKey, row.setting}});
        EXPECT_EQ(ETSClient::postTimeoutSeconds(), row.seconds) << row.setting;
    }
    useSettings({{ETSClient::kPostTimeoutKey, "1"}});
    ASSERT_TRUE(service.answerNext(EventService::Answer::kAck, 3000));
    const std::string key = initClient();
    char* guid = newEvent();
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), -5);
    EXPECT_TRUE(logger.has("50||SendEvent failed. HTTPConnectorResponse is : 2")) << logger.all();
}

TEST_F(ETSClientTest, ProxyAuthenticationAndCredentialsKeptOutOfTheLog) {
    const std::string password = "pr0xy-S3cret";
    useSettings(proxySettings());
    ASSERT_TRUE(service.server().setProxyAuth({"basic"}, "bob", password));
    const std::string key = initClient();
    char* guid = newEvent();
    // No credentials: the proxy's demand, at once and without a second attempt.
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), -9);
    EXPECT_TRUE(service.eventBodies().empty());
    EXPECT_EQ(ets_setProxyCredentials("bob", nullptr), -3);
    EXPECT_EQ(ets_setProxyCredentials("bob", "wrong"), 0);
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), -9);
    EXPECT_EQ(ets_setProxyCredentials("bob", password.c_str()), 0);
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);
    EXPECT_EQ(service.eventBodies().size(), 1u);
    bool authenticated = false;
    for (const auto& r : service.server().requests())
        if (r.listener == "proxy" && r.auth == "basic user=bob ok") authenticated = true;
    EXPECT_TRUE(authenticated);
    EXPECT_FALSE(logger.contains(password)) << logger.all();
    EXPECT_FALSE(logger.contains("wrong")) << logger.all();
}

// Refused credentials reach the proxy once, then once more with a post at
// least 10 s later (the test clock's), then with no post at all; every post
// still hears the proxy's demand. Others set later are tried at once.
TEST_F(ETSClientTest, RefusedProxyCredentialsAreNotSentWithEveryEvent) {
    ETSClient::setClock(&clock);
    useSettings(proxySettings());
    ASSERT_TRUE(service.server().setProxyAuth({"basic"}, "bob", "right"));
    const std::string key = initClient();
    ASSERT_EQ(ets_setProxyCredentials("bob", "wrong"), 0);
    const auto sent = [&] {
        int n = 0;
        for (const auto& r : service.server().requests())
            n += r.listener == "proxy" && r.auth.find("user=bob") != std::string::npos;
        return n;
    };
    struct Step {
        int64_t advanceMs;  // the test clock moves before the post
        int credentials;    // requests with credentials so far
    };
    const Step steps[] = {{0, 1}, {0, 1}, {9000, 1}, {1000, 2}, {0, 2}, {60000, 2}, {60000, 2}};
    for (const Step& step : steps) {
        clock.advanceMs(step.advanceMs);
        char* guid = newEvent();
        EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), -9);
        EXPECT_EQ(sent(), step.credentials);
    }
    ASSERT_EQ(ets_setProxyCredentials("bob", "right"), 0);
    char* guid = newEvent();
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);
    EXPECT_EQ(sent(), 3);
}

TEST_F(ETSClientTest, EventsAreNamedByTheirBufferAndArgumentsAreChecked) {
    const std::string key = initClient();
    char* guid = newEvent();
    const std::string copy = guid;  // same text, another buffer
    EXPECT_EQ(ets_addProperty(copy.c_str(), "x", "y"), -7);
    EXPECT_EQ(ets_sendEvent(key.c_str(), copy.c_str(), 1), -7);

    char* none = nullptr;
    EXPECT_EQ(ets_createEvent(&none, "CODE", "", nullptr, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(ets_createEvent(&none, "", "S", nullptr, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(ets_createEvent(nullptr, "CODE", "S", nullptr, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ets_addProperty(guid, nullptr, "v"), -3);
    EXPECT_EQ(ets_sendEvent(nullptr, guid, 1), -3);
    std::string unused;
    EXPECT_EQ(ets_registerClientAppDescriptor(unused, "n", nullptr, "p"), -3);

    // An unregistered key: synchronously -8 and the event stays pending.
    EXPECT_EQ(ets_sendEvent("not-a-key", guid, 1), -8);
    EXPECT_EQ(ets_addProperty(guid, "still", "pending"), 0);
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);
    EXPECT_TRUE(logger.contains("Invalid Event to be send")) << logger.all();

    EXPECT_EQ(ets_shutdown(), 0);
    EXPECT_EQ(ets_shutdown(), 0);
}

TEST_F(ETSClientTest, EndpointByEnvironment) {
    struct Case {
        int environment;
        const char* key;
        const char* path;
    } cases[] = {{0, "telemetry.host.production", "/hsmessaging/rest"},
                 {1, "telemetry.host.development", "/hsmessaging/rest"},
                 {2, "telemetry.host.qa", "/hsmessaging/rest"},
                 {3, "telemetry.host.qa", "/hsmessaging/rest?env=qa2"},
                 {4, "telemetry.host.staging", "/hsmessaging/rest"},
                 {5, "telemetry.host.staging", "/hsmessaging/rest?env=PR-Prod"},
                 {6, "telemetry.host.staging", "/hsmessaging/rest"},
                 {7, "telemetry.host.production", "/hsmessaging/rest"},
                 {-1, "telemetry.host.production", "/hsmessaging/rest"},
                 {9, "telemetry.host.production", "/hsmessaging/rest"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ETSClient::endpointFor(c.environment), std::make_pair(std::string(c.key), std::string(c.path)))
            << c.environment;
    }
    // The host comes from the settings; environment 3 posts with its query.
    useSettings({{"telemetry.host.qa", service.host()}, {"telemetry.host.production", "unused.invalid"}});
    ASSERT_EQ(ets_initialize(&logger, 3, nullptr, nullptr), 0);
    EXPECT_EQ(ETSClient::getInstance()->getBaseUrl(), "https://" + service.host());
    std::string key;
    ASSERT_EQ(ets_registerClientAppDescriptor(key, "n", "1", "p"), 0);
    char* guid = newEvent();
    EXPECT_EQ(ets_sendEvent(key.c_str(), guid, 1), 0);
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/hsmessaging/rest?env=qa2");
    ets_shutdown();
    // Built-in hosts when the settings name none.
    platform::Settings::useValues({});
    ASSERT_EQ(ets_initialize(nullptr, 7, nullptr, nullptr), 0);
    EXPECT_EQ(ETSClient::getInstance()->getBaseUrl(), "https://events.skyloom.invalid");
}

}  // namespace
