// ViewBackendGtk: the installer window on GTK 3. The window draws its own
// title bar (a header bar with the title and a close button, no minimise or
// maximise), so it looks the same with or without a window manager. The
// sheet and the alerts are modal windows of their own, centred over the
// installer window. Images come from the bundle's resources as
// "<name>.icns"; the password entry never shows what is typed.
//
// Threads: as ViewBackend. GTK is only ever called on the main thread; work
// from other threads goes through one first-in first-out queue that the
// main loop drains.
#ifndef JRX_PLATFORM_VIEWBACKENDGTK_H
#define JRX_PLATFORM_VIEWBACKENDGTK_H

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

    bool open() override;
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
