// ctest-labels: gui
// The GTK window backend on a private X server: work handed over from other
// threads runs on the main thread in order, the end of the main loop
// releases every waiting caller, modal questions work from the main thread
// too, and the controls report only what the user does.
#include "platform/ViewBackendGtk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/GtkTestDriver.h"
#include "testing/support/TempFolder.h"
#include "testing/support/XvfbServer.h"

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
        alertAnswer = backend.runAlert({"Question", "Really?", "Yes", "No", ""});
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
    EXPECT_EQ(backend.runAlert({"Question", "Really?", "Yes", "No", ""}), ViewBackend::kNoAnswer);
}

TEST_F(ViewBackendGtkTest, AlertAndSheetAnswerOnTheMainThreadToo) {
    // A helper answers while the main thread waits inside the question.
    std::thread user([&] {
        EXPECT_TRUE(driver.waitMapped("alert"));
        EXPECT_TRUE(driver.key("alert", GDK_KEY_Escape));  // Escape: the alternate answer
    });
    EXPECT_EQ(backend.runAlert({"Question", "Really?", "Yes", "No", "missing"}), ViewBackend::kAlternateButton);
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

}  // namespace
