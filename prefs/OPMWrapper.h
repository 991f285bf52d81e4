// OPMWrapper: the bootstrapper's access to the preference store
// (OPMInterface.h), from which it reads the saved proxy credentials. A
// wrapper is made for one use: create it, createLibRef, read, freeLibRef,
// delete it. It logs through its own logger ("JRX" log; "Download", "JRX",
// "OPM"), never a value.
//
// Thread safety: one wrapper per thread.
#ifndef JRX_PREFS_OPMWRAPPER_H
#define JRX_PREFS_OPMWRAPPER_H

#include <string>

namespace quil {
class Logger;
}
struct OPMLibStruct;

class OPMWrapper {
public:
    OPMWrapper();
    // Frees a reference still held.
    ~OPMWrapper();
    OPMWrapper(const OPMWrapper&) = delete;
    OPMWrapper& operator=(const OPMWrapper&) = delete;

    // Opens the store at its default path; true when a reference was made.
    bool createLibRef();
    // value := the decrypted value of `key` in domain/subDomain (up to its
    // first zero byte). False (value untouched) without a reference, for an
    // empty name, or when there is no readable value.
    bool OPMGetValueForKey(const std::string& domain, const std::string& subDomain, const std::string& key,
                           std::string& value);
    // Reads "ProxyUsername" and then "ProxyPassword" of "QUIL"/"ProxyCredentials";
    // the password only when the user name was read. False without a reference
    // or when a value cannot be read.
    bool getProxyCredentials(std::string& userName, std::string& password);
    // Frees the reference; true when none was held or it was freed, false
    // (the reference kept) when the database could not be closed.
    bool freeLibRef();

private:
    OPMLibStruct* libRef;
    bool initialised;
    quil::Logger* logger;
};

#endif
