// Test support of the telemetry tests: a local event service, settings that
// point the production endpoint at it and trust the test CA, a console
// user's home of its own (the workflow-identifier file lives there), and a
// clean client afterwards.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Settings.h"
#include "telemetry/ETSClient.h"
#include "telemetry/ETSInterface.h"
#include "testing/event-service/EventService.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"
#include "util/Clock.h"

namespace etstest {

class EtsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testsupport::TempFolder::make("jrx-ets");
        ASSERT_FALSE(home_.empty());
        ASSERT_TRUE(service.start());
        useSettings({});
    }
    void TearDown() override {
        ets_shutdown();
        DIVOzivozuva::ETSClient::setClock(nullptr);
        platform::Settings::useValues({});
        service.stop();
        testsupport::TempFolder::remove(home_);
    }
    // The base settings plus `more`.
    void useSettings(const std::map<std::string, std::string>& more) {
        std::map<std::string, std::string> values = {{"tls.ca_file", jrxtest::FixtureServer::caFile()},
                                                     {"users.home", home_},
                                                     {"folders.root", home_ + "/root"},
                                                     {"telemetry.host.production", service.host()}};
        for (const auto& kv : more) values[kv.first] = kv.second;
        platform::Settings::useValues(values);
    }
    // Settings that send HTTPS through the service's proxy.
    std::map<std::string, std::string> proxySettings() {
        const std::string port = std::to_string(service.server().proxyPort());
        return {{"proxy.https.enable", "yes"}, {"proxy.https.host", "127.0.0.1"}, {"proxy.https.port", port}};
    }
    // Initialises the client on the production endpoint and registers the
    // bootstrapper's descriptor; its key.
    std::string initClient() {
        EXPECT_EQ(ets_initialize(&logger, 7, nullptr, nullptr), 0);
        std::string key;
        EXPECT_EQ(ets_registerClientAppDescriptor(key, "sldc_client", "4.2.0.211", "sldc"), 0);
        return key;
    }
    // A new pending event with one parameter; its GUID buffer.
    char* newEvent(const char* code = "CODE", const char* value = "v") {
        char* guid = nullptr;
        EXPECT_EQ(ets_createEvent(&guid, code, "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ets_addProperty(guid, "p", value), 0);
        return guid;
    }

    jrxtest::EventService service;
    testsupport::RecordingLogger logger;
    // For the tests that hand it to the client (ETSClient::setClock); it
    // outlives the client's shutdown in TearDown.
    TestClock clock{true, 1767323045678LL};
    std::string home_;
};

// The text of the first element `name` in `xml`; "" when there is none.
inline std::string elementText(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return "";
    const size_t end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? "" : xml.substr(start + open.size(), end - start - open.size());
}

}  // namespace etstest
