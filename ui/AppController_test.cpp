// ctest-labels: unit concurrency
#include "ui/AppController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "platform/ViewBackendRecording.h"
#include "ui/ViewMediator.h"

namespace {

using platform::ViewBackend;
using platform::ViewBackendRecording;
using Control = ViewBackend::Control;

// The title label of every warning and fatal screen reads this. The Retry test also expects it
// after Retry for any exit code other than 207.
const char kEncountered[] = "We've encountered the following issues";

// Waits (bounded, for real: 60 s, which only an event that never comes
// uses up) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        // Returning false lets an ASSERT_TRUE fail the test instead of hanging. The 1 ms sleep
        // keeps the polling loop from spinning a core.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A window over the recording backend, attached to its session as after
// the window has loaded. The test's thread is the window's main thread.
struct Window {
    Window() {
        // The mediator learns the session, utils and handles before the backend builds the window.
        // awakeFromNib runs last, and by then InitialScreen expects the controller to be stored in
        // the view handles and the workflow callback to have run once.
        mediator.setSession(&session);
        mediator.setUtils(&session.utils);
        mediator.setViewHandles(&session.viewHandles);
        backend.buildWindow(&controller);
        controller.awakeFromNib();
    }
    const ViewBackendRecording::ControlState& c(Control control) const { return backend.state(control); }
    // Counts recorded backend calls whose text begins with the prefix, for example "setText
    // kProgressText" or "perform wait". Tests take it before and after a step to see whether a
    // control was rewritten.
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& line : backend.calls())
            if (line.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    JRXSessionProxy session;
    ViewMediator mediator;
    ViewBackendRecording backend;
    // Atomic because it is bumped by the controller's workflow callback; InitialScreen expects
    // exactly one start.
    std::atomic<int> workflowStarts{0};
    // Declared last so that backend, mediator and session, which its initializer passes in, are
    // already constructed; members are built in declaration order. The callback only counts starts
    // instead of running a workflow.
    AppController controller{backend, &mediator, &session, [this] { ++workflowStarts; }};
};

TEST(AppControllerTest, InitialScreen) {
    Window w;
    const ViewBackendRecording& b = w.backend;
    EXPECT_TRUE(b.isShown());
    EXPECT_TRUE(b.isFloating());
    EXPECT_EQ(b.contentWidth(), 439);
    EXPECT_EQ(b.contentHeight(), 123);
    EXPECT_EQ(b.windowTitle(), "Tarvo Installer");
    // The bar starts at 2 while the text reads 0%. The posted-percent test relies on the bar
    // staying at 2 until queued work runs.
    EXPECT_EQ(b.progress(), 2);
    EXPECT_EQ(w.c(ViewBackend::kTitleLabel).text, "Initializing Installer");
    EXPECT_EQ(w.c(ViewBackend::kProgressText).text, "0% complete");
    EXPECT_EQ(w.c(ViewBackend::kMessageLabel).text, "");
    EXPECT_FALSE(w.c(ViewBackend::kMessageLabel).visible);
    EXPECT_FALSE(w.c(ViewBackend::kInfoMarker).visible);
    EXPECT_EQ(w.c(ViewBackend::kSideIcon).image, "sl_app");
    // Quit and Retry hidden but enabled, with their titles stripped.
    EXPECT_EQ(w.c(ViewBackend::kQuitButton).text, "Cancel");
    EXPECT_EQ(w.c(ViewBackend::kRetryButton).text, "Retry");
    for (Control button : {ViewBackend::kQuitButton, ViewBackend::kRetryButton}) {
        EXPECT_FALSE(w.c(button).visible);
        EXPECT_TRUE(w.c(button).enabled);
    }
    // The close box starts disabled, so pressing it posts nothing until Quit is enabled.
    EXPECT_FALSE(w.c(ViewBackend::kCloseBox).enabled);
    // The support link is built but hidden.
    EXPECT_EQ(w.c(ViewBackend::kSupportLink).text, "Customer support website");
    EXPECT_EQ(w.c(ViewBackend::kSupportLink).url, "https://support.tarvo.example/skyloom");
    EXPECT_FALSE(w.c(ViewBackend::kSupportLink).visible);
    // The sheet's texts, localised once.
    EXPECT_EQ(w.c(ViewBackend::kSheetMessage).text, "Please provide your proxy server username and password");
    EXPECT_EQ(w.c(ViewBackend::kSheetUserLabel).text, "Username");
    EXPECT_EQ(w.c(ViewBackend::kSheetPasswordLabel).text, "Password");
    EXPECT_EQ(w.c(ViewBackend::kSheetRemember).text, "Remember my credentials");
    EXPECT_FALSE(w.c(ViewBackend::kSheetRemember).checked);
    EXPECT_EQ(w.c(ViewBackend::kSheetSubmitButton).text, "Continue");
    EXPECT_EQ(w.c(ViewBackend::kSheetCancelButton).text, "Cancel");
    EXPECT_FALSE(b.sheetVisible());
    // Attached before the workflow starts, and the workflow started once.
    EXPECT_EQ(w.session.viewHandles.appController.load(), &w.controller);
    EXPECT_EQ(w.workflowStarts, 1);
}

// The screens, each from the initial state. "-" cells of the window's
// state table are the initial state's values.
TEST(AppControllerTest, ScreenTable) {
    // One screen per row. show runs on a fresh window, and the remaining fields are the expected
    // size, icon, title, visibility, enabled state and focused control afterwards.
    struct Row {
        const char* name;
        std::function<void(Window&)> show;
        int width, height;
        const char* icon;
        const char* title;
        bool message, marker, bar, quitShown, quitEnabled, closeBox, retry, link;
        Control focus;
    };
    // kControlCount is used here in place of a control, for rows where nothing should be focused.
    const Control none = ViewBackend::kControlCount;
    const Row rows[] = {
        {"progress, Quit enabled",
         [](Window& w) { w.controller.updateProgressScreen("Downloading Skyloom desktop", true); }, 439, 123, "sl_app",
         "Downloading Skyloom desktop", false, false, true, false, true, false, false, false, none},
        {"progress, empty title, Quit disabled", [](Window& w) { w.controller.updateProgressScreen("", false); }, 439,
         123, "sl_app", "Initializing Installer", false, false, true, false, false, false, false, false, none},
        {"warning with Retry", [](Window& w) { w.controller.updateWarningScreen("Disk full (Error code: 23)", true); },
         550, 160, "icon_error", kEncountered, true, true, false, true, true, true, true, false,
         ViewBackend::kRetryButton},
        {"warning without Retry",
         [](Window& w) { w.controller.updateWarningScreen("Disk full (Error code: 23)", false); }, 550, 160,
         "icon_error", kEncountered, true, true, false, true, true, true, false, false, ViewBackend::kRetryButton},
        {"fatal with link", [](Window& w) { w.controller.updateFatalScreen("Broken (Error code: 201)", true); }, 550,
         160, "icon_error", kEncountered, true, true, false, true, true, false, false, true, ViewBackend::kQuitButton},
        {"fatal without link", [](Window& w) { w.controller.updateFatalScreen("Broken (Error code: 201)", false); },
         550, 160, "icon_error", kEncountered, true, true, false, true, true, false, false, false,
         ViewBackend::kQuitButton},
        {"fatal in view mode 1",
         [](Window& w) {
             // The only difference from "fatal without link" is view mode 1, which moves the fatal
             // screen's focus from Quit to Retry.
             w.session.viewHandles.viewMode = 1;
             w.controller.updateFatalScreen("Broken (Error code: 201)", false);
         },
         550, 160, "icon_error", kEncountered, true, true, false, true, true, false, false, false,
         ViewBackend::kRetryButton},
        {"complete fatal",
         [](Window& w) { w.controller.updateCompleteFatalScreen("Broken (Error code: 201)", "Done", true); }, 550, 160,
         "icon_error", "Done", true, true, false, true, true, false, false, true, ViewBackend::kQuitButton},
    };
    // Each row builds its own window, so one screen's leftovers, such as an enabled close box,
    // cannot reach the next row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Window w;
        row.show(w);
        const ViewBackendRecording& b = w.backend;
        EXPECT_EQ(b.contentWidth(), row.width);
        EXPECT_EQ(b.contentHeight(), row.height);
        EXPECT_EQ(w.c(ViewBackend::kSideIcon).image, row.icon);
        EXPECT_EQ(w.c(ViewBackend::kTitleLabel).text, row.title);
        EXPECT_TRUE(w.c(ViewBackend::kTitleLabel).visible);
        EXPECT_EQ(w.c(ViewBackend::kMessageLabel).visible, row.message);
        if (row.message) {
            // This only checks that the message keeps its "(Error code: " part; every row with a
            // message passes one.
            EXPECT_NE(w.c(ViewBackend::kMessageLabel).text.find("(Error code: "), std::string::npos);
        }
        EXPECT_EQ(w.c(ViewBackend::kInfoMarker).visible, row.marker);
        EXPECT_EQ(w.c(ViewBackend::kProgressBar).visible, row.bar);
        EXPECT_EQ(w.c(ViewBackend::kProgressText).visible, row.bar);
        EXPECT_EQ(w.c(ViewBackend::kQuitButton).visible, row.quitShown);
        EXPECT_EQ(w.c(ViewBackend::kQuitButton).enabled, row.quitEnabled);
        EXPECT_EQ(w.c(ViewBackend::kCloseBox).enabled, row.closeBox);
        EXPECT_EQ(w.c(ViewBackend::kRetryButton).visible, row.retry);
        EXPECT_EQ(w.c(ViewBackend::kSupportLink).visible, row.link);
        EXPECT_EQ(b.focused(), row.focus);
        // Quit reads "Close" only on the complete fatal screen, whose title is "Done"; every other
        // screen keeps "Cancel".
        EXPECT_EQ(w.c(ViewBackend::kQuitButton).text, std::string(row.title) == "Done" ? "Close" : "Cancel");
    }
}

