/*
 * Keeps the process's telemetry events as owned records in three guid-keyed maps: pending (created
 * and still changeable), queued (handed to the async sender) and sent. createEvent adds a record
 * to pending. sendEvent moves it out and either posts it on the caller's thread or queues it, and
 * finishQueued later moves a queued record to sent on success or back to pending on failure. A
 * post wraps the event in an eventList document and sends it through an HTTP connector, offering
 * proxy credentials only as the refusal count allows. It counts as delivered only when the reply
 * acknowledges the event's guid. The destructor frees the guid buffers used as keys together with
 * the records.
 */
#include "telemetry/ETSClient.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/support/WorkflowIdentifiers.h"
#include "platform/Settings.h"
#include "telemetry/ClientAppDescriptor.h"
#include "telemetry/ETSAsyncSender.h"
#include "util/HTTPConnector.h"
#include "util/Logger.h"
#include "util/TimeStamps.h"
#include "util/XMLParser.h"

namespace DIVOzivozuva {

namespace {

const char* const kServicePath = "/hsmessaging/rest";

// The event service's hosts by environment; the built-in values are the
// defaults.
struct EndpointHost {
    const char* key;
    const char* defaultHost;
};
const EndpointHost kDevelopment = {"telemetry.host.development", "events-dev.skyloom.invalid"};
const EndpointHost kQualityAssurance = {"telemetry.host.qa", "events-qa.skyloom.invalid"};
const EndpointHost kStaging = {"telemetry.host.staging", "events-stage.skyloom.invalid"};
const EndpointHost kProduction = {"telemetry.host.production", "events.skyloom.invalid"};

const int64_t kRetryPauseMs = 1000;
// Proxy credentials the proxy refused go out again once, in a post at least
// this long after the refusal, and then not at all until others are set: a
// proxy that locks an account after a few failed logins must not see them
// with every event.
const uint32_t kProxyCredentialTries = 2;
const int64_t kProxyRetryWaitMs = 10000;

// When set, this clock drives post timing, the retry pause, the proxy retry wait, event timestamps
// and the sender's drain deadline. Null means the real clock.
std::atomic<Clock*> testClock{nullptr};

// Example: environments 2 and 3 both use the QA host key, and 4 to 6 use staging. Any other
// number, including negative ones and 0, uses production.
const EndpointHost& hostFor(int environment) {
    switch (environment) {
        case 1:
            return kDevelopment;
        case 2:
        case 3:
            return kQualityAssurance;
        case 4:
        case 5:
        case 6:
            return kStaging;
        default:
            return kProduction;
    }
}

}  // namespace

LazySingleton<ETSClient> ETSClient::single;

void ETSClient::setClock(Clock* c) {
    testClock.store(c);
}

Clock& ETSClient::clock() {
    Clock* c = testClock.load();
    return c ? *c : Clock::real();
}

const char ETSClient::kPostTimeoutKey[] = "telemetry.post_timeout_s";

int ETSClient::postTimeoutSeconds() {
    // The lower bound of 1 means a post always has a time-out of at least one second, whatever the
    // setting says.
    return static_cast<int>(platform::Settings::instance().getIntClamped(kPostTimeoutKey, kDefaultPostTimeoutSeconds, 1,
                                                                         kMaxPostTimeoutSeconds));
}

ETSClient* ETSClient::getInstance() {
    return single.get();
}

int ETSClient::shutdown() {
    // The sender goes first: while it drains its queue it still posts through
    // this client.
    single.destroy([](ETSClient*) { ETSAsyncSender::destroyInstance(); });
    return kEtsOk;
}

ETSClient::ETSClient() : logger(nullptr), activeConnector_(nullptr), cancelling_(false) {
    utilPlatformInitialize();
}

ETSClient::~ETSClient() {
    // In shutdown the sender has already been destroyed at this point, so no record here is still
    // borrowed by its thread.
    for (RecordMap* map : {&pendingEvents, &queuedEvents, &sentEvents}) {
        MutexLocker locker(&map->getMutex());
        for (auto& entry : map->getMap()) {
            delete[] entry.first;
            delete entry.second;
        }
        map->getMap().clear();
    }
    utilPlatformUninitialize();
    logger.store(nullptr);
}

void ETSClient::log(int level, const char* format, ...) {
    quil::Logger* l = logger.load();
    if (!l) return;
    va_list args;
    va_start(args, format);
    l->vlog(level, nullptr, nullptr, format, args);
    va_end(args);
}

std::pair<std::string, std::string> ETSClient::endpointFor(int environment) {
    std::string path = kServicePath;
    // Example: environment 3 gives the QA host key with the path "/hsmessaging/rest?env=qa2",
    // while environment 2 gives the same key with the plain path.
    if (environment == 3) path += "?env=qa2";
    if (environment == 5) path += "?env=PR-Prod";
    return {hostFor(environment).key, path};
}

int ETSClient::initialize(quil::Logger* l, int environment, const char* user, const char* password) {
    logger.store(l);
    const EndpointHost& host = hostFor(environment);
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        // settings-keys: telemetry.host.development telemetry.host.qa telemetry.host.staging telemetry.host.production
        baseUrl = "https://" + platform::Settings::instance().getString(host.key, host.defaultHost);
        servicePath = endpointFor(environment).second;
    }
    // A null user or password leaves the stored value unchanged.
    setProxyCredentials(user, password);
    // getInstance creates the sender, and with it its thread, on first use, so asynchronous sends
    // work after initialize.
    ETSAsyncSender::getInstance()->setLogger(l);
    return kEtsOk;
}

