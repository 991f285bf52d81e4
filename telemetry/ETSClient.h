// ETSClient: the process's event-tracking client. It keeps the telemetry
// events of the process and delivers each to the event service by HTTP POST
// (an "eventList" document holding the event), checking the service's
// acknowledgement: at once on the caller's thread, or through the
// asynchronous sender (ETSAsyncSender). Callers reach it through the flat
// ets_ functions (ETSInterface.h).
//
// Events are named by the GUID buffer that createEvent hands out; lookups
// compare that buffer's address, not its text. An event is pending (its
// parameters may still change), queued (handed to the sender; nobody else
// can reach it) or sent (delivered and acknowledged). A post that fails
// leaves or puts the event back among the pending ones. Every record lives
// until the client is destroyed.
//
// Thread safety: every operation may be called from any thread; getInstance
// and shutdown are serialised by a process-wide mutex. shutdown() must not
// run while another thread is inside an operation of the client.
#ifndef JRX_TELEMETRY_ETSCLIENT_H
#define JRX_TELEMETRY_ETSCLIENT_H

#include "util/LazySingleton.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "telemetry/ETSData.h"
#include "util/Clock.h"
#include "util/ObjectMap.h"

class HTTPConnector;
namespace quil {
class Logger;
}

namespace DIVOzivozuva {

// Results of the client's operations.
enum ETSResult {
    kEtsOk = 0,
    kEtsFailed = -1,       // the sender is not live, or the POST failed
    kEtsNoGuid = -2,       // no GUID could be made, or the descriptor not stored
    kEtsBadArgument = -3,  // a required argument is null or empty
    kEtsTimedOut = -5,     // the POST timed out
    kEtsXmlFailed = -6,    // XML could not be built
    kEtsNoSuchEvent = -7,  // no pending event for that GUID buffer
    kEtsUnknownDescriptor = -8,
    kEtsProxyAuthRequired = -9
};

// Send modes of sendEvent.
const int kEtsSendSynchronous = 1;
const int kEtsSendAsynchronous = 2;

class ETSClient {
public:
    // The client, created on first use.
    static ETSClient* getInstance();
    // Stops the sender (it drains its queue, within ETSAsyncSender's bound),
    // then destroys the client; 0. Nothing when there is no client.
    static int shutdown();

    // Selects the endpoint of `environment` (see endpointFor), keeps the
    // logger (not owned) and the proxy credentials, and starts the sender; 0.
    int initialize(quil::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword);
    // Copies each argument that is not null; 0.
    int setProxyCredentials(const char* user, const char* password);
    // Registers a client application; its key in `outKey`. 0, -2 or -6.
    int registerClientAppDescriptor(std::string& outKey, const char* name, const char* version, const char* prefix);
    // A new pending event; *outGuid receives its GUID buffer (owned by the
    // client). 0 or -2. Arguments are checked by the flat interface.
    int createEvent(char** outGuid, const char* code, const char* subCode, const char* userGuid, const char* actionCode,
                    const char* tid, const char* blob);
    // Sets a parameter of the pending event named by `guid`; 0 or -7.
    int addProperty(const char* guid, const char* name, const char* value);
    // Sends the pending event named by `guid` under the descriptor `key`:
    // mode 2 hands it to the sender (0 when accepted, -1 when the sender is
    // not live), any other mode posts it now (0, or the post's failure; the
    // event then stays pending). -7 for no such pending event.
    int sendEvent(const char* key, const char* guid, int mode);

    // Stamps and posts one record (the sender's thread calls this too): 0
    // when the service acknowledged it; -8 for an unknown descriptor key,
    // -6, or postEventList's failure.
    int postEvent(ETSData* record);
    // Posts `body`: up to two attempts when the acknowledgement is missing or
    // names another event, a second apart. 0 acknowledged; -5 timed out; -9
    // the proxy demands authentication; -1 any other failure, including no
    // matching acknowledgement after the second attempt. Credentials the
    // proxy refused are offered by one more post, 10 s or more after the
    // refusal, and then by none until others are set (the proxy's demand
    // then answers -9 without them).
    int postEventList(const std::string& body, const std::string& expectedGuid);

    // The sender reports what became of a record it took from the queue:
    // sent on 0, pending again otherwise.
    void finishQueued(ETSData* record, int result);

    // Ends the post in flight and makes later ones fail at once (shutdown
    // when the service does not answer in time).
    void cancelPosts();

    // Where events go: "https://" + the endpoint's host, and the path.
    std::string getBaseUrl() const;
    std::string getServicePath() const;
    // The settings key of the host, and the path, of an environment number.
    static std::pair<std::string, std::string> endpointFor(int environment);

    // The bootstrapper's workflow identifier and its file (shared with the
    // workflow's own identifier of kind 1).
    static std::string getWorkflowId(quil::Logger* logger);
    static std::string getWorkflowIdFilePath(quil::Logger* logger);

    // The clock of the retry pause, the time stamps and the sender's stop
    // (null: the real clock). For tests.
    static void setClock(Clock* clock);
    static Clock& clock();

    // The settings key of the time-out of one POST, in seconds, its default
    // and its largest value.
    static const char kPostTimeoutKey[];  // "telemetry.post_timeout_s"
    static constexpr int64_t kDefaultPostTimeoutSeconds = 30;
    static constexpr int64_t kMaxPostTimeoutSeconds = 3600;
    // The time-out in force: the setting clamped to 1..kMaxPostTimeoutSeconds.
    static int postTimeoutSeconds();

private:
    typedef ObjectMap<const char*, ETSData*, std::less<const char*>> RecordMap;

    ETSClient();
    ~ETSClient();
    ETSClient(const ETSClient&) = delete;
    ETSClient& operator=(const ETSClient&) = delete;

    // The record filed under the buffer `guid`; with `take` it leaves the
    // map. Null when absent.
    static ETSData* lookUp(RecordMap& map, const char* guid, bool take);
    bool prepareEvent(ETSData* record, std::string& body);
    // Records what the proxy made of `user` and `password` in a post that
    // offered them (SendHTTPRequest's `result`).
    void noteProxyAnswer(const std::string& user, const std::string& password, int32_t result);
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    mutable std::mutex endpointMutex_;
    std::string baseUrl;
    std::string servicePath;
    std::atomic<quil::Logger*> logger;
    ObjectMap<std::string, std::pair<std::string, std::string>> descriptors;
    RecordMap pendingEvents;
    RecordMap queuedEvents;
    RecordMap sentEvents;
    // Read by whichever thread posts; copied out under the lock.
    std::mutex proxyMutex_;
    std::string proxyUser;
    std::string proxyPassword;
    // Posts whose credentials the proxy refused since they were set, and
    // when the last was refused (the clock's milliseconds).
    uint32_t proxyRefusals_ = 0;
    int64_t proxyRefusedAtMs_ = 0;

    // The post in flight, for cancelPosts.
    std::mutex activeMutex_;
    HTTPConnector* activeConnector_;
    std::atomic<bool> cancelling_;
    ClockWakeup cancelWakeup_;

    // Makes and ends the instance through its private constructor and destructor.
    friend class LazySingleton<ETSClient>;
    static LazySingleton<ETSClient> single;
};

}  // namespace DIVOzivozuva

#endif