TEST(AppControllerTest, MissingIconLeavesTheImage) {
    Window w;
    // setAvailableImages limits which names the backend can load. The warning icon is missing
    // here, so the side icon keeps "sl_app"; with nothing available, the progress screen leaves it
    // as well.
    w.backend.setAvailableImages({"sl_app"});
    w.controller.updateWarningScreen("m", true);
    EXPECT_EQ(w.c(ViewBackend::kSideIcon).image, "sl_app");
    w.backend.setAvailableImages({});
    w.controller.updateProgressScreen("t", true);
    EXPECT_EQ(w.c(ViewBackend::kSideIcon).image, "sl_app");
}

TEST(AppControllerTest, AcceleratorTable) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"&Retry", "Retry"},
        {"&Cancel", "Cancel"},
        {"Weiter (&W)", "Weiter "},
        {"(&W)", ""},
        {"Later", "Later"},
        {"", ""},
        {"A&&B", "AB"},
        {"R&e (&t) x&", "R&e  x&"},         // a parenthesised mark: only its span goes
        {"Abbrechen (&A", "Abbrechen (A"},  // never closed: every "&" goes
        {"x (&", "x ("},
        {"(&)", ""},
        {"a) (&b", "a) (b"},
    };
    // A "(&X)" span is removed whole, keeping the space before it, and other "&" then stay ("R&e
    // (&t) x&" gives "R&e  x&"). Without a closed span, every "&" goes ("A&&B" gives "AB").
    for (const auto& row : rows) EXPECT_EQ(AppController::removeHotKeyAcceleratorFromString(row.in), row.out) << row.in;

    Window w;
    // Button setters strip the marks. setButton2Text writes the Retry button, as the expectation
    // shows.
    w.controller.setbuttonText("Nochmal (&N)", ViewBackend::kRetryButton);
    EXPECT_EQ(w.c(ViewBackend::kRetryButton).text, "Nochmal ");
    w.controller.setButton2Text("&Again");
    EXPECT_EQ(w.c(ViewBackend::kRetryButton).text, "Again");
    // Labels keep their marks.
    w.controller.setMessageText("Tom & Jerry", ViewBackend::kMessageLabel);
    EXPECT_EQ(w.c(ViewBackend::kMessageLabel).text, "Tom & Jerry");
}

