// ViewMediator: the one link between the install workflow and the installer
// window.
//
// Display operations are called by the workflow on its own threads and
// forward to the window controller that the session's view handles name; in
// a silent run, or while no window controller is attached, they do nothing.
// User-action operations are called by the window when the user acts; each
// writes one or two fields of the session record, storing the credentials
// and the quit flag before the action code that announces them. No
// operation fails, also when the session was never set.
//
// Thread safety: the mediator has no lock of its own; the session fields it
// writes are atomic or guarded. Display operations may be called from any
// thread: the screen changes wait for the window's main thread, the percent
// does not, and the quit confirmation and the proxy sheet return only once
// the user's answer is stored. The last percent belongs to the window's
// main thread.
#ifndef JRX_UI_VIEWMEDIATOR_H
#define JRX_UI_VIEWMEDIATOR_H

#include <string>

class AppController;
class JRXSessionProxy;
class JRXUtils;
struct JRXViewHandles;

class ViewMediator {
public:
    ViewMediator();
    virtual ~ViewMediator();
    ViewMediator(const ViewMediator&) = delete;
    ViewMediator& operator=(const ViewMediator&) = delete;

    // Set by the facade's initialisation before any other use (not owned).
    void setSession(JRXSessionProxy* session);
    void setUtils(JRXUtils* utils);
    void setViewHandles(JRXViewHandles* viewHandles);
    JRXSessionProxy* getSession() const { return session; }
    JRXUtils* getUtils() const { return utils; }
    JRXViewHandles* getViewHandles() const { return viewHandles; }

    // Display operations.
    virtual void closeUI();
    virtual void enableQuitButton(bool enable);
    virtual void showConfirmatinoDialogForQuit();
    virtual void updateProgressTitle(const std::string& text);
    virtual void enableFatalErrorScreen(const std::string& message, bool showSupportLink);
    virtual void enableWarningErrorScreen(const std::string& message, bool enableRetry);
    virtual void enableProgressScreenWithTitle(const std::string& title, bool quitEnabled);
    virtual void updateProgressPercent(float percent);
    virtual void ShowProxyDialogWithTitle(const std::string& title, const std::string& userNameLabel,
                                          const std::string& passwordLabel);
    // The stored view mode (0 while no view handles are known).
    virtual int getViewMode();

    // The last whole percent the window wrote into its progress text (0 at
    // first).
    int getLastPercent() const { return lastPercent; }
    void setLastPercent(int percent) { lastPercent = percent; }

    // User actions.
    virtual void onCloseRequested(bool fromTaskbar);
    virtual void onProxyCredentialsSubmitted(const std::string& userName, const std::string& password);
    virtual void onProxyCredentialsCancelled();
    virtual void onRetry();
    virtual void onQuitConfirmed();
    virtual void onQuitDeclined();
    // The window's display has gone (not a user's action, but answered the
    // same way: the run ends as after a confirmed quit).
    virtual void onDisplayLost();
    virtual void onUpdateAccepted();
    virtual void onUpdateDeferred();
    virtual void setRememberCredentials(bool remember);

protected:
    // The attached window controller; null in silent runs and before the
    // window has loaded.
    AppController* controller() const;
    // Whether the session says the run is silent.
    bool isSilent() const;

    JRXSessionProxy* session;
    JRXUtils* utils;
    JRXViewHandles* viewHandles;
    int lastPercent;
};

#endif
