// ViewBackendRecording: a window backend that draws nothing. It keeps the
// state of every control as the controller set it, records each call as one
// line, and lets a test act as the user (press a button, type into an entry,
// answer the sheet and the alerts). Its main loop is a plain work queue, so
// tests can see which work reached the main thread and whether the caller
// waited for it.
//
// Threads: as ViewBackend. The inspection and user operations belong to the
// main thread (the test's own thread when no main loop runs elsewhere);
// calls(), pendingCount(), alerts() and answerAlert() may be used from any
// thread.
#ifndef JRX_PLATFORM_VIEWBACKENDRECORDING_H
#define JRX_PLATFORM_VIEWBACKENDRECORDING_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ViewBackend.h"

namespace platform {

class ViewBackendRecording : public ViewBackend {
public:
    struct ControlState {
        std::string text;
        bool visible = true;
        bool enabled = true;
        bool checked = false;
        std::string image;  // bundle image name shown; "" none
        std::string url;    // link target
    };

    // The constructing thread is the main thread until open() names another.
    ViewBackendRecording();
    ~ViewBackendRecording() override;

    // What open() answers (true unless a test says otherwise).
    void setOpenResult(bool result) { openResult = result; }
    // The bundle images that exist (default "sl_app" and "icon_error").
    void setAvailableImages(const std::set<std::string>& names) { images = names; }

    // ---- ViewBackend ----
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

    // ---- Inspection (main thread) ----
    const ControlState& state(Control control) const { return controls[control]; }
    const std::string& windowTitle() const { return title; }
    int contentWidth() const { return width; }
    int contentHeight() const { return height; }
    bool isFloating() const { return floatingWindow; }
    bool isShown() const { return shown; }
    bool isBuilt() const { return listener != nullptr; }
    double progress() const { return progressValue; }
    // The focused control; kControlCount when none was given the focus.
    Control focused() const { return focusedControl; }
    bool sheetVisible() const { return sheetShown; }
    bool quitRequested() const;

    // ---- Any thread ----
    // Every call so far, one line each ("setText kTitleLabel Hello").
    std::vector<std::string> calls() const;
    void clearCalls();
    // Work handed over and not yet run.
    size_t pendingCount() const;
    // The alerts asked so far.
    std::vector<Alert> alerts() const;
    // Answers the alert that waits (or the next one), telling its
    // `answered` on this thread.
    void answerAlert(int answer);

    // ---- The user (main thread) ----
    // Clicks the control when it is visible and enabled (the check box
    // toggles first); false when it could not be clicked.
    bool press(Control control);
    // The window's close button; false while it is disabled.
    bool pressCloseBox();
    // Types into an entry, replacing its text.
    void type(Control control, const std::string& text);
    // Clicks the support link.
    void clickLink();
    // Runs the work handed over so far; returns how many ran.
    size_t runPending();

    // Run on the main thread when the sheet is shown, with the sheet in
    // place: a test types and presses a sheet button here. Without it the
    // sheet waits for a press from elsewhere.
    std::function<void()> onSheetShown;
    // Answers an alert on the main thread when it is shown; without it the
    // alert waits for answerAlert().
    std::function<int(const Alert&)> onAlert;

    static const char* controlName(Control control);

private:
    struct Work {
        std::function<void()> run;
        bool done = false;
    };
    void record(const std::string& line);
    // Runs queued work on the main thread until `done` (read under the
    // lock) holds or the loop is closed.
    void pumpUntil(const std::function<bool()>& done);
    void showSheet();
    void showAlert(const Alert& alert);

    std::thread::id mainThread;
    bool openResult = true;
    std::set<std::string> images;
    Listener* listener = nullptr;
    ControlState controls[kControlCount];
    std::string title;
    int width = 0;
    int height = 0;
    bool floatingWindow = false;
    bool shown = false;
    double progressValue = 0;
    Control focusedControl = kControlCount;
    bool sheetShown = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Work>> queue;
    std::vector<std::string> log;
    std::vector<Alert> alertLog;
    std::deque<int> alertAnswers;
    // The waiting alert's `answered`, until an answer is given.
    std::function<void(int)> untoldAnswer;
    bool quitFlag = false;
    bool closedFlag = false;
    bool sheetEnded = false;
    int sheetCode = kNoAnswer;
};

}  // namespace platform

#endif
