#include "download/DownloadJob.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "download/DLEErrorCodes.h"
#include "download/DownloadErrorHandler.h"
#include "download/DownloadGlobalData.h"
#include "download/HttpCommunicator.h"
#include "download/VizLogger.h"

namespace {
const int64_t kWritesPollMs = 10;
// A job held at the buffer budget is woken when a buffer is given back; it
// also looks again this soon, should another job have taken that wake-up.
const int64_t kBudgetPollMs = 2;
// Network error numbers that are logged as information, not as errors.
const int32_t kQuietErrors[] = {12007, 12029};

// "bytes first-last/total" (the unit in any case); false for anything else,
// an unknown total ("*") included.
bool parseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (strncasecmp(p, "bytes", 5) != 0) return false;
    p += 5;
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    auto number = [&p](uint64_t* out) {
        if (*p < '0' || *p > '9') return false;
        uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (v > (UINT64_MAX - 9) / 10) return false;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
        }
        *out = v;
        return true;
    };
    if (!number(first) || *p++ != '-' || !number(last) || *p++ != '/' || !number(total)) return false;
    while (*p == ' ') ++p;
    return *p == '\0' && *first <= *last && *last < *total;
}

// A whole unsigned decimal number and nothing else.
bool parseDecimal(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// No content coding at all: none named, or only "identity".
bool isIdentityEncoding(const std::string& encoding) {
    return encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0;
}

// ETags marked weak must not be sent as If-Range.
bool isStrongEtag(const std::string& etag) {
    return !etag.empty() && etag.compare(0, 2, "W/") != 0;
}
}  // namespace

DownloadJob::DownloadJob(uint32_t jobNumber) : BaseJob(jobNumber) {
    communicatorLock_.init();
}

DownloadJob::~DownloadJob() {
    closeCommunicator();
    communicatorLock_.destroy();
}

bool DownloadJob::initialize(DownloadGlobalData* data, Segment* segment, uint32_t bytesPresent) {
    if (!data || !segment) {
        vizGetLogger()->error(nullptr, "DownloadJob::initialize : invalid parameters");
        return false;
    }
    data_ = data;
    segment_ = segment;
    bytesPresent_ = bytesPresent;
    chunkLength_ = 0;
    chunkOffset_ = bytesPresent;
    forceTerminated_ = false;
    return true;
}

bool DownloadJob::forceTerminate() {
    // The state goes to stopping before the transfer is cancelled, so the
    // job's own "stopped" on its way out is never overwritten.
    int32_t s = state_.load();
    for (;;) {
        if (s == JOB_STOPPED || s == JOB_FINISHED) {
            state_ = JOB_STOPPED;
            return true;
        }
        if (state_.compare_exchange_weak(s, JOB_STOPPING)) break;
    }
    vizGetLogger()->info("forcing to terminate the download job (%d)", static_cast<int>(jobNumber_));
    forceTerminated_ = true;
    DLEMutexLocker locker(communicatorLock_);
    if (communicator_) communicator_->cancel();
    return true;
}

bool DownloadJob::resetForRetry() {
    forceTerminated_ = false;
    // A segment continues from the bytes it holds (a failed attempt that
    // started over would let a server that always cuts short be asked for
    // ever); a single stream has no range to continue from.
    if (segment_ && segment_->end != 0 && data_ && !data_->prefs.singleStream) return true;
    bytesPresent_ = 0;
    chunkLength_ = 0;
    chunkOffset_ = 0;
    if (segment_) segment_->resetCounters();
    forceTerminated_ = false;
    return true;
}

void DownloadJob::closeCommunicator() {
    DLEMutexLocker locker(communicatorLock_);
    if (communicator_) communicator_->close();
    communicator_.reset();
}

void DownloadJob::recordCommunicatorError() {
    DLEErrorReport report;
    {
        DLEMutexLocker locker(communicatorLock_);
        if (!communicator_) return;
        communicator_->getErrorReport(&report);
    }
    data_->addError(report);
}

bool DownloadJob::keepRunning() const {
    const int32_t s = state_.load();
    return s != JOB_STOPPING && s != JOB_STOPPED && s != JOB_PAUSED && s != JOB_READY;
}

bool DownloadJob::waitForQueuedWrites(uint32_t index, bool all) {
    while (all ? data_->pendingChunksTotal() != 0 : data_->pendingChunks(index) != 0) {
        if (!keepRunning()) return false;
        data_->clock().sleepMs(kWritesPollMs);
    }
    return true;
}

