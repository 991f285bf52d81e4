// ViewBackendGtk: the installer window on GTK 3. The window draws its own
// title bar (a header bar with the title and a close button, no minimise or
// maximise), so it looks the same with or without a window manager. The
// sheet and the alerts are modal windows of their own, centred over the
// installer window. Images come from the bundle's resources as
// "<name>.icns"; the password entry never shows what is typed.
//
// The display: the platform's default one, or one handed over with its
// authority file (useDisplay), whose cookie alone is taken. Whichever it is,
// the display belongs to a user and this process may be root: a display
// whose settings name a toolkit module, theme or icon set by a path (rather
// than by a name looked up in the system's folders) is refused, and those
// settings keep the values they had at open() for the rest of the run. The
// display's resources are taken as DisplayResources says: no file they
// include is read, and the cursors come from the system's default theme
// unless the display's settings name another by its name.
//
// A connection to the display that breaks leaves the main thread inside the
// toolkit, which cannot go on and is never gone back to: the backend closes
// (work handed over is dropped, waiting callers and questions are
// released), tells the listener (displayLost), waits there until
// quitMainLoop(), and then calls the function given to setLostDisplayEnd(),
// which ends the process; runMainLoop() does not return.
//
// Threads: as ViewBackend. GTK is only ever called on the main thread; work
// from other threads goes through one first-in first-out queue that the
// main loop drains.
#ifndef JRX_PLATFORM_VIEWBACKENDGTK_H
#define JRX_PLATFORM_VIEWBACKENDGTK_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ViewBackend.h"

namespace platform {

class ViewBackendGtk : public ViewBackend {
public:
    // Images are read from `resourcesFolder`; empty: the program bundle's
    // resources folder.
    explicit ViewBackendGtk(const std::string& resourcesFolder = "");
    // Destroys what is left of the window (main thread).
    ~ViewBackendGtk() override;
    ViewBackendGtk(const ViewBackendGtk&) = delete;
    ViewBackendGtk& operator=(const ViewBackendGtk&) = delete;

    // Makes open() connect to the local display `display` with the cookie
    // that the authority file `authorityFile`, a file of the user `owner`,
    // holds for it (see DisplayAccess), instead of the platform's default
    // display. Call before open().
    void useDisplay(const std::string& display, const std::string& authorityFile, uid_t owner);
    bool open() override;
    // Why the last open() failed; empty when it did not, or when the window
    // system gave no reason.
    std::string openFailure() const;
    // What ends the process once the display is lost (see above); it must
    // not return. Without one, a lost display ends the process at once with
    // exit status 1, as the toolkit itself would.
    void setLostDisplayEnd(std::function<void()> end);
    void buildWindow(Listener* listener) override;
    void setWindowTitle(const std::string& text) override;
    void setContentSize(int width, int height) override;
    void setFloating(bool floating) override;
    void showWindow() override;
    void setText(Control control, const std::string& text) override;
    std::string text(Control control) override;
    void setVisible(Control control, bool visible) override;
    void setEnabled(Control control, bool enabled) override;
    void setChecked(Control control, bool checked) override;
    bool isChecked(Control control) override;
    void setProgress(double value) override;
    bool setImage(Control control, const std::string& name) override;
    void setLink(Control control, const std::string& text, const std::string& url) override;
    void focus(Control control) override;
    void endSheet(int code) override;
    bool isMainThread() const override;
    void performOnMainThread(std::function<void()> work, bool wait) override;
    void runMainLoop() override;
    void quitMainLoop() override;
    bool closed() const override;
    int runSheet() override;
    int runAlert(const Alert& alert) override;

    // The widget name of each control ("quitButton", "proxySheet", ...), so
    // that tools driving the window can find it.
    static const char* widgetName(Control control);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace platform

#endif
