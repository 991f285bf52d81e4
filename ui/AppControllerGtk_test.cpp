// ctest-labels: gui
// The installer window on GTK, shown on a private X server: every screen,
// the proxy sheet and the two questions, driven through the view mediator
// from a workflow-like thread while a user-like thread looks, answers and
// takes a screenshot of each. The screenshots go to <build>/screens (the
// test prints the folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/session/JRXSessionProxy.h"
#include "platform/ViewBackendGtk.h"
#include "testing/support/GtkTestDriver.h"
#include "testing/support/XvfbServer.h"
#include "ui/AppController.h"
#include "ui/ViewMediator.h"

namespace {

using platform::ViewBackend;
using testsupport::GtkTestDriver;

// Screenshot folder under the build tree; shot() creates it when needed and writes one PNG per
// named state into it.
const std::string kScreens = std::string(JRX_BINARY_DIR) + "/screens";
// Icon folder handed to the GTK backend when the fixture builds it.
const std::string kIcons = std::string(JRX_BINARY_DIR) + "/ui/icons";

// One X server for the whole test program: the function-local static is built on first use and
// lives until the program exits, so both tests share the same display.
testsupport::XvfbServer& xserver() {
    static testsupport::XvfbServer server;
    return server;
}

// Each test gets a fresh session, mediator and backend; SetUp wires the mediator to the session,
// and the driver runs all its probes through the backend's main-thread hand-off.
class AppControllerGtkTest : public ::testing::Test {
protected:
    // Order matters: the X server must be up before the backend opens its display, and the
    // animation setting is changed only after the display is open.
    void SetUp() override {
        // Without Xvfb the test is skipped, not failed.
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        ASSERT_TRUE(xserver().ok()) << xserver().error();
        ASSERT_TRUE(backend.open()) << "cannot open display " << xserver().display();
        // Screenshots show the end state of every change, not a transition.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        // The mediator gets the session, the session's dictionary and its view handles; run()
        // stores the controller in those view handles, and runWindow checks afterwards that they
        // are empty again.
        mediator.setSession(&session);
        mediator.setUtils(&session.utils);
        mediator.setViewHandles(&session.viewHandles);
    }

    // Runs the window on this (main) thread; `script` runs on its own thread
    // once the window is up, like the workflow; the window closes after it.
    void runWindow(const std::function<void()>& script) {
        std::thread workflow;
        // startWorkflow is called once the window is up and only starts the script thread, so the
        // window keeps running while the script drives it; workflow, script and the fixture all
        // stay alive until the join below.
        AppController controller(backend, &mediator, &session, [&] {
            workflow = std::thread([&] {
                script();
                // Also when the script stopped early.
                mediator.closeUI();
            });
        });
        // Lets the script reach controller methods that these tests do not send through the
        // mediator: the update offer and the complete-fatal screen. It is cleared once the
        // controller is gone.
        controllerPtr = &controller;
        // Blocks this thread until closeUI; the window's event loop runs here.
        controller.run();
        // The thread is joinable only if startWorkflow was called, so a window that never came up
        // leaves nothing to join.
        if (workflow.joinable()) workflow.join();
        controllerPtr = nullptr;
        // Once run() has returned, the controller must have detached itself from the session's
        // view handles.
        EXPECT_EQ(session.viewHandles.appController.load(), nullptr);
    }

    // A user-like thread that runs `user` while the calling thread blocks in
    // `blocking` (a modal question or the sheet).
    void withUser(const std::function<void()>& blocking, const std::function<void()>& user) {
        // The user thread starts first so that it can wait for the modal window while this thread
        // is blocked inside the modal call; that call returns only after the user thread has
        // answered, and the join then waits for its remaining checks.
        std::thread t(user);
        blocking();
        t.join();
    }

    // A failing mkdir, for example when the folder already exists, is ignored; the path is
    // returned for messages.
    std::string shot(const std::string& name) {
        mkdir(kScreens.c_str(), 0755);
        const std::string path = kScreens + "/" + name + ".png";
        EXPECT_TRUE(driver.screenshot(path)) << path;
        return path;
    }

