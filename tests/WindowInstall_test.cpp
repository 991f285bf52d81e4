// ctest-labels: integration gui
// Window runs of the real jrx (no silent mode), as root, on a private X
// server, against the local package service, seen and driven from outside as
// a user would (the keyboard through the X server): the window goes from the
// initial screen through the download and the install to the launch of the
// desktop application; with the package service down the warning screen
// offers Retry, and Retry once it is up again completes the install (in
// English and for a console user whose language is German); a proxy that asks
// for credentials gets the ones typed into the proxy sheet, and no credential
// reaches a log. Each run saves a screenshot of every screen it passed under
// build/<folder>/screens/<test>/ and prints the files' names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include "testing/support/XScreens.h"
#include "testing/support/XvfbServer.h"

namespace {

using testsupport::TopWindow;

const auto kLimit = std::chrono::seconds(120);
const char kTitle[] = "Tarvo Installer";
// The width of the window's warning and fatal screens (the progress screen
// is narrower).
const int kErrorScreenWidth = 550;
// Where the package service answers with the application description.
const char kApplicationsPath[] = "/tarvo-ffc-external/core/v1/applications";

class WindowInstallTest : public jrxtest::RootRunTest {
protected:
    WindowInstallTest() : RootRunTest("the window run is the installer's elevated role (root)", "jrx-e2e-window") {}

    void SetUp() override {
        RootRunTest::SetUp();
        if (setUpStopped()) return;
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        xserver_ = std::make_unique<testsupport::XvfbServer>();
        ASSERT_TRUE(xserver_->ok()) << xserver_->error();
        app_ = dir_ + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
        ASSERT_TRUE(
            service_.start("good", "call 4 0\ncall 4 50\ncopyself " + installedLibrary() + "\ncall 4 100\nfinal 0\n"));
        testsupport::tolerateXErrors();
        display_ = XOpenDisplay(xserver_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }

    void TearDown() override {
        if (waiter_.joinable()) waiter_.join();
        if (recorder_) {
            recorder_->stop();
            std::cout << "Screenshots of the screens the run passed (" << screensFolder() << "):\n";
            for (const std::string& f : recorder_->files()) std::cout << "  " << f << "\n";
        }
        if (display_) XCloseDisplay(display_);
        service_.stop();
        RootRunTest::TearDown();
    }

    static std::string screensFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        return std::string(JRX_BINARY_DIR) + "/screens/" + name;
    }

    // A bundle for the run, whose console user's language is `lang`, with
    // the desktop application that the run launches at its end in place.
    std::unique_ptr<jrxtest::JrxBundle> bundle(const std::string& lang,
                                               std::map<std::string, std::string> settings = {}) {
        settings["productinfo.packageserviceurl"] = service_.applicationsUrl();
        auto run = std::make_unique<jrxtest::JrxBundle>(dir_, settings);
        const std::string config = run->home() + "/.config";
        const bool ok =
            run->ok() && std::system(("mkdir -p '" + app_ + "' '" + config +
                                      "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" + app_ +
                                      "/Skyloom' && echo 'LANG=" + lang + "' > '" + config + "/locale.conf'")
                                         .c_str()) == 0;
        return ok ? std::move(run) : nullptr;
    }

    // Starts the window run (no silent mode) and the screenshots.
    void start(jrxtest::JrxBundle& run) {
        const std::string folder = screensFolder();
        std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
        recorder_ = std::make_unique<testsupport::ScreenRecorder>(xserver_->display(), folder);
        const pid_t pid = run.start({}, "window");
        waiter_ = std::thread([this, &run, pid] {
            result_ = run.wait(pid, kLimit);
            done_ = true;
        });
    }

