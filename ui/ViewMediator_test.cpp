// ctest-labels: unit concurrency
#include "ui/ViewMediator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "platform/ViewBackendRecording.h"
#include "ui/AppController.h"

namespace {

using platform::ViewBackend;
using platform::ViewBackendRecording;

// Each test starts with the mediator pointed at the fixture session's own utils and view handles,
// but with no window. Tests that need a window call attachWindow themselves, so running without a
// window is the default.
class ViewMediatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        mediator.setSession(&session);
        mediator.setUtils(&session.utils);
        mediator.setViewHandles(&session.viewHandles);
    }
    // Attaches a window controller over the recording backend, as the
    // window does once it has loaded.
    void attachWindow() {
        // The window is built over the recording backend and then woken, in that order. clearCalls
        // then empties the log, so the emptiness checks only see calls made by the operation under
        // test.
        backend.buildWindow(&controller);
        controller.awakeFromNib();
        backend.clearCalls();
    }
    JRXSessionProxy session;
    ViewMediator mediator;
    ViewBackendRecording backend;
    // Declared after backend, mediator and session, so those members are already constructed when
    // this initializer passes them in. Moving this line above them would hand the controller
    // unconstructed objects.
    AppController controller{backend, &mediator, &session, nullptr};
};

// Every display operation with what it shows, for the tables below.
struct Display {
    const char* name;
    // Wraps one mediator operation with fixed arguments, so the tests can run all seven in a loop.
    std::function<void(ViewMediator&)> call;
    bool testsSilent;  // returns at once in a silent run
};

// closeUI is the only entry with testsSilent false. The silent test skips it, while the other two
// tests run it as well.
std::vector<Display> displayOperations() {
    return {
        {"enableQuitButton", [](ViewMediator& m) { m.enableQuitButton(true); }, true},
        {"updateProgressTitle", [](ViewMediator& m) { m.updateProgressTitle("t"); }, true},
        {"enableFatalErrorScreen", [](ViewMediator& m) { m.enableFatalErrorScreen("m", true); }, true},
        {"enableWarningErrorScreen", [](ViewMediator& m) { m.enableWarningErrorScreen("m", true); }, true},
        {"enableProgressScreenWithTitle", [](ViewMediator& m) { m.enableProgressScreenWithTitle("t", true); }, true},
        {"updateProgressPercent", [](ViewMediator& m) { m.updateProgressPercent(50.0f); }, true},
        {"closeUI", [](ViewMediator& m) { m.closeUI(); }, false},
    };
}

// With silent set, each operation marked testsSilent must return before reaching the backend, even
// though a window is attached. None may leave a user action or change the workflow state.
TEST_F(ViewMediatorTest, SilentRunShowsNothingEvenWithAWindowAttached) {
    attachWindow();
    session.silent = true;
    for (const Display& d : displayOperations()) {
        if (!d.testsSilent) continue;
        d.call(mediator);
        EXPECT_TRUE(backend.calls().empty()) << d.name;
    }
    EXPECT_EQ(session.pendingUserAction, 0);
    EXPECT_EQ(session.workflowState, 0);
}

TEST_F(ViewMediatorTest, WithoutAWindowEveryDisplayOperationIsANoOp) {
    // A window run before the window has loaded: nothing is attached.
    session.silent = false;
    // The whole table runs, closeUI included. The test passes if nothing crashes and no action is
    // recorded.
    for (const Display& d : displayOperations()) d.call(mediator);
    mediator.showConfirmatinoDialogForQuit();
    mediator.ShowProxyDialogWithTitle("a", "b", "c");
    EXPECT_EQ(session.pendingUserAction, 0);
    // getViewMode reads the view handles given in SetUp, so a value written straight into the
    // session comes back from the mediator.
    session.viewHandles.viewMode = 3;
    EXPECT_EQ(mediator.getViewMode(), 3);

    // The facade's initialisation failed: no pointers at all.
    ViewMediator unattached;
    EXPECT_EQ(unattached.getViewMode(), 0);
    for (const Display& d : displayOperations()) d.call(unattached);
    unattached.showConfirmatinoDialogForQuit();
    unattached.ShowProxyDialogWithTitle("a", "b", "c");
    unattached.onRetry();
    unattached.onProxyCredentialsSubmitted("u", "p");
    unattached.onUpdateAccepted();
    unattached.setRememberCredentials(true);
}

TEST_F(ViewMediatorTest, WindowRunForwardsEveryDisplayOperation) {
    attachWindow();
    for (const Display& d : displayOperations()) {
        // Cleared before each call, so a non-empty log can only come from this operation.
        backend.clearCalls();
        d.call(mediator);
        EXPECT_FALSE(backend.calls().empty()) << d.name;
    }
    // closeUI runs last in the table, and the backend records it as a quit request.
    EXPECT_TRUE(backend.quitRequested());
}

