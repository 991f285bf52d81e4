/*
 * Implements a window backend that draws nothing: it stores each control's state, appends one text
 * line per call to a log, and runs a queue of work items in place of a real main loop. One mutex
 * guards the log, the queue, the alert answers and the quit, closed and sheet-ended flags. The
 * condition variable `changed` is notified whenever any of them moves, so every waiter re-checks
 * its predicate. Work from other threads is queued by performOnMainThread and run on the main
 * thread by pumpUntil or runPending. runMainLoop pumps until quitMainLoop sets the quit flag, then
 * closes, dropping queued work. runSheet and runAlert block their caller until endSheet or
 * answerAlert gives a code, or the loop closes (kNoAnswer).
 */
#include "platform/ViewBackendRecording.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

// Indexed by Control value, so the order must follow the enum; these names are what the recorded
// lines show.
const char* const kControlNames[ViewBackend::kControlCount] = {
    "kTitleLabel",         "kMessageLabel",      "kInfoMarker",         "kProgressBar",   "kProgressText",
    "kQuitButton",         "kRetryButton",       "kSupportLink",        "kSideIcon",      "kCloseBox",
    "kSheetMessage",       "kSheetUserLabel",    "kSheetPasswordLabel", "kSheetRemember", "kSheetUserEntry",
    "kSheetPasswordEntry", "kSheetCancelButton", "kSheetSubmitButton",
};

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

// Values outside the table, such as the kControlCount that focused() reports when nothing has the
// focus, print as "?" instead of reading past the array.
const char* ViewBackendRecording::controlName(Control control) {
    return control >= 0 && control < kControlCount ? kControlNames[control] : "?";
}

ViewBackendRecording::ViewBackendRecording() : mainThread(std::this_thread::get_id()), images{"sl_app", "icon_error"} {}

ViewBackendRecording::~ViewBackendRecording() = default;

void ViewBackendRecording::record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
}

// Re-reads the calling thread, so whichever thread calls open() becomes the main thread for
// isMainThread, runSheet and runAlert.
bool ViewBackendRecording::open() {
    mainThread = std::this_thread::get_id();
    record(std::string("open ") + yesNo(openResult));
    return openResult;
}

void ViewBackendRecording::buildWindow(Listener* l) {
    listener = l;
    // Both the window and the sheet start hidden; the sheet's controls are
    // in place for when it is shown.
    shown = false;
    sheetShown = false;
    record("buildWindow");
}

void ViewBackendRecording::setWindowTitle(const std::string& text) {
    title = text;
    record("setWindowTitle " + text);
}

void ViewBackendRecording::setContentSize(int w, int h) {
    width = w;
    height = h;
    record("setContentSize " + std::to_string(w) + "x" + std::to_string(h));
}

void ViewBackendRecording::setFloating(bool floating) {
    floatingWindow = floating;
    record(std::string("setFloating ") + yesNo(floating));
}

void ViewBackendRecording::showWindow() {
    shown = true;
    record("showWindow");
}

// The control must be below kControlCount; only controlName tolerates other values.
void ViewBackendRecording::setText(Control control, const std::string& text) {
    controls[control].text = text;
    record(std::string("setText ") + controlName(control) + " " + text);
}

std::string ViewBackendRecording::text(Control control) {
    return controls[control].text;
}

void ViewBackendRecording::setVisible(Control control, bool visible) {
    controls[control].visible = visible;
    record(std::string("setVisible ") + controlName(control) + " " + yesNo(visible));
}

void ViewBackendRecording::setEnabled(Control control, bool enabled) {
    controls[control].enabled = enabled;
    record(std::string("setEnabled ") + controlName(control) + " " + yesNo(enabled));
}

void ViewBackendRecording::setChecked(Control control, bool checked) {
    controls[control].checked = checked;
    record(std::string("setChecked ") + controlName(control) + " " + yesNo(checked));
}

bool ViewBackendRecording::isChecked(Control control) {
    return controls[control].checked;
}

// Clamped to 0..100 before storing, so 120 is stored and logged as "100" and -5 as "0"; %g prints
// 42.5 as "42.5".
void ViewBackendRecording::setProgress(double value) {
    progressValue = std::min(100.0, std::max(0.0, value));
    char text[32];
    std::snprintf(text, sizeof text, "%g", progressValue);
    record(std::string("setProgress ") + text);
}

