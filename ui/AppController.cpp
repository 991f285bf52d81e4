/*
 * Drives the installer's single window through a platform ViewBackend. It builds and shows a
 * progress screen, switches it to warning, fatal or complete-fatal error screens, and runs the
 * quit, update and proxy-credential dialogs. Messages from the workflow reach the window through
 * performOnMainThread, while clicks and window events arrive through controlActivated,
 * closeBoxPressed, displayLost and linkActivated and are passed on to the ViewMediator. run comes
 * first: it builds the window, publishes this controller in the session proxy's view handles when
 * there is a session, starts the workflow callback, and blocks in the main loop. Localised text
 * comes from the mediator's JRXUtils, or from defaultTexts when there is none.
 */
#include "ui/AppController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/session/JRXSessionProxy.h"
#include "core/support/PlatformWrappers.h"
#include "ui/ViewMediator.h"
#include "util/StringUtils.h"

using platform::ViewBackend;

namespace {

// Each key carries a text after '='. In button texts '&' marks a hotkey, which setbuttonText and
// removeHotKeyAcceleratorFromString drop before the text is shown.
const char* const kTitle = "$$$/JRX/Title=Tarvo Installer";
const char* const kCancelButton = "$$$/JRX/CancelButton=&Cancel";
const char* const kRetryButton = "$$$/JRX/RetryButton=&Retry";
const char* const kCloseButton = "$$$/JRX/CloseButton=&Close";
const char* const kLaterButton = "$$$/JRX/LaterButton=&Later";
const char* const kAuthProxyErrorLabel =
    "$$$/JRX/AuthProxyErrorLabel=Please provide your proxy server username and password";
const char* const kAuthProxyUsernameLabel = "$$$/JRX/AuthProxyUsernameLabel=Username";
const char* const kAuthProxyPasswordLabel = "$$$/JRX/AuthProxyPasswordLabel=Password";
const char* const kRememberCredentials = "$$$/JRX/RememberCredentials=Remember my credentials";
const char* const kAuthProxySubmitButton = "$$$/JRX/AuthProxySubmitButton=&Continue";
const char* const kAuthProxyCancelButton = "$$$/JRX/AuthProxyCancelButton=&Cancel";
// progressText replaces the marker in this text with the whole percentage. If the localised text
// keeps the form after '=', 42 becomes "42%", followed by a space and kProgressComplete.
const char* const kProgressNumber = "$$$/JRX/ProgressNumber=@#<percentage>@#%";
const char* const kProgressComplete = "$$$/JRX/ProgressComplete=complete";
const char* const kInstallPackage = "$$$/JRX/InstallPackage=Initializing Installer";
const char* const kNetworkUnavailable = "$$$/JRX/NetworkUnavailable=Please connect to internet, then try again.";
const char* const kEncounteredIssues = "$$$/JRX/EncounteredIssues=We've encountered the following issues";
const char* const kCancelConfirmYes = "$$$/JRX/CancelConfirmYes=&Yes";
const char* const kCancelConfirmNo = "$$$/JRX/CancelConfirmNo=&No";
const char* const kQuitConfirm = "$$$/JRX/QuitConfirm=Are you sure you want to cancel?";
const char* const kUpdateConfirmYes = "$$$/JRX/UpdateConfirmYes=&Update";
const char* const kUpdateConfirm = "$$$/JRX/UpdateConfirm=A new version of Skyloom desktop is available.Update now?";
const char* const kContactCustomerSupportText = "$$$/JRX/ContactCustomerSupportText=Customer support website";
// setHyperlink gives this to setLink as the support link's target, with
// kContactCustomerSupportText as its shown text.
const char* const kCustomerSupportLink = "$$$/JRX/CustomerSupportLink=https://support.tarvo.example/skyloom";

// The update offer's heading is not localised.
const char* const kUpdateDialogMessage = "Tarvo Installer";
// Must match the marker inside kProgressNumber exactly, or utilReplaceAll finds nothing and the
// marker stays in the shown text.
const char* const kPercentagePlaceholder = "@#<percentage>@#";
// The side icon on the progress screen and in the quit confirmation. Error screens swap in
// kErrorImage through setLabelIcon.
const char* const kAppImage = "sl_app";
const char* const kErrorImage = "icon_error";

// The result code after which Retry first asks for a network connection.
const int kServerUnresponsive = 207;

}  // namespace

