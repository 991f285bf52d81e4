#include "prefs/OPMWrapper.h"

OPMWrapper::OPMWrapper(quil::Logger* log) : libRef(false), logger(log) {}

OPMWrapper::~OPMWrapper() { freeLibRef(); }

bool OPMWrapper::createLibRef() {
  libRef = true;
  return true;
}

bool OPMWrapper::OPMGetValueForKey(const std::string&, const std::string&, const std::string&,
                                   std::string&) {
  // No saved values exist yet.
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
