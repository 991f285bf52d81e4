// EventService: the local event service for tests. It runs event_service.py
// (the fixture server extended to take telemetry events) on 127.0.0.1 with
// TLS from the test CA and the fixture server's forward proxy: it records
// every request as received and answers each event POST to
// "/hsmessaging/rest" with the acknowledgement naming the posted event, or
// late, wrongly or not at all as the test queues with answerNext().
//
// Threads: as FixtureServer (its commands are serialised).
#ifndef JRX_TESTING_EVENTSERVICE_H
#define JRX_TESTING_EVENTSERVICE_H

#include <string>
#include <vector>

#include "testing/fixture-server/FixtureServer.h"

namespace jrxtest {

class EventService {
public:
    // How the next event POST is answered.
    enum class Answer {
        kAck,            // the acknowledgement with the posted event's GUID
        kUpperCaseGuid,  // the same GUID in upper case
        kOtherGuid,      // another event's GUID
        kNoAck,          // 200 with a body that holds no acknowledgement
        kDrop,           // the connection closed without a reply
        kSilent,         // no reply until the client goes away
        kOversized       // kAck followed by 4 MiB of blanks
    };

    EventService() = default;
    EventService(const EventService&) = delete;
    EventService& operator=(const EventService&) = delete;

    // Starts the service (TLS and proxy listeners). False when it cannot.
    bool start();
    void stop() { server_.stop(); }

    // Queues the answer to the next event POST not yet answered, after
    // `delayMs`. Unqueued POSTs get kAck at once.
    bool answerNext(Answer answer, int delayMs = 0);
    bool clearAnswers();

    // "localhost:<TLS port>": the host setting that points the installer's
    // telemetry at this service.
    std::string host() const;
    FixtureServer& server() { return server_; }

    // The bodies of the event POSTs received so far, in order.
    std::vector<std::string> eventBodies();
    // Waits until at least `count` event POSTs have arrived or `timeoutMs`
    // passed; the bodies received in either case.
    std::vector<std::string> waitForEvents(size_t count, int timeoutMs);

    static const char* const kPath;  // "/hsmessaging/rest"

private:
    FixtureServer server_;
};

}  // namespace jrxtest

#endif  // JRX_TESTING_EVENTSERVICE_H