bool DownloadJob::waitForBufferBudget(bool touch) {
    // Only writes can free buffers: without any queued, the buffers in use
    // belong to segments that are not being written (paused or failed
    // jobs), and waiting would never end.
    SegmentBufferStore& store = data_->segmentPool.bufferStore();
    for (;;) {
        // Cleared before the look: a buffer given back after it ends the
        // wait at once.
        store.givenBack().reset();
        if (!store.overBudget() || data_->pendingChunksTotal() == 0) return true;
        if (!keepRunning()) return false;
        // The serializer may be idle until its next poll: have it write now.
        data_->jobPool.wakeWaiters(JobPoolContainer::kSerializerQueue);
        if (touch) data_->touchThread(threadIndex_);
        data_->clock().waitMs(store.givenBack(), kBudgetPollMs);
    }
}

int32_t DownloadJob::execute(int32_t threadIndex) {
    state_ = JOB_RUNNING;
    forceTerminated_ = false;
    threadIndex_ = threadIndex;
    {
        std::unique_ptr<HttpCommunicator> c = data_->makeCommunicator();
        DLEMutexLocker locker(communicatorLock_);
        communicator_ = std::move(c);
    }
    if (!communicator_) {
        DLEErrorReport report;
        report.errorType = DLE_ERR_NOT_INITIALISED;
        data_->addError(report);
    }

    Segment* seg = segment_;
    if (seg->end != 0 && bytesPresent_ + seg->start > seg->end) {
        vizGetLogger()->info("segment (%d)is already downloaded. marking it complete", static_cast<int>(jobNumber_));
        state_ = JOB_STOPPED;
        if (seg->start < data_->partStart) {
            vizGetLogger()->error(nullptr,
                                  "segment's (start Download Address) is greater than file part download preference's "
                                  "(start Download Address that mean data will be written at wrong location.");
            vizGetLogger()->error(nullptr, "failed to create a serialization job");
            bytesPresent_ = 0;
            seg->resetCounters();
            closeCommunicator();
            return JOB_RESULT_FAILED;
        }
        data_->beginSegment(seg->index, 0);
        data_->chunkQueued(seg->index);
        if (!data_->createAndAddSerializationJob(seg, seg->index, 0, seg->size, seg->start - data_->partStart, true)) {
            data_->chunkDone(seg->index);
            vizGetLogger()->error(nullptr, "failed to create a serialization job");
            seg->resetCounters();
            closeCommunicator();
            return JOB_RESULT_FAILED;
        }
        closeCommunicator();
        return JOB_RESULT_DONE;
    }

    const bool whole = seg->end == 0 || data_->prefs.singleStream;
    if (!whole) {
        // The server keeps refusing ranges: no further ranged GET; the
        // download thread turns the download into a single stream.
        if (data_->rangeRefusals.load() >= DownloadGlobalData::kRangeRefusalLimit) {
            state_ = JOB_WAITING_FOR_SERVER;
            closeCommunicator();
            return JOB_RESULT_HAND_BACK;
        }
        const std::string etag = data_->getResponseHeader("ETag");
        if (communicator_ && isStrongEtag(etag)) communicator_->setIfRange(etag);
        if (communicator_) communicator_->setHonourRetryAfter(true);
    }
    bool done = false;
    // A segment that still needs its buffer waits for the budget before the
    // job counts as started, so that the wait is never taken for a dead
    // connection.
    if (whole || seg->bufferSize() != 0 || waitForBufferBudget(false)) {
        data_->jobStarted(threadIndex);
        done = whole ? downloadAllPendingBytesForWholeFile() : downloadAllPendingBytesForOneSegment();
        data_->jobEnded(threadIndex);
    }

    if (done) {
        state_ = JOB_FINISHED;
        closeCommunicator();
        return JOB_RESULT_DONE;
    }
    const int32_t s = state_.load();
    if (s == JOB_PAUSED || s == JOB_READY) {
        vizGetLogger()->info("the download job (%d) is PAUSED", static_cast<int>(jobNumber_));
        state_ = JOB_STOPPED;
        closeCommunicator();
        return JOB_RESULT_HAND_BACK;
    }
    if (s == JOB_STOPPING) {
        vizGetLogger()->info("the download job (%d) is cancelled", static_cast<int>(jobNumber_));
        state_ = JOB_STOPPED;
        closeCommunicator();
        return JOB_RESULT_CANCELLED;
    }
    state_ = JOB_STOPPED;
    DLEErrorReport report;
    {
        DLEMutexLocker locker(communicatorLock_);
        if (communicator_) communicator_->getErrorReport(&report);
    }
    bool quiet = false;
    for (int32_t q : kQuietErrors) quiet = quiet || report.code == q;
    if (quiet)
        vizGetLogger()->info("the download job (%d) failed to execute. The job state is STOPPED_STATE ",
                             static_cast<int>(jobNumber_));
    else
        vizGetLogger()->error(nullptr, "the download job (%d) failed to execute. The job state is STOPPED_STATE ",
                              static_cast<int>(jobNumber_));
    if (DownloadErrorHandler::isFatal(report.errorType)) {
        state_ = JOB_ERROR;
        vizGetLogger()->error(nullptr, "the download job (%d) failed to execute. The job state is ERROR_STATE ",
                              static_cast<int>(jobNumber_));
    }
    // The server asked to come back later, or the proxy wants credentials
    // (asking again at once would get the same 407): the worker rests until
    // the download thread has waited, or until the client resumes.
    if (report.errorType == DLE_ERR_BACKOFF || report.errorType == DLE_ERR_PROXY_AUTH ||
        (report.errorType == DLE_ERR_INTERMITTENT && report.retryAfterSeconds > 0)) {
        state_ = JOB_WAITING_FOR_SERVER;
        vizGetLogger()->info("the download job (%d) failed to execute. The job state is PAUSED_STATE ",
                             static_cast<int>(jobNumber_));
        closeCommunicator();
        return JOB_RESULT_HAND_BACK;
    }
    closeCommunicator();
    return JOB_RESULT_FAILED;
}