    // Waits until `test` holds for the windows on the screen, or the run ends.
    bool waitWindows(const std::function<bool(const std::vector<TopWindow>&)>& test) {
        while (!done_) {
            if (test(testsupport::viewableWindows(display_))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    jrxtest::JrxResult finish() {
        if (waiter_.joinable()) waiter_.join();
        return result_;
    }

    void expectInstalledAndLaunched(const jrxtest::JrxResult& r, const std::string& logs) {
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << logs;
        EXPECT_EQ(r.err, "Starting Installer...\n");
        EXPECT_NE(r.journal.find("start runMode=0"), std::string::npos) << r.journal;
        EXPECT_NE(r.journal.find("end status=0"), std::string::npos) << r.journal;
        EXPECT_TRUE(jrxtest::pathExists(installedLibrary()));
        EXPECT_NE(logs.find("Launching Tarvo Skyloom"), std::string::npos) << logs;
        const std::string launches = jrxtest::readWhole(app_ + "/launches.log");
        EXPECT_EQ(launches.rfind("launch uid=", 0), 0u) << launches;
    }

    std::unique_ptr<testsupport::XvfbServer> xserver_;
    Display* display_ = nullptr;
    std::string app_;
    jrxtest::PackageService service_;
    std::unique_ptr<testsupport::ScreenRecorder> recorder_;
    std::thread waiter_;
    std::atomic<bool> done_{false};
    jrxtest::JrxResult result_;
};

TEST_F(WindowInstallTest, WindowRunGoesFromTheInitialScreenToTheLaunch) {
    auto run = bundle("en_US.UTF-8");
    ASSERT_TRUE(run);
    // While another installer of the machine holds the bootstrapper lock,
    // the window shows that warning and the run tries again by itself, so
    // one run is enough.
    start(*run);
    const bool windowSeen = waitWindows([](const std::vector<TopWindow>& windows) {
        for (const TopWindow& w : windows)
            if (w.name == kTitle) return true;
        return false;
    });
    const jrxtest::JrxResult r = finish();
    recorder_->stop();

    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    EXPECT_TRUE(windowSeen) << "no window titled \"" << kTitle << "\" appeared";
    const std::string logs = run->logs();
    expectInstalledAndLaunched(r, logs);
    EXPECT_NE(logs.find("JRX launched in LEGACY mode"), std::string::npos);
    // The initial screen and the progress screen as it moved.
    EXPECT_GE(recorder_->files().size(), 2u);
    EXPECT_TRUE(recorder_->saw("Tarvo_Installer"));
}

// The package service is down (every request for the application
// description loses its connection): the warning screen, in the console
// user's language, offers Retry with the focus on it; the service comes up
// and Return in the window (Retry) completes the install.
struct LanguageCase {
    const char* name;
    const char* lang;
    const char* title;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowRetryTest : public WindowInstallTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(WindowRetryTest, PackageServiceDownThenUpRetryCompletesTheInstall) {
    const LanguageCase& c = GetParam();
    jrxtest::FixtureReply down;
    down.path = kApplicationsPath;
    down.times = 0;
    down.drop = jrxtest::FixtureReply::Drop::kBeforeReply;
    ASSERT_TRUE(service_.server().script(down));
    auto run = bundle(c.lang);
    ASSERT_TRUE(run);
    start(*run);

    TopWindow window;
    const bool warning = waitWindows([&](const std::vector<TopWindow>& windows) {
        for (const TopWindow& w : windows)
            if (w.name == c.title && w.width >= kErrorScreenWidth && testsupport::drawn(display_, w)) {
                window = w;
                return true;
            }
        return false;
    });
    ASSERT_TRUE(warning) << "no warning screen in a window titled \"" << c.title << "\"\n"
                         << finish().err << run->logs();
    ASSERT_TRUE(service_.server().clearScripts());
    EXPECT_TRUE(recorder_->saveNow(display_));  // the warning screen as drawn
    ASSERT_TRUE(testsupport::typeKeys(display_, window.id, {XK_Return}));

    const jrxtest::JrxResult r = finish();
    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    const std::string logs = run->logs();
    expectInstalledAndLaunched(r, logs);
    // The dictionary of the user's language was found (no fall-back).
    EXPECT_EQ(logs.find("Defaulting to english"), std::string::npos) << logs;
    // Requests for the application description before and after Retry.
    int asked = 0;
    for (const auto& q : service_.server().requests())
        if (q.target.find(kApplicationsPath) == 0) ++asked;
    EXPECT_GE(asked, 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowRetryTest,
                         ::testing::Values(LanguageCase{"English", "en_US.UTF-8", "Tarvo Installer"},
                                           LanguageCase{"German", "de_DE.UTF-8", "Tarvo-Installationsprogramm"}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// A proxy between the run and the package service asks for credentials and
// none are saved: the proxy sheet comes up over the window; the user name and
// password typed into it go through and the install completes; neither
// reaches a log or the run's output.
TEST_F(WindowInstallTest, ProxySheetCarriesTypedCredentialsThroughTheProxy) {
    const std::string user = "sheet-user", password = "typed-pw-42";
    jrxtest::FixtureServer proxy;
    ASSERT_TRUE(proxy.start());
    ASSERT_TRUE(proxy.setProxyAuth({"basic"}, user, password));
    const std::string port = std::to_string(proxy.proxyPort());
    auto run = bundle("en_US.UTF-8", {{"proxy.https.enable", "1"},
                                      {"proxy.https.host", "127.0.0.1"},
                                      {"proxy.https.port", port},
                                      {"proxy.http.enable", "1"},
                                      {"proxy.http.host", "127.0.0.1"},
                                      {"proxy.http.port", port}});
    ASSERT_TRUE(run);
    start(*run);

    // The sheet: another window over the installer's window, once drawn.
    TopWindow sheet;
    const bool sheetShown = waitWindows([&](const std::vector<TopWindow>& windows) {
        bool main = false, other = false;
        for (const TopWindow& w : windows) {
            if (w.name == kTitle)
                main = true;
            else if (w.width > 100 && w.height > 50 && testsupport::drawn(display_, w)) {
                other = true;
                sheet = w;
            }
        }
        return main && other;
    });
    ASSERT_TRUE(sheetShown) << "no proxy sheet appeared\n" << finish().err << run->logs();
    EXPECT_TRUE(recorder_->saveNow(display_));  // the sheet as drawn
    // The focus starts in the user name; Tab to the password; Return is
    // the sheet's Continue.
    std::vector<KeySym> keys = testsupport::textKeys(user);
    keys.push_back(XK_Tab);
    for (KeySym k : testsupport::textKeys(password)) keys.push_back(k);
    keys.push_back(XK_Return);
    ASSERT_TRUE(testsupport::typeKeys(display_, sheet.id, keys));

    const jrxtest::JrxResult r = finish();
    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    const std::string logs = run->logs();
    expectInstalledAndLaunched(r, logs);
    std::string auth;
    for (const auto& q : proxy.requests())
        if (q.listener == "proxy") auth += q.method + " " + q.target + " [" + q.auth + "]\n";
    EXPECT_NE(auth.find("[basic user=" + user + " ok]"), std::string::npos) << auth;
    for (const std::string& secret : {user, password}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " reached a log";
        EXPECT_EQ(r.err.find(secret), std::string::npos);
        EXPECT_EQ(r.out.find(secret), std::string::npos);
    }
    EXPECT_TRUE(recorder_->saw("Tarvo_Installer+"));  // a picture with the sheet over the window
}

}  // namespace