// The user-action sink: each operation and the session fields it leaves.
TEST_F(ViewMediatorTest, SinkWritesItsSessionFields) {
    // One column per session field the sink can write. A null closeReason means the field must
    // stay unset.
    struct Expected {
        int action;
        const char* user;
        const char* password;
        bool remember;
        bool quitConfirmed;
        int state;
        const char* closeReason;
    };
    struct Row {
        const char* name;
        std::function<void(ViewMediator&)> call;
        Expected expected;
    };
    // Expected action codes per row: 1 for a close, 2 for credentials (empty ones too), 3 for
    // cancelling them, 4 for retry, and 5 and 6 for a confirmed and a declined quit. The update
    // answers leave the action at 0 and set workflowState to 12 or 16 instead.
    const Row rows[] = {
        {"close", [](ViewMediator& m) { m.onCloseRequested(false); }, {1, "", "", false, false, 0, nullptr}},
        {"close from the taskbar",
         [](ViewMediator& m) { m.onCloseRequested(true); },
         {1, "", "", false, false, 0, "CloseFromTaskbar"}},
        {"credentials",
         [](ViewMediator& m) { m.onProxyCredentialsSubmitted("proxy-user", "s3cr3t"); },
         {2, "proxy-user", "s3cr3t", false, false, 0, nullptr}},
        {"empty credentials",
         [](ViewMediator& m) { m.onProxyCredentialsSubmitted("", ""); },
         {2, "", "", false, false, 0, nullptr}},
        {"credentials cancelled",
         [](ViewMediator& m) { m.onProxyCredentialsCancelled(); },
         {3, "", "", false, false, 0, nullptr}},
        {"retry", [](ViewMediator& m) { m.onRetry(); }, {4, "", "", false, false, 0, nullptr}},
        {"quit confirmed", [](ViewMediator& m) { m.onQuitConfirmed(); }, {5, "", "", false, true, 0, nullptr}},
        {"quit declined", [](ViewMediator& m) { m.onQuitDeclined(); }, {6, "", "", false, false, 0, nullptr}},
        // The run is ending: the close box asks nothing more.
        {"close after a confirmed quit",
         [](ViewMediator& m) {
             // After onQuitConfirmed, a taskbar close still leaves action 5 and no closeReason.
             // This differs from the plain taskbar row, which sets the reason.
             m.onQuitConfirmed();
             m.onCloseRequested(true);
         },
         {5, "", "", false, true, 0, nullptr}},
        {"update accepted", [](ViewMediator& m) { m.onUpdateAccepted(); }, {0, "", "", false, false, 12, nullptr}},
        {"update deferred", [](ViewMediator& m) { m.onUpdateDeferred(); }, {0, "", "", false, false, 16, nullptr}},
        {"remember", [](ViewMediator& m) { m.setRememberCredentials(true); }, {0, "", "", true, false, 0, nullptr}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh session and mediator per row, so one row's fields cannot satisfy the next row's
        // checks.
        JRXSessionProxy s;
        ViewMediator m;
        m.setSession(&s);
        m.setUtils(&s.utils);
        m.setViewHandles(&s.viewHandles);
        row.call(m);
        EXPECT_EQ(s.pendingUserAction, row.expected.action);
        EXPECT_EQ(s.proxyUserName.get(), row.expected.user);
        EXPECT_EQ(s.proxyPassword.get(), row.expected.password);
        EXPECT_EQ(s.rememberCredentials, row.expected.remember);
        EXPECT_EQ(s.quitConfirmed, row.expected.quitConfirmed);
        EXPECT_EQ(s.workflowState, row.expected.state);
        // Only the taskbar close without an earlier confirmed quit is expected to store a reason.
        if (row.expected.closeReason)
            EXPECT_STREQ(s.closeReason.load(), row.expected.closeReason);
        else
            EXPECT_EQ(s.closeReason.load(), nullptr);
    }
}

TEST_F(ViewMediatorTest, LaterActionOverwritesOneNotYetTaken) {
    // The retry has not been taken when the close arrives, so the close replaces it.
    mediator.onRetry();
    mediator.onCloseRequested(false);
    EXPECT_EQ(session.pendingUserAction, UserAction::CloseRequested);
    // The update answers change the state directly and leave the action.
    mediator.onUpdateAccepted();
    EXPECT_EQ(session.pendingUserAction, UserAction::CloseRequested);
}

// The workflow reads the action code first: whenever it sees the code, the
// credentials and the quit flag that it announces are already in place.
TEST_F(ViewMediatorTest, CodeIsStoredAfterWhatItAnnounces) {
    // Counts rounds in which the workflow thread saw an action code before the fields that code
    // announces.
    int wrong = 0;
    for (int round = 0; round < 300; ++round) {
        JRXSessionProxy s;
        ViewMediator m;
        m.setSession(&s);
        // Odd rounds confirm a quit and even rounds submit credentials, so each path is raced 150
        // times.
        const bool quit = round % 2 == 1;
        std::string user, password;
        bool flag = false;
        // Spins until the code is non-zero, then reads the fields. If the mediator stored the code
        // before the fields, these reads could still see the empty defaults.
        std::thread workflow([&] {
            int action = 0;
            while ((action = s.pendingUserAction.load()) == 0) {
            }
            user = s.proxyUserName.get();
            password = s.proxyPassword.get();
            flag = s.quitConfirmed;
        });
        if (quit)
            m.onQuitConfirmed();
        else
            m.onProxyCredentialsSubmitted("proxy-user", "s3cr3t");
        // Joined before checking, so the thread's writes to user, password and flag are complete
        // and visible here.
        workflow.join();
        // A quit round is wrong when the flag was still false. A credentials round is wrong when
        // either string differs.
        if (quit ? !flag : (user != "proxy-user" || password != "s3cr3t")) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