    // Every probe runs on the GTK main thread through the driver, and the script thread waits for
    // its result.
    bool visible(const std::string& name) {
        return driver.onMain([&] { return GtkTestDriver::mapped(name); });
    }
    bool sensitive(const std::string& name) {
        return driver.onMain([&] {
            GtkWidget* w = GtkTestDriver::find(name);
            // A widget that cannot be found counts as not sensitive.
            return w && gtk_widget_is_sensitive(w);
        });
    }
    bool focused(const std::string& name) {
        return driver.onMain([&] {
            GtkWidget* w = GtkTestDriver::find(name);
            return w && gtk_widget_is_focus(w);
        });
    }
    // The allocated size of the window's content area, as "WxH".
    std::string contentSize() {
        // Reads "none" when the content widget is missing, so a failed size check still prints
        // something.
        return driver.onMain([&] {
            GtkWidget* w = GtkTestDriver::find("windowContent");
            if (!w) return std::string("none");
            return std::to_string(gtk_widget_get_allocated_width(w)) + "x" +
                   std::to_string(gtk_widget_get_allocated_height(w));
        });
    }
    // Polls until the allocation matches: a screen change is handed to the main thread and the
    // layout follows later, so a single read could still see the old size.
    bool waitContentSize(const std::string& size) {
        return driver.waitUntil([&] {
            GtkWidget* w = GtkTestDriver::find("windowContent");
            return w && std::to_string(gtk_widget_get_allocated_width(w)) + "x" +
                                std::to_string(gtk_widget_get_allocated_height(w)) ==
                            size;
        });
    }

