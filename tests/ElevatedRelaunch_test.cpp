// ctest-labels: integration gui
// The parent role: jrx started by an ordinary user relaunches itself with
// administrator rights through the elevation command of the settings, here
// the project's own elevation tool installed setuid root for the test (a real
// change of user), and the elevated run installs. In a window run the
// elevated copy reads the cookie of the user's display (a private X server
// that asks for it) with that user's rights alone. Runs only as root (it
// installs the tool); skipped elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "testing/package-service/PackageService.h"
#include "testing/support/XvfbServer.h"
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

    // Puts the desktop application that the parent launches once the
    // elevated run has installed in place; it records its launches beside
    // itself, so the ordinary user must be able to write there. Returns its
    // folder.
    std::string placeDesktopApp() {
        const std::string app = dir_ + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
        const bool placed = std::system(("mkdir -p '" + app +
                                         "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" +
                                         app + "/Skyloom' && chmod 0777 '" + app + "'")
                                            .c_str()) == 0;
        return placed ? app : "";
    }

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
    const std::string app = placeDesktopApp();
    ASSERT_FALSE(app.empty());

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

// The user's display lets in only clients with the cookie of the user's
// authority file, and the elevated copy, root, reads the file that
// XAUTHORITY names with that user's rights alone. A file the user cannot
// open as a regular file of their own stops the window run with the
// no-display message and one reason, whatever kept the user out: a file of
// root's in a folder of root's, a name there with nothing behind it, that
// folder's subfolder, a path through a folder link into it, and a file of
// the user's own that only root could read. The user's own file, reached
// through a folder link of theirs, lets the window show and the install
// complete.
TEST_F(ElevatedRelaunchTest, TheCookieFileIsReadWithTheUsersOwnRights) {
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
    if (!testsupport::XvfbServer::xauthInstalled()) GTEST_SKIP() << "no xauth on this machine (package xauth)";
    testsupport::XvfbServer xserver(testsupport::XvfbServer::kCookie);
    ASSERT_TRUE(xserver.ok()) << xserver.error();
    const std::string cookie = jrxtest::readWhole(xserver.authorityFile());
    ASSERT_FALSE(cookie.empty());

    jrxtest::PackageService service;
    ASSERT_TRUE(service.start("good", "copyself " + installedLibrary() + "\n"));
    jrxtest::JrxBundle run(dir_, {{"productinfo.packageserviceurl", service.applicationsUrl()},
                                  {"elevation.command", dir_ + "/elevate/jrx_test_elevate"},
                                  {"users.console_user", "nobody"}});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(installTool(run.executable()));
    ASSERT_FALSE(placeDesktopApp().empty());

    // Each file holds the display's cookie.
    auto place = [](const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
        std::ofstream(path, std::ios::binary) << text;
        return chown(path.c_str(), owner, owner == 0 ? 0 : kNobody) == 0 && chmod(path.c_str(), mode) == 0;
    };
    auto folder = [](const std::string& path, uid_t owner, mode_t mode) {
        return mkdir(path.c_str(), mode) == 0 && chown(path.c_str(), owner, owner == 0 ? 0 : kNobody) == 0 &&
               chmod(path.c_str(), mode) == 0;
    };
    // Root's folder, as /root.
    const std::string roots = dir_ + "/rootonly";
    ASSERT_TRUE(folder(roots, 0, 0700));
    ASSERT_TRUE(place(roots + "/.bashrc", cookie, 0, 0600));
    ASSERT_TRUE(folder(roots + "/.ssh", 0, 0700));
    ASSERT_TRUE(place(roots + "/Xauthority", cookie, kNobody, 0600));
    // The user's folder: their cookie file, and one without access for its
    // owner, which only root could read.
    const std::string mine = dir_ + "/mine";
    ASSERT_TRUE(folder(mine, kNobody, 0700));
    ASSERT_TRUE(place(mine + "/Xauthority", cookie, kNobody, 0600));
    ASSERT_TRUE(place(mine + "/locked", cookie, kNobody, 0000));
    ASSERT_EQ(symlink(roots.c_str(), (run.home() + "/toRoot").c_str()), 0);
    ASSERT_EQ(symlink(mine.c_str(), (run.home() + "/toMine").c_str()), 0);

    const std::string reason = " is refused: user nobody cannot open it as a regular file of their own with one name";
    int tag = 0;
    for (const std::string& file : {roots + "/.bashrc", roots + "/no-such-file", roots + "/.ssh",
                                    run.home() + "/toRoot/Xauthority", mine + "/locked"}) {
        SCOPED_TRACE(file);
        setenv("XAUTHORITY", file.c_str(), 1);
        const jrxtest::JrxResult r =
            run.wait(run.start({}, "refused" + std::to_string(++tag), kNobody), std::chrono::seconds(120));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 1) << r.err << "\n" << run.logs();
        EXPECT_NE(r.err.find("The installer window cannot be shown: no display is available."), std::string::npos)
            << r.err;
        EXPECT_NE(tool_->log().find("\n--displayAuthority=" + file + "\n"), std::string::npos) << tool_->log();
        EXPECT_NE(run.logs().find("The installer window cannot be shown: the authority file " + file + reason),
                  std::string::npos)
            << run.logs();
        EXPECT_FALSE(jrxtest::pathExists(installedLibrary()));
    }

    const std::string good = run.home() + "/toMine/Xauthority";
    setenv("XAUTHORITY", good.c_str(), 1);
    const jrxtest::JrxResult r = run.wait(run.start({}, "good", kNobody), std::chrono::seconds(120));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
    EXPECT_EQ(r.err, "Starting Installer...\n");
    EXPECT_NE(tool_->log().find("\n--displayAuthority=" + good + "\n"), std::string::npos) << tool_->log();
    EXPECT_TRUE(jrxtest::pathExists(installedLibrary())) << run.logs();
}

}  // namespace
