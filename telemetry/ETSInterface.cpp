/*
 * Each ets_ function checks its pointer arguments, answering kEtsBadArgument (-3) before
 * ETSClient::getInstance is reached, so a rejected call never creates the client; calls that pass
 * go to the client's method of the same name.
 */
#include "telemetry/ETSInterface.h"

#include "telemetry/ETSClient.h"

using DIVOzivozuva::ETSClient;
using DIVOzivozuva::kEtsBadArgument;

// No check here: a null logger or null proxy credentials go on to initialize.
int ets_initialize(quil::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword) {
    return ETSClient::getInstance()->initialize(logger, environment, proxyUser, proxyPassword);
}

int ets_setProxyCredentials(const char* user, const char* password) {
    // Only nulls are rejected; empty strings pass through to the client.
    if (!user || !password) return kEtsBadArgument;
    return ETSClient::getInstance()->setProxyCredentials(user, password);
}

int ets_registerClientAppDescriptor(std::string& outKey, const char* clientAppName, const char* clientAppVersion,
                                    const char* etsPrefix) {
    if (!clientAppName || !clientAppVersion || !etsPrefix) return kEtsBadArgument;
    return ETSClient::getInstance()->registerClientAppDescriptor(outKey, clientAppName, clientAppVersion, etsPrefix);
}

int ets_createEvent(char** outGuid, const char* eventCode, const char* eventSubCode, const char* userGuid,
                    const char* eventReqActionCode, const char* userTID, const char* blob) {
    // Both codes must also be non-empty; the last four arguments may be null.
    if (!outGuid || !eventCode || !*eventCode || !eventSubCode || !*eventSubCode) return kEtsBadArgument;
    return ETSClient::getInstance()->createEvent(outGuid, eventCode, eventSubCode, userGuid, eventReqActionCode,
                                                 userTID, blob);
}

int ets_addProperty(const char* guid, const char* name, const char* value) {
    if (!guid || !name || !value) return kEtsBadArgument;
    return ETSClient::getInstance()->addProperty(guid, name, value);
}

int ets_sendEvent(const char* descriptorKey, const char* guid, int mode) {
    // Mode is not checked: sendEvent treats 2 as asynchronous and any other value as synchronous.
    if (!descriptorKey || !guid) return kEtsBadArgument;
    return ETSClient::getInstance()->sendEvent(descriptorKey, guid, mode);
}

// Safe to repeat: with no client this still returns 0.
int ets_shutdown() {
    return ETSClient::shutdown();
}
