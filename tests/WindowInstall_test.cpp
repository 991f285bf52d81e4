// ctest-labels: integration gui
// A window run of the real jrx (no silent mode), as root, on a private X
// server, against the local package service: the window appears with its
// title, the workflow goes from the initial screen through the download and
// the install to the launch of the desktop application, and the run ends
// by itself with 0 once the window is closed by the workflow.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "testing/package-service/PackageService.h"
#include "testing/support/XvfbServer.h"
#include "tests/JrxBundleRun.h"

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xlib.h>

namespace {

const auto kLimit = std::chrono::seconds(120);

// Whether a window named `title` is on the X server's screen.
bool windowShown(Display* display, const std::string& title) {
    bool found = false;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            found = title == name;
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(WindowInstallTest, WindowRunGoesFromTheInitialScreenToTheLaunch) {
    if (geteuid() != 0) GTEST_SKIP() << "the window run is the installer's elevated role (root)";
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
    testsupport::XvfbServer xserver;
    ASSERT_TRUE(xserver.ok()) << xserver.error();

    char tmpl[] = "/tmp/jrx-e2e-window-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);
    {
        jrxtest::PackageService service;
        const std::string installed = dir + "/root/Library/Application Support/Tarvo/Hearthset/Core/TarvoDXL.dylib";
        ASSERT_TRUE(service.start("good", "call 4 0\ncall 4 50\ncopyself " + installed + "\ncall 4 100\nfinal 0\n"));
        jrxtest::JrxBundle run(dir, {{"productinfo.packageserviceurl", service.applicationsUrl()}});
        ASSERT_TRUE(run.ok());
        // The desktop application that the run launches at its end.
        const std::string app = dir + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
        ASSERT_EQ(
            std::system(("mkdir -p '" + app +
                         "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" + app + "/Skyloom'")
                            .c_str()),
            0);

        Display* display = XOpenDisplay(xserver.display().c_str());
        ASSERT_NE(display, nullptr);
        // While another installer of the machine holds the bootstrapper
        // lock, the window shows that warning and the run tries again by
        // itself, so one run is enough.
        const pid_t pid = run.start({}, "window");
        jrxtest::JrxResult r;
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            r = run.wait(pid, kLimit);
            done = true;
        });
        bool windowSeen = false;
        while (!done) {
            windowSeen = windowSeen || windowShown(display, "Tarvo Installer");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        waiter.join();
        XCloseDisplay(display);

        ASSERT_TRUE(r.exited) << r.err << "\n" << run.logs();
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
        EXPECT_TRUE(windowSeen) << "no window titled \"Tarvo Installer\" appeared";
        EXPECT_EQ(r.err, "Starting Installer...\n");
        EXPECT_NE(r.journal.find("start runMode=0"), std::string::npos) << r.journal;
        EXPECT_NE(r.journal.find("end status=0"), std::string::npos) << r.journal;
        EXPECT_TRUE(jrxtest::pathExists(installed));
        const std::string logs = run.logs();
        EXPECT_NE(logs.find("JRX launched in LEGACY mode"), std::string::npos);
        EXPECT_NE(logs.find("Launching Tarvo Skyloom"), std::string::npos) << logs;
        const std::string launches = jrxtest::readWhole(app + "/launches.log");
        EXPECT_EQ(launches.rfind("launch uid=", 0), 0u) << launches;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