// Only references are stored, and nothing here deletes them. The backend must outlive the
// controller. The mediator and the session may be null, and each use of them below checks for
// that.
AppController::AppController(ViewBackend& backend_, ViewMediator* mediator, JRXSessionProxy* session,
                             std::function<void()> startWorkflow_)
    : backend(backend_), currViewMediator(mediator), currSessProxy(session), startWorkflow(std::move(startWorkflow_)) {}

AppController::~AppController() {
    // The mediator must never reach a controller that is gone.
    detach();
}

// compare_exchange_strong clears the session's appController handle only while it still points at
// this controller, so a handle that another controller has taken over is left alone. Calling it
// from run and again from the destructor does no harm.
void AppController::detach() {
    if (!currSessProxy) return;
    // compare_exchange_strong needs an lvalue for the expected value, because it writes the
    // current value there when the exchange fails.
    AppController* self = this;
    currSessProxy->viewHandles.appController.compare_exchange_strong(self, nullptr);
}

// ---------------------------------------------------------------------------
// Window life

void AppController::run() {
    // Builds the window before awakeFromNib sets up its controls. The handle is detached once the
    // main loop ends, so the mediator no longer reaches a controller whose window is gone.
    backend.buildWindow(this);
    awakeFromNib();
    backend.runMainLoop();
    detach();
}

// The order matters. The controls are set up first, then the handle is published, then the
// workflow starts, so the workflow's first message already finds the controller registered and the
// window set up.
void AppController::awakeFromNib() {
    backend.setFloating(true);
    initJrxUI();
    if (currSessProxy) currSessProxy->viewHandles.appController = this;
    if (startWorkflow) startWorkflow();
    // Set only after startWorkflow returns. Until then, displayLost quits the main loop itself.
    workflowStarted = true;
}

// Sets every static text from the localised keys and hides the error parts, the buttons and the
// support link. The window is shown between these steps, and later screens only toggle what is set
// here.
void AppController::initJrxUI() {
    backend.setContentSize(kProgressWidth, kProgressHeight);
    backend.setProgress(2);
    setbuttonText(getlocalizedString(kCancelButton), ViewBackend::kQuitButton);
    setbuttonText(getlocalizedString(kRetryButton), ViewBackend::kRetryButton);
    backend.setWindowTitle(getlocalizedString(kTitle));

    backend.setText(ViewBackend::kSheetMessage, getlocalizedString(kAuthProxyErrorLabel));
    backend.setText(ViewBackend::kSheetUserLabel, getlocalizedString(kAuthProxyUsernameLabel));
    backend.setText(ViewBackend::kSheetPasswordLabel, getlocalizedString(kAuthProxyPasswordLabel));
    setbuttonText(getlocalizedString(kRememberCredentials), ViewBackend::kSheetRemember);
    // The remember box starts unchecked each time, and rememberCredentialsCheckBoxClicked reports
    // only later clicks to the mediator.
    backend.setChecked(ViewBackend::kSheetRemember, false);
    setbuttonText(getlocalizedString(kAuthProxySubmitButton), ViewBackend::kSheetSubmitButton);
    setbuttonText(getlocalizedString(kAuthProxyCancelButton), ViewBackend::kSheetCancelButton);

    backend.setText(ViewBackend::kProgressText, progressText(0));
    backend.setText(ViewBackend::kMessageLabel, "");
    backend.setText(ViewBackend::kTitleLabel, getlocalizedString(kInstallPackage));
    // The look of the progress screen: application icon, no error parts.
    setMainIcon();
    backend.setVisible(ViewBackend::kMessageLabel, false);
    backend.setVisible(ViewBackend::kInfoMarker, false);

    backend.showWindow();

    // Retry and Quit start hidden but enabled. showButton2, showQuitButton and the screens below
    // decide their later state.
    backend.setVisible(ViewBackend::kRetryButton, false);
    backend.setEnabled(ViewBackend::kRetryButton, true);
    backend.setVisible(ViewBackend::kQuitButton, false);
    backend.setEnabled(ViewBackend::kQuitButton, true);

    setHyperlink();
    backend.setVisible(ViewBackend::kSupportLink, false);

    // The close box stays disabled until showQuitButton(true) enables it, for example on a warning
    // screen.
    backend.setEnabled(ViewBackend::kCloseBox, false);
}