bool DownloadJob::rangeAnswerIsRight(uint64_t firstAsked, uint64_t lastAsked) {
    std::string etag;
    std::string range;
    std::string encoding;
    std::string length;
    communicator_->getResponseHeader("ETag", &etag);
    communicator_->getResponseHeader("Content-Range", &range);
    communicator_->getResponseHeader("Content-Encoding", &encoding);
    communicator_->getResponseHeader("Content-Length", &length);
    const std::string expected = data_->getResponseHeader("ETag");
    const int32_t status = communicator_->getStatusCode();
    if (!expected.empty() && !etag.empty() && etag != expected) {
        vizGetLogger()->error(nullptr,
                              "the answer for the download job (%d) carries the ETag %s instead of %s: the file has "
                              "changed on the server",
                              static_cast<int>(jobNumber_), etag.c_str(), expected.c_str());
        DLEErrorReport report;
        report.errorType = DLE_ERR_FILE_CHANGED;
        report.code = status;
        report.message = "The file has changed on the server during the download.";
        data_->addError(report);
        return false;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
    // The body is stored as it comes: an encoded one (gzip of the range)
    // or one of another length would put other bytes in the file.
    uint64_t bodyLength = 0;
    if (status == 206 && parseContentRange(range, &first, &last, &total) && first == firstAsked && last == lastAsked &&
        total == data_->remoteFileSize && isIdentityEncoding(encoding) && parseDecimal(length, &bodyLength) &&
        bodyLength == lastAsked - firstAsked + 1) {
        data_->rangeRefusals.store(0);
        return true;
    }
    const uint32_t refusals = data_->rangeRefusals.fetch_add(1) + 1;
    vizGetLogger()->error(nullptr,
                          "the server answered the range of the download job (%d) of bytes %llu-%llu with status %d, "
                          "Content-Range \"%s\", Content-Length \"%s\" and Content-Encoding \"%s\" (refusal %u)",
                          static_cast<int>(jobNumber_), static_cast<unsigned long long>(firstAsked),
                          static_cast<unsigned long long>(lastAsked), static_cast<int>(status), range.c_str(),
                          length.c_str(), encoding.c_str(), refusals);
    return false;
}

bool DownloadJob::validateSegment(Segment* segment) {
    DLESegmentEvent payload{segment->size, segment->index, segment->buffer.get()};
    if (data_->notifyIntercepts(DLE_EVENT_VALIDATE_SEGMENT, &payload, static_cast<int32_t>(sizeof payload)) != 0) {
        DLEErrorReport report;
        report.errorType = DLE_ERR_SEGMENT_VALIDATION;
        report.code = 417;
        report.segmentIndex = segment->index;
        data_->addError(report);
        vizGetLogger()->error(nullptr, "download job: failed to validate the segment (%d)",
                              static_cast<int>(segment->index));
        segment->resetCounters();
        return false;
    }
    return true;
}

bool DownloadJob::downloadAllPendingBytesForOneSegment() {
    Segment* seg = segment_;
    // A restart from the segment's first byte reuses the buffer that queued
    // writes of an earlier attempt still read: wait for them first.
    if (bytesPresent_ == 0 && chunkLength_ == 0 && chunkOffset_ == 0) {
        if (!waitForQueuedWrites(seg->index, false)) return false;
        data_->beginSegment(seg->index, 0);
    } else if (chunkOffset_ == bytesPresent_ && chunkLength_ == 0 && data_->pendingChunks(seg->index) == 0) {
        data_->beginSegment(seg->index, bytesPresent_);
    }

    const uint64_t firstAsked = seg->start + bytesPresent_;
    bool prepared;
    {
        DLEMutexLocker locker(communicatorLock_);
        prepared = communicator_ && communicator_->initRangedGet(firstAsked, seg->end);
    }
    if (!prepared) {
        if (!forceTerminated_) recordCommunicatorError();
        vizGetLogger()->error(nullptr,
                              "downloadAllPendingBytesForOneSegment: failed to init the http downloader for job(%d)",
                              static_cast<int>(jobNumber_));
        return false;
    }
    if (seg->received == 0 && seg->receivedAux1 == 0 && !seg->allocateBuffer(seg->size)) return false;
    if (seg->bufferSize() < seg->size) return false;

    uint32_t pending = seg->size - bytesPresent_;
    const uint64_t fileBase = seg->start - data_->partStart;
    // Hands the first `length` received bytes not yet handed on to the
    // serializer.
    auto queueChunk = [&](uint32_t length, bool last) -> bool {
        data_->chunkQueued(seg->index);
        if (!data_->createAndAddSerializationJob(seg, seg->index, chunkOffset_, length, fileBase + chunkOffset_,
                                                 last)) {
            data_->chunkDone(seg->index);
            if (last)
                vizGetLogger()->error(nullptr, "failed to create the last chunk serialization job for download job(%d)",
                                      static_cast<int>(jobNumber_));
            else
                vizGetLogger()->error(nullptr, "failed to create a partial serialization job for download job(%d)",
                                      static_cast<int>(jobNumber_));
            return false;
        }
        data_->addReceivedBytes(threadIndex_, length);
        chunkOffset_ += length;
        chunkLength_ -= length;
        return true;
    };
    // Every whole chunk but the segment's last goes to the serializer as
    // soon as it is in.
    auto queueWholeChunks = [&](uint32_t keep) -> bool {
        while (chunkLength_ >= kChunkSize && chunkLength_ - kChunkSize >= keep) {
            if (seg->start < data_->partStart) {
                vizGetLogger()->error(
                    nullptr,
                    "segment's (start Download Address) is greater than file part download preference's (start "
                    "Download Address that mean data will be written at wrong location.");
                return false;
            }
            if (!queueChunk(kChunkSize, false)) return false;
        }
        return true;
    };
    bool done = false;
    bool failed = false;
    bool answerChecked = false;
    while (!done && !failed) {
        const int32_t s = state_.load();
        if (s == JOB_STOPPING || s == JOB_STOPPED || s < JOB_STOPPING) break;
        uint32_t n = 0;
        // As much as the stream has brought in, up to the rest of the
        // segment: on a fast link one read step takes many socket reads.
        const int rc = communicator_->readStep(seg->buffer.get() + bytesPresent_, &n, bytesPresent_, pending);
        if (n > 0) data_->dataArrived(threadIndex_, n);
        if (rc == HTTP_READ_ERROR || rc == HTTP_NOT_INITIALISED) {
            const int32_t now = state_.load();
            if (!forceTerminated_ && now != JOB_PAUSED && now != JOB_READY) {
                vizGetLogger()->error(nullptr, "error in downloading by job (%d)", static_cast<int>(jobNumber_));
                recordCommunicatorError();
            }
            failed = true;
            break;
        }
        // The bytes count only when they are the range asked of this file.
        if (!answerChecked && communicator_->getStatusCode() != 0) {
            answerChecked = true;
            if (!rangeAnswerIsRight(firstAsked, seg->end)) {
                failed = true;
                break;
            }
        }
        if (n > pending) n = pending;
        bytesPresent_ += n;
        pending -= n;
        chunkLength_ += n;
        seg->received = bytesPresent_;
        // Every byte of the range is in: the segment is complete whether or
        // not the stream has reported its end yet.
        if (rc == HTTP_MORE_DATA_AVAILABLE && pending != 0) {
            if (!queueWholeChunks(0)) failed = true;
            continue;
        }
        // End of data: a body shorter than the range would leave bytes of
        // the segment that were never received.
        if (pending != 0) {
            vizGetLogger()->error(nullptr, "error in downloading by job (%d)", static_cast<int>(jobNumber_));
            DLEErrorReport report;
            report.errorType = DLE_ERR_PARSE;
            report.code = 0;
            report.message = "The server ended the response before the whole range was received";
            data_->addError(report);
            failed = true;
            break;
        }
        // The last chunk goes on only once the segment is validated.
        if (!queueWholeChunks(1)) {
            failed = true;
            break;
        }
        done = true;
        if (!validateSegment(seg)) {
            // A rejected segment is fetched again from its first byte.
            bytesPresent_ = 0;
            chunkLength_ = 0;
            chunkOffset_ = 0;
            done = false;
            break;
        }
        if (!queueChunk(chunkLength_, true)) {
            done = false;
            break;
        }
    }
    return done;
}

bool DownloadJob::downloadAllPendingBytesForWholeFile() {
    vizGetLogger()->info("Inside downloadAllPendingBytesForWholeFile API");
    // The stream starts again from its first byte: chunk slots of an
    // earlier attempt must have been written and freed first.
    if (!waitForQueuedWrites(0, true)) return false;
    data_->progressBytes = 0;
    bool prepared;
    {
        DLEMutexLocker locker(communicatorLock_);
        prepared = communicator_ && communicator_->initGet();
    }
    if (!prepared) {
        if (!forceTerminated_) recordCommunicatorError();
        vizGetLogger()->error(nullptr, "failed to init the http downloader for download job(%d)",
                              static_cast<int>(jobNumber_));
        return false;
    }
    data_->touchThread(threadIndex_);

    const uint32_t chunkSize = data_->prefs.pref.segmentSize;
    SegmentPool& pool = data_->segmentPool;
    uint64_t handedOn = 0;
    uint32_t chunkIndex = 0;
    Segment* chunk = nullptr;
    // Chunk i lives in slot i + 1: slot 0 holds this job's own segment.
    auto nextChunk = [&]() -> bool {
        // The stream stalls (the server's bytes wait in the socket) while
        // the chunks before it are written; the thread is busy, not hung.
        if (!waitForBufferBudget(true)) return false;
        const uint32_t slot = chunkIndex + 1;
        if (slot >= pool.getSlotCount()) {
            uint32_t n = pool.getSlotCount() * 2;
            if (n <= slot) n = slot + 1;
            pool.grow(n);
        }
        Segment* s = nullptr;
        if (!pool.createAndGetSegmentFromPool(slot, &s) || !s) {
            vizGetLogger()->error(nullptr, "DownloadJob::getNewSegment : failed to create a new segment");
            return false;
        }
        s->setRange(handedOn, chunkSize, chunkIndex);
        if (!s->allocateBuffer(chunkSize)) {
            pool.freeSegmentInPool(slot);
            vizGetLogger()->error(nullptr, "DownloadJob::getNewSegment : failed to create a new segment");
            return false;
        }
        data_->beginSegment(chunkIndex, 0);
        chunk = s;
        return true;
    };
    auto handOn = [&](uint32_t length) -> bool {
        if (length != chunk->size) chunk->setRange(chunk->start, length, chunk->index);
        if (!validateSegment(chunk)) return false;
        data_->remainingSegments.fetch_add(1);
        data_->chunkQueued(chunk->index);
        if (!data_->createAndAddSerializationJob(chunk, chunk->index, 0, length, handedOn, true)) {
            data_->chunkDone(chunk->index);
            data_->remainingSegments.fetch_sub(1);
            vizGetLogger()->error(nullptr, "failed to create the last chunk serialization job");
            return false;
        }
        data_->addReceivedBytes(threadIndex_, length);
        handedOn += length;
        chunkIndex++;
        chunk = nullptr;
        return true;
    };
    auto dropChunk = [&]() {
        if (chunk) data_->releaseSegment(chunk);
        chunk = nullptr;
    };

    uint32_t inChunk = 0;
    // The stream is alive while it keeps to the throughput floor: since
    // `aliveAt` it has received `sinceAlive` bytes, too few so far.
    Clock& clock = data_->clock();
    int64_t aliveAt = clock.nowMs();
    uint64_t sinceAlive = 0;
    bool done = false;
    // The size the stream must have, once its answer is in: the remote size
    // when it is known (not for a stream the client asked for, nor for an
    // encoded body); 0 when unknown.
    bool sizeKnown = false;
    uint64_t expected = 0;
    auto wrongSize = [&](const char* message) {
        vizGetLogger()->error(nullptr, "error in downloading by job (%d): %s", static_cast<int>(jobNumber_), message);
        DLEErrorReport report;
        report.errorType = DLE_ERR_PARSE;
        report.code = 0;
        report.message = message;
        data_->addError(report);
    };
    for (;;) {
        const int32_t s = state_.load();
        if (s == JOB_STOPPING || s == JOB_STOPPED || s < JOB_STOPPING) break;
        if (!chunk) {
            // A wait for a buffer is not the stream's doing: it does not
            // count against the stream's throughput.
            const int64_t before = clock.nowMs();
            if (!nextChunk()) break;
            aliveAt += clock.nowMs() - before;
            inChunk = 0;
        }
        uint32_t n = 0;
        const int rc = communicator_->readStep(chunk->buffer.get() + inChunk, &n, inChunk, chunkSize - inChunk);
        if (rc == HTTP_READ_ERROR || rc == HTTP_NOT_INITIALISED) {
            const int32_t now = state_.load();
            if (!forceTerminated_ && now != JOB_PAUSED && now != JOB_READY) {
                vizGetLogger()->error(nullptr, "error in downloading by job (%d)", static_cast<int>(jobNumber_));
                recordCommunicatorError();
            }
            break;
        }
        if (n > chunkSize - inChunk) n = chunkSize - inChunk;
        if (n > 0) {
            data_->dataArrived(threadIndex_, n);
            sinceAlive += n;
            const int64_t now = clock.nowMs();
            if (DownloadGlobalData::reachesThroughputFloor(sinceAlive, now - aliveAt, data_->minBytesPerSecond)) {
                aliveAt = now;
                sinceAlive = 0;
            }
        }
        inChunk += n;
        if (!sizeKnown && communicator_->getStatusCode() != 0) {
            sizeKnown = true;
            std::string encoding;
            communicator_->getResponseHeader("Content-Encoding", &encoding);
            if (!data_->clientSingleStream && (encoding.empty() || encoding == "identity"))
                expected = data_->remoteFileSize;
        }
        if (expected != 0 && handedOn + inChunk > expected) {
            wrongSize("The server sent more bytes than the size of the file");
            break;
        }
        if (rc == HTTP_MORE_DATA_AVAILABLE) {
            // Silent, or trickling below the floor, for the whole window.
            if (clock.nowMs() - aliveAt >= kSingleStreamTimeoutMs) {
                vizGetLogger()->error(nullptr,
                                      "Inside downloadAllPendingBytesForWholeFile. Single stream call timed-out.");
                DLEErrorReport report;
                report.errorType = DLE_ERR_TIMEOUT;
                report.code = 60;
                report.message =
                    "Either the server is not responding or the network bandwidth is too low. Try after some time.";
                data_->addError(report);
                break;
            }
            if (inChunk == chunkSize && !handOn(inChunk)) break;
            continue;
        }
        // End of data: a stream that ends before the file's size (without a
        // length, or with a proper chunked end) is cut short, not complete.
        if (expected != 0 && handedOn + inChunk != expected) {
            wrongSize("The server ended the response before the whole file was received");
            break;
        }
        if (inChunk > 0) {
            if (!handOn(inChunk)) break;
        } else {
            dropChunk();
        }
        std::string etag;
        std::string encoding;
        communicator_->getResponseHeader("ETag", &etag);
        communicator_->getResponseHeader("Content-Encoding", &encoding);
        if (etag.empty()) vizGetLogger()->info("No ETAG header found in the single stream download.");
        data_->setResponseHeader("ETag", etag);
        if (!encoding.empty())
            vizGetLogger()->info("Encoding found in the single stream download response header.");
        else
            vizGetLogger()->info("No encoding found in the single stream download response header.");
        data_->setResponseHeader("Content-Encoding", encoding);
        data_->streamLength.store(handedOn);
        done = true;
        break;
    }
    if (!done)
        dropChunk();
    else
        data_->remainingSegments.fetch_sub(1);
    return done;
}
