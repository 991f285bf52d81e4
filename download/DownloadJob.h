// DownloadJob: fetches the missing bytes of one segment with a ranged GET
// (or, for a single-stream download, the whole file without a range) into
// the segment's buffer, and hands the received bytes on to the serializer
// in chunks of 256 KiB (FileSerializerJob).
//
// Threads: runs on one worker thread at a time; other threads change its
// state only through BaseJob's operations and forceTerminate, under the
// worker's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "download/BaseJob.h"
#include "download/DLEMutex.h"
#include "download/Segment.h"

class DownloadGlobalData;
class HttpCommunicator;

class DownloadJob : public BaseJob {
public:
    static constexpr uint32_t kChunkSize = 262144;
    // Without data, or with data below the throughput floor
    // (DownloadGlobalData::minBytesPerSecond), for this long a single-stream
    // download gives up.
    static constexpr int64_t kSingleStreamTimeoutMs = 60000;

    explicit DownloadJob(uint32_t jobNumber);
    ~DownloadJob() override;

    // Binds the job to its segment with `bytesPresent` bytes already in the
    // buffer (or on disk); false for a null pointer.
    bool initialize(DownloadGlobalData* data, Segment* segment, uint32_t bytesPresent);
    int32_t execute(int32_t threadIndex) override;
    bool forceTerminate() override;
    // Keeps the bytes a segment holds, so that its next attempt continues
    // from them; a whole-file stream starts over.
    bool resetForRetry() override;

    uint32_t getBytesPresent() const { return bytesPresent_; }
    Segment* getSegment() const { return segment_; }

private:
    bool downloadAllPendingBytesForOneSegment();
    bool downloadAllPendingBytesForWholeFile();
    bool validateSegment(Segment* segment);
    // Whether the answer to the ranged GET of bytes firstAsked..lastAsked is
    // that range of the download's file as it is stored: status 206, a
    // Content-Range of exactly those bytes with the remote size as total, a
    // Content-Length of the range's length, no content coding (or
    // "identity"), and no other ETag than the file's. A changed ETag is
    // recorded as a file-changed error; any other wrong answer counts as a
    // refusal of ranges (see DownloadGlobalData::rangeRefusals).
    bool rangeAnswerIsRight(uint64_t firstAsked, uint64_t lastAsked);
    void recordCommunicatorError();
    void closeCommunicator();
    // Waits (while the job may run) until no queued write of `index` (or of
    // any segment, for `all`) still reads a buffer that a restart would reuse.
    bool waitForQueuedWrites(uint32_t index, bool all);
    // Before a new segment buffer is taken: waits (while the job may run)
    // as long as the download's segment buffers are all in use and queued
    // writes, which free them, are still pending (the serializer is woken
    // to write them rather than left to its next poll). False when the job was
    // paused or stopped meanwhile. With `touch`, the job's thread is marked
    // active while it waits (a stream held open meanwhile is not hung).
    bool waitForBufferBudget(bool touch);
    bool keepRunning() const;

    int32_t threadIndex_ = 0;
    DownloadGlobalData* data_ = nullptr;
    Segment* segment_ = nullptr;
    uint32_t bytesPresent_ = 0;
    std::unique_ptr<HttpCommunicator> communicator_;
    DLEMutex communicatorLock_;
    uint32_t chunkLength_ = 0;
    uint32_t chunkOffset_ = 0;
};