std::string ETSClient::getBaseUrl() const {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    return baseUrl;
}

std::string ETSClient::getServicePath() const {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    return servicePath;
}

int ETSClient::setProxyCredentials(const char* user, const char* password) {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    const std::string oldUser = proxyUser, oldPassword = proxyPassword;
    if (user) proxyUser = user;
    if (password) proxyPassword = password;
    // Other credentials are tried afresh.
    if (proxyUser != oldUser || proxyPassword != oldPassword) proxyRefusals_ = 0;
    return kEtsOk;
}

int ETSClient::registerClientAppDescriptor(std::string& outKey, const char* name, const char* version,
                                           const char* prefix) {
    ClientAppDescriptor descriptor;
    descriptor.clientAppName = name;
    descriptor.clientAppVersion = version;
    descriptor.etsPrefix = prefix;
    std::string xml;
    if (!descriptor.toXML(xml)) {
        log(quil::LEVEL_ERROR, "Error contructing CAD xml");
        return kEtsXmlFailed;
    }
    // Example: prefix "jrx", name "App" and version "1.0" give the source "jrx.App.1.0", which
    // prepareEvent stamps on each event sent with this key.
    const std::string source = std::string(prefix) + "." + name + "." + version;
    std::string key;
    if (!utilCreateLowerCaseGUID(key)) return kEtsNoGuid;
    descriptors.insert(key, std::make_pair(xml, source));
    MutexLocker locker(&descriptors.getMutex());
    // A key that insert did not leave in the map is reported as kEtsNoGuid, and outKey is left
    // untouched.
    if (descriptors.getMap().find(key) == descriptors.getMap().end()) return kEtsNoGuid;
    outKey = key;
    return kEtsOk;
}

int ETSClient::createEvent(char** outGuid, const char* code, const char* subCode, const char* userGuid,
                           const char* actionCode, const char* tid, const char* blob) {
    std::string guid;
    if (!utilCreateLowerCaseGUID(guid)) return kEtsNoGuid;
    // From here on the client owns the record, in whichever of the three maps holds it.
    ETSData* record = new ETSData;
    record->event.reset(new HostedServicesEvent);
    HostedServicesEvent& event = *record->event;
    event.eventGuid = guid;
    event.eventCode = code;
    event.eventSubCode = subCode;
    if (userGuid) event.userGuid = userGuid;
    if (actionCode) event.eventReqActionCode = actionCode;
    if (tid) event.userTID = tid;
    if (blob) event.blob = blob;
    // The caller receives a heap copy of the guid. The same pointer becomes the pending map's key,
    // moves with the record between maps, and is freed by the destructor.
    char* buffer = new char[guid.size() + 1];
    utilStrlcpy(buffer, guid.size() + 1, guid.c_str());
    *outGuid = buffer;
    log(quil::LEVEL_INFO, "Event Guid generated is: '%s'", buffer);
    pendingEvents.insert(buffer, record);
    return kEtsOk;
}

// Returns null when the guid is absent. With take, the entry is erased but its key is not freed,
// because callers re-insert the guid into another map.
ETSData* ETSClient::lookUp(RecordMap& map, const char* guid, bool take) {
    MutexLocker locker(&map.getMutex());
    auto it = map.getMap().find(guid);
    if (it == map.getMap().end()) return nullptr;
    ETSData* record = it->second;
    if (take) map.getMap().erase(it);
    return record;
}

int ETSClient::addProperty(const char* guid, const char* name, const char* value) {
    // The map's lock is held while the event changes, so a send of the same
    // event from another thread cannot take it away meanwhile.
    MutexLocker locker(&pendingEvents.getMutex());
    auto it = pendingEvents.getMap().find(guid);
    if (it == pendingEvents.getMap().end()) {
        log(quil::LEVEL_INFO, "There is no event with eventguid '%s'", guid);
        return kEtsNoSuchEvent;
    }
    it->second->event->setParameter(name, value);
    return kEtsOk;
}