    // The members are destroyed in reverse order, so the driver, whose hand-off uses the backend,
    // goes before the backend, and the mediator goes before the session it points into.
    JRXSessionProxy session;
    ViewMediator mediator;
    platform::ViewBackendGtk backend{kIcons};
    AppController* controllerPtr = nullptr;
    // The hand-off passes true to performOnMainThread, so each driver call returns only after its
    // work has run on the main thread.
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
};

// One window goes through every screen in turn; each step starts from the state the previous step
// left behind, which is why actions are cleared and the quit Yes is taken back further down.
TEST_F(AppControllerGtkTest, EveryScreenDialogAndSheet) {
    std::printf("Screenshots of the window: %s\n", kScreens.c_str());
    runWindow([&] {
        // Initial screen.
        ASSERT_TRUE(driver.waitMapped("installerWindow"));
        // The initial screen has the progress size, kProgressWidth by kProgressHeight.
        EXPECT_TRUE(waitContentSize("439x123")) << contentSize();
        shot("1-initial");
        EXPECT_EQ(driver.onMain([] {
            return std::string(gtk_window_get_title(GTK_WINDOW(GtkTestDriver::find("installerWindow"))));
        }),
                  "Tarvo Installer");
        EXPECT_EQ(driver.text("titleLabel"), "Initializing Installer");
        EXPECT_EQ(driver.text("progressText"), "0% complete");
        EXPECT_TRUE(visible("closeBox"));
        // The close box is shown but insensitive until the workflow enables Quit.
        EXPECT_FALSE(sensitive("closeBox"));
        EXPECT_FALSE(visible("quitButton"));
        EXPECT_FALSE(visible("retryButton"));
        EXPECT_FALSE(visible("supportLink"));

        // Progress screen.
        mediator.enableProgressScreenWithTitle("Downloading Skyloom desktop", true);
        // The percent is handed over without waiting, so the text is polled; 37.9 gives the whole
        // percent 37 for the text, while the bar takes 0.379.
        mediator.updateProgressPercent(37.9f);
        EXPECT_TRUE(driver.waitUntil(
            [] { return GtkTestDriver::textOf(GtkTestDriver::find("progressText")) == "37% complete"; }));
        EXPECT_EQ(driver.text("titleLabel"), "Downloading Skyloom desktop");
        // The bar's fraction is the percent divided by 100, checked to within 0.001.
        EXPECT_NEAR(driver.onMain([] {
            return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(GtkTestDriver::find("progressBar")));
        }),
                    0.379, 0.001);
        shot("2-progress");

        // Warning screen with Retry.
        const std::string warning =
            "Another installer is currently running, which must be closed before installing this product. "
            "Please close other installers. (Error code: 81)";
        mediator.enableWarningErrorScreen(warning, true);
        // Both error screens use kErrorWidth by kErrorHeight.
        EXPECT_TRUE(waitContentSize("550x160")) << contentSize();
        EXPECT_EQ(driver.text("titleLabel"), "We've encountered the following issues");
        EXPECT_EQ(driver.text("messageLabel"), warning);
        EXPECT_TRUE(visible("retryButton"));
        // When Retry is enabled, it takes the focus.
        EXPECT_TRUE(focused("retryButton"));
        EXPECT_TRUE(visible("quitButton"));
        EXPECT_TRUE(sensitive("closeBox"));
        EXPECT_FALSE(visible("progressBar"));
        EXPECT_EQ(driver.text("retryButton"), "Retry");
        EXPECT_EQ(driver.text("quitButton"), "Cancel");
        shot("3-warning");

        // Retry after 207 puts the network hint into the title line.
        session.exitCode = 207;
        EXPECT_TRUE(driver.click("retryButton"));
        EXPECT_EQ(session.pendingUserAction, UserAction::Retry);
        EXPECT_EQ(driver.text("titleLabel"), "Please connect to internet, then try again.");
        EXPECT_TRUE(visible("quitButton"));
        // After Retry, Quit stays visible but disabled.
        EXPECT_FALSE(sensitive("quitButton"));
        // Cleared so that later checks see only new actions.
        session.pendingUserAction = 0;

        // Fatal screen with the support link.
        const std::string fatal =
            "There seems to be a problem with the download process. For troubleshooting tips, please visit our "
            "customer support page. (Error code: 201)";
        // The progress screen comes in between, so the fatal screen starts from the progress state
        // and not from the state Retry left.
        mediator.enableProgressScreenWithTitle("", true);
        mediator.enableFatalErrorScreen(fatal, true);
        EXPECT_TRUE(waitContentSize("550x160")) << contentSize();
        EXPECT_TRUE(visible("supportLink"));
        EXPECT_EQ(driver.text("supportLink"), "Customer support website");
        // Without Retry, the focus goes to Quit.
        EXPECT_TRUE(focused("quitButton"));
        EXPECT_FALSE(visible("retryButton"));
        shot("4-fatal");

        // Complete-fatal screen.
        controllerPtr->enableFatalErrorScreen("Skyloom desktop failed to install. (Error code: 42)",
                                              "Installation failed", false);
        EXPECT_EQ(driver.text("quitButton"), "Close");
        EXPECT_EQ(driver.text("titleLabel"), "Installation failed");
        EXPECT_FALSE(visible("supportLink"));
        shot("5-complete-fatal");

        // The proxy sheet: the password is masked; Continue stores both.
        withUser([&] { mediator.ShowProxyDialogWithTitle("", "", ""); },
                 [&] {
                     ASSERT_TRUE(driver.waitMapped("proxySheet"));
                     EXPECT_TRUE(driver.type("sheetUserEntry", "proxy-user"));
                     EXPECT_TRUE(driver.type("sheetPasswordEntry", "s3cr3t"));
                     // The password entry must not show its text.
                     EXPECT_FALSE(driver.onMain([] {
                         return gtk_entry_get_visibility(GTK_ENTRY(GtkTestDriver::find("sheetPasswordEntry"))) == TRUE;
                     }));
                     EXPECT_TRUE(driver.click("sheetRemember"));
                     EXPECT_TRUE(driver.onMain([] {
                         return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(GtkTestDriver::find("sheetRemember"))) ==
                                TRUE;
                     }));
                     EXPECT_EQ(driver.text("sheetMessage"), "Please provide your proxy server username and password");
                     EXPECT_EQ(driver.text("sheetSubmitButton"), "Continue");
                     shot("6-proxy-sheet");
                     // Continue ends the blocking call; the stored values are checked after
                     // withUser returns.
                     EXPECT_TRUE(driver.click("sheetSubmitButton"));
                 });
        EXPECT_EQ(session.proxyUserName.get(), "proxy-user");
        EXPECT_EQ(session.proxyPassword.get(), "s3cr3t");
        EXPECT_TRUE(session.rememberCredentials);
        EXPECT_EQ(session.pendingUserAction, UserAction::ProxyCredentialsSubmitted);
        EXPECT_FALSE(visible("proxySheet"));

        // Shown again, it keeps what was typed; Escape cancels it.
        withUser([&] { mediator.ShowProxyDialogWithTitle("", "", ""); },
                 [&] {
                     ASSERT_TRUE(driver.waitMapped("proxySheet"));
                     EXPECT_EQ(driver.text("sheetUserEntry"), "proxy-user");
                     // Escape on the sheet acts as its Cancel.
                     EXPECT_TRUE(driver.key("proxySheet", GDK_KEY_Escape));
                 });
        EXPECT_EQ(session.pendingUserAction, UserAction::ProxyCredentialsCancelled);

        // The quit confirmation: Yes, then No.
        withUser([&] { mediator.showConfirmatinoDialogForQuit(); },
                 [&] {
                     ASSERT_TRUE(driver.waitMapped("alert"));
                     // The alert's heading is the window title.
                     EXPECT_EQ(driver.text("alertMessage"), "Tarvo Installer");
                     EXPECT_EQ(driver.text("alertText"), "Are you sure you want to cancel?");
                     EXPECT_EQ(driver.text("alertDefaultButton"), "Yes");
                     EXPECT_EQ(driver.text("alertAlternateButton"), "No");
                     shot("7-quit-confirmation");
                     EXPECT_TRUE(driver.click("alertDefaultButton"));
                 });
        EXPECT_EQ(session.pendingUserAction, UserAction::QuitConfirmed);
        // Yes stores the action and also sets quitConfirmed.
        EXPECT_TRUE(session.quitConfirmed);
        withUser([&] { mediator.showConfirmatinoDialogForQuit(); },
                 [&] {
                     ASSERT_TRUE(driver.waitMapped("alert"));
                     EXPECT_TRUE(driver.click("alertAlternateButton"));
                 });
        EXPECT_EQ(session.pendingUserAction, UserAction::QuitDeclined);

        // The update offer.
        withUser([&] { controllerPtr->showUpdateDialog(); },
                 [&] {
                     ASSERT_TRUE(driver.waitMapped("alert"));
                     EXPECT_EQ(driver.text("alertDefaultButton"), "Update");
                     EXPECT_EQ(driver.text("alertAlternateButton"), "Later");
                     shot("8-update-dialog");
                     EXPECT_TRUE(driver.click("alertDefaultButton"));
                 });
        EXPECT_EQ(session.workflowState, WorkflowState::LAUNCH_HELPER);

        // The close box and the window system's close request only post a
        // close request; the window stays. (A run whose quit is confirmed
        // asks nothing more, so the Yes above is taken back.)
        session.quitConfirmed = false;
        session.pendingUserAction = 0;
        // Enabling Quit makes the close box sensitive, so the click reaches it.
        mediator.enableQuitButton(true);
        EXPECT_TRUE(driver.click("closeBox"));
        EXPECT_EQ(session.pendingUserAction, UserAction::CloseRequested);
        session.pendingUserAction = 0;
        // The window system's request arrives asynchronously, hence the wait for the action.
        EXPECT_TRUE(driver.closeRequest("installerWindow"));
        EXPECT_TRUE(driver.waitUntil([&] { return session.pendingUserAction == UserAction::CloseRequested; }));
        EXPECT_TRUE(visible("installerWindow"));
        // With Quit disabled, the close box turns insensitive and a close request must post
        // nothing.
        mediator.enableQuitButton(false);
        EXPECT_FALSE(sensitive("closeBox"));
        session.pendingUserAction = 0;
        EXPECT_TRUE(driver.closeRequest("installerWindow"));
        // Lets pending events run first, so that a request which arrives late would still show up
        // in the check below.
        driver.settle();
        EXPECT_EQ(session.pendingUserAction, 0);
    });
}

