#include "download/ProxyCredentialGate.h"

ProxyCredentialGate::Turn ProxyCredentialGate::begin(const std::string& user, const std::string& password,
                                                     const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (user != user_ || password != password_) {
        // Other credentials than the ones these outcomes belong to: the
        // client handed new ones.
        while (trying_ && !stop.load()) changed_.wait(lock);
        if (stop.load()) return Turn::kRefused;
        forgetLocked();
        user_ = user;
        password_ = password;
    }
    for (;;) {
        if (stop.load()) return Turn::kRefused;
        if (accepted_) return Turn::kOffer;
        if (!trying_) break;
        changed_.wait(lock);
    }
    if (tries_ >= kTries || (tries_ > 0 && !retryAllowed_)) return Turn::kRefused;
    retryAllowed_ = false;
    ++tries_;
    trying_ = true;
    return Turn::kTry;
}

void ProxyCredentialGate::end(Turn turn, Outcome outcome) {
    if (turn == Turn::kRefused) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool trial = turn == Turn::kTry && trying_;
        switch (outcome) {
            case Outcome::kAccepted:
                accepted_ = true;
                break;
            case Outcome::kRefused:
                accepted_ = false;
                ++refusals_;
                break;
            case Outcome::kUnknown:
                // No answer says nothing about the credentials: the try
                // does not count, and the next request may make it.
                if (trial) {
                    --tries_;
                    if (refusals_ > 0) retryAllowed_ = true;
                }
                break;
        }
        if (trial) trying_ = false;
    }
    changed_.notify_all();
}

void ProxyCredentialGate::allowRetry() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusals_ > 0 && !accepted_) retryAllowed_ = true;
}

void ProxyCredentialGate::reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool trying = trying_;
        forgetLocked();
        // A try under way still ends with end(); its outcome then counts.
        trying_ = trying;
        if (trying) tries_ = 1;
    }
    changed_.notify_all();
}

void ProxyCredentialGate::wakeAll() {
    // Taken so that a waiter between its test of `stop` and its wait sees
    // the notification.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

uint32_t ProxyCredentialGate::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

void ProxyCredentialGate::forgetLocked() {
    refusals_ = 0;
    tries_ = 0;
    accepted_ = false;
    trying_ = false;
    retryAllowed_ = false;
}
