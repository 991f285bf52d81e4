/*
 * Implements the wakeup flag, the process-wide real clock and the test clock. A ClockWakeup pairs
 * a flag with its own mutex and condition. wake sets the flag and notifies, and both clocks'
 * waitMs read it under that mutex. RealClock maps onto the system clocks and the wakeup's
 * condition variable. TestClock keeps its own time in now_, guarded by mutex_. In auto mode its
 * sleeps advance now_ directly; in manual mode they block on condition_ until advanceMs moves now_
 * past their deadline.
 */
#include "util/Clock.h"

#include <chrono>
#include <ctime>

void ClockWakeup::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    condition_.notify_all();
}

void ClockWakeup::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = false;
}

bool ClockWakeup::isWoken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return woken_;
}

Clock::~Clock() = default;

Clock& Clock::real() {
    // Allocated once and never deleted, so the reference stays valid even for code that runs
    // during static destruction.
    static RealClock* clock = new RealClock();
    return *clock;
}

int64_t RealClock::nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncates to whole milliseconds: 2 s plus 999,999,999 ns gives 2999.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t RealClock::wallTimeMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void RealClock::sleepMs(int64_t ms) {
    if (ms <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // When interrupted, nanosleep stores the time still left in ts, so each turn resumes with only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

bool RealClock::waitMs(ClockWakeup& wakeup, int64_t ms) {
    std::unique_lock<std::mutex> lock(wakeup.mutex_);
    if (ms < 0) {
        // The predicate returns at once when the flag is already set and ignores spurious wakeups.
        wakeup.condition_.wait(lock, [&] { return wakeup.woken_; });
        return true;
    }
    // Times against steady_clock directly. The result is the predicate's value at return, so true
    // means woken.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return wakeup.condition_.wait_until(lock, deadline, [&] { return wakeup.woken_; });
}

TestClock::TestClock(bool autoAdvance, int64_t startWallMs)
    : autoAdvance_(autoAdvance), now_(0), wallOffset_(startWallMs), sleepers_(0), slept_(0) {}

int64_t TestClock::nowMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

int64_t TestClock::wallTimeMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ + wallOffset_;
}

void TestClock::sleepMs(int64_t ms) {
    if (ms < 0) ms = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    slept_ += ms;
    if (autoAdvance_) {
        now_ += ms;
        condition_.notify_all();
        return;
    }
    // For example, with now_ at 100 and ms at 50 the thread stays blocked until advanceMs brings
    // now_ to 150 or more.
    const int64_t deadline = now_ + ms;
    ++sleepers_;
    condition_.notify_all();
    condition_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
}

bool TestClock::waitMs(ClockWakeup& wakeup, int64_t ms) {
    // An early wake returns without moving time or adding to slept_.
    if (wakeup.isWoken()) return true;
    if (autoAdvance_) {
        if (ms < 0) {
            std::unique_lock<std::mutex> lock(wakeup.mutex_);
            wakeup.condition_.wait(lock, [&] { return wakeup.woken_; });
            return true;
        }
        // A timed wait in auto mode never blocks: it moves time forward by ms and reports a
        // timeout.
        std::lock_guard<std::mutex> lock(mutex_);
        slept_ += ms;
        now_ += ms;
        condition_.notify_all();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // INT64_MAX leaves an unlimited wait waiting until it is woken.
    const int64_t deadline = ms < 0 ? INT64_MAX : now_ + ms;
    ++sleepers_;
    condition_.notify_all();
    bool woken = false;
    // The wake-up has its own lock; look at it in short real-time turns.
    while (!(woken = wakeup.isWoken()) && now_ < deadline) condition_.wait_for(lock, std::chrono::milliseconds(1));
    // A wake is checked before the deadline, so it wins even when time has already passed the
    // deadline.
    --sleepers_;
    return woken;
}

void TestClock::advanceMs(int64_t ms) {
    // Non-positive amounts leave time and waiters untouched.
    if (ms <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ms;
    condition_.notify_all();
}

int TestClock::sleepers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleepers_;
}

int64_t TestClock::totalSleptMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
}