// Larger fonts than the test machine's default (another machine's fonts, a
// user's setting) neither grow the window nor hide a message for good: the
// texts scroll inside the screen's size.
TEST_F(AppControllerGtkTest, LargeFontsKeepTheScreenSizes) {
    // The GTK settings object is shared by the whole process, so the font name is saved here and
    // restored after the run; a failed ASSERT inside the script only leaves the lambda, so the
    // restore still runs.
    GtkSettings* settings = gtk_settings_get_default();
    gchar* font = nullptr;
    g_object_get(settings, "gtk-font-name", &font, nullptr);
    const std::string before = font ? font : "";
    g_free(font);
    // Set before the window is built, so every text is laid out in the larger font from the start.
    g_object_set(settings, "gtk-font-name", "Sans 16", nullptr);
    runWindow([&] {
        ASSERT_TRUE(driver.waitMapped("installerWindow"));
        EXPECT_TRUE(waitContentSize("439x123")) << contentSize();
        mediator.enableProgressScreenWithTitle("", true);
        mediator.enableFatalErrorScreen(
            "There seems to be a problem with the download process. For troubleshooting tips, please visit our "
            "customer support page. (Error code: 201)",
            true);
        // Even with the larger font, the fatal screen keeps the error size, and its link and Quit
        // button stay visible.
        EXPECT_TRUE(waitContentSize("550x160")) << contentSize();
        EXPECT_TRUE(visible("supportLink"));
        EXPECT_TRUE(visible("quitButton"));
        shot("9-fatal-large-font");
    });
    // A font name that was empty before is restored as null.
    g_object_set(settings, "gtk-font-name", before.empty() ? nullptr : before.c_str(), nullptr);
}

}  // namespace
