// DownloadGlobalData: the state of one download shared by its manager, its
// download thread, its jobs and its worker threads: merged preferences, job
// queues, output file, resume meta file, segment pool, error handler and
// proxy holder. It prepares the download on disk, asks the server for the
// file's size, ETag and byte-range support, keeps the progress counter, the
// last error, the recorded errors and the per-thread activity, tracks which
// bytes of each segment are on disk, and delivers events to the registered
// IDleIntercept objects.
//
// Threads: preparation (init, initializeFileDownload, retrieveRemoteFileSize)
// and close run while no worker runs. While the download runs: the error
// lock guards the error map and the handler; the intercept lock is held for
// the whole delivery of an event; the write-tracking lock guards the
// segments' written ranges and the resume records; counters and activity
// records are atomics; the last error and the response headers are guarded
// by their own lock and copied out.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "download/DLEErrorInfo.h"
#include "download/DLEErrorReport.h"
#include "download/DLEInputStruct.h"
#include "download/DLEMutex.h"
#include "download/DLEPreferences.h"
#include "download/DownloadErrorHandler.h"
#include "download/IDleIntercept.h"
#include "download/JobPoolContainer.h"
#include "download/OutputFile.h"
#include "download/PRVDFileManager.h"
#include "download/ProxyHolder.h"
#include "download/SegmentPool.h"
#include "platform/HttpConnectionShare.h"
#include "util/Clock.h"

class HttpCommunicator;

// What one pool thread has been doing; written by that thread, read by the
// download thread.
struct DLEActivityRecord {
    std::atomic<uint32_t> jobStartTime{0};
    // When the connection last showed it is alive: data at the throughput
    // floor at least (0: not since the job started).
    std::atomic<uint32_t> lastDataTime{0};
    // The bytes received since `windowStart`, the moment from which the
    // connection has yet to reach the throughput floor again (used by the
    // record's own thread only).
    std::atomic<uint32_t> windowStart{0};
    std::atomic<uint64_t> windowBytes{0};
    std::atomic<uint32_t> jobEndTime{0};
    uint32_t reserved = 0;
    std::atomic<bool> busy{false};
    std::atomic<uint64_t> bytesReceived{0};
};

class DownloadGlobalData {
public:
    // The most activity records kept (thread indexes 0 .. kMaxThreads-1).
    static constexpr uint32_t kMaxThreads = 64;

    explicit DownloadGlobalData(Clock& clock = Clock::real());
    ~DownloadGlobalData();
    DownloadGlobalData(const DownloadGlobalData&) = delete;
    DownloadGlobalData& operator=(const DownloadGlobalData&) = delete;

    // Fills the preferences from the input and sets up the proxy holder.
    bool init(const DLEInputStruct* input);
    // Prepares the target folder, the temporary file and the resume meta
    // file and opens the output file; false with the last error set.
    bool initializeFileDownload();
    // Asks the server for the size, ETag and byte-range support (once).
    bool retrieveRemoteFileSize();
    bool validateFilePartPreference();
    bool isResumeDataValid(const std::map<std::string, std::string>& headers);
    void buildResumeHeaders(std::map<std::string, std::string>& headers);

    bool addDLEIntercept(int32_t eventId, IDleIntercept* intercept);
    int32_t notifyIntercepts(int32_t eventId, void* payload, int32_t size);
    // Sends event 8 with the current progress.
    void sendProgress();

    bool createAndAddDownloadingJob(Segment* segment, uint32_t index, uint32_t bytesPresent, bool atFront);
    bool createAndAddSerializationJob(Segment* segment, uint32_t index, uint32_t bufferOffset, uint32_t length,
                                      uint64_t fileOffset, bool lastChunk);

    void addError(const DLEErrorReport& report);
    // Classifies the list of the lowest recorded error type (see the
    // manager); returns the last decision, 7 when nothing is recorded.
    int32_t processErrors(DLEErrorInfo* info, int32_t* errorType);
    void dropErrors(int32_t errorType);
    // Drops every recorded error and the handler's retry counts.
    void dropAllErrors();
    bool hasErrors();
    // Records a file-system error number through the error handler into the last error.
    void recordFileSystemError(int32_t number, const std::string& path);

    void setLastError(int32_t code, const std::string& message, int32_t extendedCode, bool retryable);
    void setLastErrorInfo(const DLEErrorInfo& info);
    DLEErrorInfo getLastError();

    void jobStarted(int32_t threadIndex);
    void jobEnded(int32_t threadIndex);
    // The thread is active now (a wait that is not its connection's doing,
    // or a new request), whatever it has received.
    void touchThread(int32_t threadIndex);
    // The thread's connection received `count` bytes. The thread counts as
    // active only while its connection keeps to the throughput floor: each
    // time the bytes since it last did reach the floor over the time since.
    void dataArrived(int32_t threadIndex, uint32_t count);
    // Whether `bytes` received over `elapsedMs` (less than a second counts
    // as one) reach `floor` bytes a second (always, for a floor of 0).
    static bool reachesThroughputFloor(uint64_t bytes, int64_t elapsedMs, uint32_t floor);
    // Counts bytes a thread handed on to the serializer.
    void addReceivedBytes(int32_t threadIndex, uint32_t count);
    // A segment is complete on disk: the error counts of the intermittent
    // types start again (not for a single stream, which starts over after
    // every error).
    void segmentCompleted();
    DLEActivityRecord* activity(int32_t threadIndex);
    void resetProgressForSingleStream();