int ETSClient::sendEvent(const char* key, const char* guid, int mode) {
    // The event leaves the pending events before anything else sees it, so
    // no caller can change it while it is posted.
    ETSData* record = lookUp(pendingEvents, guid, true);
    if (!record) {
        log(quil::LEVEL_ERROR, "Invalid Event to be send. There is no event with GUID: '%s'", guid);
        return kEtsNoSuchEvent;
    }
    record->descriptorKey = key;
    if (mode == kEtsSendAsynchronous) {
        // The record goes into queuedEvents before enqueue, so finishQueued on the sender's thread
        // finds it even if its post ends before enqueue returns.
        queuedEvents.insert(guid, record);
        if (ETSAsyncSender::getInstance()->enqueue(record)) return kEtsOk;
        // On refusal the record goes back to pending, so the caller can still change it or send it
        // synchronously.
        lookUp(queuedEvents, guid, true);
        pendingEvents.insert(guid, record);
        return kEtsFailed;
    }
    // Any mode other than asynchronous posts on the caller's thread, and a failed post returns the
    // record to pending.
    const int result = postEvent(record);
    if (result != kEtsOk) {
        pendingEvents.insert(guid, record);
        return result;
    }
    sentEvents.insert(guid, record);
    return kEtsOk;
}

void ETSClient::finishQueued(ETSData* record, int result) {
    const char* guid = nullptr;
    {
        MutexLocker locker(&queuedEvents.getMutex());
        // The record is found by pointer because the sender holds no guid; the key pointer found
        // here is reused as the key in the next map.
        for (auto it = queuedEvents.getMap().begin(); it != queuedEvents.getMap().end(); ++it) {
            if (it->second == record) {
                guid = it->first;
                queuedEvents.getMap().erase(it);
                break;
            }
        }
    }
    // A record no longer in queuedEvents is left alone.
    if (!guid) return;
    if (result == kEtsOk) {
        sentEvents.insert(guid, record);
        return;
    }
    // A post that failed is not a sent event.
    pendingEvents.insert(guid, record);
    // An unknown descriptor is not logged as undelivered, although the record still returns to
    // pending.
    if (result != kEtsUnknownDescriptor)
        log(quil::LEVEL_WARN, "Event with guid '%s' was not delivered (%d)", guid, result);
}

std::string ETSClient::getWorkflowIdFilePath(quil::Logger* l) {
    return ::getWorkflowIdFilePath(l, kJrxWorkflowId);
}

std::string ETSClient::getWorkflowId(quil::Logger* l) {
    return ::getWorkflowId(l, kJrxWorkflowId);
}

// Returns false only for an unknown descriptor key. An XML failure returns true with an empty
// body, which postEvent turns into kEtsXmlFailed.
bool ETSClient::prepareEvent(ETSData* record, std::string& body) {
    std::string source;
    {
        MutexLocker locker(&descriptors.getMutex());
        auto it = descriptors.getMap().find(record->descriptorKey);
        if (it == descriptors.getMap().end()) return false;
        source = it->second.second;
    }
    HostedServicesEvent& event = *record->event;
    // The time is stamped on each postEvent call, so a record that is sent again carries the time
    // of its latest post.
    utilFormatISO8601Timestamp(clock().wallTimeMs(), event.eventDts);
    event.eventSource = source;
    event.setParameter("TimeStamp", event.eventDts.c_str());
    // A workflow id the caller set is kept, and an empty id read from the file is not added.
    if (!event.hasParameter("jrxWorkflowID")) {
        const std::string id = getWorkflowId(logger.load());
        if (!id.empty()) event.setParameter("jrxWorkflowID", id.c_str());
    }
    std::string eventXml;
    XMLParser eventDoc;
    XMLParser listDoc;
    TVNode eventRoot = nullptr;
    TVNode listRoot = nullptr;
    body.clear();
    const bool ok = event.toXML(eventXml) && eventDoc.initWithXMLString(eventXml) && eventDoc.getRootNode(&eventRoot) &&
                    eventRoot && listDoc.initWithXMLString("<eventList/>") && listDoc.getRootNode(&listRoot) &&
                    listRoot && listDoc.addChildToNode(eventRoot, listRoot) && listDoc.getXMLString(body);
    if (!ok) body.clear();
    return true;
}