// An image not in the available set leaves the control's image unchanged, is logged with "
// (missing)" and returns false.
bool ViewBackendRecording::setImage(Control control, const std::string& name) {
    const bool found = images.count(name) != 0;
    if (found) controls[control].image = name;
    record(std::string("setImage ") + controlName(control) + " " + name + (found ? "" : " (missing)"));
    return found;
}

void ViewBackendRecording::setLink(Control control, const std::string& text, const std::string& url) {
    controls[control].text = text;
    controls[control].url = url;
    record(std::string("setLink ") + controlName(control) + " " + text + " -> " + url);
}

void ViewBackendRecording::focus(Control control) {
    focusedControl = control;
    record(std::string("focus ") + controlName(control));
}

// record takes the lock itself, so it runs first; the flag and the code are then set together
// under the lock, so runSheet's waiter sees both at once.
void ViewBackendRecording::endSheet(int code) {
    sheetShown = false;
    record("endSheet " + std::to_string(code));
    std::lock_guard<std::mutex> lock(mutex);
    sheetEnded = true;
    sheetCode = code;
    changed.notify_all();
}

bool ViewBackendRecording::isMainThread() const {
    return std::this_thread::get_id() == mainThread;
}

// On the main thread the work runs at once (wait has no effect), or not at all once closed. From
// another thread it is queued; with wait the caller blocks until the pump marks it done or the
// loop closes, so a waiter can be released without its work having run.
void ViewBackendRecording::performOnMainThread(std::function<void()> work, bool wait) {
    if (isMainThread()) {
        if (!closed()) work();
        return;
    }
    std::shared_ptr<Work> item = std::make_shared<Work>();
    item->run = std::move(work);
    std::unique_lock<std::mutex> lock(mutex);
    // Checked under the same lock as the push, so nothing is queued after runMainLoop has cleared
    // the queue.
    if (closedFlag) return;
    queue.push_back(item);
    // Appended directly because the lock is already held; record would lock the non-recursive
    // mutex again.
    log.push_back(wait ? "perform wait" : "perform post");
    changed.notify_all();
    if (wait) changed.wait(lock, [&] { return item->done || closedFlag; });
}

void ViewBackendRecording::pumpUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done() && !closedFlag) {
        if (queue.empty()) {
            changed.wait(lock);
            continue;
        }
        std::shared_ptr<Work> item = queue.front();
        queue.pop_front();
        // The lock is released while the work runs so it can call record, performOnMainThread or
        // other locked methods; `done` is only evaluated with the lock held.
        lock.unlock();
        item->run();
        lock.lock();
        // Marked done under the lock and then notified, which releases a performOnMainThread
        // caller waiting on this item.
        item->done = true;
        changed.notify_all();
    }
}

// Keeps draining until the queue is empty, so work queued by the work itself also runs; stops
// early once closed.
size_t ViewBackendRecording::runPending() {
    size_t ran = 0;
    for (;;) {
        std::shared_ptr<Work> item;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty() || closedFlag) return ran;
            item = queue.front();
            queue.pop_front();
        }
        item->run();
        ++ran;
        std::lock_guard<std::mutex> lock(mutex);
        item->done = true;
        changed.notify_all();
    }
}

void ViewBackendRecording::runMainLoop() {
    record("runMainLoop");
    pumpUntil([this] { return quitFlag; });
    std::lock_guard<std::mutex> lock(mutex);
    // Work not yet run is dropped; its waiters are released by the flag.
    closedFlag = true;
    queue.clear();
    shown = false;
    changed.notify_all();
}

// May be called from any thread; the notify wakes pumpUntil when it waits on an empty queue.
void ViewBackendRecording::quitMainLoop() {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back("quitMainLoop");
    quitFlag = true;
    changed.notify_all();
}

bool ViewBackendRecording::closed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closedFlag;
}

bool ViewBackendRecording::quitRequested() const {
    std::lock_guard<std::mutex> lock(mutex);
    return quitFlag;
}

void ViewBackendRecording::showSheet() {
    sheetShown = true;
    record("runSheet");
    // The hook runs before runSheet starts pumping; if it presses a sheet button that ends the
    // sheet, sheetEnded is already true and the pump returns at once.
    if (onSheetShown) onSheetShown();
}