    // Write tracking of the segments. beginSegment starts a segment's record
    // with `base` bytes known to be on disk and forgets earlier chunks.
    void beginSegment(uint32_t index, uint32_t base);
    // A serialization job of the segment was queued / has ended (written or dropped).
    void chunkQueued(uint32_t index);
    void chunkDone(uint32_t index);
    uint32_t pendingChunks(uint32_t index);
    uint32_t pendingChunksTotal();
    // A chunk [offset, offset+length) of segment `index` (of `segmentSize`
    // bytes) is on disk. Writes the segment's resume record, which only ever
    // covers the contiguous bytes from the segment's start that are on disk,
    // and returns true exactly once: when the last chunk has been written and
    // every byte of the segment is on disk (the caller then finishes it).
    bool chunkWritten(uint32_t index, uint32_t segmentSize, uint32_t offset, uint32_t length, bool lastChunk);
    // Sets the resume record of a segment to 0 and forgets its chunks.
    void resetSegmentRecord(uint32_t index);
    // Forgets the write tracking of every segment (no write may be queued).
    void forgetSegmentWrites();
    // Frees the pool slot that holds `segment`; false when no slot holds it.
    bool releaseSegment(Segment* segment);

    void cleanup();
    bool renameToTarget(const std::string& name);
    // Inflates the stream's bytes of the temporary file (gzip, one member or
    // several in a row) into the target name, never replacing a file there.
    // What it inflates to is held to the preferences' maxInflatedBytes and
    // to the room of the volume. False, with the last error set, the
    // temporary file deleted and nothing left at the target, when the bytes
    // are not a whole gzip stream (-70), inflate past the bound (-60, not
    // retryable), find no room (-30) or the target exists (-100).
    bool gunzipDownloadedFile(const std::string& name);
    bool close();

    std::string getResponseHeader(const std::string& name);
    void setResponseHeader(const std::string& name, const std::string& value);

    // Paths of the temporary file and of the resume meta file.
    std::string tempPath() const { return prefs.targetFolder + prefs.tempFileName; }
    std::string metaPath() const { return tempPath() + ".prvd"; }

    Clock& clock() { return clock_; }
    uint32_t nowSeconds() { return static_cast<uint32_t>(clock_.wallTimeMs() / 1000); }

    JobPoolContainer jobPool;
    DLEPreferences prefs;
    OutputFile outputFile;
    std::atomic<bool> initialised{false};
    bool createdFolder = false;
    bool createdFile = true;
    std::atomic<bool> sizeProbed{false};
    ProxyHolder proxyHolder;
    DownloadErrorHandler errorHandler;
    std::atomic<uint64_t> progressBytes{0};
    std::atomic<uint32_t> progressState{3};
    PRVDFileManager prvd;
    SegmentPool segmentPool;
    // The throughput below which a connection is as good as dead once it
    // stays there for the whole dead-connection window, in bytes a second
    // (setting "download.min_bytes_per_second"; 0: any byte keeps it alive).
    uint32_t minBytesPerSecond;
    static constexpr uint32_t kDefaultMinBytesPerSecond = 256;
    uint64_t remoteFileSize = 0;
    uint64_t partStart = 0;
    uint64_t bytesToDownload = 0;
    bool clientSingleStream = false;
    std::atomic<uint32_t> remainingSegments{0};
    // The bytes of the single stream that ended whole, at the start of the
    // temporary file (which may be longer: made ready for the size the
    // server gave beforehand).
    std::atomic<uint64_t> streamLength{0};
    // Ranged GETs answered with anything but the range asked (another
    // status, a Content-Range or Content-Length of other bytes than asked or
    // of another size, or an encoded body) since one was last answered right. At kRangeRefusalLimit the
    // download falls back to a single stream, as when the range probe fails.
    std::atomic<uint32_t> rangeRefusals{0};
    static constexpr uint32_t kRangeRefusalLimit = 5;
    // Makes the communicators of this download (tests may shorten their waits).
    // They share idle connections, TLS sessions and host names.
    std::unique_ptr<HttpCommunicator> makeCommunicator();
    // What the download's requests share (null when it cannot be made: each
    // request then opens its own connection).
    const std::shared_ptr<platform::HttpConnectionShare> connections = platform::HttpConnectionShare::create();

private:
    struct SegmentWrites {
        uint32_t prefix = 0;
        std::map<uint32_t, uint32_t> pieces;  // offset -> length beyond the prefix
        uint32_t pending = 0;
        bool lastWritten = false;
        bool finished = false;
    };
    bool createTempFile();
    bool writeResumeFileHeaders();

    Clock& clock_;
    DLEMutex errorLock_;
    DLEMutex interceptLock_;
    DLEMutex infoLock_;
    DLEMutex writesLock_;
    std::map<int32_t, std::vector<IDleIntercept*>> intercepts_;
    DLEErrorInfo lastError_;
    std::map<int32_t, std::vector<DLEErrorReport>> errors_;
    std::map<std::string, std::string> responseHeaders_;
    std::unique_ptr<DLEActivityRecord[]> activity_;
    std::map<uint32_t, SegmentWrites> writes_;
    uint32_t pendingTotal_ = 0;
};
