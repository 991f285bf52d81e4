// ctest-labels: gui
// The GTK window backend on a private X server: work handed over from other
// threads runs on the main thread in order, the end of the main loop
// releases every waiting caller, modal questions work from the main thread
// too, and the controls report only what the user does. A display that goes
// away ends nothing by itself. A display handed over with its authority file
// is opened with that file's cookie only when the file is the user's own,
// and a display whose settings name a toolkit module by its path (a file
// the display's user chose) is refused, at the start and later; the files
// the display's resources name (an included file, a cursor theme by a
// path) are not opened.
#include "platform/ViewBackendGtk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/GtkTestDriver.h"
#include "testing/support/TempFolder.h"
#include "testing/support/TrapFolder.h"
#include "testing/support/XvfbServer.h"
// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xcursor/Xcursor.h>
#include <gdk/gdkx.h>
#include "testing/support/XScreens.h"
#include "testing/support/XSettingsOwner.h"

namespace {

using platform::ViewBackend;
using platform::ViewBackendGtk;
using testsupport::GtkTestDriver;

testsupport::XvfbServer& xserver() {
    static testsupport::XvfbServer server;
    return server;
}

// Records what the window reports.
struct Recorder : ViewBackend::Listener {
    void controlActivated(ViewBackend::Control control) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(ViewBackendGtk::widgetName(control));
    }
    void closeBoxPressed() override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("closeBox");
    }
    void linkActivated(const std::string& url) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("link " + url);
    }
    void displayLost() override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("displayLost");
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

class ViewBackendGtkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        ASSERT_TRUE(xserver().ok()) << xserver().error();
        ASSERT_TRUE(backend.open());
        backend.buildWindow(&recorder);
        backend.setWindowTitle("Backend test");
        backend.showWindow();
    }

    // Runs the main loop on this thread while `script` runs on another; the
    // loop ends when the script is done.
    void runLoop(const std::function<void()>& script) {
        std::thread t([&] {
            script();
            backend.quitMainLoop();
        });
        backend.runMainLoop();
        t.join();
    }

    testsupport::TempFolder images{"gtkbackend"};
    ViewBackendGtk backend{images.path()};
    Recorder recorder;
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
};

TEST_F(ViewBackendGtkTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<int> offMain{0};
    runLoop([&] {
        EXPECT_FALSE(backend.isMainThread());
        for (int i = 0; i < 200; ++i) {
            // Posted work and waited-for work keep their order.
            backend.performOnMainThread(
                [&, i] {
                    if (std::this_thread::get_id() != mainThread) ++offMain;
                    order.push_back(i);
                },
                i % 10 == 9);
        }
        backend.performOnMainThread([] {}, true);
    });
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(offMain, 0);
    EXPECT_TRUE(backend.closed());
}

TEST_F(ViewBackendGtkTest, EndOfTheLoopReleasesEveryWaitingCaller) {
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // Callers waiting for work, for the sheet and for an alert are all
    // released once the loop has ended, the questions unanswered.
    std::atomic<int> sheetAnswer{0}, alertAnswer{0};
    waiters.emplace_back([&] {
        backend.performOnMainThread([] {}, true);
        ++released;
    });
    waiters.emplace_back([&] {
        sheetAnswer = backend.runSheet();
        ++released;
    });
    waiters.emplace_back([&] {
        alertAnswer = backend.runAlert({"Question", "Really?", "Yes", "No", "", nullptr});
        ++released;
    });
    runLoop([&] {
        ASSERT_TRUE(driver.waitMapped("proxySheet"));
        ASSERT_TRUE(driver.waitMapped("alert"));
    });
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released, 3);
    EXPECT_EQ(sheetAnswer, ViewBackend::kNoAnswer);
    EXPECT_EQ(alertAnswer, ViewBackend::kNoAnswer);
    // After the end nothing waits and nothing runs.
    bool ran = false;
    std::thread late([&] { backend.performOnMainThread([&] { ran = true; }, true); });
    late.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(backend.runAlert({"Question", "Really?", "Yes", "No", "", nullptr}), ViewBackend::kNoAnswer);
}

