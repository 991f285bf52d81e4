// ctest-labels: unit concurrency
// The elevated relaunch's argument list, result and administrator-privileges
// event, through a recording elevation command.
#include "core/ElevatedRelaunch.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JRXErrorCode.h"
#include "core/WorkflowTestSupport.h"
#include "platform/Elevation.h"
#include "platform/Settings.h"
#include "telemetry/EtsReporter.h"
#include "testing/event-service/EventService.h"

using namespace wftest;

namespace {

const std::string kRecorder = std::string(JRX_BINARY_DIR) + "/testing/record-args/jrx_test_record_args";

struct Relaunch {
    // `display` and `authority`: the display this process would use and the
    // file named for its cookie (XAUTHORITY), when set.
    explicit Relaunch(const std::string& status, const std::string& display = "", const std::string& authority = "")
        : rig(false) {
        out = rig.dir.path() + "/child-args.txt";
        platform::Settings::useValues({{platform::Elevation::kCommandKey, kRecorder + " " + out + " " + status}});
        setOrUnset("DISPLAY", display);
        setOrUnset("XAUTHORITY", authority);
    }
    static void setOrUnset(const char* name, const std::string& value) {
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    }
    int run(std::vector<const char*> args) {
        return relaunchElevated(rig.workflow, rig.session, static_cast<int>(args.size()), args.data());
    }
    // The arguments after the program's own path.
    std::vector<std::string> childArgs() {
        std::vector<std::string> lines = readLines(out);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
    Rig rig;
    std::string out;
};

TEST(ElevatedRelaunchTest, ArgumentsArePassedOnInOrderWithoutTheProcessSerialNumber) {
    Relaunch relaunch("0");
    EXPECT_EQ(0, relaunch.run({"/path/jrx", "--userGuid=abc", "-psn_0_123", "-psn", "--x=1", "--applicationXmlPath="}));
    EXPECT_EQ((std::vector<std::string>{"--userGuid=abc", "-psn", "--x=1", "--applicationXmlPath="}),
              relaunch.childArgs());
    EXPECT_EQ("abc", relaunch.rig.session.userGuid);
    // An empty path still counts: nothing was downloaded.
    EXPECT_EQ(0, relaunch.rig.workflow.downloadsCreated.load());
}

TEST(ElevatedRelaunchTest, WithoutAnApplicationXmlTheParentFetchesOneAndPassesItsPath) {
    Relaunch relaunch("5");
    relaunch.rig.serve(applicationsXml(), testLibrary(), "");
    EXPECT_EQ(5, relaunch.run({"/path/jrx"}));
    EXPECT_EQ(
        (std::vector<std::string>{"--applicationXmlPath=" + relaunch.rig.session.tempWorkFolder + "/applications.xml"}),
        relaunch.childArgs());
    EXPECT_EQ(1, relaunch.rig.workflow.downloadsCreated.load());
}

// The elevation command clears the environment: the display, and the file
// with its cookie, are handed over as options, replacing any the caller
// gave; nothing else of the environment is passed.
TEST(ElevatedRelaunchTest, TheDisplayAndItsAuthorityFileAreHandedOver) {
    Relaunch relaunch("0", ":5", "/run/user/1000/gdm/Xauthority");
    EXPECT_EQ(0, relaunch.run({"/path/jrx", "--display=:9", "--mode=silent", "--displayAuthority=/tmp/x",
                               "--applicationXmlPath=/x"}));
    EXPECT_EQ((std::vector<std::string>{"--mode=silent", "--applicationXmlPath=/x", "--display=:5",
                                        "--displayAuthority=/run/user/1000/gdm/Xauthority"}),
              relaunch.childArgs());
    // Without a display none is handed over, and the caller's are dropped.
    Relaunch without("0");
    EXPECT_EQ(0, without.run({"/path/jrx", "--display=:9", "--applicationXmlPath=/x"}));
    EXPECT_EQ((std::vector<std::string>{"--applicationXmlPath=/x"}), without.childArgs());
}

TEST(ElevatedRelaunchTest, ADismissedPasswordPromptIsTheUsersCancel) {
    Relaunch relaunch(std::to_string(platform::Elevation::kDismissedStatus));
    EXPECT_EQ(kElevationCancelledByUser, relaunch.run({"/path/jrx", "--applicationXmlPath=/x"}));
    EXPECT_EQ(-60006, kElevationCancelledByUser);
}

TEST(ElevatedRelaunchTest, FailuresAreNotReportedAsSuccess) {
    {
        Relaunch relaunch("signal");
        EXPECT_EQ(JRX_ERROR_NO_ADMIN_PRIVILEGE, relaunch.run({"/path/jrx", "--applicationXmlPath=/x"}));
    }
    {
        Relaunch relaunch("255");
        EXPECT_EQ(255, relaunch.run({"/path/jrx", "--applicationXmlPath=/x"}));
    }
    {
        // Rights refused: the elevation command's status, never 0.
        Relaunch relaunch(std::to_string(platform::Elevation::kRefusedStatus));
        EXPECT_EQ(platform::Elevation::kRefusedStatus, relaunch.run({"/path/jrx", "--applicationXmlPath=/x"}));
    }
    {
        // Without its product information no child is started.
        Relaunch relaunch("0");
        relaunch.rig.workflow.productInfoPath.clear();
        EXPECT_EQ(JRX_ERROR_FILE_CORRUPTED, relaunch.run({"/path/jrx"}));
        EXPECT_TRUE(readLines(relaunch.out).empty());
    }
    {
        Relaunch relaunch("0");
        platform::Settings::useValues({{platform::Elevation::kCommandKey, relaunch.rig.dir.path() + "/missing"}});
        EXPECT_EQ(JRX_ERROR_NO_ADMIN_PRIVILEGE, relaunch.run({"/path/jrx", "--applicationXmlPath=/x"}));
    }
}

// The administrator-privileges event as the event service receives it: at
// most one per relaunch, "Success" once the elevated child has run (whatever
// its own status), "Failure" when the prompt was dismissed or the rights
// refused, nothing when the child never ran or was ended by a signal.
TEST(ElevatedRelaunchTest, TheAdminPrivilegesEventSaysWhatBecameOfThePrompt) {
    jrxtest::EventService events;
    ASSERT_TRUE(events.start());
    const std::string dismissed = std::to_string(platform::Elevation::kDismissedStatus);
    const std::string refused = std::to_string(platform::Elevation::kRefusedStatus);
    struct Case {
        std::string status;  // "missing": the elevation command does not exist
        std::vector<std::string> sent;
    };
    const Case cases[] = {{"0", {"Success"}},     {"255", {"Success"}}, {dismissed, {"Failure"}},
                          {refused, {"Failure"}}, {"signal", {}},       {"missing", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(events.server().clearLog());
        Relaunch relaunch(c.status);
        const std::string command = c.status == "missing" ? relaunch.rig.dir.path() + "/missing"
                                                          : kRecorder + " " + relaunch.out + " " + c.status;
        platform::Settings::useValues({{platform::Elevation::kCommandKey, command},
                                       {"tls.ca_file", std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"},
                                       {"users.home", relaunch.rig.dir.path() + "/home"},
                                       {"folders.root", relaunch.rig.dir.path() + "/root"},
                                       {"telemetry.host.production", events.host()},
                                       // what arrives is checked, not how long the end waits
                                       {"telemetry.drain_limit_ms", "600000"}});
        // The real reporter and client in place of the rig's quiet one.
        EtsReporter::destroyInstance();
        EtsReporter::useClient(nullptr);
        relaunch.run({"/path/jrx", "--applicationXmlPath=/x"});
        EtsReporter::destroyInstance();  // posts what is queued
        std::vector<std::string> sent;
        const std::string name = "<eventParam name=\"SLDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE\">";
        for (const std::string& body : events.eventBodies()) {
            EXPECT_NE(body.find("<eventCode>SLDC_BOOTSTRAP_ADMINPRIVELEGES</eventCode>"), std::string::npos) << body;
            const size_t at = body.find(name);
            const size_t from = at + name.size();
            sent.push_back(at == std::string::npos ? "?" : body.substr(from, body.find('<', from) - from));
        }
        EXPECT_EQ(c.sent, sent);
    }
}

}  // namespace