TEST(AppControllerTest, ProgressTextCases) {
    Window w;
    // Whole percent only: 37 gives "37% complete".
    EXPECT_EQ(w.controller.progressText(37), "37% complete");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float percent;
        double bar;        // the bar afterwards
        const char* text;  // the text afterwards
        bool redrawn;      // the text was written
    } steps[] = {
        {0.0f, 0, "0% complete", false},  // the first 0 % changes no text
        {37.9f, 37.9, "37% complete", true},
        {37.2f, 37.2, "37% complete", false},  // the same whole percent: not redrawn
        {100.0f, 100, "37% complete", false},  // 100 % never shows as text
        {-5.0f, 0, "37% complete", false},
        {nan, 0, "37% complete", false},  // no number: nothing changes
        {inf, 0, "37% complete", false},
        {-inf, 0, "37% complete", false},
        {1e20f, 100, "37% complete", false},
        {99.99f, 99.99, "99% complete", true},
        {0.5f, 0.5, "0% complete", true},
        {-0.5f, 0, "0% complete", false},
    };
    // The steps share one window, so each compares with the previous one. After 37.9 the text is
    // 37, so 37.2 writes nothing; 0.5 after 99.99 rewrites the text to 0%.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.percent);
        const size_t before = w.count("setText kProgressText");
        // The counter difference tells a real rewrite apart from a text that only already matched.
        w.controller.updateProgressPercentOnMainThread(step.percent);
        EXPECT_NEAR(w.backend.progress(), step.bar, 0.001);
        EXPECT_EQ(w.c(ViewBackend::kProgressText).text, step.text);
        EXPECT_EQ(w.count("setText kProgressText") - before, step.redrawn ? 1u : 0u);
    }
    // The last whole percent written was 0, from the 0.5 step; the later -0.5 step wrote nothing.
    EXPECT_EQ(w.mediator.getLastPercent(), 0);
}