// ---------------------------------------------------------------------------
// Messages of the view mediator

void AppController::enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) {
    // Each mediator message copies its arguments into the lambda, so the strings stay valid on
    // whichever thread runs it. Only updateProgressPercent passes false as the second argument.
    backend.performOnMainThread([this, title, quitEnabled] { updateProgressScreen(title, quitEnabled); }, true);
}

void AppController::enableWarningErrorScreen(const std::string& message, bool enableRetry) {
    backend.performOnMainThread([this, message, enableRetry] { updateWarningScreen(message, enableRetry); }, true);
}

void AppController::enableFatalErrorScreen(const std::string& message, bool showSupportLink) {
    backend.performOnMainThread([this, message, showSupportLink] { updateFatalScreen(message, showSupportLink); },
                                true);
}

void AppController::enableFatalErrorScreen(const std::string& message, const std::string& title, bool showSupportLink) {
    backend.performOnMainThread(
        [this, message, title, showSupportLink] { updateCompleteFatalScreen(message, title, showSupportLink); }, true);
}

void AppController::updateProgressPercent(float percent) {
    backend.performOnMainThread([this, percent] { updateProgressPercentOnMainThread(percent); }, false);
}

void AppController::updateProgressTitle(const std::string& text) {
    backend.performOnMainThread([this, text] { backend.setText(ViewBackend::kTitleLabel, text); }, true);
}

void AppController::enableQuitButton(bool enable) {
    backend.performOnMainThread([this, enable] { showQuitButton(enable); }, true);
}

// The close box follows Quit's enabled state, so the close box cannot cancel when Quit cannot.
void AppController::showQuitButton(bool enable) {
    backend.setVisible(ViewBackend::kQuitButton, true);
    backend.setEnabled(ViewBackend::kQuitButton, enable);
    backend.setEnabled(ViewBackend::kCloseBox, enable);
}

// The alert's answer reaches the mediator from inside the answered callback. An answer other than
// the two buttons is dropped.
void AppController::showConfirmatinoDialogForQuit() {
    ViewBackend::Alert alert;
    alert.message = getlocalizedString(kTitle);
    alert.defaultButton = removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmYes));
    alert.alternateButton = removeHotKeyAcceleratorFromString(getlocalizedString(kCancelConfirmNo));
    alert.informativeText = getlocalizedString(kQuitConfirm);
    alert.icon = kAppImage;
    // Stored as the user answers, on the main thread, as the sheet's buttons
    // do: a click on the close box right after No is then not overwritten
    // by a No stored late by the waiting thread.
    alert.answered = [this](int answer) {
        if (!currViewMediator) return;
        if (answer == ViewBackend::kDefaultButton)
            currViewMediator->onQuitConfirmed();
        else if (answer == ViewBackend::kAlternateButton)
            currViewMediator->onQuitDeclined();
    };
    backend.runAlert(alert);
}