// The answer is told on the main thread as the button is clicked: once,
// before the asking thread is released, and before what the user does next
// in the same turn.
TEST_F(ViewBackendGtkTest, AnAlertsAnswerIsToldAsItIsGiven) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> events;  // main thread only
    std::atomic<int> toldOffMain{0};
    std::atomic<bool> returned{false};
    bool returnedWhenTold = true;
    int answer = -2;
    std::thread asker([&] {
        ViewBackend::Alert alert{"Question", "Really?", "Yes", "No", "", nullptr};
        alert.answered = [&](int given) {
            if (std::this_thread::get_id() != mainThread) ++toldOffMain;
            returnedWhenTold = returned;
            events.push_back("told " + std::to_string(given));
        };
        answer = backend.runAlert(alert);
        returned = true;
    });
    runLoop([&] {
        ASSERT_TRUE(driver.waitMapped("alert"));
        ASSERT_TRUE(driver.onMain([&] {
            GtkWidget* no = GtkTestDriver::find("alertAlternateButton");
            if (!no) return false;
            gtk_button_clicked(GTK_BUTTON(no));
            events.push_back("next click");
            return true;
        }));
        ASSERT_TRUE(driver.waitUntil([&] { return returned.load(); }));
    });
    asker.join();
    EXPECT_EQ(answer, ViewBackend::kAlternateButton);
    EXPECT_EQ(events, (std::vector<std::string>{"told 0", "next click"}));
    EXPECT_FALSE(returnedWhenTold);
    EXPECT_EQ(toldOffMain, 0);
}

TEST_F(ViewBackendGtkTest, AlertAndSheetAnswerOnTheMainThreadToo) {
    // A helper answers while the main thread waits inside the question.
    std::thread user([&] {
        EXPECT_TRUE(driver.waitMapped("alert"));
        EXPECT_TRUE(driver.key("alert", GDK_KEY_Escape));  // Escape: the alternate answer
    });
    EXPECT_EQ(backend.runAlert({"Question", "Really?", "Yes", "No", "missing", nullptr}),
              ViewBackend::kAlternateButton);
    user.join();

    std::thread sheetUser([&] {
        EXPECT_TRUE(driver.waitMapped("proxySheet"));
        driver.onMain([&] {
            backend.endSheet(7);
            return true;
        });
    });
    EXPECT_EQ(backend.runSheet(), 7);
    sheetUser.join();
}

TEST_F(ViewBackendGtkTest, ControlsReportOnlyTheUser) {
    runLoop([&] {
        driver.onMain([&] {
            // Set by the program: no report.
            backend.setChecked(ViewBackend::kSheetRemember, true);
            backend.setChecked(ViewBackend::kSheetRemember, false);
            backend.setVisible(ViewBackend::kQuitButton, true);
            backend.setText(ViewBackend::kQuitButton, "Cancel");
            backend.setLink(ViewBackend::kSupportLink, "Support & help", "https://support.test/a?b=1&c=<2>");
            // A missing image leaves the control as it was.
            EXPECT_FALSE(backend.setImage(ViewBackend::kSideIcon, "nothing-here"));
            return true;
        });
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(driver.text("supportLink"), "Support & help");

        // The close box reports only while enabled; the window stays.
        driver.onMain([&] {
            backend.setEnabled(ViewBackend::kCloseBox, false);
            return true;
        });
        EXPECT_TRUE(driver.closeRequest("installerWindow"));
        driver.settle();
        EXPECT_TRUE(recorder.take().empty());
        driver.onMain([&] {
            backend.setEnabled(ViewBackend::kCloseBox, true);
            return true;
        });
        EXPECT_TRUE(driver.click("closeBox"));
        EXPECT_TRUE(driver.closeRequest("installerWindow"));
        EXPECT_TRUE(driver.waitUntil([&] { return recorder.size() == 2; }));
        EXPECT_TRUE(driver.click("quitButton"));
        EXPECT_TRUE(driver.onMain([] {
            GtkWidget* link = GtkTestDriver::find("supportLink");
            gboolean handled = FALSE;
            g_signal_emit_by_name(link, "activate-link", "https://support.test/a?b=1&c=<2>", &handled);
            return handled == TRUE;
        }));
        const std::vector<std::string> expected = {"closeBox", "closeBox", "quitButton",
                                                   "link https://support.test/a?b=1&c=<2>"};
        EXPECT_TRUE(driver.waitUntil([&] { return recorder.size() >= expected.size(); }));
        EXPECT_EQ(recorder.take(), expected);
        EXPECT_TRUE(driver.onMain([] { return GtkTestDriver::mapped("installerWindow"); }));
        // The password entry never shows what is typed.
        EXPECT_FALSE(driver.onMain(
            [] { return gtk_entry_get_visibility(GTK_ENTRY(GtkTestDriver::find("sheetPasswordEntry"))) == TRUE; }));
    });
}

