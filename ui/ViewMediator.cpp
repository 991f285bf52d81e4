/*
 * Forwards the workflow's display calls to the window controller named in the view handles, and
 * turns the window's user actions into writes on the session record. The controller is looked up
 * again on every call, so a controller attached after the mediator was set up is still reached. In
 * a silent run every display call returns early, except closeUI, the quit question and the proxy
 * sheet. Each user action first checks the session pointer. Where an action carries data
 * (credentials, the quit flag), the data is stored before the action code, so a workflow that sees
 * the code already finds the data.
 */
#include "ui/ViewMediator.h"

#include "core/session/JRXSessionProxy.h"
#include "ui/AppController.h"

// Every pointer starts null, so each operation does nothing until the setters run.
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

AppController* ViewMediator::controller() const {
    // The handle is loaded on each call rather than cached, so the caller acts on whichever
    // controller is attached at that moment.
    return viewHandles ? viewHandles->appController.load() : nullptr;
}

bool ViewMediator::isSilent() const {
    // A missing session counts as not silent, so display calls still reach an attached controller.
    return session && session->silent;
}

void ViewMediator::closeUI() {
    // There is no silent check here, unlike most display calls, so closeUI reaches any attached
    // controller.
    if (AppController* c = controller()) c->closeUI();
}

void ViewMediator::enableQuitButton(bool enable) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->enableQuitButton(enable);
}

void ViewMediator::showConfirmatinoDialogForQuit() {
    // The quit question skips the silent check too. Through the controller it returns once the
    // answer is stored, or returns storing nothing after the window has closed.
    if (AppController* c = controller()) c->showConfirmatinoDialogForQuit();
}

void ViewMediator::updateProgressTitle(const std::string& text) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->updateProgressTitle(text);
}

void ViewMediator::enableFatalErrorScreen(const std::string& message, bool showSupportLink) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->enableFatalErrorScreen(message, showSupportLink);
}

void ViewMediator::enableWarningErrorScreen(const std::string& message, bool enableRetry) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->enableWarningErrorScreen(message, enableRetry);
}

void ViewMediator::enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->enableProgressScreenWithTitle(title, quitEnabled);
}

void ViewMediator::updateProgressPercent(float percent) {
    if (isSilent()) return;
    if (AppController* c = controller()) c->updateProgressPercent(percent);
}

void ViewMediator::ShowProxyDialogWithTitle(const std::string& title, const std::string& userNameLabel,
                                            const std::string& passwordLabel) {
    // The arguments are handed on unchanged; the proxy sheet test shows the sheet keeps its own
    // localised texts whatever they are.
    if (AppController* c = controller()) c->ShowProxyDialogWithTitle(title, userNameLabel, passwordLabel);
}

int ViewMediator::getViewMode() {
    // With no view handles this gives 0, the same value as the initial view mode.
    return viewHandles ? viewHandles->viewMode.load() : 0;
}

void ViewMediator::onCloseRequested(bool fromTaskbar) {
    if (!session) return;
    // The quit is confirmed and the run is ending: asking again would put a
    // question up at its end and hold it there until answered.
    if (session->quitConfirmed) return;
    session->pendingUserAction = UserAction::CloseRequested;
    // Only a taskbar close records a reason. The close box and Quit leave closeReason null, as the
    // close request test expects.
    if (fromTaskbar) session->closeReason = "CloseFromTaskbar";
}

void ViewMediator::onProxyCredentialsSubmitted(const std::string& userName, const std::string& password) {
    if (!session) return;
    // Both credentials are stored before the action code, so a workflow that reads
    // ProxyCredentialsSubmitted finds them already set.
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
    // The flag goes first. A close box pressed right after Yes then finds quitConfirmed set and
    // posts nothing, so QuitConfirmed stands.
    session->quitConfirmed = true;
    session->pendingUserAction = UserAction::QuitConfirmed;
}

void ViewMediator::onDisplayLost() {
    if (session) session->displayLost = true;
}

void ViewMediator::onQuitDeclined() {
    if (session) session->pendingUserAction = UserAction::QuitDeclined;
}

void ViewMediator::onUpdateAccepted() {
    // Answering the update offer moves the workflow state and leaves pendingUserAction untouched
    // (0 in the tests).
    if (session) session->workflowState = WorkflowState::LAUNCH_HELPER;
}

void ViewMediator::onUpdateDeferred() {
    if (session) session->workflowState = WorkflowState::LAUNCH_PRV_OR_SLD;
}

void ViewMediator::setRememberCredentials(bool remember) {
    // This only records the checkbox; it posts no action code.
    if (session) session->rememberCredentials = remember;
}
