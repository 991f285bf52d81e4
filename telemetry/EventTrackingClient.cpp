/*
 * Each virtual operation forwards its arguments unchanged to the flat ets_ function of the same
 * name and returns that function's int result. Output parameters such as outKey and outGuid are
 * filled by the flat call, not here. A subclass that overrides one method intercepts only that
 * call, and the rest still reach the flat interface.
 */
#include "telemetry/EventTrackingClient.h"

#include "telemetry/ETSInterface.h"

int EventTrackingClient::initialize(quil::Logger* logger, int environment, const char* proxyUser,
                                    const char* proxyPassword) {
    return ets_initialize(logger, environment, proxyUser, proxyPassword);
}

int EventTrackingClient::setProxyCredentials(const char* user, const char* password) {
    return ets_setProxyCredentials(user, password);
}

int EventTrackingClient::registerClientAppDescriptor(std::string& outKey, const char* name, const char* version,
                                                     const char* prefix) {
    return ets_registerClientAppDescriptor(outKey, name, version, prefix);
}

int EventTrackingClient::createEvent(char** outGuid, const char* code, const char* subCode, const char* userGuid,
                                     const char* actionCode, const char* tid, const char* blob) {
    return ets_createEvent(outGuid, code, subCode, userGuid, actionCode, tid, blob);
}

int EventTrackingClient::addProperty(const char* guid, const char* name, const char* value) {
    return ets_addProperty(guid, name, value);
}

int EventTrackingClient::sendEvent(const char* key, const char* guid, int mode) {
    return ets_sendEvent(key, guid, mode);
}

// There is no per-object state, so every instance calls the same free ets_shutdown.
int EventTrackingClient::shutdown() {
    return ets_shutdown();
}
