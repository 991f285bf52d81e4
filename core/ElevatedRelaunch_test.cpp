// ctest-labels: unit concurrency
// The elevated relaunch's argument list and result, through a recording
// elevation command.
#include "core/ElevatedRelaunch.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JRXErrorCode.h"
#include "core/WorkflowTestSupport.h"
#include "platform/Elevation.h"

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

}  // namespace
