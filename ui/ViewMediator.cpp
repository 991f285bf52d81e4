#include "ui/ViewMediator.h"

#include "core/session/JRXSessionProxy.h"

ViewMediator::ViewMediator() : session(nullptr), utils(nullptr), viewHandles(nullptr), lastPercent(0) {}

ViewMediator::~ViewMediator() = default;

void ViewMediator::setSession(JRXSessionProxy* s) {
    session = s;
}
void ViewMediator::setUtils(JRXUtils* u) {
    utils = u;
}
void ViewMediator::setViewHandles(JRXViewHandles* v) {
    viewHandles = v;
}

// No window exists yet: the display operations have nothing to reach.
void ViewMediator::closeUI() {}
void ViewMediator::enableQuitButton(bool) {}
void ViewMediator::showConfirmatinoDialogForQuit() {}
void ViewMediator::updateProgressTitle(const std::string&) {}
void ViewMediator::enableFatalErrorScreen(const std::string&, bool) {}
void ViewMediator::enableWarningErrorScreen(const std::string&, bool) {}
void ViewMediator::enableProgressScreenWithTitle(const std::string&, bool) {}
void ViewMediator::updateProgressPercent(float) {}
void ViewMediator::ShowProxyDialogWithTitle(const std::string&, const std::string&, const std::string&) {}

int ViewMediator::getViewMode() {
    return viewHandles ? viewHandles->viewMode.load() : 0;
}

void ViewMediator::onCloseRequested(bool fromTaskbar) {
    if (!session) return;
    session->pendingUserAction = UserAction::CloseRequested;
    if (fromTaskbar) session->closeReason = "CloseFromTaskbar";
}

void ViewMediator::onProxyCredentialsSubmitted(const std::string& userName, const std::string& password) {
    if (!session) return;
    session->proxyUserName.set(userName);
    session->proxyPassword.set(password);
    session->pendingUserAction = UserAction::ProxyCredentialsSubmitted;
}

void ViewMediator::onProxyCredentialsCancelled() {
    if (session) session->pendingUserAction = UserAction::ProxyCredentialsCancelled;
}

void ViewMediator::onRetry() {
    if (session) session->pendingUserAction = UserAction::Retry;
}

void ViewMediator::onQuitConfirmed() {
    if (!session) return;
    session->quitConfirmed = true;
    session->pendingUserAction = UserAction::QuitConfirmed;
}

void ViewMediator::onQuitDeclined() {
    if (session) session->pendingUserAction = UserAction::QuitDeclined;
}

void ViewMediator::onUpdateAccepted() {
    if (session) session->workflowState = WorkflowState::LAUNCH_HELPER;
}

void ViewMediator::onUpdateDeferred() {
    if (session) session->workflowState = WorkflowState::LAUNCH_PRV_OR_SLD;
}

void ViewMediator::setRememberCredentials(bool remember) {
    if (session) session->rememberCredentials = remember;
}
