// ctest-labels: integration
// ctest-resource-lock: jrx_launcher_semaphore
// An update-mode run of jrx that installs from the local package service
// while the desktop application (the scripted stand-in) follows it on the
// update channel: the start request, progress, the channel closed at the
// end, and the desktop application launched afterwards.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/package-service/PackageService.h"
#include "testing/support/PrivateFolder.h"
#include "tests/JrxBundleRun.h"

extern char** environ;

namespace {

TEST(UpdateInstallTest, InstallsWhileTheDesktopApplicationFollows) {
    if (geteuid() != 0) GTEST_SKIP() << "the updating process runs as root";
    // The run ends by posting the launcher's semaphore, whose name is the
    // whole machine's: in a /dev/shm of its own it wakes no launcher of
    // another copy of the suite.
    testsupport::usePrivateFolder("/dev/shm");
    char tmpl[] = "/tmp/jrx-e2e-update-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);
    const std::string pipe = "jrx-e2e-update-" + std::to_string(getpid());
    {
        jrxtest::PackageService service;
        const std::string installed = dir + "/root/Library/Application Support/Tarvo/Hearthset/Core/TarvoDXL.dylib";
        ASSERT_TRUE(service.start(
            "good", "call 4 0\ncall 7 50\ncopyself " + installed + "\ncall 4 100\ncall 6 100\nfinal 0\n"));
        jrxtest::JrxBundle run(dir, {{"productinfo.packageserviceurl", service.applicationsUrl()}});
        ASSERT_TRUE(run.ok());
        // The desktop application that the run launches when it has installed.
        const std::string app = dir + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
        ASSERT_EQ(
            std::system(("mkdir -p '" + app +
                         "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" + app + "/Skyloom'")
                            .c_str()),
            0);
        const std::string script = dir + "/script", transcript = dir + "/transcript";
        std::ofstream(script) << "open\nexpect JRX_STARTED\nstart - - -\ndrain 90000\n";

        std::vector<std::string> args = {JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app",
                                         "--script=" + script, "--pipe=" + pipe, "--transcript=" + transcript};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t sld;
        ASSERT_EQ(posix_spawn(&sld, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        jrxtest::JrxResult r = run.run({"--mode=update", "--sldPipeName=" + pipe}, std::chrono::seconds(120));
        int status = 0;
        waitpid(sld, &status, 0);

        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
        const std::string t = jrxtest::readWhole(transcript);
        EXPECT_EQ(t.rfind("recv JRX_STARTED\n", 0), 0u) << t;
        EXPECT_NE(t.find("recv PROGRESS"), std::string::npos) << t;
        // Package-update progress is scaled into 5-100; completion ends with 100 % and QUIT.
        EXPECT_NE(
            t.find("recv PROGRESS percent=52 isComplete=false isCancelEnabled=false IpcPackageUpdateStarted=true"),
            std::string::npos)
            << t;
        EXPECT_NE(
            t.find("recv PROGRESS percent=100 isComplete=true isCancelEnabled=false IpcPackageUpdateStarted=false\n"
                   "recv QUIT"),
            std::string::npos)
            << t;
        EXPECT_EQ(t.find("recv ERROR"), std::string::npos) << t;
        EXPECT_NE(t.find("closed"), std::string::npos) << t;
        EXPECT_NE(r.journal.find("start runMode=3"), std::string::npos) << r.journal;
        EXPECT_TRUE(jrxtest::pathExists(installed));
        // Launched with the arguments of a launch by the installer.
        const std::string launches = jrxtest::readWhole(app + "/launches.log");
        EXPECT_EQ(launches.rfind("launch uid=", 0), 0u) << launches;
        EXPECT_NE(launches.find("\n--mode=JRX\n"), std::string::npos) << launches;
    }
    unlink(("/tmp/" + pipe + "_IN").c_str());
    unlink(("/tmp/" + pipe + "_OUT").c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