// The sheet ends through authDialogSubmitButtonClick with 1 or authDialogCancelButtonClick with 0.
void AppController::ShowProxyDialogWithTitle(const std::string&, const std::string&, const std::string&) {
    // The sheet's buttons store the answer before they end it.
    backend.runSheet();
}

// Ending the main loop lets run detach and return.
void AppController::closeUI() {
    backend.quitMainLoop();
}

// Unlike the quit confirmation, no icon is set here.
void AppController::showUpdateDialog() {
    ViewBackend::Alert alert;
    alert.message = kUpdateDialogMessage;
    alert.defaultButton = removeHotKeyAcceleratorFromString(getlocalizedString(kUpdateConfirmYes));
    alert.alternateButton = removeHotKeyAcceleratorFromString(getlocalizedString(kLaterButton));
    alert.informativeText = getlocalizedString(kUpdateConfirm);
    // Stored as the user answers, like the quit confirmation's answer.
    alert.answered = [this](int answer) {
        if (!currViewMediator) return;
        if (answer == ViewBackend::kDefaultButton)
            currViewMediator->onUpdateAccepted();
        else if (answer == ViewBackend::kAlternateButton)
            currViewMediator->onUpdateDeferred();
    };
    backend.runAlert(alert);
}

// Showing Retry also enables it. Hiding it leaves its enabled state as it was.
void AppController::showButton2(bool show) {
    backend.performOnMainThread(
        [this, show] {
            backend.setVisible(ViewBackend::kRetryButton, show);
            if (show) backend.setEnabled(ViewBackend::kRetryButton, true);
        },
        true);
}

void AppController::setButton2Text(const std::string& text) {
    backend.performOnMainThread([this, text] { setbuttonText(text, ViewBackend::kRetryButton); }, true);
}

// ---------------------------------------------------------------------------
// Screens

void AppController::updateProgressScreen(const std::string& title, bool quitEnabled) {
    // Restores the size, icon and widgets that showErrorParts changed.
    backend.setContentSize(kProgressWidth, kProgressHeight);
    setMainIcon();
    backend.setVisible(ViewBackend::kTitleLabel, true);
    // An empty title keeps the current one, for example the network message that retryButtonClick
    // set.
    if (!title.empty()) backend.setText(ViewBackend::kTitleLabel, title);
    backend.setVisible(ViewBackend::kMessageLabel, false);
    backend.setVisible(ViewBackend::kInfoMarker, false);
    backend.setVisible(ViewBackend::kProgressBar, true);
    backend.setVisible(ViewBackend::kProgressText, true);
    backend.setEnabled(ViewBackend::kQuitButton, quitEnabled);
    // Where nothing may be cancelled, the close box asks no more than Quit
    // does: an error screen before this one may have enabled it.
    if (!quitEnabled) backend.setEnabled(ViewBackend::kCloseBox, false);
    backend.setVisible(ViewBackend::kRetryButton, false);
    backend.setVisible(ViewBackend::kSupportLink, false);
}

// Shared by the warning and fatal screens: error size, error icon, fixed title, visible message,
// and progress hidden. Buttons are left to the caller.
void AppController::showErrorParts(const std::string& message) {
    backend.setContentSize(kErrorWidth, kErrorHeight);
    setLabelIcon(1);
    backend.setText(ViewBackend::kTitleLabel, getlocalizedString(kEncounteredIssues));
    backend.setVisible(ViewBackend::kMessageLabel, true);
    setMessageText(message, ViewBackend::kMessageLabel);
    backend.setVisible(ViewBackend::kInfoMarker, true);
    backend.setVisible(ViewBackend::kProgressBar, false);
    backend.setVisible(ViewBackend::kProgressText, false);
}

void AppController::updateWarningScreen(const std::string& message, bool enableRetry) {
    showErrorParts(message);
    showQuitButton(true);
    backend.setVisible(ViewBackend::kRetryButton, enableRetry);
    backend.setVisible(ViewBackend::kSupportLink, false);
    backend.focus(ViewBackend::kRetryButton);
}

