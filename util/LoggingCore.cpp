/*
 * Routes each message by key to the targets registered under that name. Registration and removal
 * take the Gate exclusively, while deliveries take it shared, so messages can be written at once
 * but never while the target lists change. A target appears at most once in a name's list, and its
 * use count is raised each time it is first added under a name. It is closed when removal brings
 * that count to zero. dispatch hands each target its own copy of the printf arguments, while
 * dispatchFormatted passes none, so its text is written as given.
 */
#include "util/LoggingCore.h"

#include "util/LogTargetBase.h"

#include <algorithm>

namespace quil {

void LoggingCore::Gate::lockShared() {
    std::unique_lock<std::mutex> lock(mutex_);
    // New readers also wait while any writer is queued, so a stream of messages cannot hold off
    // add or remove forever.
    condition_.wait(lock, [this] { return !writing_ && writersWaiting_ == 0; });
    ++readers_;
}

void LoggingCore::Gate::unlockShared() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last reader out wakes the waiters, since before that no writer can proceed.
    if (--readers_ == 0) condition_.notify_all();
}

void LoggingCore::Gate::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before waiting, so lockShared turns away new readers at once.
    ++writersWaiting_;
    condition_.wait(lock, [this] { return !writing_ && readers_ == 0; });
    --writersWaiting_;
    writing_ = true;
}

void LoggingCore::Gate::unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_ = false;
    // Wakes both queued readers and writers; their predicates decide who goes.
    condition_.notify_all();
}

LoggingCore* LoggingCore::getInstance() {
    // Never destroyed: loggers of other static objects may still log while
    // the process exits.
    static LoggingCore* instance = new LoggingCore();
    return instance;
}

bool LoggingCore::addTarget(LogTargetBase* target) {
    if (!target) return false;
    ExclusiveHold hold(gate_);
    // The target is opened under the exclusive hold, before it is listed. A failed open registers
    // nothing and returns false.
    if (!target->open()) return false;
    const std::string name = target->getName();
    auto it = targets_.find(name);
    if (it == targets_.end()) {
        target->incrementUseCount();
        targets_[name].push_back(target);
        return true;
    }
    std::vector<LogTargetBase*>& list = it->second;
    // Adding a target already in the list returns true and leaves its use count unchanged.
    if (std::find(list.begin(), list.end(), target) != list.end()) return true;
    target->incrementUseCount();
    list.push_back(target);
    return true;
}

bool LoggingCore::removeTarget(LogTargetBase* target) {
    if (!target) return false;
    // Exclusive: waits for every message being written to finish, so the
    // owner may destroy the target once this returns.
    ExclusiveHold hold(gate_);
    auto it = targets_.find(target->getName());
    // No list for the name counts as success, but a list that lacks this target returns false.
    if (it == targets_.end()) return true;
    std::vector<LogTargetBase*>& list = it->second;
    auto pos = std::find(list.begin(), list.end(), target);
    if (pos == list.end()) return false;
    bool result = true;
    target->decrementUseCount();
    // Only the removal that brings the count to zero closes the target, and close's result is
    // returned. The target is taken out of the list even when close fails.
    if (target->getUseCount() == 0) result = target->close();
    list.erase(pos);
    return result;
}

void LoggingCore::deliver(const char* key, int level, const char* c1, const char* c2, const char* c3, const char* c4,
                          const char* e1, const char* e2, const char* format, va_list* args, int64_t timeMs) {
    // A NULL key or format drops the message. A null args pointer means the format is the finished
    // text.
    if (!key || !format) return;
    SharedHold hold(gate_);
    auto it = targets_.find(key);
    if (it == targets_.end()) return;
    for (LogTargetBase* target : it->second) {
        if (args) {
            // Each target consumes its own copy: a va_list can be walked once.
            va_list copy;
            va_copy(copy, *args);
            target->write(level, c1, c2, c3, c4, e1, e2, format, &copy, timeMs);
            va_end(copy);
        } else {
            target->write(level, c1, c2, c3, c4, e1, e2, format, nullptr, timeMs);
        }
    }
}

void LoggingCore::dispatch(const char* key, int level, const char* component1, const char* component2,
                           const char* component3, const char* component4, const char* extra1, const char* extra2,
                           const char* format, va_list args, int64_t timeMs) {
    va_list copy;
    // Copied so the caller's va_list is not walked here; deliver copies it again for each target.
    va_copy(copy, args);
    deliver(key, level, component1, component2, component3, component4, extra1, extra2, format, &copy, timeMs);
    va_end(copy);
}

void LoggingCore::dispatchFormatted(const char* key, int level, const char* component1, const char* component2,
                                    const char* component3, const char* component4, const char* extra1,
                                    const char* extra2, const char* message, int64_t timeMs) {
    deliver(key, level, component1, component2, component3, component4, extra1, extra2, message, nullptr, timeMs);
}

size_t LoggingCore::targetCount(const std::string& name) const {
    // Shared hold, so the count cannot be read while a list is changing.
    SharedHold hold(gate_);
    auto it = targets_.find(name);
    return it == targets_.end() ? 0 : it->second.size();
}

}  // namespace quil
