// IDleIntercept: the callback through which the download engine tells its
// client what happens to a download. The client implements it and registers
// it per event id on a DLEFileDownloader.
//
// Threads: onEvent is called on the engine's own threads (the download
// thread and the worker threads), never on the client's thread except for
// the events of start and getRemoteFileInfo, and one delivery at a time: the
// engine holds its intercept lock while it calls, so an implementation must
// not register intercepts from inside onEvent.
#pragma once

#include <cstdint>
#include <string>

class IDleIntercept {
public:
    virtual ~IDleIntercept() = default;
    // Handles event `id` with its payload (valid only during the call).
    // -5 stops the delivery of this event to later intercepts of the id; for
    // ids 2 and 3 any non-zero result rejects the segment.
    virtual int32_t onEvent(int32_t id, void* payload, int32_t size) = 0;
};

// Event ids of the engine.
enum DLEEventId : int32_t {
    DLE_EVENT_ETAG = 1,
    DLE_EVENT_VALIDATE_SEGMENT = 2,
    DLE_EVENT_SEGMENT_WRITTEN = 3,
    DLE_EVENT_FILE_READY = 4,
    DLE_EVENT_SERIALIZER_STARTED = 6,
    DLE_EVENT_ERROR = 7,
    DLE_EVENT_PROGRESS = 8,
    DLE_EVENT_QUEUE_STATS = 9,
    DLE_EVENT_THREAD_STATS = 10,
    DLE_EVENT_ADAPTIVE_STEP = 11,
};

// The result an intercept gives to stop the delivery (and reject a segment).
constexpr int32_t DLE_INTERCEPT_REJECT = -5;

// Payload of events 2 and 3: the segment to check.
struct DLESegmentEvent {
    uint32_t size;
    uint32_t index;
    uint8_t* buffer;
};

// Payload of event 8. State: 1 paused, 3 idle, 4 running, 5 completed,
// 6 finish failed, 7 fatal error.
struct DLEProgressEvent {
    uint64_t bytesDownloaded;
    uint32_t reserved;
    uint32_t state;
};

// Payload of event 9.
struct DLEQueueStatsEvent {
    uint32_t serializationJobs;
    uint32_t activeThreads;
    uint32_t downloadJobs;
};

// Payload of event 10.
struct DLEThreadStatsEvent {
    uint32_t threadIndex;
    uint32_t workerState;
    uint64_t bytesReceived;
};

// Payload of event 11.
struct DLEAdaptiveEvent {
    uint64_t currentRate;
    uint64_t referenceRate;
    uint64_t variance;
    std::string lastState;
    std::string secondAction;
    std::string backlogAction;
    std::string divergenceText;
    bool stable;
};