// Leaves Retry's visibility and the close box as the previous screen set them.
void AppController::updateFatalScreen(const std::string& message, bool showSupportLink) {
    showErrorParts(message);
    backend.setVisible(ViewBackend::kQuitButton, true);
    backend.setEnabled(ViewBackend::kQuitButton, true);
    backend.setVisible(ViewBackend::kSupportLink, showSupportLink);
    // A view mode of 1 puts focus on Retry. Any other mode, or no mediator, puts it on Quit.
    const bool retryFirst = currViewMediator && currViewMediator->getViewMode() == 1;
    backend.focus(retryFirst ? ViewBackend::kRetryButton : ViewBackend::kQuitButton);
}

void AppController::updateCompleteFatalScreen(const std::string& message, const std::string& title,
                                              bool showSupportLink) {
    // Must run first, because showErrorParts overwrites the title label. The caller's title and
    // the Close label are then set over it.
    updateFatalScreen(message, showSupportLink);
    setbuttonText(getlocalizedString(kCloseButton), ViewBackend::kQuitButton);
    backend.setText(ViewBackend::kTitleLabel, title);
}

void AppController::updateProgressPercentOnMainThread(float percent) {
    // A value that is no number has no place on the bar, and its whole part
    // would be undefined.
    if (!std::isfinite(percent)) return;
    // The bar takes every finite value, even one outside 0 to 100. Only the text is limited below.
    backend.setProgress(percent);
    // At 100 or above the text keeps its last number. A value such as -0.5 passes, and the cast
    // truncates it toward zero to 0.
    if (percent <= -1.0f || percent >= 100.0f) return;
    const int n = static_cast<int>(percent);
    // Repeated whole parts are skipped. For example, 42.3 and then 42.9 both give 42, so the text
    // is set only once.
    if (n < 0 || n > 99 || n == lastPercent()) return;
    setLastPercent(n);
    backend.setText(ViewBackend::kProgressText, progressText(n));
}

// ---------------------------------------------------------------------------
// Control actions

void AppController::quitButtonClick() {
    // Quit takes the same path as a request to close the window, with false as the argument.
    if (currViewMediator) currViewMediator->onCloseRequested(false);
}

void AppController::retryButtonClick() {
    // Checked before onRetry runs, so the title shows the network message when the last result
    // code matches kServerUnresponsive.
    if (currSessProxy && currSessProxy->exitCode == kServerUnresponsive)
        backend.setText(ViewBackend::kTitleLabel, getlocalizedString(kNetworkUnavailable));
    if (currViewMediator) currViewMediator->onRetry();
    // Quit stays visible but disabled while the retry runs. A later progress screen or
    // showQuitButton sets it again.
    backend.setVisible(ViewBackend::kQuitButton, true);
    backend.setEnabled(ViewBackend::kQuitButton, false);
}

void AppController::rememberCredentialsCheckBoxClicked() {
    if (currViewMediator) currViewMediator->setRememberCredentials(backend.isChecked(ViewBackend::kSheetRemember));
}

void AppController::authDialogSubmitButtonClick() {
    // Both entries are read before endSheet closes the sheet.
    const std::string userName = backend.text(ViewBackend::kSheetUserEntry);
    const std::string password = backend.text(ViewBackend::kSheetPasswordEntry);
    if (currViewMediator) currViewMediator->onProxyCredentialsSubmitted(userName, password);
    backend.endSheet(1);
}

void AppController::authDialogCancelButtonClick() {
    if (currViewMediator) currViewMediator->onProxyCredentialsCancelled();
    backend.endSheet(0);
}

// Returns false, so the window never closes itself. Closing is left to what the mediator does with
// the request.
bool AppController::windowShouldClose() {
    if (currViewMediator) currViewMediator->onCloseRequested(false);
    return false;
}

