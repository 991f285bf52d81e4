// Clock: the one source of time for every time-driven part of the
// installer (retry waits, back-off, dead-connection checks, polls,
// hour-long limits). Code that waits takes a Clock& so that tests can hand
// it a TestClock and run hour-long rules in milliseconds.
//
//   nowMs()        monotonic milliseconds (arbitrary origin) for measuring
//                  intervals and deadlines
//   wallTimeMs()   milliseconds since the epoch, for time stamps
//   sleepMs(ms)    waits ms
//   waitMs(w, ms)  waits ms or until the ClockWakeup w is woken (the way to
//                  stop a waiting thread at shutdown)
//
// Thread safety: every Clock and ClockWakeup operation is safe for
// concurrent use.
#ifndef JRX_UTIL_CLOCK_H
#define JRX_UTIL_CLOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A wake-up flag shared by a waiting thread and whoever may stop its wait.
// Once woken it stays woken (every wait returns at once) until reset().
class ClockWakeup {
public:
    ClockWakeup() : woken_(false) {}
    ClockWakeup(const ClockWakeup&) = delete;
    ClockWakeup& operator=(const ClockWakeup&) = delete;

    void wake();
    void reset();
    bool isWoken() const;

private:
    friend class RealClock;
    friend class TestClock;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool woken_;
};

class Clock {
public:
    virtual ~Clock();
    virtual int64_t nowMs() = 0;
    virtual int64_t wallTimeMs() = 0;
    // Negative counts as 0.
    virtual void sleepMs(int64_t ms) = 0;
    // True when `wakeup` was (or became) woken, false when `ms` passed first.
    // Negative ms waits without limit.
    virtual bool waitMs(ClockWakeup& wakeup, int64_t ms) = 0;

    // The process-wide real clock (never NULL, never destroyed).
    static Clock& real();
};

// The system's clocks: CLOCK_MONOTONIC and the time of day.
class RealClock : public Clock {
public:
    int64_t nowMs() override;
    int64_t wallTimeMs() override;
    void sleepMs(int64_t ms) override;
    bool waitMs(ClockWakeup& wakeup, int64_t ms) override;
};

// A clock for tests. Time moves only when advanced:
// - auto-advance (the default): sleepMs and timed waits return at once and
//   move time forward by what they waited (a wait already woken returns at
//   once without moving time); waits without limit block for real until
//   woken.
// - manual: sleepMs and waits block until advanceMs() has moved time past
//   their deadline (or they are woken); sleepers() tells a test that a
//   thread has reached its wait.
class TestClock : public Clock {
public:
    explicit TestClock(bool autoAdvance = true, int64_t startWallMs = 1700000000000LL);

    int64_t nowMs() override;
    int64_t wallTimeMs() override;
    void sleepMs(int64_t ms) override;
    bool waitMs(ClockWakeup& wakeup, int64_t ms) override;

    // Moves time forward and releases the waits whose deadline passed.
    void advanceMs(int64_t ms);
    // Threads blocked in sleepMs or waitMs now (manual mode).
    int sleepers() const;
    // Total time that sleepMs and timed waits asked for (auto mode).
    int64_t totalSleptMs() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    const bool autoAdvance_;
    int64_t now_;
    const int64_t wallOffset_;
    int sleepers_;
    int64_t slept_;
};

#endif