int ViewBackendRecording::runSheet() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reset first so the end of an earlier sheet cannot satisfy this wait.
        sheetEnded = false;
        sheetCode = kNoAnswer;
    }
    if (isMainThread()) {
        if (closed()) return kNoAnswer;
        showSheet();
        pumpUntil([this] { return sheetEnded; });
    } else {
        // Posted without waiting; this thread then waits on the condition for endSheet or closing.
        performOnMainThread([this] { showSheet(); }, false);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return sheetEnded || closedFlag; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    // sheetEnded is false only when the loop closed, which answers kNoAnswer.
    return sheetEnded ? sheetCode : kNoAnswer;
}

void ViewBackendRecording::showAlert(const Alert& alert) {
    bool answeredBefore = false;
    int earlyAnswer = kNoAnswer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        alertLog.push_back(alert);
        log.push_back("runAlert " + alert.message + " | " + alert.informativeText + " | " + alert.defaultButton +
                      " | " + alert.alternateButton + " | " + alert.icon);
        // An answer queued before the alert arrived is reported to `answered` at once and the
        // callback is not kept; otherwise it is kept for answerAlert.
        answeredBefore = !alertAnswers.empty();
        if (answeredBefore)
            earlyAnswer = alertAnswers.front();
        else
            untoldAnswer = alert.answered;
    }
    // An answer given before the alert came is told as it comes.
    if (answeredBefore && alert.answered) alert.answered(earlyAnswer);
    // The onAlert hook's return value goes through answerAlert, so it is queued like any other
    // answer.
    if (onAlert) answerAlert(onAlert(alert));
}

int ViewBackendRecording::runAlert(const Alert& alert) {
    if (isMainThread()) {
        if (closed()) return kNoAnswer;
        showAlert(alert);
        // Pumps on the main thread, so other threads' work still runs while the alert waits.
        pumpUntil([this] { return !alertAnswers.empty(); });
    } else {
        performOnMainThread([this, alert] { showAlert(alert); }, false);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !alertAnswers.empty() || closedFlag; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (alertAnswers.empty()) return kNoAnswer;
    // Answers are consumed front first, one per alert: answerAlert(1) then answerAlert(2) before
    // two alerts make them return 1 and then 2.
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

std::vector<std::string> ViewBackendRecording::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void ViewBackendRecording::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

size_t ViewBackendRecording::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

std::vector<ViewBackend::Alert> ViewBackendRecording::alerts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return alertLog;
}

void ViewBackendRecording::answerAlert(int answer) {
    std::function<void(int)> tell;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taken with exchange so each callback is told at most once, and called outside the lock
        // so it may call back into the backend.
        tell = std::exchange(untoldAnswer, nullptr);
    }
    // Told before the asking thread is released, as the window does.
    if (tell) tell(answer);
    std::lock_guard<std::mutex> lock(mutex);
    // Pushed only after the callback returned, so the asking thread is released after its
    // `answered` has run.
    alertAnswers.push_back(answer);
    changed.notify_all();
}

bool ViewBackendRecording::press(Control control) {
    const ControlState& c = controls[control];
    // Sheet controls are those from kSheetMessage on in enum order.
    const bool inSheet = control >= kSheetMessage;
    // Refused when hidden, disabled, in a sheet that is not shown, or before buildWindow gave a
    // listener.
    if (!c.visible || !c.enabled || (inSheet && !sheetShown) || !listener) {
        record(std::string("press ") + controlName(control) + " refused");
        return false;
    }
    // Toggled before the listener runs, so a listener reading isChecked sees the new state.
    if (control == kSheetRemember) controls[control].checked = !controls[control].checked;
    record(std::string("press ") + controlName(control));
    listener->controlActivated(control);
    return true;
}

bool ViewBackendRecording::pressCloseBox() {
    // Visibility is not checked here, only the enabled state and the listener.
    if (!controls[kCloseBox].enabled || !listener) {
        record("pressCloseBox refused");
        return false;
    }
    record("pressCloseBox");
    listener->closeBoxPressed();
    return true;
}

void ViewBackendRecording::type(Control control, const std::string& text) {
    // Replaces the text without notifying the listener.
    controls[control].text = text;
    record(std::string("type ") + controlName(control));
}

void ViewBackendRecording::clickLink() {
    record("clickLink");
    // Passes the url stored by setLink, or an empty string if none was set.
    if (listener) listener->linkActivated(controls[kSupportLink].url);
}

}  // namespace platform