// Any control not listed, such as the support link, is ignored here.
void AppController::controlActivated(ViewBackend::Control control) {
    switch (control) {
        case ViewBackend::kQuitButton:
            quitButtonClick();
            break;
        case ViewBackend::kRetryButton:
            retryButtonClick();
            break;
        case ViewBackend::kSheetRemember:
            rememberCredentialsCheckBoxClicked();
            break;
        case ViewBackend::kSheetSubmitButton:
            authDialogSubmitButtonClick();
            break;
        case ViewBackend::kSheetCancelButton:
            authDialogCancelButtonClick();
            break;
        default:
            break;
    }
}

void AppController::closeBoxPressed() {
    windowShouldClose();
}

// The mediator is told first. Before the workflow has started, the main loop is ended here, and
// run then returns.
void AppController::displayLost() {
    if (currViewMediator) currViewMediator->onDisplayLost();
    if (!workflowStarted) backend.quitMainLoop();
}

void AppController::linkActivated(const std::string& url) {
    // Opened for the user at the console, never by this (elevated) process.
    openUrl(url.c_str());
}

// ---------------------------------------------------------------------------
// Text utilities

JRXUtils* AppController::utils() {
    // Falls back to defaultTexts both when there is no mediator and when the mediator returns no
    // utils.
    JRXUtils* u = currViewMediator ? currViewMediator->getUtils() : nullptr;
    return u ? u : &defaultTexts;
}

// text starts empty and is returned with whatever getLocalizedString writes into it.
std::string AppController::getlocalizedString(const std::string& key) {
    std::string text;
    utils()->getLocalizedString(key, text);
    return text;
}

// The bracket form is removed whole: "Save (&S)" becomes "Save ", keeping the space, and any other
// '&' is kept. Without a closing ')' the text falls through, and only the ampersands go: "&Retry"
// becomes "Retry" and "Go(&G" becomes "Go(G".
std::string AppController::removeHotKeyAcceleratorFromString(const std::string& text) {
    std::string result = text;
    const size_t open = result.find("(&");
    if (open != std::string::npos) {
        const size_t close = result.find(')', open + 2);
        if (close != std::string::npos) {
            result.erase(open, close - open + 1);
            return result;
        }
    }
    result.erase(std::remove(result.begin(), result.end(), '&'), result.end());
    return result;
}

// For n = 7, the marker becomes the string from utilIntToStringN(7), and a space and the localised
// kProgressComplete are appended.
std::string AppController::progressText(int n) {
    std::string number = getlocalizedString(kProgressNumber);
    utilReplaceAll(number, kPercentagePlaceholder, utilIntToStringN(n));
    return number + " " + getlocalizedString(kProgressComplete);
}

void AppController::setbuttonText(const std::string& text, ViewBackend::Control button) {
    backend.setText(button, removeHotKeyAcceleratorFromString(text));
}

void AppController::setMessageText(const std::string& text, ViewBackend::Control control) {
    backend.setText(control, text);
}

// Only a nonzero kind changes the icon. A zero leaves the current icon in place.
void AppController::setLabelIcon(int kind) {
    if (kind != 0) backend.setImage(ViewBackend::kSideIcon, kErrorImage);
}

void AppController::setMainIcon() {
    backend.setImage(ViewBackend::kSideIcon, kAppImage);
}

void AppController::setHyperlink() {
    backend.setLink(ViewBackend::kSupportLink, getlocalizedString(kContactCustomerSupportText),
                    getlocalizedString(kCustomerSupportLink));
}

// The last shown percent lives in the mediator when there is one, and otherwise in ownLastPercent.
// setLastPercent writes to the same place, so the repeat check in
// updateProgressPercentOnMainThread reads back what it stored.
int AppController::lastPercent() const {
    return currViewMediator ? currViewMediator->getLastPercent() : ownLastPercent;
}

void AppController::setLastPercent(int percent) {
    if (currViewMediator)
        currViewMediator->setLastPercent(percent);
    else
        ownLastPercent = percent;
}
