#include "ui/ViewMediator.h"

#include <gtest/gtest.h>

#include "core/session/JRXSessionProxy.h"

namespace {

class ViewMediatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        mediator.setSession(&session);
        mediator.setUtils(&session.utils);
        mediator.setViewHandles(&session.viewHandles);
    }
    JRXSessionProxy session;
    ViewMediator mediator;
};

TEST_F(ViewMediatorTest, DisplayOperationsChangeNothing) {
    session.silent = true;
    mediator.enableQuitButton(true);
    mediator.updateProgressTitle("t");
    mediator.enableFatalErrorScreen("m", true);
    mediator.enableWarningErrorScreen("m", true);
    mediator.enableProgressScreenWithTitle("t", true);
    mediator.updateProgressPercent(50.0f);
    mediator.ShowProxyDialogWithTitle("a", "b", "c");
    mediator.showConfirmatinoDialogForQuit();
    mediator.closeUI();
    EXPECT_EQ(session.pendingUserAction, 0);
    EXPECT_EQ(session.workflowState, 0);
    session.viewHandles.viewMode = 3;
    EXPECT_EQ(mediator.getViewMode(), 3);
    ViewMediator unattached;
    EXPECT_EQ(unattached.getViewMode(), 0);
    unattached.onRetry();  // no session: nothing to write, no failure
}

TEST_F(ViewMediatorTest, UserActionsWriteTheSession) {
    mediator.onCloseRequested(false);
    EXPECT_EQ(session.pendingUserAction, UserAction::CloseRequested);
    EXPECT_EQ(session.closeReason.load(), nullptr);
    mediator.onCloseRequested(true);
    EXPECT_STREQ(session.closeReason.load(), "CloseFromTaskbar");

    mediator.onProxyCredentialsSubmitted("", "");
    EXPECT_EQ(session.pendingUserAction, UserAction::ProxyCredentialsSubmitted);
    mediator.onProxyCredentialsSubmitted("u", "p");
    EXPECT_EQ(session.proxyUserName.get(), "u");
    EXPECT_EQ(session.proxyPassword.get(), "p");

    struct Case {
        void (ViewMediator::*action)();
        int code;
    } cases[] = {{&ViewMediator::onProxyCredentialsCancelled, UserAction::ProxyCredentialsCancelled},
                 {&ViewMediator::onRetry, UserAction::Retry},
                 {&ViewMediator::onQuitDeclined, UserAction::QuitDeclined},
                 {&ViewMediator::onQuitConfirmed, UserAction::QuitConfirmed}};
    for (const Case& c : cases) {
        (mediator.*c.action)();
        EXPECT_EQ(session.pendingUserAction, c.code);
    }
    EXPECT_TRUE(session.quitConfirmed);

    // Retry then Close before the workflow polls: the later action wins.
    mediator.onRetry();
    mediator.onCloseRequested(false);
    EXPECT_EQ(session.pendingUserAction, UserAction::CloseRequested);

    session.pendingUserAction = 0;
    mediator.onUpdateAccepted();
    EXPECT_EQ(session.workflowState, WorkflowState::LAUNCH_HELPER);
    mediator.onUpdateDeferred();
    EXPECT_EQ(session.workflowState, WorkflowState::LAUNCH_PRV_OR_SLD);
    EXPECT_EQ(session.pendingUserAction, 0);
    mediator.setRememberCredentials(true);
    EXPECT_TRUE(session.rememberCredentials);
}

}  // namespace