TEST(AppControllerTest, RetryAsksForTheNetworkOnlyAfter207) {
    for (int code : {207, 201}) {
        SCOPED_TRACE(code);
        Window w;
        w.controller.updateWarningScreen("m", true);
        // The exit code is set after the warning screen and before Retry, so it is read when Retry
        // is pressed.
        w.session.exitCode = code;
        ASSERT_TRUE(w.backend.press(ViewBackend::kRetryButton));
        EXPECT_EQ(w.c(ViewBackend::kTitleLabel).text,
                  code == 207 ? "Please connect to internet, then try again." : kEncountered);
        // Either way Retry posts its action and leaves Quit shown but disabled.
        EXPECT_EQ(w.session.pendingUserAction, UserAction::Retry);
        EXPECT_TRUE(w.c(ViewBackend::kQuitButton).visible);
        EXPECT_FALSE(w.c(ViewBackend::kQuitButton).enabled);
    }
}

TEST(AppControllerTest, QuitAndCloseBoxOnlyPostACloseRequest) {
    Window w;
    // The close box starts disabled: nothing is posted.
    EXPECT_FALSE(w.backend.pressCloseBox());
    // 0 is the "nothing pending" value the tests reset to between presses.
    EXPECT_EQ(w.session.pendingUserAction, 0);
    w.controller.enableQuitButton(true);
    EXPECT_TRUE(w.c(ViewBackend::kQuitButton).visible);
    EXPECT_TRUE(w.c(ViewBackend::kCloseBox).enabled);
    EXPECT_TRUE(w.backend.pressCloseBox());
    EXPECT_EQ(w.session.pendingUserAction, UserAction::CloseRequested);
    // The close box records no reason, and the window neither hides nor quits. The press only
    // posts a request for the workflow to act on.
    EXPECT_EQ(w.session.closeReason.load(), nullptr);
    EXPECT_TRUE(w.backend.isShown());
    EXPECT_FALSE(w.backend.quitRequested());
    // The action is cleared so the Quit press below is seen on its own.
    w.session.pendingUserAction = 0;
    EXPECT_TRUE(w.backend.press(ViewBackend::kQuitButton));
    EXPECT_EQ(w.session.pendingUserAction, UserAction::CloseRequested);
    EXPECT_TRUE(w.backend.isShown());
    w.controller.enableQuitButton(false);
    // Disabling Quit also disables the close box, and both presses then report false.
    EXPECT_FALSE(w.backend.pressCloseBox());
    EXPECT_FALSE(w.backend.press(ViewBackend::kQuitButton));
}

