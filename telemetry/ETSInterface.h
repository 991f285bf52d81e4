// The flat interface of the event-tracking client (ETSClient): seven
// functions with integer results, 0 for success and the negative codes of
// ETSResult for failures. Each, once its arguments pass the check, obtains
// the client, creating it when needed; ets_shutdown destroys it.
//
// Thread safety: as ETSClient.
#ifndef JRX_TELEMETRY_ETSINTERFACE_H
#define JRX_TELEMETRY_ETSINTERFACE_H

#include <string>

namespace quil {
class Logger;
}

// Environment numbers of ets_initialize: 1 development, 2 and 3 quality
// assurance, 4 to 6 staging, any other production. The logger is not owned.
int ets_initialize(quil::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword);
// -3 when either is null.
int ets_setProxyCredentials(const char* user, const char* password);
// -3 when any is null; else 0, -2 or -6.
int ets_registerClientAppDescriptor(std::string& outKey, const char* clientAppName, const char* clientAppVersion,
                                    const char* etsPrefix);
// -3 when outGuid is null or either code is null or empty; the last four
// may be null. *outGuid receives the event's GUID buffer, owned by the
// client: pass that very pointer back.
int ets_createEvent(char** outGuid, const char* eventCode, const char* eventSubCode, const char* userGuid,
                    const char* eventReqActionCode, const char* userTID, const char* blob);
// -3 when any is null; else 0 or -7.
int ets_addProperty(const char* guid, const char* name, const char* value);
// mode 2 asynchronous, any other synchronous. -3 when key or guid is null.
int ets_sendEvent(const char* descriptorKey, const char* guid, int mode);
// 0.
int ets_shutdown();

#endif
