// ctest-labels: integration
// A silent install by the real jrx, as root, against the local package
// service and the local event service: the workflow's download and install
// events reach the event service in order, each acknowledged, with the
// event source and parameters the installer gives them (for a failed run
// too, and never with a secret of the run in them), and the run ends
// within the drain limit when the event service is slow, does not answer at
// all or cannot be looked up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/event-service/EventService.h"
#include "testing/package-service/PackageService.h"
#include "testing/support/SilentResolver.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::EventService;
using jrxtest::JrxBundle;
using jrxtest::JrxResult;
using jrxtest::PackageService;

const auto kLimit = std::chrono::seconds(120);

std::string elementText(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return "";
    const size_t end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? "" : xml.substr(start + open.size(), end - start - open.size());
}

std::string param(const std::string& xml, const std::string& name) {
    const std::string open = "<eventParam name=\"" + name + "\">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return "<absent>";
    return xml.substr(start + open.size(), xml.find('<', start + open.size()) - start - open.size());
}

class TelemetryTest : public jrxtest::RootRunTest {
protected:
    void SetUp() override {
        RootRunTest::SetUp();
        if (setUpStopped()) return;
        ASSERT_TRUE(events.start());
    }
    void TearDown() override {
        events.stop();
        RootRunTest::TearDown();
    }
    std::map<std::string, std::string> settings(const PackageService& service) {
        return {{"productinfo.packageserviceurl", service.applicationsUrl()},
                {"packageservice.api_key", "e2e-api-key"},
                {"telemetry.host.production", events.host()}};
    }
    // The same for a test of what arrives rather than of the drain's bound:
    // the run waits as long as a busy machine needs to post its last events.
    std::map<std::string, std::string> deliverySettings(const PackageService& service) {
        std::map<std::string, std::string> values = settings(service);
        values["telemetry.drain_limit_ms"] = "600000";
        return values;
    }

    EventService events;
};

