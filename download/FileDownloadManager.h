// FileDownloadManager: the controller behind one DLEFileDownloader handle.
// It prepares the download through DownloadGlobalData, cuts the file into
// segments with one DownloadJob each, runs a pool of download workers and
// one serializer worker, and runs its own download thread, which ticks
// every 10 ms: it reports progress and statistics, turns recorded errors
// into decisions, cancels hung connections, adapts the number of active
// threads and finishes the file. It also carries out the client's pause,
// resume and close.
//
// Threads: client operations come from one client thread and, except
// getLastError and addIntercept, hold the manager lock. The download thread
// takes the manager lock for its own decisions that stop or pause the
// download. close and stop never join the download thread while holding the
// manager lock: they tell it to leave (waking a back-off wait), join it, and
// only then stop the workers. The state is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/DLEErrorInfo.h"
#include "download/DLEInputStruct.h"
#include "download/DLEMutex.h"
#include "download/DLEPrefStruct.h"
#include "download/DownloadGlobalData.h"
#include "download/IDleIntercept.h"
#include "download/ThreadPool.h"
#include "download/WorkerThread.h"
#include "util/Clock.h"
#include "util/Thread.h"

enum DLEManagerState : int32_t {
    DLE_STATE_PAUSING = 0,
    DLE_STATE_PAUSED = 1,
    DLE_STATE_STOPPING = 2,
    DLE_STATE_IDLE = 3,
    DLE_STATE_RUNNING = 4,
    DLE_STATE_COMPLETED = 5,
    DLE_STATE_FINISH_FAILED = 6,
    DLE_STATE_FATAL = 7,
};

class FileDownloadManager {
public:
    static constexpr uint32_t kDeadConnectionSeconds = 101;
    static constexpr int32_t kDeadConnectionLimit = 100;
    // Segment buffers allowed beyond one per download thread: whole segments
    // waiting for the serializer. None: a thread asks for its next segment
    // only once a segment it received is on disk, so that what the server has
    // sent and the disk does not hold yet (lost if the process ends) stays
    // about one segment per thread; it also bounds the download's memory
    // when writing falls behind receiving.
    static constexpr uint32_t kSpareSegmentBuffers = 0;

    // `clock` drives every wait of the download; it must outlive the manager.
    explicit FileDownloadManager(Clock& clock = Clock::real());
    // Closes the download.
    ~FileDownloadManager();
    FileDownloadManager(const FileDownloadManager&) = delete;
    FileDownloadManager& operator=(const FileDownloadManager&) = delete;

    // 0, 30 already initialised, -1 refused.
    int32_t init(const DLEInputStruct* input);
    // 0 running, -4 not initialised, 30 wrong state, -1 set-up failure, -2 job creation failure.
    int32_t start();
    // 0 paused, -4 not initialised, 10 not running.
    int32_t pause();
    // 0 resumed or nothing to resume, -4 not initialised, -2 ETag fetch
    // failed, -999 the file changed on the server.
    int32_t resume();
    // Stops an unfinished download (its partial file and resume file stay); 0.
    int32_t close();
    // Deletes what the download created, stops it; 0.
    int32_t cancel();
    int32_t setPreference(const DLEPrefStruct* pref);
    int32_t getRemoteFileInfo(uint64_t* size, bool* rangesSupported);
    int32_t getLastError(DLEErrorInfo* out);
    int32_t addIntercept(int32_t eventId, IDleIntercept* intercept);

    int32_t getState() const { return state_.load(); }
    DownloadGlobalData& globalData() { return data_; }
    ThreadPool& threadPool() { return pool_; }

    // Used by the download thread and tests.
    bool fetchServerETag(std::string* etag);
    bool hasETagChanged();
    // Cancels (to be fetched again) the job of every busy thread whose
    // connection has been silent, or below the throughput floor, for
    // kDeadConnectionSeconds; more than kDeadConnectionLimit such in a row
    // record error type 16.
    void checkDeadConnections();
    int32_t getDeadConnectionCount() const { return deadConnectionCount_.load(); }

private:
    int32_t createSegments();
    int32_t createSegmentsForWholeFile();
    int32_t createSegmentsFromResumeFile();
    int32_t stopLocked();
    int32_t stopSerializer();
    int32_t pauseLocked();
    // pauseLocked in two steps: pause the threads (state 0), then announce
    // the pause (state 1).
    int32_t pauseThreadsLocked();
    void announcePaused();
    void cancelLocked();
    // Tells the download thread to leave and joins it; never call with the
    // manager lock held.
    void joinDownloadThread();

    static void downloadThreadProc(void* self);
    void downloadThread();
    // True when the download thread must leave after this decision.
    bool handleErrors();
    // Turns the download into a single stream after the server refused
    // ranges too often (a download of a part of the file ends instead).
    // True when the download thread must leave.
    bool fallBackToSingleStream();
    void finish();
    // Whether the finished temporary file has the download's size (when it
    // is known); if not, the last error says so and the file and its resume
    // file are deleted.
    bool hasExpectedSize();
    void adaptThreadCount(class AdaptiveThreadController& controller);
    void sendStatistics();
    void sendError();

    DLEMutex lock_;
    std::atomic<bool> initialised_{false};
    Thread downloadThread_;
    std::atomic<int32_t> deadConnectionCount_{0};
    int32_t adaptiveStepCount_ = 0;
    Clock& clock_;
    DownloadGlobalData data_;
    ThreadPool pool_;
    std::unique_ptr<WorkerThread> serializer_;
    int64_t startMs_ = 0;
    std::atomic<int32_t> state_{DLE_STATE_IDLE};
    // Set by close: the download thread leaves at its next step.
    std::atomic<bool> closing_{false};
    std::atomic<bool> finishBegun_{false};
    // Wakes the download thread's back-off wait.
    ClockWakeup wakeup_;
    // The preferences the download thread reads while the client may set
    // new ones (copied under the manager lock).
    std::atomic<bool> newAdaptiveAlgorithm_{false};
    std::atomic<uint32_t> prefThreadCount_{0};
};