// The progress screen leaves the close box as it is, except that a screen
// without Quit takes no close request at all: after Retry, the error screen
// has left the close box on, and once nothing may be cancelled it must not
// ask to cancel any more than in a run that never showed an error.
TEST(AppControllerTest, ProgressScreenWithoutQuitTakesNoCloseRequest) {
    Window w;
    // No error screen: the close box stays off on every progress screen.
    w.controller.updateProgressScreen("Downloading Skyloom desktop", true);
    EXPECT_FALSE(w.backend.pressCloseBox());
    w.controller.updateProgressScreen("", false);
    EXPECT_FALSE(w.backend.pressCloseBox());
    EXPECT_FALSE(w.c(ViewBackend::kQuitButton).visible);

    // Retry from a warning, then the download's screen: Quit and the close
    // box ask while it runs.
    w.controller.updateWarningScreen("m", true);
    ASSERT_TRUE(w.backend.press(ViewBackend::kRetryButton));
    // Retry has posted its own action; clearing it lets the close request below be seen alone.
    w.session.pendingUserAction = 0;
    w.controller.updateProgressScreen("Downloading Skyloom desktop", true);
    EXPECT_TRUE(w.backend.pressCloseBox());
    EXPECT_EQ(w.session.pendingUserAction, UserAction::CloseRequested);
    w.session.pendingUserAction = 0;
    EXPECT_TRUE(w.backend.press(ViewBackend::kQuitButton));
    w.session.pendingUserAction = 0;

    // Nothing may be cancelled any more: neither posts a request.
    w.controller.updateProgressScreen("", false);
    // After Retry, a progress screen without Quit shows Quit disabled and turns the close box off.
    EXPECT_TRUE(w.c(ViewBackend::kQuitButton).visible);
    EXPECT_FALSE(w.c(ViewBackend::kQuitButton).enabled);
    EXPECT_FALSE(w.c(ViewBackend::kCloseBox).enabled);
    EXPECT_FALSE(w.backend.pressCloseBox());
    EXPECT_FALSE(w.backend.press(ViewBackend::kQuitButton));
    EXPECT_EQ(w.session.pendingUserAction, 0);
    // The workflow's own enableQuitButton still turns both on.
    w.controller.enableQuitButton(true);
    // The close box is back on with Quit, so a press is accepted again.
    EXPECT_TRUE(w.backend.pressCloseBox());
}

TEST(AppControllerTest, QuitConfirmationAndUpdateOffer) {
    const struct {
        const char* name;
        bool update;
        int answer;
        int action;
        int state;
        bool quitConfirmed;
    } rows[] = {
        {"quit yes", false, ViewBackend::kDefaultButton, UserAction::QuitConfirmed, 0, true},
        {"quit no", false, ViewBackend::kAlternateButton, UserAction::QuitDeclined, 0, false},
        {"update", true, ViewBackend::kDefaultButton, 0, WorkflowState::LAUNCH_HELPER, false},
        {"later", true, ViewBackend::kAlternateButton, 0, WorkflowState::LAUNCH_PRV_OR_SLD, false},
    };
    // Quit rows leave workflowState 0; update rows leave pendingUserAction 0 and set a workflow
    // state instead.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Window w;
        // The hook answers the alert at once with the row's button, so the call returns with the
        // answer applied.
        w.backend.onAlert = [&](const ViewBackend::Alert&) { return row.answer; };
        if (row.update)
            w.controller.showUpdateDialog();
        else
            w.mediator.showConfirmatinoDialogForQuit();
        // alerts() records each alert shown, so exactly one means no second question was asked.
        ASSERT_EQ(w.backend.alerts().size(), 1u);
        const ViewBackend::Alert alert = w.backend.alerts()[0];
        EXPECT_EQ(alert.message, "Tarvo Installer");
        if (row.update) {
            EXPECT_EQ(alert.defaultButton, "Update");
            EXPECT_EQ(alert.alternateButton, "Later");
            EXPECT_EQ(alert.informativeText, "A new version of Skyloom desktop is available.Update now?");
            EXPECT_EQ(alert.icon, "");
        } else {
            EXPECT_EQ(alert.defaultButton, "Yes");
            EXPECT_EQ(alert.alternateButton, "No");
            EXPECT_EQ(alert.informativeText, "Are you sure you want to cancel?");
            EXPECT_EQ(alert.icon, "sl_app");
        }
        EXPECT_EQ(w.session.pendingUserAction, row.action);
        EXPECT_EQ(w.session.workflowState, row.state);
        EXPECT_EQ(w.session.quitConfirmed, row.quitConfirmed);
    }
}