TEST_F(TelemetryTest, InstallEventsReachTheEventService) {
    PackageService service;
    ASSERT_TRUE(service.start(
        "good", "call 1 0\ncall 2 40\ncall 5 50\ncopyself " + installedLibrary() + "\ncall 4 100\nfinal 0\n"));
    JrxBundle run(dir_, deliverySettings(service));
    ASSERT_TRUE(run.ok());
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();

    // The run drains its queue before it ends: every event is there.
    const std::vector<std::string> bodies = events.eventBodies();
    std::vector<std::string> codes;
    for (const std::string& b : bodies) codes.push_back(elementText(b, "eventCode"));
    EXPECT_EQ(codes, (std::vector<std::string>{"SLDC_BOOTSTRAP_DL_START", "SLDC_BOOTSTRAP_DL_END",
                                               "SLDC_BOOTSTRAP_INSTALL_START", "SLDC_BOOTSTRAP_INSTALL_END"}))
        << run.logs();
    std::string workflowId;
    for (const std::string& b : bodies) {
        EXPECT_EQ(elementText(b, "eventSource"), "sldc.sldc_client.4.2.0.211");
        EXPECT_EQ(elementText(b, "eventSubCode"), "NULL_SUB_CODE");
        EXPECT_EQ(param(b, "OS"), "mac");
        EXPECT_EQ(param(b, "SLDC_Install_Mode"), "Fresh");
        EXPECT_EQ(param(b, "OSVersion"), "10.9.5");
        EXPECT_EQ(param(b, "TimeStamp"), elementText(b, "eventDts"));
        // One workflow for the whole run.
        if (workflowId.empty()) workflowId = param(b, "jrxWorkflowID");
        EXPECT_EQ(param(b, "jrxWorkflowID"), workflowId);
    }
    EXPECT_EQ(workflowId.size(), 38u);
    if (bodies.size() > 1) {
        EXPECT_EQ(param(bodies[1], "SLDC_DL_Complete_BefCancel"), "0");
    }
    const std::string logs = run.logs();
    EXPECT_NE(logs.find("is being sent"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("was not delivered"), std::string::npos) << logs;
}

// A silent run whose event service is slow, never answers, or cannot even
// be looked up (its name server is silent, as on many offline machines) ends
// within the drain limit (2 s by default) of the moment it starts to wait for
// its events: measured from that line of its log to the end of the process.
TEST_F(TelemetryTest, TheRunEndsWithinTheDrainLimitWhateverTheEventServiceDoes) {
    const auto kBound = std::chrono::milliseconds(2000);
    // For a busy machine (the process still has to end). A post waits two
    // minutes for its answer, which the slow service gives after an hour:
    // only the drain limit can end the run within the bound.
    const auto kMargin = std::chrono::seconds(20);
    testsupport::SilentResolver resolver(dir_);
    ASSERT_TRUE(resolver.ok()) << resolver.error();
    enum Service { kSlow, kSilent, kLookupHangs };
    struct Case {
        const char* name;
        Service service;
    };
    for (const Case& c : {Case{"slow", kSlow}, Case{"silent", kSilent}, Case{"lookup hangs", kLookupHangs}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(events.server().clearLog());
        ASSERT_TRUE(events.clearAnswers());
        for (int i = 0; i < 8 && c.service != kLookupHangs; ++i) {
            const bool queued = c.service == kSlow ? events.answerNext(EventService::Answer::kAck, 3600000)
                                                   : events.answerNext(EventService::Answer::kSilent);
            ASSERT_TRUE(queued);
        }
        PackageService service;
        ASSERT_TRUE(service.start(
            "good", "call 1 0\ncall 2 40\ncall 5 50\ncopyself " + installedLibrary() + "\ncall 4 100\nfinal 0\n"));
        std::system(("rm -rf '" + dir_ + "/JRX.app' '" + dir_ + "/root' '" + dir_ + "/home'").c_str());
        std::map<std::string, std::string> values = settings(service);
        values["telemetry.post_timeout_s"] = "120";
        if (c.service == kLookupHangs) values["telemetry.host.production"] = testsupport::SilentResolver::kHangingHost;
        JrxBundle run(dir_, values);
        ASSERT_TRUE(run.ok());
        std::function<bool()> inNamespace;
        if (c.service == kLookupHangs) inNamespace = [&resolver] { return resolver.useInThisProcess(); };
        const pid_t pid = run.start({"--mode=silent"}, "run", 0, inNamespace);
        ASSERT_GT(pid, 0);

        // Until the run starts to wait for its events (or ends).
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        const std::string waiting = "Waiting for the async thread to get the task completed";
        bool sawWait = false;
        std::chrono::steady_clock::time_point waitStart;
        siginfo_t info{};
        while (std::chrono::steady_clock::now() < limit) {
            if (run.logs().find(waiting) != std::string::npos) {
                waitStart = std::chrono::steady_clock::now();
                sawWait = true;
                break;
            }
            info.si_pid = 0;
            if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        JrxResult r = run.wait(pid, kLimit);
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
        ASSERT_TRUE(sawWait) << run.logs();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(ended - waitStart);
        std::printf("%s: the run ended %lld ms after it began to wait for its events\n", c.name,
                    static_cast<long long>(waited.count()));
        EXPECT_LT(waited, kBound + kMargin) << run.logs();
        const std::string logs = run.logs();
        EXPECT_NE(logs.find("did not take the queued events within 2000 ms"), std::string::npos) << logs;
        if (c.service == kLookupHangs) {
            EXPECT_TRUE(resolver.takeQuery(0))
                << "the event service's name was not looked up through the test's server";
            EXPECT_TRUE(events.eventBodies().empty());
        } else {
            EXPECT_FALSE(events.eventBodies().empty());
        }
    }
}

TEST_F(TelemetryTest, SilentEventServiceDoesNotHoldTheRun) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(events.answerNext(EventService::Answer::kSilent));
    PackageService service;
    ASSERT_TRUE(service.start("good", "call 5 50\ncopyself " + installedLibrary() + "\ncall 4 100\nfinal 0\n"));
    JrxBundle run(dir_, settings(service));
    ASSERT_TRUE(run.ok());
    const auto start = std::chrono::steady_clock::now();
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
    // The drain bound (2 s), far below a post's 30-second time-out per event.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(events.eventBodies().size(), 1u);
    EXPECT_NE(run.logs().find("did not take the queued events within 2000 ms"), std::string::npos) << run.logs();
}

// A successful and a failed silent run (the install library ends with a
// failure status), with proxy credentials saved in the store and an API key
// for the package service: each run's events reach the event service in
// order, every one acknowledged, the failed run's install result says so,
// and no event holds a secret of the run.
TEST_F(TelemetryTest, EventsOfASuccessfulAndAFailedRunArriveInOrderWithoutSecrets) {
    const std::string user = "telemetry-proxy-user", password = "Telemetry-Pw-19!", apiKey = "e2e-api-key";
    struct Case {
        const char* name;
        const char* final;
        int exitCode;
        const char* lastEvent;
    };
    for (const Case& c : {Case{"successful", "final 0\n", 0, "SLDC_BOOTSTRAP_INSTALL_END"},
                          Case{"failed", "final 5\n", -1, "SLDC_BOOTSTRAP_INSTALL_FATAL_ERROR"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(events.server().clearLog());
        PackageService service;
        ASSERT_TRUE(service.start(
            "good", "call 1 0\ncall 2 40\ncall 5 50\ncopyself " + installedLibrary() + "\ncall 4 100\n" + c.final));
        std::system(("rm -rf '" + dir_ + "/JRX.app' '" + dir_ + "/root' '" + dir_ + "/home'").c_str());
        JrxBundle run(dir_, deliverySettings(service));
        ASSERT_TRUE(run.ok());
        const std::string save = std::string(JRX_BINARY_DIR) + "/testing/prefs-store/jrx_test_prefs_store" +
                                 " --settings='" + run.path() + "/Contents/Resources/platform.ini' --user='" + user +
                                 "' --password='" + password + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(save.c_str()), 0);
        JrxResult r = run.run({"--mode=silent"}, kLimit);
        ASSERT_TRUE(r.exited) << r.err;
        if (c.exitCode == 0)
            EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
        else
            EXPECT_NE(r.exitCode, 0) << r.err << "\n" << run.logs();

        const std::vector<std::string> bodies = events.eventBodies();
        std::vector<std::string> codes;
        for (const std::string& b : bodies) codes.push_back(elementText(b, "eventCode"));
        EXPECT_EQ(codes, (std::vector<std::string>{"SLDC_BOOTSTRAP_DL_START", "SLDC_BOOTSTRAP_DL_END",
                                                   "SLDC_BOOTSTRAP_INSTALL_START", c.lastEvent}))
            << run.logs();
        if (c.exitCode != 0 && !bodies.empty()) {
            EXPECT_EQ(param(bodies.back(), "Error_Code"), "DXL_STATUS_PACKAGE_NOT_INSTALLED") << bodies.back();
        }
        for (const std::string& b : bodies)
            for (const std::string& secret : {user, password, apiKey})
                EXPECT_EQ(b.find(secret), std::string::npos) << secret << " in an event: " << b;
        EXPECT_EQ(run.logs().find("was not delivered"), std::string::npos) << run.logs();
    }
}

}  // namespace
