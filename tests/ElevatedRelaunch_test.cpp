// ctest-labels: integration
// The parent role: jrx started by an ordinary user relaunches itself with
// administrator rights through the elevation command of the settings, here
// the project's own elevation tool installed setuid root for the test (a real
// change of user), and the elevated run installs. Runs only as root (it
// installs the tool); skipped elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

namespace {

const uid_t kNobody = 65534;

class ElevatedRelaunchTest : public jrxtest::RootRunTest {
protected:
    ElevatedRelaunchTest() : RootRunTest("installing the elevation tool needs root", "jrx-elevate") {}

    void TearDown() override {
        // The setuid tool goes first, whatever happened.
        tool_.reset();
        RootRunTest::TearDown();
    }

    // Installs the elevation tool setuid root, allowed to run `program` only.
    bool installTool(const std::string& program) { return tool_->install(dir_, program); }

    std::unique_ptr<jrxtest::ElevationTool> tool_ = std::make_unique<jrxtest::ElevationTool>();
};

TEST_F(ElevatedRelaunchTest, OrdinaryUserRelaunchesThroughTheElevationCommand) {
    jrxtest::PackageService service;
    const std::string installed = dir_ + "/root/Library/Application Support/Tarvo/Hearthset/Core/TarvoDXL.dylib";
    ASSERT_TRUE(service.start("good", "copyself " + installed + "\n"));
    jrxtest::JrxBundle run(dir_, {{"productinfo.packageserviceurl", service.applicationsUrl()},
                                  {"elevation.command", dir_ + "/elevate/jrx_test_elevate"},
                                  {"users.console_user", "nobody"}});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(installTool(run.executable()));
    // The desktop application the parent launches once the elevated run has
    // installed; it records its launches beside itself, so the ordinary user
    // must be able to write there.
    const std::string app = dir_ + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
    ASSERT_EQ(
        std::system(("mkdir -p '" + app + "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" +
                     app + "/Skyloom' && chmod 0777 '" + app + "'")
                        .c_str()),
        0);

    jrxtest::JrxResult r = run.wait(run.start({"--mode=silent"}, "parent", kNobody), std::chrono::seconds(120));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();

    // The tool was called by the ordinary user, for the bundle's own jrx with
    // the run's mode.
    const std::string log = jrxtest::readWhole(dir_ + "/elevate/elevate.log");
    EXPECT_EQ(log.rfind("caller=65534\n", 0), 0u) << log;
    EXPECT_NE(log.find("\n" + run.executable() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n--mode=silent\n"), std::string::npos) << log;
    // The elevated run installed, as root.
    struct stat st;
    ASSERT_EQ(stat(installed.c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_uid, 0u);
    // Then the parent, still the ordinary user, launched the desktop application.
    std::string launches;
    for (int i = 0; i < 100 && launches.empty(); ++i) {
        launches = jrxtest::readWhole(app + "/launches.log");
        if (launches.empty()) usleep(50 * 1000);
    }
    // Its arguments carry the pipe name and identifiers handed to the elevated run.
    auto relaunchValue = [&](const std::string& key) {
        const std::string prefix = "\n--" + key + "=";
        size_t at = log.find(prefix);
        if (at == std::string::npos) return std::string("<missing " + key + ">");
        at += prefix.size();
        return log.substr(at, log.find('\n', at) - at);
    };
    const std::string pipe = relaunchValue("prvHelperPipeName"), workflow = relaunchValue("workflowId");
    EXPECT_EQ(launches, "launch uid=65534\n--appletVersion=1.0\n--mode=JRX\n--helperBridgeName=" + pipe +
                            "\n--jrxWorkflowID=" + workflow + "\n--jrxInstallerWorkflowID=" +
                            relaunchValue("jrxInstallerWorkflowID") + "\n--mode=silent\n--prvHelperPipeName=" + pipe +
                            "\n--shouldLaunchSLD=false\n--workflowId=" + workflow + "\nend\n")
        << log;
}

}  // namespace