TEST(AppControllerTest, ProxySheetSubmitAndCancel) {
    Window w;
    // The hook runs when the sheet appears and fills and submits it, so the call returns on this
    // same thread.
    w.backend.onSheetShown = [&] {
        w.backend.type(ViewBackend::kSheetUserEntry, "proxy-user");
        w.backend.type(ViewBackend::kSheetPasswordEntry, "s3cr3t");
        EXPECT_TRUE(w.backend.press(ViewBackend::kSheetRemember));
        EXPECT_TRUE(w.backend.press(ViewBackend::kSheetSubmitButton));
    };
    w.mediator.ShowProxyDialogWithTitle("ignored", "ignored", "ignored");
    EXPECT_FALSE(w.backend.sheetVisible());
    EXPECT_EQ(w.session.proxyUserName.get(), "proxy-user");
    EXPECT_EQ(w.session.proxyPassword.get(), "s3cr3t");
    EXPECT_TRUE(w.session.rememberCredentials);
    EXPECT_EQ(w.session.pendingUserAction, UserAction::ProxyCredentialsSubmitted);
    // The sheet shows its own texts, not the arguments.
    EXPECT_EQ(w.c(ViewBackend::kSheetUserLabel).text, "Username");

    w.session.pendingUserAction = 0;
    w.backend.onSheetShown = [&] { EXPECT_TRUE(w.backend.press(ViewBackend::kSheetCancelButton)); };
    // This call goes straight to the controller, bypassing the mediator. Cancelling stores no
    // credentials, so the earlier user name remains.
    w.controller.ShowProxyDialogWithTitle("", "", "");
    EXPECT_EQ(w.session.pendingUserAction, UserAction::ProxyCredentialsCancelled);
    EXPECT_EQ(w.session.proxyUserName.get(), "proxy-user");
}

TEST(AppControllerTest, CloseUIEndsTheWindow) {
    Window w;
    w.mediator.closeUI();
    EXPECT_TRUE(w.backend.quitRequested());
}

// ---- Threads: the workflow's calls and the window's main thread ----

