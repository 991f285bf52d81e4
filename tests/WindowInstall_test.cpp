// ctest-labels: integration gui
// Window runs of the real jrx (no silent mode), as root, on a private X
// server, against the local package service, seen and driven from outside as
// a user would (the keyboard through the X server): the window goes from the
// initial screen through the download and the install to the launch of the
// desktop application; with the package service down the warning screen
// offers Retry, and Retry once it is up again completes the install (in
// English and for a console user whose language is German); a proxy that asks
// for credentials gets the ones typed into the proxy sheet, and no credential
// reaches a log. When the X server goes away during the download, the run
// ends as a quit: the reason in the log and on standard error, its work
// folder removed, the quit code as exit status. An ordinary user's run,
// relaunched through the elevation command (which clears the environment),
// shows the window on that user's display, which lets in only clients with
// the cookie of the user's authority file; without the cookie it stops with
// the no-display message. Resources on the user's display that name the
// user's files (a cursor theme by a path, an included file) make the
// elevated copy open none of them. Each run saves a screenshot of every
// screen it passed under build/<folder>/screens/<test>/ and prints the
// files' names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include "testing/support/TrapFolder.h"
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

// The box on the screen around what `window` shows in the links' colour
// (blue, as the window's style gives links).
bool linkBox(Display* display, const TopWindow& window, int& left, int& top, int& right, int& bottom) {
    std::vector<unsigned char> rgb;
    if (!testsupport::grab(display, window.x, window.y, window.width, window.height, rgb)) return false;
    left = top = INT_MAX;
    right = bottom = -1;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * window.width + x) * 3];
            if (p[0] > 40 || p[1] > 40 || p[2] < 200) continue;
            left = std::min(left, window.x + x);
            right = std::max(right, window.x + x);
            top = std::min(top, window.y + y);
            bottom = std::max(bottom, window.y + y);
        }
    return right >= 0;
}

class WindowInstallTest : public jrxtest::RootRunTest {
protected:
    WindowInstallTest() : RootRunTest("the window run is the installer's elevated role (root)", "jrx-e2e-window") {}

