// GuardedString: a text that several threads hand to each other (the proxy
// credentials: written by the window, the desktop application's channel or
// the preference store, read by the workflow and the install thread). Reads
// copy the text out under the lock.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_CORE_SESSION_GUARDEDSTRING_H
#define JRX_CORE_SESSION_GUARDEDSTRING_H

#include <mutex>
#include <string>

class GuardedString {
public:
    GuardedString() = default;
    GuardedString(const GuardedString&) = delete;
    GuardedString& operator=(const GuardedString&) = delete;

    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_.empty();
    }
    void clear() { set(std::string()); }

private:
    mutable std::mutex mutex_;
    std::string value_;
};

#endif