// A title of any length keeps the window as wide as a short one: it is cut
// with an ellipsis in the title bar instead of pushing the close box and the
// buttons off the screen.
TEST_F(ViewBackendGtkTest, ALongTitleDoesNotWidenTheWindow) {
    runLoop([&] {
        const auto width = [&] {
            driver.settle();
            int w = 0;
            driver.onMain([&] {
                GtkWidget* window = GtkTestDriver::find("installerWindow");
                GtkRequisition natural;
                gtk_widget_get_preferred_size(window, nullptr, &natural);
                w = natural.width;
                return true;
            });
            return w;
        };
        // The installer's narrowest screen.
        driver.onMain([&] {
            backend.setContentSize(439, 150);
            return true;
        });
        const int shortWidth = width();
        ASSERT_GT(shortWidth, 0);
        driver.onMain([&] {
            backend.setWindowTitle(std::string(20000, 'W'));
            return true;
        });
        EXPECT_EQ(width(), shortWidth);
    });
}

// The X server goes away under a running window (in a child process of the
// test, which this ends): the process does not end at once; waiting callers
// and questions are released, the listener is told, and once the loop is
// ended the end function given ends the process. Exit status 0 when all of
// that held.
void runUntilTheDisplayIsLost() {
    testsupport::XvfbServer server;
    ViewBackendGtk backend{JRX_TEST_TMP};
    Recorder recorder;
    if (!server.ok() || !backend.open()) std::_Exit(10);
    backend.buildWindow(&recorder);
    backend.showWindow();
    std::atomic<int> failures{0};
    auto check = [&](bool held, const char* what) {
        if (held) return;
        std::fprintf(stderr, "not so: %s\n", what);
        ++failures;
    };
    std::thread owner([&] {
        backend.performOnMainThread([] {}, true);
        server.stop();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recorder.size() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        check(recorder.size() == 1, "the listener was told");
        check(backend.closed(), "closed");
        bool ran = false;
        backend.performOnMainThread([&] { ran = true; }, true);
        check(!ran, "work handed over is dropped");
        check(backend.runAlert({"Question", "Really?", "Yes", "No", "", nullptr}) == ViewBackend::kNoAnswer,
              "a question is not answered");
        check(backend.runSheet() == ViewBackend::kNoAnswer, "the sheet is not answered");
        backend.quitMainLoop();
    });
    backend.setLostDisplayEnd([&] {
        owner.join();
        check(recorder.take() == std::vector<std::string>{"displayLost"}, "told once, of the lost display");
        std::_Exit(failures == 0 ? 0 : 20);
    });
    backend.runMainLoop();
    std::fprintf(stderr, "the main loop returned\n");
    std::_Exit(30);
}

TEST(ViewBackendGtkLostDisplayTest, ALostDisplayReleasesEveryoneAndEndsThroughTheEndFunction) {
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runUntilTheDisplayIsLost(), ::testing::ExitedWithCode(0), "");
}

// A display handed over to the installer with the user's authority file, on
// a server that lets in only clients with its cookie.
class HandedOverDisplayTest : public ::testing::Test {
protected:
    static testsupport::XvfbServer& server() {
        static testsupport::XvfbServer s(testsupport::XvfbServer::kCookie);
        return s;
    }

    void SetUp() override {
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        if (!testsupport::XvfbServer::xauthInstalled()) GTEST_SKIP() << "no xauth on this machine (package xauth)";
        ASSERT_TRUE(server().ok()) << server().error();
        authority = folder.path() + "/Xauthority";
        std::filesystem::copy_file(server().authorityFile(), authority);
        ASSERT_EQ(chmod(authority.c_str(), 0600), 0);
    }