    void SetUp() override {
        RootRunTest::SetUp();
        if (setUpStopped()) return;
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        if (access_ == testsupport::XvfbServer::kCookie && !testsupport::XvfbServer::xauthInstalled())
            GTEST_SKIP() << "no xauth on this machine (package xauth)";
        xserver_ = std::make_unique<testsupport::XvfbServer>(access_);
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
        bundles_.clear();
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
    // The fixture keeps it until the run's waiter has ended, also when the
    // test stops early.
    std::shared_ptr<jrxtest::JrxBundle> bundle(const std::string& lang,
                                               std::map<std::string, std::string> settings = {}) {
        settings["productinfo.packageserviceurl"] = service_.applicationsUrl();
        auto run = std::make_shared<jrxtest::JrxBundle>(dir_, settings);
        bundles_.push_back(run);
        const std::string config = run->home() + "/.config";
        const bool ok =
            run->ok() && std::system(("mkdir -p '" + app_ + "' '" + config +
                                      "' && cp '" JRX_BINARY_DIR "/testing/desktop-app/jrx_test_desktop_app' '" + app_ +
                                      "/Skyloom' && echo 'LANG=" + lang + "' > '" + config + "/locale.conf'")
                                         .c_str()) == 0;
        return ok ? run : nullptr;
    }

    // Starts the window run (no silent mode), as the user `asUser` when it
    // is not root, and the screenshots.
    void start(jrxtest::JrxBundle& run, uid_t asUser = 0) {
        const std::string folder = screensFolder();
        std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
        recorder_ = std::make_unique<testsupport::ScreenRecorder>(xserver_->display(), folder);
        const pid_t pid = run.start({}, "window", asUser);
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

    // Waits until the installer's window is on the screen, or the run ends.
    bool waitForTheWindow() {
        return waitWindows([](const std::vector<TopWindow>& windows) {
            for (const TopWindow& w : windows)
                if (w.name == kTitle) return true;
            return false;
        });
    }

    // Waits until the screen shows the cursor named `name`, or the run ends,
    // or a minute has gone.
    bool waitForCursor(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done_ && std::chrono::steady_clock::now() < end) {
            if (testsupport::cursorName(display_) == name) return true;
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

    testsupport::XvfbServer::Access access_ = testsupport::XvfbServer::kAnyClient;
    std::unique_ptr<testsupport::XvfbServer> xserver_;
    Display* display_ = nullptr;
    std::string app_;
    jrxtest::PackageService service_;
    std::unique_ptr<testsupport::ScreenRecorder> recorder_;
    std::thread waiter_;
    std::atomic<bool> done_{false};
    jrxtest::JrxResult result_;
    std::vector<std::shared_ptr<jrxtest::JrxBundle>> bundles_;
};

TEST_F(WindowInstallTest, WindowRunGoesFromTheInitialScreenToTheLaunch) {
    auto run = bundle("en_US.UTF-8");
    ASSERT_TRUE(run);
    // While another installer of the machine holds the bootstrapper lock,
    // the window shows that warning and the run tries again by itself, so
    // one run is enough.
    start(*run);
    const bool windowSeen = waitForTheWindow();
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

// The X server goes away while the run downloads the install library: the
// run ends as a quit, with the reason in its log and on standard error, its
// work folder removed, and the quit code.
TEST_F(WindowInstallTest, ALostDisplayEndsTheRunAsAQuitAndCleansUp) {
    // The archive stops after its first piece, so the run is still
    // downloading it when the display goes, however busy the machine.
    jrxtest::FixtureReply slow;
    slow.method = "GET";
    slow.path = "/dxl/TarvoDXL.zip";
    slow.file = "dxl/TarvoDXL.zip";
    slow.times = 0;
    slow.chunkBytes = 512;
    slow.piecesOnRelease = true;
    ASSERT_TRUE(service_.server().script(slow));
    auto run = bundle("en_US.UTF-8");
    ASSERT_TRUE(run);
    start(*run);

    // The work folder, once the run has named it, and the archive's download
    // under way.
    const std::string named = "Successfully downloaded application xml at path ";
    std::string work;
    bool downloading = false;
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done_ && !(downloading && !work.empty()) && std::chrono::steady_clock::now() < end) {
        const std::string logs = run->logs();
        const size_t at = logs.find(named);
        if (at != std::string::npos && work.empty()) {
            const size_t from = at + named.size();
            work = logs.substr(from, logs.find("/applications.xml", from) - from);
        }
        for (const auto& request : service_.server().requests())
            if (request.method == "GET" && request.target == "/dxl/TarvoDXL.zip") downloading = true;
        if (!(downloading && !work.empty())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(work.empty()) << run->logs();
    ASSERT_TRUE(downloading) << run->logs();
    EXPECT_TRUE(testsupport::findWindow(display_, kTitle));
    // Our own connections go first, then the server.
    recorder_->stop();
    XCloseDisplay(display_);
    display_ = nullptr;
    xserver_->stop();

    const jrxtest::JrxResult r = finish();
    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    const std::string logs = run->logs();
    EXPECT_EQ(r.exitCode, 215) << r.err << "\n" << logs;
    EXPECT_NE(r.err.find("The installer window's display was lost"), std::string::npos) << r.err;
    EXPECT_NE(logs.find("The installer window's display is gone; the run ends as if the user had quit"),
              std::string::npos)
        << logs;
    EXPECT_FALSE(jrxtest::pathExists(work)) << work << " was left behind";
    EXPECT_FALSE(jrxtest::pathExists(installedLibrary()));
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

// Asks `window` to close as a window manager does for its close box.
bool requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}

// Retry got the run past the package service being down; once the install
// has completed the window is closed while the desktop application is being
// launched. Nothing is cancelled any more: the close box is off, as in a run
// without Retry; a close that gets through all the same (handled only once
// the launch is over and the box is on again) and Yes to the confirmation
// leave the run the success it is.
TEST_F(WindowInstallTest, AfterRetryAQuitWhileLaunchingLeavesTheRunASuccess) {
    jrxtest::FixtureReply down;
    down.path = kApplicationsPath;
    down.times = 0;
    down.drop = jrxtest::FixtureReply::Drop::kBeforeReply;
    ASSERT_TRUE(service_.server().script(down));
    auto run = bundle("en_US.UTF-8");
    ASSERT_TRUE(run);
    start(*run);

    TopWindow window;
    const bool warning = waitWindows([&](const std::vector<TopWindow>& windows) {
        for (const TopWindow& w : windows)
            if (w.name == kTitle && w.width >= kErrorScreenWidth && testsupport::drawn(display_, w)) {
                window = w;
                return true;
            }
        return false;
    });
    ASSERT_TRUE(warning) << "no warning screen\n" << finish().err << run->logs();
    ASSERT_TRUE(service_.server().clearScripts());
    ASSERT_TRUE(testsupport::typeKeys(display_, window.id, {XK_Return}));  // Retry

    // The desktop application has started: the window shows the launch for
    // a few seconds before the run ends.
    bool launched = false;
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done_ && !launched && std::chrono::steady_clock::now() < end) {
        launched = !jrxtest::readWhole(app_ + "/launches.log").empty();
        if (!launched) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(launched) << "the desktop application was not launched\n" << finish().err << run->logs();
    ASSERT_TRUE(requestClose(display_, window.id));
    // A quit confirmation, should one come up: Yes.
    TopWindow alert;
    const bool asked = waitWindows([&](const std::vector<TopWindow>& windows) {
        for (const TopWindow& w : windows)
            if (w.id != window.id && w.width > 100 && w.height > 50 && testsupport::drawn(display_, w)) {
                alert = w;
                return true;
            }
        return false;
    });
    if (asked) EXPECT_TRUE(testsupport::typeKeys(display_, alert.id, {XK_Return}));

    const jrxtest::JrxResult r = finish();
    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    const std::string logs = run->logs();
    expectInstalledAndLaunched(r, logs);
}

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

// An ordinary user in a desktop session starts jrx (no silent mode). It
// relaunches itself through the elevation command, which gives the elevated
// copy none of the user's environment; the user's display lets in only
// clients with the cookie of the user's authority file.
class ElevatedWindowTest : public WindowInstallTest {
protected:
    ElevatedWindowTest() { access_ = testsupport::XvfbServer::kCookie; }

    void SetUp() override {
        WindowInstallTest::SetUp();
        if (setUpStopped()) return;
        tool_ = std::make_unique<jrxtest::ElevationTool>();
    }

    void TearDown() override {
        // The setuid tool goes first, whatever happened.
        tool_.reset();
        WindowInstallTest::TearDown();
    }

    // A bundle whose console user is the ordinary user, who starts it; the
    // elevation tool may run its jrx.
    std::shared_ptr<jrxtest::JrxBundle> userBundle() {
        auto run = bundle("en_US.UTF-8", {{"elevation.command", dir_ + "/elevate/jrx_test_elevate"},
                                          {"users.console_user", "nobody"}});
        if (!run || !tool_->install(dir_, run->executable())) return nullptr;
        // The parent, still the ordinary user, launches the desktop
        // application, which records its launches beside itself.
        if (chmod(app_.c_str(), 0777) != 0) return nullptr;
        return run;
    }

    // The user's authority file, as XAUTHORITY names it: a copy of the
    // server's, or `content` when given; the user's own unless `owner` says
    // otherwise.
    std::string userAuthority(jrxtest::JrxBundle& run, const std::string* content = nullptr, uid_t owner = kUser) {
        const std::string file = run.home() + "/.Xauthority";
        const std::string text = content ? *content : jrxtest::readWhole(xserver_->authorityFile());
        std::ofstream(file, std::ios::binary) << text;
        if (chown(file.c_str(), owner, owner == 0 ? 0 : 65534) != 0 || chmod(file.c_str(), 0600) != 0) return "";
        setenv("XAUTHORITY", file.c_str(), 1);
        return file;
    }

    static const uid_t kUser = 65534;  // nobody
    std::unique_ptr<jrxtest::ElevationTool> tool_;
};

TEST_F(ElevatedWindowTest, TheWindowShowsOnTheUsersDisplayAndTheInstallCompletes) {
    auto run = userBundle();
    ASSERT_TRUE(run);
    const std::string authority = userAuthority(*run);
    ASSERT_FALSE(authority.empty());
    start(*run, kUser);
    const bool windowSeen = waitForTheWindow();
    const jrxtest::JrxResult r = finish();
    recorder_->stop();

    ASSERT_TRUE(r.exited) << r.err << "\n" << run->logs();
    EXPECT_TRUE(windowSeen) << "no window titled \"" << kTitle << "\" appeared\n" << r.err;
    // The tool ran the bundle's jrx for the ordinary user, with the display
    // and the user's authority file handed over.
    const std::string log = tool_->log();
    EXPECT_EQ(log.rfind("caller=65534\n", 0), 0u) << log;
    EXPECT_NE(log.find("\n--display=" + xserver_->display() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n--displayAuthority=" + authority + "\n"), std::string::npos) << log;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run->logs();
    EXPECT_EQ(r.err, "Starting Installer...\n");
    // The elevated copy installed, as root; then the parent, still the
    // ordinary user, launched the desktop application.
    struct stat st;
    ASSERT_EQ(stat(installedLibrary().c_str(), &st), 0) << run->logs();
    EXPECT_EQ(st.st_uid, 0u);
    std::string launches;
    for (int i = 0; i < 1200 && launches.empty(); ++i) {  // a minute at most
        launches = jrxtest::readWhole(app_ + "/launches.log");
        if (launches.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(launches.rfind("launch uid=65534\n", 0), 0u) << launches;
    // The initial screen and the progress screen as it moved.
    EXPECT_GE(recorder_->files().size(), 2u);
    EXPECT_TRUE(recorder_->saw("Tarvo_Installer"));
}

// The user's login left resources on the display that name, by a path, a
// cursor theme in a folder of the user's whose index and cursors are FIFOs
// and links to a file beside it, and include a FIFO of that folder. The
// install fails, so the fatal screen with its support link waits for the
// user, who moves the pointer over the window, its link and the link's
// label, and then quits: the window's cursors come from the system's theme,
// and nothing of the folder is opened.
TEST_F(ElevatedWindowTest, TheDisplaysResourcesMakeTheWindowOpenNoFileOfTheUsers) {
    service_.stop();
    ASSERT_TRUE(service_.start("good", "call 4 0\ncall 4 50\nfinal 4\n"));
    auto run = userBundle();
    ASSERT_TRUE(run);
    const std::string authority = userAuthority(*run);
    ASSERT_FALSE(authority.empty());
    testsupport::TrapFolder trap(run->home() + "/look");
    testsupport::plantCursorTheme(trap, "cursor-theme");
    trap.addFifo("included");
    ASSERT_TRUE(trap.ok());
    ASSERT_EQ(std::system(("chown -hR 65534 '" + trap.path() + "' '" + trap.path() + ".bait'").c_str()), 0);
    // Up from whichever icon folder the cursor library looks in.
    const std::string theme = "../../../../../../../.." + trap.path() + "/cursor-theme";
    testsupport::setResources(
        display_, "Xcursor.theme: " + theme + "\nXcursor.size: 32\n#include \"" + trap.path() + "/included\"\n");
    ASSERT_TRUE(trap.start());
    start(*run, kUser);

    TopWindow window;
    const bool fatal = waitWindows([&](const std::vector<TopWindow>& windows) {
        for (const TopWindow& w : windows)
            if (w.name == kTitle && w.width >= kErrorScreenWidth && testsupport::drawn(display_, w)) {
                window = w;
                return true;
            }
        return false;
    });
    ASSERT_TRUE(fatal) << "no fatal screen\n" << finish().err << run->logs();
    EXPECT_TRUE(recorder_->saveNow(display_));
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(linkBox(display_, window, left, top, right, bottom)) << "no link on the fatal screen";
    // A cursor has a name when the cursor library loaded it from a cursor
    // theme's file (one of the X server's cursor font has none): over the
    // link, the link's cursor; right of it, over the rest of its selectable
    // label, the text cursor.
    ASSERT_TRUE(testsupport::movePointer(display_, window.x + window.width / 2, window.y + window.height / 2));
    ASSERT_TRUE(testsupport::movePointer(display_, (left + right) / 2, (top + bottom) / 2));
    const bool linkCursor = waitForCursor("pointer");
    EXPECT_TRUE(linkCursor) << "the cursor over the link: [" << testsupport::cursorName(display_) << "]";
    if (linkCursor) {
        ASSERT_TRUE(testsupport::movePointer(display_, right + 40, (top + bottom) / 2));
        EXPECT_TRUE(waitForCursor("text"))
            << "the cursor over the label: [" << testsupport::cursorName(display_) << "]";
    }
    ASSERT_TRUE(testsupport::typeKeys(display_, window.id, {XK_Return}));  // Quit

    const jrxtest::JrxResult r = finish();
    EXPECT_TRUE(r.exited) << r.err << "\n" << run->logs();
    EXPECT_NE(tool_->log().find("\n--display=" + xserver_->display() + "\n"), std::string::npos) << tool_->log();
    EXPECT_TRUE(trap.opened().empty()) << "opened: " << ::testing::PrintToString(trap.opened());
}

// Without the user's cookie the elevated copy shows nothing and stops with
// the no-display message, the reason in its log: the file lacks the cookie,
// is missing, or is not the user's own.
struct NoCookieCase {
    const char* name;
    const char* why;
};

void PrintTo(const NoCookieCase& c, std::ostream* os) {
    *os << c.name;
}

class ElevatedWindowWithoutCookieTest : public ElevatedWindowTest,
                                        public ::testing::WithParamInterface<NoCookieCase> {};

TEST_P(ElevatedWindowWithoutCookieTest, TheRunStopsWithTheNoDisplayMessage) {
    const std::string c = GetParam().name;
    auto run = userBundle();
    ASSERT_TRUE(run);
    std::string authority;
    if (c == "FileWithoutTheCookie") {
        const std::string empty;
        authority = userAuthority(*run, &empty);
    } else if (c == "NoFile") {
        authority = run->home() + "/.Xauthority";
        setenv("XAUTHORITY", authority.c_str(), 1);
    } else {
        authority = userAuthority(*run, nullptr, 0);
    }
    ASSERT_FALSE(authority.empty());
    start(*run, kUser);
    const bool windowSeen = waitWindows([](const std::vector<TopWindow>& windows) { return !windows.empty(); });
    const jrxtest::JrxResult r = finish();
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_FALSE(windowSeen);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("The installer window cannot be shown: no display is available."), std::string::npos) << r.err;
    // The display was handed over, and refused for this reason.
    const std::string log = tool_->log();
    EXPECT_NE(log.find("\n--display=" + xserver_->display() + "\n"), std::string::npos) << log;
    EXPECT_NE(run->logs().find(std::string("The installer window cannot be shown: ") + "the authority file " +
                               authority + GetParam().why),
              std::string::npos)
        << run->logs();
    EXPECT_FALSE(jrxtest::pathExists(installedLibrary()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElevatedWindowWithoutCookieTest,
    ::testing::Values(NoCookieCase{"FileWithoutTheCookie", " holds no cookie for display"},
                      NoCookieCase{"NoFile", " is refused: user nobody cannot open it"},
                      NoCookieCase{"FileOfAnotherUser", " is refused: user nobody cannot open it"}),
    [](const ::testing::TestParamInfo<NoCookieCase>& info) { return std::string(info.param.name); });

}  // namespace