TEST(AppControllerTest, ScreenChangesWaitForTheMainThread) {
    Window w;
    std::atomic<bool> returned{false};
    std::thread workflow([&] {
        w.mediator.enableWarningErrorScreen("m (Error code: 81)", false);
        returned = true;
    });
    // One pending item means the screen change is queued for the main thread. The sleep gives the
    // caller time to return early if it could, and the width still at 439 shows nothing was
    // applied yet.
    ASSERT_TRUE(waitFor([&] { return w.backend.pendingCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);  // the caller still waits for the main thread
    EXPECT_EQ(w.backend.contentWidth(), 439);
    // The test's thread acts as the main thread here: running the one queued item applies the
    // screen and releases the caller.
    EXPECT_EQ(w.backend.runPending(), 1u);
    workflow.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(w.backend.contentWidth(), 550);
    // Exactly one blocking perform was recorded for the screen change.
    EXPECT_EQ(w.count("perform wait"), 1u);
}

TEST(AppControllerTest, PercentIsPostedWithoutWaiting) {
    Window w;
    std::thread workflow([&] {
        w.mediator.updateProgressPercent(42.0f);
        w.mediator.updateProgressPercent(43.5f);
    });
    workflow.join();  // returned without the main thread
    // Both percents are queued and the caller has already returned. The bar keeps its starting 2
    // until the queue runs, and the last percent wins.
    EXPECT_EQ(w.backend.pendingCount(), 2u);
    EXPECT_EQ(w.backend.progress(), 2);
    EXPECT_EQ(w.backend.runPending(), 2u);
    EXPECT_NEAR(w.backend.progress(), 43.5, 0.001);
    EXPECT_EQ(w.c(ViewBackend::kProgressText).text, "43% complete");
    EXPECT_EQ(w.count("perform post"), 2u);
}

TEST(AppControllerTest, QuitConfirmationBlocksUntilTheAnswerIsStored) {
    Window w;
    std::atomic<bool> returned{false};
    std::atomic<int> actionOnReturn{-1};
    std::thread workflow([&] {
        // The action is set before asking, so the value read on return shows whether the answer
        // was stored before the call returned.
        w.session.pendingUserAction = UserAction::AwaitingUser;
        w.mediator.showConfirmatinoDialogForQuit();
        actionOnReturn = w.session.pendingUserAction.load();
        returned = true;
    });
    // Each poll runs whatever the workflow thread has queued, until the quit alert appears.
    ASSERT_TRUE(waitFor([&] {
        w.backend.runPending();
        return !w.backend.alerts().empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    // Answering No on the main thread releases the caller, which must then read QuitDeclined.
    w.backend.answerAlert(ViewBackend::kAlternateButton);
    workflow.join();
    EXPECT_EQ(actionOnReturn, UserAction::QuitDeclined);
}

// The quit question's answer keeps its place among the user's clicks, on
// whichever thread asks: the user answers and clicks the close box in one
// turn of the main loop, before the asking call has returned. After No the
// close request stands (the question comes again); after Yes the close box
// asks nothing more.
TEST(AppControllerTest, TheCloseBoxRightAfterTheQuitAnswerIsKept) {
    const struct {
        const char* name;
        int answer;
        int action;
        bool quitConfirmed;
    } rows[] = {
        {"no", ViewBackend::kAlternateButton, UserAction::CloseRequested, false},
        {"yes", ViewBackend::kDefaultButton, UserAction::QuitConfirmed, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Window w;
        w.controller.enableQuitButton(true);
        std::atomic<bool> pressed{false};
        // Handed to the main loop before the question is asked, so it runs
        // while the question waits for its answer.
        std::thread user([&] {
            // The block is queued from another thread, and joining that thread ensures it waits in
            // the queue before the question is asked here.
            w.backend.performOnMainThread(
                [&] {
                    w.backend.answerAlert(row.answer);
                    pressed = w.backend.pressCloseBox();
                },
                false);
        });
        user.join();
        w.session.pendingUserAction = UserAction::AwaitingUser;
        // While its alert waits, the asking call runs the queued block: it answers, then presses
        // the close box in the same turn.
        w.mediator.showConfirmatinoDialogForQuit();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(w.backend.alerts().size(), 1u);
        // After No, the close box's CloseRequested replaces QuitDeclined. After Yes,
        // onCloseRequested returns early on quitConfirmed, so QuitConfirmed stands even though the
        // press was accepted.
        EXPECT_EQ(w.session.pendingUserAction, row.action);
        EXPECT_EQ(w.session.quitConfirmed, row.quitConfirmed);
    }
}

TEST(AppControllerTest, SheetBlocksUntilTheCredentialsAreStored) {
    Window w;
    std::atomic<bool> returned{false};
    // A plain string is enough: it is written by the workflow thread and read only after join.
    std::string userOnReturn;
    std::thread workflow([&] {
        w.mediator.ShowProxyDialogWithTitle("", "", "");
        userOnReturn = w.session.proxyUserName.get();
        returned = true;
    });
    ASSERT_TRUE(waitFor([&] {
        w.backend.runPending();
        // The sheet appears only once the queued work runs on this thread.
        return w.backend.sheetVisible();
    }));
    EXPECT_FALSE(returned);
    w.backend.type(ViewBackend::kSheetUserEntry, "u1");
    w.backend.type(ViewBackend::kSheetPasswordEntry, "p1");
    // Submitting stores the credentials before the blocked workflow call returns, so userOnReturn
    // already sees "u1".
    EXPECT_TRUE(w.backend.press(ViewBackend::kSheetSubmitButton));
    workflow.join();
    EXPECT_EQ(userOnReturn, "u1");
    EXPECT_EQ(w.session.pendingUserAction, UserAction::ProxyCredentialsSubmitted);
}

// closeUI from the workflow thread ends the main loop; work and questions
// still waiting for the window are released instead of blocking for ever.
TEST(AppControllerTest, ClosingReleasesEveryWaitingCaller) {
    Window w;
    std::thread screen([&] { w.mediator.enableFatalErrorScreen("m", true); });
    // The fatal screen's caller is blocked in the queue before closeUI arrives from a third
    // thread.
    ASSERT_TRUE(waitFor([&] { return w.backend.pendingCount() == 1; }));
    std::thread closer([&] { w.mediator.closeUI(); });
    w.backend.runMainLoop();  // pumps until the quit, then closes
    closer.join();
    screen.join();
    // Closing released the queued screen change, so the screen thread could be joined.
    EXPECT_TRUE(w.backend.closed());
    // After the end, questions answer "no answer" and store nothing.
    std::thread question([&] { w.mediator.showConfirmatinoDialogForQuit(); });
    question.join();
    // After the close, the question returns without asking and stores nothing, so the action stays
    // 0; the sheet below does the same.
    EXPECT_EQ(w.session.pendingUserAction, 0);
    std::thread sheet([&] { w.mediator.ShowProxyDialogWithTitle("", "", ""); });
    sheet.join();
    EXPECT_EQ(w.session.pendingUserAction, 0);
}

}  // namespace
