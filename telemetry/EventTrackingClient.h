// EventTrackingClient: what the event reporter asks of the event-tracking
// client, one virtual operation per flat ets_ function. This class forwards
// each to the flat interface; a test replaces the ones it watches.
//
// Thread safety: as the flat interface (ETSInterface.h).
#ifndef JRX_TELEMETRY_EVENTTRACKINGCLIENT_H
#define JRX_TELEMETRY_EVENTTRACKINGCLIENT_H

#include <string>

namespace quil {
class Logger;
}

class EventTrackingClient {
public:
    EventTrackingClient() = default;
    virtual ~EventTrackingClient() = default;
    EventTrackingClient(const EventTrackingClient&) = delete;
    EventTrackingClient& operator=(const EventTrackingClient&) = delete;

    virtual int initialize(quil::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword);
    virtual int setProxyCredentials(const char* user, const char* password);
    virtual int registerClientAppDescriptor(std::string& outKey, const char* name, const char* version,
                                            const char* prefix);
    virtual int createEvent(char** outGuid, const char* code, const char* subCode, const char* userGuid,
                            const char* actionCode, const char* tid, const char* blob);
    virtual int addProperty(const char* guid, const char* name, const char* value);
    virtual int sendEvent(const char* key, const char* guid, int mode);
    virtual int shutdown();
};

#endif