    // A copy of the test module, which marks itself when loaded.
    std::string plantModule() {
        const std::string module = folder.path() + "/libplanted.so";
        std::filesystem::copy_file(std::string(JRX_BINARY_DIR) + "/testing/gtk-module/libjrx_test_gtk_module.so",
                                   module);
        return module;
    }

    testsupport::TempFolder folder{"handover"};
    std::string authority;
    ViewBackendGtk backend{folder.path()};
    Recorder recorder;
};

TEST_F(HandedOverDisplayTest, TheDisplayIsOpenedWithTheCookieOfTheUsersFile) {
    backend.useDisplay(server().display(), authority, getuid());
    ASSERT_TRUE(backend.open()) << backend.openFailure();
    EXPECT_EQ(std::string(gdk_display_get_name(gdk_display_get_default())), server().display());
    backend.buildWindow(&recorder);
    backend.showWindow();
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
    std::thread t([&] {
        EXPECT_TRUE(driver.waitMapped("installerWindow"));
        backend.quitMainLoop();
    });
    backend.runMainLoop();
    t.join();
}

// What is refused, and why: the display's name, the authority file (which
// the user must be able to open as a regular file of their own with one
// name, not a link; whatever keeps the user out, one reason) and the cookie
// in it.
struct RefusedCase {
    const char* name;
    const char* why;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedHandOverTest : public HandedOverDisplayTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedHandOverTest, OpenFailsWithTheReason) {
    const std::string c = GetParam().name;
    std::string display = server().display();
    std::string file = authority;
    uid_t owner = getuid();
    if (c == "RemoteDisplay") {
        display = "localhost" + display;
    } else if (c == "DisplayWithAPath") {
        display += "/../0";
    } else if (c == "RelativeFile") {
        file = "Xauthority";
    } else if (c == "MissingFile") {
        file += ".missing";
    } else if (c == "Link") {
        file = folder.path() + "/link";
        ASSERT_EQ(symlink(authority.c_str(), file.c_str()), 0);
    } else if (c == "SecondName") {
        ASSERT_EQ(link(authority.c_str(), (folder.path() + "/second").c_str()), 0);
    } else if (c == "OtherUsersFile") {
        owner = getuid() + 1;
    } else if (c == "Folder") {
        file = folder.path();
    } else if (c == "NoCookieForTheDisplay") {
        ASSERT_TRUE(testsupport::writeFile(authority, "", 0600));
    } else if (c == "WrongCookie") {
        // An entry for any host and display, with a cookie the server does
        // not know.
        const std::string entry = std::string(
                                      "\xff\xff\0\0\0\0\0\x12"
                                      "MIT-MAGIC-COOKIE-1"
                                      "\0\x10",
                                      28) +
                                  std::string(16, 'x');
        ASSERT_TRUE(testsupport::writeFile(authority, entry, 0600));
    }
    backend.useDisplay(display, file, owner);
    EXPECT_FALSE(backend.open());
    EXPECT_NE(backend.openFailure().find(GetParam().why), std::string::npos) << backend.openFailure();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedHandOverTest,
                         ::testing::Values(RefusedCase{"RemoteDisplay", "is not the name of a local display"},
                                           RefusedCase{"DisplayWithAPath", "is not the name of a local display"},
                                           RefusedCase{"RelativeFile", "no authority file is named"},
                                           RefusedCase{"MissingFile", "cannot open it as a regular file of their own"},
                                           RefusedCase{"Link", "cannot open it as a regular file of their own"},
                                           RefusedCase{"SecondName", "cannot open it as a regular file of their own"},
                                           RefusedCase{"OtherUsersFile", "is refused: "},
                                           RefusedCase{"Folder", "cannot open it as a regular file of their own"},
                                           RefusedCase{"NoCookieForTheDisplay", "holds no cookie for display"},
                                           RefusedCase{"WrongCookie", "refused the connection"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// The display's settings manager names a module by its path when the window
// opens: the display is refused and the module never loaded.
TEST_F(HandedOverDisplayTest, ADisplayWhoseSettingsNameAModuleByItsPathIsRefused) {
    const std::string module = plantModule();
    testsupport::XSettingsOwner settings(server().display(), {{"Gtk/Modules", module}});
    ASSERT_TRUE(settings.ok());
    backend.useDisplay(server().display(), authority, getuid());
    EXPECT_FALSE(backend.open());
    EXPECT_NE(backend.openFailure().find("gtk-modules"), std::string::npos) << backend.openFailure();
    EXPECT_FALSE(testsupport::pathExists(module + ".loaded")) << "the planted module was loaded";
}

// Named later, while the window runs: the setting keeps the value it had.
TEST_F(HandedOverDisplayTest, ALaterSettingThatNamesAModuleByItsPathIsNotTaken) {
    const std::string module = plantModule();
    testsupport::XSettingsOwner settings(server().display(), {{"Gtk/FontName", "Sans 10"}});
    ASSERT_TRUE(settings.ok());
    backend.useDisplay(server().display(), authority, getuid());
    ASSERT_TRUE(backend.open()) << backend.openFailure();
    backend.buildWindow(&recorder);
    backend.showWindow();
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
    auto setting = [&](const char* name) {
        return driver.onMain([&] {
            gchar* text = nullptr;
            g_object_get(gtk_settings_get_default(), name, &text, nullptr);
            std::string value = text ? text : "";
            g_free(text);
            return value;
        });
    };
    std::thread t([&] {
        EXPECT_EQ(setting("gtk-font-name"), "Sans 10");
        settings.publish({{"Gtk/FontName", "Sans 11"}, {"Gtk/Modules", module}});
        // The window has taken the new settings.
        EXPECT_TRUE(driver.waitUntil([&] {
            gchar* text = nullptr;
            g_object_get(gtk_settings_get_default(), "gtk-font-name", &text, nullptr);
            const bool taken = text && std::string(text) == "Sans 11";
            g_free(text);
            return taken;
        }));
        EXPECT_EQ(setting("gtk-modules"), "");
        backend.quitMainLoop();
    });
    backend.runMainLoop();
    t.join();
    EXPECT_FALSE(testsupport::pathExists(module + ".loaded")) << "the planted module was loaded";
}

// The display's resources (left by the user's login) include a FIFO of the
// user's and name a cursor theme of the user's by a path: the window opens
// neither, and its cursors come from the system's default theme.
TEST_F(HandedOverDisplayTest, TheWindowOpensNoFileTheDisplaysResourcesName) {
    testsupport::TrapFolder trap(folder.path() + "/user");
    testsupport::plantCursorTheme(trap, "theme");
    trap.addFifo("included");
    ASSERT_TRUE(trap.ok());
    Display* user = XOpenDisplay(server().display().c_str());
    ASSERT_NE(user, nullptr);
    testsupport::setResources(user, "Xcursor.theme: ../../../../../../../.." + trap.path() + "/theme\n#include \"" +
                                        trap.path() + "/included\"\n");
    ASSERT_TRUE(trap.start());
    backend.useDisplay(server().display(), authority, getuid());
    const bool opened = backend.open();
    // The server outlives this test: later windows on it find no resources.
    testsupport::setResources(user, "");
    XCloseDisplay(user);
    ASSERT_TRUE(opened) << backend.openFailure();
    backend.buildWindow(&recorder);
    backend.setLink(ViewBackend::kSupportLink, "Support", "https://support.example/");
    backend.showWindow();
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
    std::thread t([&] {
        EXPECT_TRUE(driver.waitMapped("installerWindow"));
        // The cursors the window's widgets ask for, as they ask.
        const std::string theme = driver.onMain([] {
            GdkDisplay* display = gdk_display_get_default();
            for (const char* name : {"text", "pointer", "default", "wait"})
                if (GdkCursor* cursor = gdk_cursor_new_from_name(display, name)) g_object_unref(cursor);
            const char* name = XcursorGetTheme(gdk_x11_display_get_xdisplay(display));
            return std::string(name ? name : "");
        });
        EXPECT_EQ(theme, "default");
        backend.quitMainLoop();
    });
    backend.runMainLoop();
    t.join();
    EXPECT_TRUE(trap.opened().empty()) << "opened: " << ::testing::PrintToString(trap.opened());
}

}  // namespace
