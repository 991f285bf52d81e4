// ViewBackend: what the installer window needs of the platform's window
// system. One window holds the fixed set of controls below; a sheet (the
// proxy-credentials form) can be laid over it; simple alerts can be asked.
// The installer's window controller decides what every control shows; a
// backend only draws what it is told and reports what the user does.
//
// Threads: the thread that calls open() becomes the main thread. Every
// operation that touches a control runs on the main thread only; other
// threads hand their work over with performOnMainThread(). quitMainLoop(),
// performOnMainThread(), runSheet() and runAlert() may be called from any
// thread. Once the main loop has ended or the display is lost (closed() is
// true), work handed over is dropped and every caller waiting for the main
// thread or for a modal answer is released, so no thread stays blocked at
// shutdown.
#ifndef JRX_PLATFORM_VIEWBACKEND_H
#define JRX_PLATFORM_VIEWBACKEND_H

#include <functional>
#include <string>

namespace platform {

class ViewBackend {
public:
    // The controls of the window and of its sheet.
    enum Control {
        kTitleLabel,      // title line of every screen
        kMessageLabel,    // message text of the error screens
        kInfoMarker,      // marker beside the message in the error screens
        kProgressBar,     // determinate bar, 0 to 100
        kProgressText,    // whole percent and the word "complete"
        kQuitButton,      // Quit/Cancel (Close) button
        kRetryButton,     // Retry button
        kSupportLink,     // customer-support link
        kSideIcon,        // icon at the side of the window
        kCloseBox,        // the window's own close button
        kSheetMessage,    // explanation of the sheet
        kSheetUserLabel,  // user-name label
        kSheetPasswordLabel,
        kSheetRemember,       // check box
        kSheetUserEntry,      // user-name entry
        kSheetPasswordEntry,  // password entry, always masked
        kSheetCancelButton,
        kSheetSubmitButton,
        kControlCount
    };

    // Answers of runAlert() and runSheet() when the main loop ended before
    // the user answered.
    static constexpr int kNoAnswer = -1;
    // Answers of runAlert().
    static constexpr int kAlternateButton = 0;
    static constexpr int kDefaultButton = 1;

    // A modal question with two buttons.
    struct Alert {
        std::string message;          // bold first line
        std::string informativeText;  // line below
        std::string defaultButton;    // right-most, activated by Return
        std::string alternateButton;  // activated by Escape too
        std::string icon;             // bundle image name; empty: no icon
        // Told the answer on the main thread as the user gives it, before
        // runAlert() returns: whatever the user does next is told after it.
        // Not told when the main loop ends unanswered.
        std::function<void(int answer)> answered;
    };

    // What the user does, told on the main thread.
    class Listener {
    public:
        virtual ~Listener() {}
        // A button was clicked or the check box toggled. Escape in the sheet
        // counts as its Cancel button.
        virtual void controlActivated(Control control) = 0;
        // The window's close button (or the window system's close request)
        // while the close button is enabled. The window never closes by
        // itself.
        virtual void closeBoxPressed() = 0;
        // The support link was clicked.
        virtual void linkActivated(const std::string& url) = 0;
        // The connection to the display has broken: the window can no longer
        // be seen or answered, and the main loop will not go on (what
        // follows is the backend's to say). Told once; by then closed() is
        // true: work handed over is dropped, waiting callers and modal
        // questions are released.
        virtual void displayLost() = 0;
    };

    virtual ~ViewBackend() {}

    // Connects to the window system and makes the calling thread the main
    // thread. False when no window can be shown (no display).
    virtual bool open() = 0;
    // Builds the window and its sheet, both hidden; `listener` (not owned)
    // must outlive the backend's main loop.
    virtual void buildWindow(Listener* listener) = 0;

    // ---- Main thread only ----
    virtual void setWindowTitle(const std::string& text) = 0;
    // Size of the window's content area (below its title bar).
    virtual void setContentSize(int width, int height) = 0;
    // Keeps the window above ordinary windows.
    virtual void setFloating(bool floating) = 0;
    // Shows the window and brings it to the front.
    virtual void showWindow() = 0;
    // Label, button, check-box or entry text, shown as given (no mnemonic).
    virtual void setText(Control control, const std::string& text) = 0;
    // The text of an entry as the user typed it.
    virtual std::string text(Control control) = 0;
    virtual void setVisible(Control control, bool visible) = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;
    virtual void setChecked(Control control, bool checked) = 0;
    virtual bool isChecked(Control control) = 0;
    // The bar's value, 0 to 100 (clamped).
    virtual void setProgress(double value) = 0;
    // Shows the bundle image `name` in the control; false, the control
    // unchanged, when the bundle has no such image.
    virtual bool setImage(Control control, const std::string& name) = 0;
    // The link control shows `text` as a link to `url` and can be selected.
    virtual void setLink(Control control, const std::string& text, const std::string& url) = 0;
    // Gives the control the keyboard focus (the first responder).
    virtual void focus(Control control) = 0;
    // Hides the sheet and ends runSheet() with `code`.
    virtual void endSheet(int code) = 0;

    // ---- Any thread ----
    virtual bool isMainThread() const = 0;
    // Runs `work` on the main thread: at once when called there, else queued
    // after earlier work; with `wait` the caller returns only once it ran
    // (or was dropped because the main loop ended). Work runs in the order
    // it was handed over.
    virtual void performOnMainThread(std::function<void()> work, bool wait) = 0;
    // Runs the main loop on the main thread until quitMainLoop(); the window
    // is gone and closed() true when it returns.
    virtual void runMainLoop() = 0;
    // Ends the main loop; returns at once.
    virtual void quitMainLoop() = 0;
    virtual bool closed() const = 0;
    // Shows the sheet over the window and blocks until endSheet(); returns
    // its code, or kNoAnswer when the main loop ended first. The entries
    // keep what the user typed between showings.
    virtual int runSheet() = 0;
    // Shows the alert modally and blocks until the user answers; returns
    // kDefaultButton, kAlternateButton, or kNoAnswer when the main loop
    // ended first.
    virtual int runAlert(const Alert& alert) = 0;
};

}  // namespace platform

#endif
