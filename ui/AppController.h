// AppController: the controller of the installer window. It localises every
// fixed text of the window and of its proxy-credentials sheet, switches the
// window between its screens (progress, warning, fatal error, complete fatal
// error) when the workflow asks through the view mediator, runs the modal
// questions (quit confirmation, update offer) and the sheet, and turns every
// gesture of the user into one call of the mediator's user-action sink. The
// window never decides anything itself: the Quit button and the close box
// only post a close request, and the workflow answers it.
//
// Threads: the controller's window work happens on the backend's main
// thread. The mediator's messages may come from any thread: the screen
// changes, the title, the Quit button and the button-2 changes are handed to
// the main thread and the caller waits for them; the percent is handed over
// without waiting; the quit confirmation, the update offer and the sheet
// block their caller until the user has answered and the answer is stored
// in the session. closeUI() may come from any thread and returns at once;
// the thread that runs the window (run()) then returns.
#ifndef JRX_UI_APPCONTROLLER_H
#define JRX_UI_APPCONTROLLER_H

#include <functional>
#include <string>

#include "platform/ViewBackend.h"
#include "ui/dictionary/JRXUtils.h"

class JRXSessionProxy;
class ViewMediator;

class AppController : public platform::ViewBackend::Listener {
public:
    // Content sizes of the window's screens.
    static constexpr int kProgressWidth = 439;
    static constexpr int kProgressHeight = 123;
    static constexpr int kErrorWidth = 550;
    static constexpr int kErrorHeight = 160;

    // `mediator` and `session` (not owned; either may be null, then the
    // default texts are shown and no action is stored) must outlive the
    // controller; `startWorkflow` is called once the window is up.
    AppController(platform::ViewBackend& backend, ViewMediator* mediator, JRXSessionProxy* session,
                  std::function<void()> startWorkflow);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Main thread: builds the window, shows it in its initial state,
    // attaches the controller to the session, starts the workflow, and runs
    // the window until closeUI(). On return the window is gone and the
    // controller detached from the session.
    void run();

    // Window start (main thread, once the window is built): the window
    // floats, initJrxUI() shows it, the controller is stored as the
    // session's window controller and the workflow is started.
    void awakeFromNib();
    // Localises and lays out the initial state and shows the window.
    void initJrxUI();

    // ---- Messages of the view mediator (any thread) ----
    void enableProgressScreenWithTitle(const std::string& title, bool quitEnabled);
    void enableWarningErrorScreen(const std::string& message, bool enableRetry);
    void enableFatalErrorScreen(const std::string& message, bool showSupportLink);
    // The complete-fatal screen: the fatal screen whose Quit button reads
    // "Close" and whose title line is `title`.
    void enableFatalErrorScreen(const std::string& message, const std::string& title, bool showSupportLink);
    void updateProgressPercent(float percent);
    void updateProgressTitle(const std::string& text);
    void enableQuitButton(bool enable);
    void showConfirmatinoDialogForQuit();
    // The three texts are not used: the sheet shows the texts localised when
    // the window was built.
    void ShowProxyDialogWithTitle(const std::string& title, const std::string& userNameLabel,
                                  const std::string& passwordLabel);
    // Ends the window; returns at once.
    void closeUI();
    // The update offer: "Update" stores the helper-launch state, "Later" the
    // launch state.
    void showUpdateDialog();
    // Shows and enables (or hides) the Retry button; sets its title.
    void showButton2(bool show);
    void setButton2Text(const std::string& text);

    // ---- Screens (main thread) ----
    // Without quitEnabled neither Quit nor the close box takes a request.
    void updateProgressScreen(const std::string& title, bool quitEnabled);
    void updateWarningScreen(const std::string& message, bool enableRetry);
    void updateFatalScreen(const std::string& message, bool showSupportLink);
    void updateCompleteFatalScreen(const std::string& message, const std::string& title, bool showSupportLink);
    // Moves the bar to `percent` and, for a new whole percent from 0 to 99,
    // rewrites the progress text. A value that is not a number changes
    // nothing.
    void updateProgressPercentOnMainThread(float percent);

    // ---- Control actions (main thread) ----
    void quitButtonClick();
    void retryButtonClick();
    void rememberCredentialsCheckBoxClicked();
    void authDialogSubmitButtonClick();
    void authDialogCancelButtonClick();
    // The close box: posts a close request; the window stays.
    bool windowShouldClose();

    // ---- Text utilities ----
    // The localised text of a "$$$/JRX/<key>=<default>" literal.
    std::string getlocalizedString(const std::string& key);
    // Removes accelerator marks: a parenthesised mark "(&X)" with all it
    // holds, else every "&". A "(&" that is never closed counts as no
    // parenthesised mark.
    static std::string removeHotKeyAcceleratorFromString(const std::string& text);
    // The progress text for the whole percent n ("37% complete").
    std::string progressText(int n);
    // Button title without accelerator marks.
    void setbuttonText(const std::string& text, platform::ViewBackend::Control button);
    void setMessageText(const std::string& text, platform::ViewBackend::Control control);
    // A kind other than 0 shows the error icon at the side.
    void setLabelIcon(int kind);
    void setMainIcon();
    void setHyperlink();

    // ---- platform::ViewBackend::Listener ----
    void controlActivated(platform::ViewBackend::Control control) override;
    void closeBoxPressed() override;
    void linkActivated(const std::string& url) override;
    // The window's display is gone: the workflow is told, as it is told of
    // the user's actions, and ends the run (closeUI); before the workflow
    // has started, the window ends at once.
    void displayLost() override;

private:
    // Takes the controller out of the session's view handles.
    void detach();
    JRXUtils* utils();
    int lastPercent() const;
    void setLastPercent(int percent);
    void showQuitButton(bool enable);
    // What both error screens show: their size, the error icon, the heading,
    // the message with its marker, and no progress.
    void showErrorParts(const std::string& message);

    platform::ViewBackend& backend;
    ViewMediator* currViewMediator;
    JRXSessionProxy* currSessProxy;
    std::function<void()> startWorkflow;
    // Default texts while no session's dictionary is at hand.
    JRXUtils defaultTexts;
    int ownLastPercent = 0;
    // Set once startWorkflow has been called (main thread).
    bool workflowStarted = false;
};

#endif
