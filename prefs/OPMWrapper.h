// OPMWrapper: the bootstrapper's access to the encrypted preference store,
// from which it reads the saved proxy credentials.
//
// The preference store is not built yet: a reference can be created, but the
// store holds no saved values, so every read fails and the caller keeps what
// it had.
//
// Thread safety: one wrapper per thread; a wrapper is made for one read and
// deleted after it.
#ifndef JRX_PREFS_OPMWRAPPER_H
#define JRX_PREFS_OPMWRAPPER_H

#include <string>

namespace quil {
class Logger;
}

class OPMWrapper {
public:
    // A wrapper without a library reference; `logger` (may be null, not
    // owned) receives its log lines.
    explicit OPMWrapper(quil::Logger* logger = nullptr);
    ~OPMWrapper();
    OPMWrapper(const OPMWrapper&) = delete;
    OPMWrapper& operator=(const OPMWrapper&) = delete;

    // Opens the preference store; true when a reference was created.
    bool createLibRef();
    // `value` := the value of `key` in domain/subDomain; false (value
    // untouched) without a reference or when there is no such value.
    bool OPMGetValueForKey(const std::string& domain, const std::string& subDomain, const std::string& key,
                           std::string& value);
    // Reads "ProxyUsername" and then "ProxyPassword" of "QUIL"/"ProxyCredentials";
    // the password only when the user name was read. False without a reference
    // or when a value cannot be read.
    bool getProxyCredentials(std::string& userName, std::string& password);
    // Releases the reference; false when none was held.
    bool freeLibRef();

private:
    bool libRef;
    quil::Logger* logger;
};

#endif
