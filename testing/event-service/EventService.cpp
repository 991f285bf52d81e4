/*
 * Implements EventService on top of a FixtureServer. start launches the event script, while
 * answerNext and clearAnswers send JSON commands to it that queue or clear canned replies.
 * eventBodies and waitForEvents narrow the server's recorded requests to HTTPS POSTs under kPath.
 * Tests queue answers first, then let the installer post, then poll for the bodies.
 */
#include "testing/event-service/EventService.h"

#include <chrono>
#include <thread>

namespace jrxtest {

const char* const EventService::kPath = "/hsmessaging/rest";

bool EventService::start() {
    FixtureServer::Options options;
    options.script = JRX_EVENT_SERVICE_SCRIPT;
    return server_.start(options);
}

// kind starts as "ack", so a value the switch does not match still sends a valid command.
bool EventService::answerNext(Answer answer, int delayMs) {
    const char* kind = "ack";
    switch (answer) {
        case Answer::kAck:
            kind = "ack";
            break;
        case Answer::kUpperCaseGuid:
            kind = "upper";
            break;
        case Answer::kOtherGuid:
            kind = "other";
            break;
        case Answer::kNoAck:
            kind = "no_ack";
            break;
        case Answer::kDrop:
            kind = "drop";
            break;
        case Answer::kSilent:
            kind = "silent";
            break;
        case Answer::kOversized:
            kind = "oversized";
            break;
    }
    // For example, kOtherGuid with delayMs 250 sends
    // {"cmd":"answer","kind":"other","delay_ms":250}.
    return server_.command(std::string("{\"cmd\":\"answer\",\"kind\":\"") + kind +
                           "\",\"delay_ms\":" + std::to_string(delayMs) + "}");
}

bool EventService::clearAnswers() {
    return server_.command("{\"cmd\":\"clear_answers\"}");
}

std::string EventService::host() const {
    return "localhost:" + std::to_string(server_.tlsPort());
}

std::vector<std::string> EventService::eventBodies() {
    std::vector<std::string> bodies;
    for (const FixtureRequest& r : server_.requests()) {
        if (r.listener != "https" || r.method != "POST") continue;
        // This is a prefix match, so targets that continue past kPath also count.
        if (r.target.compare(0, std::string(kPath).size(), kPath) != 0) continue;
        bodies.push_back(r.body);
    }
    return bodies;
}

std::vector<std::string> EventService::waitForEvents(size_t count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading before the loop returns at once when enough have arrived; on timeout fewer than
    // count may come back.
    std::vector<std::string> bodies = eventBodies();
    while (bodies.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bodies = eventBodies();
    }
    return bodies;
}

}  // namespace jrxtest
