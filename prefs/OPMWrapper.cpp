#include "prefs/OPMWrapper.h"

#include "util/Logger.h"

OPMWrapper::OPMWrapper(quil::Logger* log) : libRef(false), logger(log) {}

OPMWrapper::~OPMWrapper() {
    freeLibRef();
}

bool OPMWrapper::createLibRef() {
    libRef = true;
    return true;
}

bool OPMWrapper::OPMGetValueForKey(const std::string& domain, const std::string& subDomain, const std::string& key,
                                   std::string&) {
    // No saved values exist yet.
    if (logger && libRef) {
        logger->debug("No saved value for %s/%s/%s", domain.c_str(), subDomain.c_str(), key.c_str());
    }
    return false;
}

bool OPMWrapper::getProxyCredentials(std::string& userName, std::string& password) {
    if (!libRef) return false;
    if (!OPMGetValueForKey("QUIL", "ProxyCredentials", "ProxyUsername", userName)) return false;
    return OPMGetValueForKey("QUIL", "ProxyCredentials", "ProxyPassword", password);
}

bool OPMWrapper::freeLibRef() {
    const bool held = libRef;
    libRef = false;
    return held;
}