int ETSClient::postEvent(ETSData* record) {
    std::string body;
    // No request is made for an unknown descriptor key.
    if (!prepareEvent(record, body)) return kEtsUnknownDescriptor;
    if (body.empty()) {
        log(quil::LEVEL_ERROR, "Error contructing raw xml to post to ets");
        return kEtsXmlFailed;
    }
    return postEventList(body, record->event->eventGuid);
}

int ETSClient::postEventList(const std::string& body, const std::string& expectedGuid) {
    std::string user, password;
    bool offer = false;
    {
        std::lock_guard<std::mutex> lock(proxyMutex_);
        user = proxyUser;
        password = proxyPassword;
        // Example: credentials refused once at nowMs 5000 are withheld from a post at 12000 and
        // offered again at 15000. After a second refusal they are withheld until different ones
        // are set.
        offer = !user.empty() && (proxyRefusals_ == 0 || (proxyRefusals_ < kProxyCredentialTries &&
                                                          clock().nowMs() - proxyRefusedAtMs_ >= kProxyRetryWaitMs));
    }
    HTTPConnector connector;
    if (offer) connector.setProxyCredentials(user, password);
    connector.setLogger(logger.load());
    HTTPConnectorRequest request;
    request.url = getBaseUrl();
    request.path = getServicePath();
    request.method = "POST";
    request.body = body;
    request.timeoutSeconds = postTimeoutSeconds();
    request.port = 0;
    request.acceptGzip = false;

    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        // Published so that cancelPosts, called from the sender's stop, can reach this connector.
        // It is cleared under the same mutex before the connector goes out of scope.
        activeConnector_ = &connector;
    }
    int answer = kEtsFailed;
    // At most two sends, and the second happens only when the first got a reply without the
    // expected acknowledgement.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // After cancelPosts, no further attempt starts.
        if (cancelling_.load()) break;
        log(quil::LEVEL_TRACE, "http Request message is : %s", body.c_str());
        std::string response;
        const int32_t result = connector.SendHTTPRequest(request, nullptr, &response);
        log(quil::LEVEL_TRACE, "http response is : %d", result);
        // Each answer is recorded against the credentials this post offered, not against those set
        // since.
        if (offer) noteProxyAnswer(user, password, result);
        if (result != 0) {
            log(quil::LEVEL_ERROR, "SendEvent failed. HTTPConnectorResponse is : %d", result);
            // The connector answers a proxy that still wants credentials
            // after its own resend with 191 (190 before it).
            answer = result == 2 ? kEtsTimedOut : (result == 190 || result == 191) ? kEtsProxyAuthRequired : kEtsFailed;
            break;
        }
        std::string acknowledged;
        XMLParser reply;
        reply.logger = logger.load();
        // A reply that does not parse leaves acknowledged empty.
        if (reply.initWithXMLString(response))
            reply.stringValueForXQuery("/EventListAck/EventAck/@eventGuid", acknowledged);
        if (acknowledged == expectedGuid) {
            log(quil::LEVEL_DEBUG, "Events sent successfully. Response Guid Matched");
            answer = kEtsOk;
            break;
        }
        if (attempt == 1) {
            log(quil::LEVEL_INFO, "Events sent successfully but response didn't come; trying once again...");
            // Waits up to a second on the client's clock, or less when cancelPosts wakes
            // cancelWakeup_.
            clock().waitMs(cancelWakeup_, kRetryPauseMs);
        } else {
            // Without an acknowledgement the event was not delivered.
            log(quil::LEVEL_INFO, "Retrial also failed; Ignoring this event...");
        }
    }
    std::lock_guard<std::mutex> lock(activeMutex_);
    activeConnector_ = nullptr;
    return answer;
}

void ETSClient::noteProxyAnswer(const std::string& user, const std::string& password, int32_t result) {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    // Credentials set meanwhile have no outcome yet.
    if (user != proxyUser || password != proxyPassword) return;
    // Only 191 counts as a refusal. Any other failure, a time-out for instance, leaves the count
    // unchanged.
    if (result == 191) {
        ++proxyRefusals_;
        proxyRefusedAtMs_ = clock().nowMs();
    } else if (result == 0 || (result >= 400 && result <= 599)) {
        // The proxy let the post through.
        proxyRefusals_ = 0;
    }
}

// Sets cancelling_ first so that no new attempt starts, wakes a pending retry pause, then asks the
// connector in flight, if any, to cancel through its request guid. Holding activeMutex_ keeps that
// connector in scope during the call.
void ETSClient::cancelPosts() {
    cancelling_.store(true);
    cancelWakeup_.wake();
    std::lock_guard<std::mutex> lock(activeMutex_);
    if (activeConnector_) HTTPConnector::sendCancelPortMessage("Cancel Port" + activeConnector_->getRequestGUID(), 1);
}

}  // namespace DIVOzivozuva
