/*
 * Runs one background thread per sender. The thread takes borrowed records from a mutex-guarded
 * queue in the order they arrived, posts each one through the client and reports the result back
 * with finishQueued. enqueue pushes a record and signals wakeEvent, and run pops records under the
 * same mutex, waiting on the event while the queue is empty. stop sets kStopRequested under the
 * queue mutex, then polls state every 10 ms until run stores kFinished. Once the drain deadline
 * has passed, stop sets abandon_, so records still queued are failed without a post, and it
 * cancels the client's post in flight on every later poll.
 */
#include "telemetry/ETSAsyncSender.h"

#include <cstdarg>

#include "platform/Settings.h"
#include "telemetry/ETSClient.h"
#include "telemetry/ETSData.h"
#include "util/Logger.h"
#include "util/TimeStamps.h"

namespace DIVOzivozuva {

namespace {

const int64_t kStopPollMs = 10;

// Read only by the constructor, so a change affects senders created afterwards and never the
// thread of an existing one.
std::atomic<bool> threadStartAllowed{true};

}  // namespace

const char ETSAsyncSender::kDrainLimitKey[] = "telemetry.drain_limit_ms";
constexpr int64_t ETSAsyncSender::kDefaultDrainLimitMs;
constexpr int64_t ETSAsyncSender::kMaxDrainLimitMs;

int64_t ETSAsyncSender::drainLimitMs() {
    // Example: a setting of "-5" gives 0 and "3600001" gives 3600000. A limit of 0 puts the
    // deadline at the current time, so the first poll in stop already abandons the queue.
    return platform::Settings::instance().getIntClamped(kDrainLimitKey, kDefaultDrainLimitMs, 0, kMaxDrainLimitMs);
}
LazySingleton<ETSAsyncSender> ETSAsyncSender::single;

void ETSAsyncSender::setThreadStartAllowed(bool allowed) {
    threadStartAllowed.store(allowed);
}

ETSAsyncSender* ETSAsyncSender::getInstance() {
    return single.get();
}

bool ETSAsyncSender::destroyInstance() {
    single.destroy();
    return true;
}

ETSAsyncSender::ETSAsyncSender()
    : state(kRunning), logger(nullptr), live_(false), abandon_(false), wakeEvent(CreateEvnt()) {
    // live_ becomes true only when the event exists, starts are allowed and the thread really
    // started. Otherwise enqueue refuses every record and stop returns without waiting.
    if (wakeEvent && threadStartAllowed.load() && thread.start(&ETSAsyncSender::threadProc, this)) live_.store(true);
}

ETSAsyncSender::~ETSAsyncSender() {
    // stop returns only once the thread has finished or when none was started, so no thread is
    // waiting on the event when it is destroyed.
    stop();
    DestroyEvent(wakeEvent);
    // The records stay with the client.
    MutexLocker locker(&queue.getMutex());
    queue.getQueue().clear();
}

void ETSAsyncSender::log(int level, const char* format, ...) {
    quil::Logger* l = logger.load();
    if (!l) return;
    va_list args;
    va_start(args, format);
    l->vlog(level, nullptr, nullptr, format, args);
    va_end(args);
}

bool ETSAsyncSender::setLogger(quil::Logger* l) {
    logger.store(l);
    return true;
}

bool ETSAsyncSender::enqueue(ETSData* record) {
    const char* guid = record->event->eventGuid.c_str();
    {
        MutexLocker locker(&queue.getMutex());
        // Checked under the mutex that stop also holds while it sets kStopRequested. A record is
        // therefore either pushed before the thread's final empty-queue check or refused.
        if (live_.load() && state.load() == kRunning) {
            queue.getQueue().push_back(record);
            SetEvnt(wakeEvent);
            log(quil::LEVEL_DEBUG, "Event with guid '%s' is added to the queue", guid);
            return true;
        }
    }
    log(quil::LEVEL_INFO, "Thread is not live. So event with guid '%s' will NOT not be sent", guid);
    return false;
}

void ETSAsyncSender::threadProc(void* argument) {
    utilPlatformInitialize();
    static_cast<ETSAsyncSender*>(argument)->run();
    utilPlatformUninitialize();
}

void ETSAsyncSender::run() {
    for (;;) {
        ETSData* record = nullptr;
        {
            MutexLocker locker(&queue.getMutex());
            if (!queue.getQueue().empty()) {
                record = queue.getQueue().front();
                queue.getQueue().pop_front();
            } else if (state.load() == kStopRequested) {
                break;
            }
        }
        if (!record) {
            if (WaitforEvent(wakeEvent, QUIL_EVENT_INFINITE) == QUIL_EVENT_ERROR)
                log(quil::LEVEL_WARN, "failure in WaitforEvent");
            continue;
        }
        ETSClient* client = ETSClient::getInstance();
        // Past the stop deadline, each remaining record is reported as kEtsFailed without a post.
        // finishQueued then returns it to the client's pending events.
        if (abandon_.load()) {
            log(quil::LEVEL_WARN, "Event with guid '%s' is dropped: the event service did not take it in time",
                record->event->eventGuid.c_str());
            client->finishQueued(record, kEtsFailed);
            continue;
        }
        log(quil::LEVEL_INFO, "Event with guid '%s' is being sent", record->event->eventGuid.c_str());
        client->finishQueued(record, client->postEvent(record));
    }
    log(quil::LEVEL_INFO, "Async thread is completed. Now exiting from function.");
    state.store(kFinished);
}

void ETSAsyncSender::stop() {
    log(quil::LEVEL_INFO, "Waiting for the async thread to get the task completed");
    {
        MutexLocker locker(&queue.getMutex());
        state.store(kStopRequested);
    }
    if (!live_.load()) return;  // no thread was ever started: nothing to wait for
    SetEvnt(wakeEvent);
    Clock& clock = ETSClient::clock();
    const int64_t limit = drainLimitMs();
    const int64_t deadline = clock.nowMs() + limit;
    // Example: with the default 2000 ms and nowMs at 1000, the deadline is 3000. The loop sleeps
    // in 10 ms steps until run stores kFinished, and any poll at 3000 or later abandons and
    // cancels.
    while (state.load() != kFinished) {
        if (clock.nowMs() >= deadline) {
            // exchange makes the warning appear once per stop, even though this branch runs on
            // every poll after the deadline.
            if (!abandon_.exchange(true))
                log(quil::LEVEL_WARN, "The event service did not take the queued events within %lld ms",
                    static_cast<long long>(limit));
            // Repeated: a post may start between two calls. A cancelled post
            // ends at once, whatever it was waiting for.
            if (ETSClient* client = ETSClient::getInstance()) client->cancelPosts();
        }
        clock.sleepMs(kStopPollMs);
    }
    int joined = 0;
    thread.stop(&joined, false);
    // Set only after the thread has finished and been stopped, so isLive stays true throughout the
    // drain.
    live_.store(false);
    log(quil::LEVEL_DEBUG, "Cleaning up the event queue");
}

}  // namespace DIVOzivozuva
