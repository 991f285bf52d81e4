// ProxyCredentialGate: when a download's requests may answer a proxy's 407
// with the download's proxy credentials. A proxy that locks an account after
// a few failed logins must not see refused credentials again and again:
//
// - credentials the proxy has not accepted yet are tried by one request at a
//   time; the other requests that meet a 407 meanwhile wait for its outcome;
// - once a request carrying them has been refused, no request offers them
//   again until the download thread allows one more try (after its back-off
//   wait), and never in more than kTries requests in all;
// - accepted credentials are offered by every request that meets a 407;
// - other credentials (the client handed new ones), or reset() when the
//   client resumes the download, start afresh.
//
// Threads: safe for concurrent use. The credentials are kept only to tell
// new ones from these; they never reach a log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class ProxyCredentialGate {
public:
    // Requests that may carry the same credentials without the proxy having
    // accepted them: the first try and one more after the back-off.
    static constexpr uint32_t kTries = 2;

    enum class Turn {
        kOffer,    // send them (the proxy accepted them before)
        kTry,      // send them, as the one request that tries them now
        kRefused,  // do not send them: the 407 is the answer
    };
    enum class Outcome {
        kAccepted,  // the answer was not a 407
        kRefused,   // the answer was a 407 again
        kUnknown,   // no answer (transport failure, cancelled)
    };

    ProxyCredentialGate() = default;
    ProxyCredentialGate(const ProxyCredentialGate&) = delete;
    ProxyCredentialGate& operator=(const ProxyCredentialGate&) = delete;

    // Asks whether a request that met a 407 may offer `user` and `password`.
    // While another request tries them, waits for its outcome; the wait ends
    // (with kRefused) once `stop` is set and wakeAll() is called. Every
    // kOffer and kTry must be followed by one end() with that turn.
    Turn begin(const std::string& user, const std::string& password, const std::atomic<bool>& stop);
    // The outcome of a request that was given `turn` (kOffer or kTry).
    void end(Turn turn, Outcome outcome);

    // One more try of refused credentials (the download thread's back-off
    // wait is over); kTries still bounds the tries.
    void allowRetry();
    // Forgets every outcome: the next 407 tries the credentials afresh.
    void reset();
    // Wakes the waits of begin(), so that those whose `stop` is set end.
    void wakeAll();

    // Requests carrying the current credentials that the proxy refused since
    // they were first offered (or since reset()).
    uint32_t refusals() const;

private:
    void forgetLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string user_, password_;
    uint32_t refusals_ = 0;
    uint32_t tries_ = 0;
    bool accepted_ = false;
    bool trying_ = false;
    bool retryAllowed_ = false;
};
