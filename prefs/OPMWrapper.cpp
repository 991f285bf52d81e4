/*
 * Reads saved proxy credentials through the flat store interface: createLibRef opens the store at
 * its default path, OPMGetValueForKey reads one decrypted value by a size query and then a copy,
 * getProxyCredentials reads the user name and then the password, and freeLibRef or the destructor
 * closes the reference. createLibRef sets libRef and initialised together, and freeLibRef clears
 * both together. Failures are logged by message and key name only, never by value.
 */
#include "prefs/OPMWrapper.h"

#include "core/support/PlatformWrappers.h"
#include "prefs/OPMInterface.h"
#include "util/Logger.h"

#include <vector>

OPMWrapper::OPMWrapper()
    : libRef(nullptr), initialised(false), logger(new quil::Logger("JRX", "", "Download", "JRX", "OPM")) {}

OPMWrapper::~OPMWrapper() {
    // A failed close here can only be logged, because a destructor has no way to report it.
    if (initialised && libRef && opm_freeLibRef(&libRef) != 0) logger->log(30, "", "", "Failed in OPM free lib ref");
    delete logger;
}

bool OPMWrapper::createLibRef() {
    libRef = opm_createLibRef(nullptr);
    if (!libRef) logger->log(30, "", "", "Failed in OPM create lib ref");
    initialised = libRef != nullptr;
    return initialised;
}

bool OPMWrapper::OPMGetValueForKey(const std::string& domain, const std::string& subDomain, const std::string& key,
                                   std::string& value) {
    std::string d, s, k;
    // If any of the three names fails to convert, the call stops before the store is touched.
    if (!convertOSStringToString(domain.c_str(), d) || !convertOSStringToString(subDomain.c_str(), s) ||
        !convertOSStringToString(key.c_str(), k)) {
        logger->log(40, "", "", "PRVTypes::OSString to String Conversion failed while getting value for key.");
        return false;
    }
    if (!libRef) {
        logger->log(40, "", "", "OPM library reference is not initialized in OPMGetValueForKey");
        return false;
    }
    if (d.empty() || s.empty() || k.empty()) {
        logger->log(40, "", "", "Invalid arguments in OPMGetValueForKey");
        return false;
    }
    uint32_t size = 0;
    // The size query gives length + 1, so for "proxy-user" size is 11. The buffer below has
    // exactly that many bytes, which is more than the length, so the copy fits and ends in a zero
    // byte.
    if (opm_getValueForKey(libRef, d.c_str(), s.c_str(), k.c_str(), nullptr, &size, 1) != 0) {
        logger->log(20, "", "", "Unable to get the value for key in OPMGetValueForKey - %s", k.c_str());
        return false;
    }
    std::vector<char> buffer(size);
    char* data = buffer.data();
    std::string converted;
    // value is assigned only when both the copy and the conversion succeed; on any failure the
    // caller's string is left as it was.
    if (opm_getValueForKey(libRef, d.c_str(), s.c_str(), k.c_str(), &data, &size, 1) == 0 &&
        convertStringToOSString(data, converted)) {
        value = converted;
        logger->log(20, "", "", "Successfully retreived value from database");
        return true;
    }
    logger->log(20, "", "", "Unable to get value for key in OPMGetValueForKey - %s", k.c_str());
    return false;
}

bool OPMWrapper::getProxyCredentials(std::string& userName, std::string& password) {
    if (!initialised) return false;
    // The password is read only when the user name was read, because the || short-circuits first.
    if (!OPMGetValueForKey(kOpmProxyDomain, kOpmProxySubDomain, kOpmProxyUserNameKey, userName)) return false;
    return OPMGetValueForKey(kOpmProxyDomain, kOpmProxySubDomain, kOpmProxyPasswordKey, password);
}

bool OPMWrapper::freeLibRef() {
    if (!initialised || !libRef) return true;
    if (opm_freeLibRef(&libRef) != 0) {
        logger->log(30, "", "", "Failed in OPM free lib ref");
        return false;
    }
    // Both fields are cleared only after a successful close, so a failed close keeps the reference
    // and freeLibRef can be tried again.
    libRef = nullptr;
    initialised = false;
    return true;
}
