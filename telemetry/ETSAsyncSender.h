// ETSAsyncSender: posts telemetry events on a thread of its own, one after
// another in the order they were handed over, so that the workflow never
// waits for the event service. At shutdown it posts what is still queued
// before it ends, but waits at most the drain limit for that (a setting,
// short enough that a user does not notice): then it ends the post in flight
// and drops the rest. Ending a post waits for nothing (not for a connection,
// an answer or a name lookup), so a service that is slow, does not answer or
// cannot even be looked up never holds the process beyond the limit.
//
// The records belong to the event-tracking client (ETSClient); the sender
// only borrows them and reports each one's result back to the client.
//
// Thread safety: enqueue and setLogger may be called from any thread;
// getInstance and destroyInstance are serialised by a process-wide mutex.
#ifndef JRX_TELEMETRY_ETSASYNCSENDER_H
#define JRX_TELEMETRY_ETSASYNCSENDER_H

#include "util/LazySingleton.h"
#include <atomic>
#include <cstdint>

#include "util/Events.h"
#include "util/ObjectQueue.h"
#include "util/Thread.h"

struct ETSData;
namespace quil {
class Logger;
}

namespace DIVOzivozuva {

class ETSAsyncSender {
public:
    // States of the sender.
    enum { kStopRequested = 3, kRunning = 4, kFinished = 5 };

    // The settings key of the longest a stop waits for the queue to drain,
    // in milliseconds on the client's clock, and its default.
    static const char kDrainLimitKey[];  // "telemetry.drain_limit_ms"
    static constexpr int64_t kDefaultDrainLimitMs = 2000;
    // The longest the setting may ask for: an hour.
    static constexpr int64_t kMaxDrainLimitMs = 3600000;
    // The drain limit in force: the setting clamped to 0..kMaxDrainLimitMs,
    // so that the deadline it gives cannot overflow.
    static int64_t drainLimitMs();

    // The sender, created with its thread on first use.
    static ETSAsyncSender* getInstance();
    // Stops the thread (see above) and deletes the sender; true, also when
    // there is none.
    static bool destroyInstance();

    // The logger of the thread (not owned); true.
    bool setLogger(quil::Logger* logger);
    // Appends a record for the thread to post; false when the thread is not
    // live or is stopping (the record is then not taken).
    bool enqueue(ETSData* record);

    // Whether the thread is running.
    bool isLive() const { return live_.load(); }

    // False makes senders created from now on start no thread, as when the
    // system refuses one. For tests.
    static void setThreadStartAllowed(bool allowed);

private:
    ETSAsyncSender();
    ~ETSAsyncSender();
    ETSAsyncSender(const ETSAsyncSender&) = delete;
    ETSAsyncSender& operator=(const ETSAsyncSender&) = delete;

    static void threadProc(void* argument);
    void run();
    void stop();
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::atomic<int> state;
    std::atomic<quil::Logger*> logger;
    // Guards the state change to kStopRequested too, so that no record is
    // pushed after the thread's last look at the queue.
    ObjectQueue<ETSData*> queue;
    Thread thread;
    std::atomic<bool> live_;
    std::atomic<bool> abandon_;
    QUIL_Event_t* wakeEvent;

    // Makes and ends the instance through its private constructor and destructor.
    friend class LazySingleton<ETSAsyncSender>;
    static LazySingleton<ETSAsyncSender> single;
};

}  // namespace DIVOzivozuva

#endif
