/*
 * Runs one download from start to end. init stores the client's input in the shared download data;
 * start splits the file into segment jobs (fresh, or from the resume records), then starts a
 * serializer worker, a pool of download workers and a supervising download thread. That thread
 * ticks on the given clock, sending progress and statistics, acting on queued errors, restarting
 * stalled connections, tuning the active worker count, dropping to a single stream when ranges are
 * refused, and calling finish once no segments remain. Client calls take lock_, while state_ is
 * atomic and also read without it. close and cancel join the download thread before taking the
 * lock, because that thread's decisions take the lock too.
 */
#include "download/FileDownloadManager.h"

#include <cerrno>

#include "download/AdaptiveThreadController.h"
#include "download/DLEErrorCodes.h"
#include "download/HttpCommunicator.h"
#include "download/VizFileUtils.h"
#include "download/VizLogger.h"

namespace {
// One pass of the download thread sleeps this long. With kCycle, a full cycle is 100 passes, so
// about a second of clock time plus the work done in each pass.
const int64_t kTickMs = 10;
// While paused, each pass waits on wakeup_ for up to this long instead of a tick, so a close or
// resume can end the wait early.
const int64_t kPausedTickMs = 100;
// The pass counter c runs through 0..99. Work is scheduled by its value: progress at 0, 20, 40, 60
// and 80; statistics at 10; errors at 0 and 50; dead connections at 20; thread adaptation at 50,
// or at 33, 66 and 99.
const int32_t kCycle = 100;
}  // namespace

// pool_ gets the address of data_.jobPool, the same job pool the serializer created in start reads
// from.
FileDownloadManager::FileDownloadManager(Clock& clock) : clock_(clock), data_(clock), pool_(&data_.jobPool, clock) {
    lock_.init();
}

// lock_ is destroyed last, because close and the join both still use it.
FileDownloadManager::~FileDownloadManager() {
    close();
    joinDownloadThread();
    lock_.destroy();
}

// Refused while initialised or not idle. stopLocked clears initialised_, so after close or a fatal
// stop the download must be initialised again. When data_ rejects the input, initialised_ stays
// false.
int32_t FileDownloadManager::init(const DLEInputStruct* input) {
    DLEMutexLocker locker(lock_);
    if (state_ != DLE_STATE_IDLE || initialised_) {
        vizGetLogger()->error(nullptr, "FileDownloadManager::init : already initialized");
        return DLE_ALREADY;
    }
    if (!data_.init(input)) return DLE_FAILED;
    initialised_ = true;
    state_ = DLE_STATE_IDLE;
    vizGetLogger()->info("The file to be downloaded is %s", data_.prefs.serverPath.c_str());
    vizGetLogger()->info("Going to download the file at %s/%s", data_.prefs.targetFolder.c_str(),
                         data_.prefs.fileName.c_str());
    return DLE_OK;
}

int32_t FileDownloadManager::start() {
    // A download thread that has finished its work is joined before the
    // lock is taken (it may still be leaving a decision that held the lock).
    const int32_t before = state_.load();
    // The state is read without the lock. Only a thread no longer running, pausing or paused is
    // joined here, e.g. one that ended in COMPLETED, FATAL or FINISH_FAILED.
    if (downloadThread_.isStarted() && before != DLE_STATE_RUNNING && before != DLE_STATE_PAUSED &&
        before != DLE_STATE_PAUSING)
        joinDownloadThread();

    DLEMutexLocker locker(lock_);
    vizGetLogger()->info("Starting download.");
    // Set even when the start is then refused. finish measures the time taken from it.
    startMs_ = clock_.nowMs();
    if (!initialised_) {
        data_.setLastError(DLE_CODE_INVALID, "download yet not initialized", 0, true);
        return DLE_NOT_INITIALISED;
    }
    const int32_t s = state_.load();
    // COMPLETED may be started again. FATAL and FINISH_FAILED are refused with DLE_ALREADY until
    // close or cancel returns the manager to IDLE, and then init is needed again.
    if (s != DLE_STATE_IDLE && s != DLE_STATE_COMPLETED) {
        data_.setLastError(DLE_CODE_INVALID, "download is already running or cannot be started now", 0, true);
        return DLE_ALREADY;
    }
    // Clears what the last run's shutdown left set: closing_ from joinDownloadThread and
    // finishBegun_ from finish. wakeup_ is reset so an old wake cannot cut the new thread's first
    // wait short.
    closing_ = false;
    finishBegun_ = false;
    wakeup_.reset();
    if (!data_.initializeFileDownload()) {
        vizGetLogger()->error(nullptr, "failed to init the global file data for downloading");
        return DLE_FAILED;
    }

    int32_t rc;
    if (data_.prefs.startFresh) {
        rc = createSegments();
    } else {
        // When the resume records cannot produce the jobs, the resume file is reset, any queued
        // jobs and counted progress are dropped, and the file is split afresh; startFresh then
        // records that no resume state is in use.
        rc = createSegmentsFromResumeFile();
        if (rc != DLE_OK) {
            if (!data_.prvd.reset()) vizGetLogger()->error(nullptr, "Failed to reset the prvd file");
            data_.jobPool.clearJobs();
            data_.progressBytes = 0;
            rc = createSegments();
            if (rc == DLE_OK) data_.prefs.startFresh = true;
        }
    }
    if (rc != DLE_OK) {
        DLEErrorInfo info;
        info.errorCode = DLE_CODE_JOB_CREATION;
        info.errorAction = DLE_ACTION_FATAL;
        info.message = "Failed to create the download jobs for the current file. Some unknown error.";
        data_.setLastErrorInfo(info);
        // stopLocked leaves the manager IDLE and uninitialised, so the client must call init
        // before trying again.
        stopLocked();
        return DLE_SERVER_FAILED;
    }
    // Counted before the workers are made, so the worker count can be capped by it.
    const uint32_t jobs = data_.jobPool.getJobCount(JobPoolContainer::kDownloadQueue);

    // Worker index 0 serves kSerializerQueue of the shared job pool. It must be resumed after run
    // before it takes jobs.
    serializer_.reset(new WorkerThread(0, clock_));
    if (!serializer_->init(JobPoolContainer::kSerializerQueue, &data_.jobPool)) {
        vizGetLogger()->error(nullptr, "failed to init file serializer thread");
        stopLocked();
        return DLE_FAILED;
    }
    if (!serializer_->run()) {
        stopLocked();
        return DLE_FAILED;
    }
    serializer_->resume();
    vizGetLogger()->info("file serializer thread id is %d", 0);

    // Example: a threadCount preference of 8 with 3 jobs gives 3 workers, and kMaxThreads caps the
    // result further. The capped value is written back and becomes the ceiling that
    // adaptThreadCount raises the active count to.
    uint32_t count = data_.prefs.pref.threadCount;
    if (jobs < count) count = jobs;
    if (count > DownloadGlobalData::kMaxThreads) count = DownloadGlobalData::kMaxThreads;
    data_.prefs.pref.threadCount = count;
    prefThreadCount_ = count;
    // One buffer per download thread (and the spares); jobs wait for the
    // serializer beyond that (see DownloadJob).
    data_.segmentPool.bufferStore().configure(data_.prefs.pref.segmentSize, count + kSpareSegmentBuffers);
    newAdaptiveAlgorithm_ = data_.prefs.pref.useNewAdaptiveAlgorithm;
    // Clears busy flags a previous run may have left, so checkDeadConnections does not restart a
    // worker that has no job.
    for (uint32_t i = 0; i < count; ++i) data_.activity(static_cast<int32_t>(i))->busy = false;
    vizGetLogger()->info("Number of downloader threads are %d", static_cast<int>(count));

    data_.notifyIntercepts(DLE_EVENT_SERIALIZER_STARTED, nullptr, 0);

    if (!pool_.createThreads(count)) {
        vizGetLogger()->error(nullptr, "failed to init thread pool");
        stopLocked();
        return DLE_FAILED;
    }
    if (downloadThread_.isStarted()) {
        vizGetLogger()->info("FileDownloadManager::runThisThread thread is already running. Closing it first");
        int joinResult = 0;
        if (!downloadThread_.stop(&joinResult, false) || joinResult != 0)
            vizGetLogger()->error(nullptr, "failed to join with the current worker thread");
    }
    // Set before the thread starts, because downloadThread returns at once if it finds IDLE or
    // STOPPING.
    state_ = DLE_STATE_RUNNING;
    data_.progressState = DLE_STATE_RUNNING;
    vizGetLogger()->info("starting the mac thread");
    if (!downloadThread_.start(&FileDownloadManager::downloadThreadProc, this)) {
        vizGetLogger()->error(nullptr, "failed to create the file download thread. Fatal Error. %d", errno);
        stopLocked();
        return DLE_FAILED;
    }
    return DLE_OK;
}

// Example: 150000 bytes with S = 65536 gives n = 2 and rest = 18928. Three slots are allocated and
// three segments made, at partStart, partStart+65536 and partStart+131072, the last (i == n) of
// 18928 bytes. With 131072 bytes, rest is 0, only two segments are made, and the last slot stays
// unused.
int32_t FileDownloadManager::createSegments() {
    // No known size, or no byte ranges: one job carries the whole file.
    if (data_.bytesToDownload == 0 || data_.prefs.singleStream) return createSegmentsForWholeFile();
    const uint32_t S = data_.prefs.pref.segmentSize;
    vizGetLogger()->info("Segment Size for current session is %d", static_cast<int>(S));
    const uint64_t n = data_.bytesToDownload / S;
    const uint32_t rest = static_cast<uint32_t>(data_.bytesToDownload % S);
    // The slot count n+1 has to fit the 32-bit index used for segments.
    if (n + 1 > 0xFFFFFFFFull || !data_.segmentPool.allocate(static_cast<uint32_t>(n + 1))) {
        vizGetLogger()->error(nullptr, "failed to create a new segment");
        return DLE_SERVER_FAILED;
    }
    int32_t result = DLE_OK;
    uint32_t created = 0;
    const uint32_t total = static_cast<uint32_t>(n) + (rest ? 1 : 0);
    for (uint32_t i = 0; i < total; ++i) {
        const bool last = i == n;
        Segment* seg = nullptr;
        if (!data_.segmentPool.createAndGetSegmentFromPool(i, &seg) || !seg) {
            vizGetLogger()->error(nullptr,
                                  last ? "failed to create the last segment" : "failed to create a new segment");
            return DLE_SERVER_FAILED;
        }
        seg->setRange(data_.partStart + static_cast<uint64_t>(i) * S, last ? rest : S, i);
        // A job that cannot be queued gives back its slot and is not counted. The loop goes on,
        // but the failure result still makes start fail.
        if (!data_.createAndAddDownloadingJob(seg, i, 0, false)) {
            data_.segmentPool.freeSegmentInPool(i);
            result = DLE_SERVER_FAILED;
            continue;
        }
        created++;
    }
    vizGetLogger()->info("number of segments created %d", static_cast<int>(created));
    // The download thread calls finish when this count reaches 0.
    data_.remainingSegments = created;
    return result;
}

int32_t FileDownloadManager::createSegmentsForWholeFile() {
    // The whole-file segment needs a slot of its own; the chunks of the
    // stream take the slots after it.
    if (!data_.segmentPool.allocate(1)) return DLE_SERVER_FAILED;
    Segment* seg = nullptr;
    if (!data_.segmentPool.createAndGetSegmentFromPool(0, &seg) || !seg) return DLE_SERVER_FAILED;
    seg->setRange(0, 0, 0);
    if (!data_.createAndAddDownloadingJob(seg, 0, 0, false)) {
        data_.segmentPool.freeSegmentInPool(0);
        return DLE_SERVER_FAILED;
    }
    vizGetLogger()->info("number of segments created %d", 1);
    data_.remainingSegments = 1;
    return DLE_OK;
}

// Rebuilds the segments from the per-segment byte counts kept in the resume file. A complete
// segment adds its bytes to progress and gets no job. A partial one gets a buffer holding the
// bytes already on disk, and its job starts after them. Example with S = 65536: a record of 65536
// skips the segment, 40000 resumes it at byte 40000, and 70000 is impossible, so it counts as 0.
int32_t FileDownloadManager::createSegmentsFromResumeFile() {
    const uint32_t S = data_.prefs.pref.segmentSize;
    const uint64_t n = data_.bytesToDownload / S;
    const uint32_t rest = static_cast<uint32_t>(data_.bytesToDownload % S);
    if (n + 1 > 0xFFFFFFFFull || !data_.segmentPool.allocate(static_cast<uint32_t>(n + 1))) return DLE_SERVER_FAILED;
    const uint32_t total = static_cast<uint32_t>(n) + (rest ? 1 : 0);
    vizGetLogger()->info("num of jobs to be created is %d", static_cast<int>(total));
    int32_t result = DLE_OK;
    uint32_t jobs = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t size = i == n ? rest : S;
        Segment* seg = nullptr;
        if (!data_.segmentPool.createAndGetSegmentFromPool(i, &seg) || !seg) return DLE_SERVER_FAILED;
        seg->setRange(data_.partStart + static_cast<uint64_t>(i) * S, size, i);
        uint32_t r = 0;
        if (!data_.prvd.readRecord(i, r) || r > size)
            r = 0;  // a record that cannot be true means nothing is known to be on disk
        if (r == size) {
            vizGetLogger()->info("already downloaded bytes for segment %d is %d", static_cast<int>(i),
                                 static_cast<int>(r));
            data_.progressBytes += r;
            data_.segmentPool.freeSegmentInPool(i);
            continue;
        }
        if (r > 0) {
            vizGetLogger()->info("partially downloaded bytes for segment %d is %d", static_cast<int>(i),
                                 static_cast<int>(r));
            seg->received += r;
            uint32_t got = 0;
            // The bytes are read from offset i*S of the output file into the front of a buffer of
            // the segment's full size.
            if (!seg->allocateBuffer(size) ||
                !data_.outputFile.readAt(static_cast<uint64_t>(i) * S, seg->buffer.get(), r, &got) || got != r) {
                // Bytes that cannot be read back are fetched again.
                vizGetLogger()->error(nullptr, "failed to read back the downloaded bytes of segment %d",
                                      static_cast<int>(i));
                seg->releaseBuffer();
                r = 0;
            }
        }
        if (!data_.createAndAddDownloadingJob(seg, i, r, false)) {
            data_.segmentPool.freeSegmentInPool(i);
            result = DLE_SERVER_FAILED;
            continue;
        }
        jobs++;
    }
    // Sent after the loop, so the client at once sees the bytes already on disk.
    data_.sendProgress();
    vizGetLogger()->info("number of jobs created when resuming from disk  are %d", static_cast<int>(jobs));
    // When every segment is complete, no jobs are made and the count is 0, so the download
    // thread's first running pass calls finish.
    data_.remainingSegments = jobs;
    return result;
}

int32_t FileDownloadManager::pause() {
    DLEMutexLocker locker(lock_);
    return pauseLocked();
}

int32_t FileDownloadManager::pauseLocked() {
    const int32_t rc = pauseThreadsLocked();
    if (rc == DLE_OK) announcePaused();
    return rc;
}

// Any state but RUNNING is refused, including PAUSING and PAUSED, so a second pause gets
// DLE_PAUSE_REFUSED. PAUSING is set before the workers are held, so other callers see the pause at
// once.
int32_t FileDownloadManager::pauseThreadsLocked() {
    if (!initialised_) return DLE_NOT_INITIALISED;
    if (state_ != DLE_STATE_RUNNING) {
        vizGetLogger()->info("DLE is not running. so, cannot pause it now");
        return DLE_PAUSE_REFUSED;
    }
    state_ = DLE_STATE_PAUSING;
    pool_.pauseAllAndWait();
    if (serializer_) serializer_->pause();
    return DLE_OK;
}

// Called only after the workers and serializer are held. The single-stream progress is reset with
// it.
void FileDownloadManager::announcePaused() {
    state_ = DLE_STATE_PAUSED;
    data_.progressState = DLE_STATE_PAUSED;
    data_.resetProgressForSingleStream();
}

// initialised_ and state_ are read before the lock. Resuming a download that is not paused returns
// DLE_OK and does nothing. PAUSING is accepted as well, which handleErrors relies on.
int32_t FileDownloadManager::resume() {
    // The proxies of this moment are used from now on.
    data_.proxyHolder.renew();
    if (!initialised_) return DLE_NOT_INITIALISED;
    const int32_t s = state_.load();
    if (s != DLE_STATE_PAUSED && s != DLE_STATE_PAUSING) {
        vizGetLogger()->info("dle is not paused. So, no need to resume");
        return DLE_OK;
    }
    DLEMutexLocker locker(lock_);
    // The client's resume hands the credentials again (perhaps new ones):
    // the proxy may be asked with them afresh.
    data_.proxyHolder.credentialGate().reset();
    // Only when the first response carried an ETag: a fresh request compares it. A failed request
    // returns DLE_SERVER_FAILED, with the last error set by fetchServerETag. A changed ETag
    // returns DLE_RESUME_FILE_CHANGED. In both cases the download stays paused.
    const std::string old = data_.getResponseHeader("ETag");
    if (!old.empty()) {
        std::string now;
        if (!fetchServerETag(&now)) return DLE_SERVER_FAILED;
        if (now != old) {
            vizGetLogger()->error(nullptr,
                                  "The new ETAG (%s) is different from the previous ETAG value (%s). So, the current "
                                  "download is invalid.",
                                  now.c_str(), old.c_str());
            DLEErrorInfo info = data_.getLastError();
            info.errorCode = DLE_CODE_FILE_CHANGED;
            info.errorAction = DLE_ACTION_FILE_CHANGED;
            info.message = "The file has changed on the server. Please close this workflow and try again.";
            data_.setLastErrorInfo(info);
            return DLE_RESUME_FILE_CHANGED;
        }
    }
    state_ = DLE_STATE_RUNNING;
    // Only the active workers are woken, so workers that adaptThreadCount deactivated stay idle.
    pool_.resumeActiveThreads();
    if (serializer_) serializer_->resume();
    data_.progressState = DLE_STATE_RUNNING;
    return DLE_OK;
}

void FileDownloadManager::joinDownloadThread() {
    if (!downloadThread_.isStarted()) return;
    // closing_ is set before the wake, so the thread sees it when a paused wait or an error wait
    // ends early, and leaves its loop.
    closing_ = true;
    wakeup_.wake();
    int joinResult = 0;
    if (!downloadThread_.stop(&joinResult, false) || joinResult != 0)
        vizGetLogger()->error(nullptr, "failed to join with the current worker thread");
}

int32_t FileDownloadManager::close() {
    // The download thread may need the manager lock to leave a decision:
    // it is told to leave and joined first, and only then are the workers
    // it uses stopped.
    joinDownloadThread();
    DLEMutexLocker locker(lock_);
    stopLocked();
    return DLE_OK;
}

// Shared end of close, cancel and a failed start. From a state where the work may still be live
// (RUNNING, PAUSING, PAUSED, FATAL), stopSerializer runs and closes the download data. The states
// listed have already been through that.
int32_t FileDownloadManager::stopLocked() {
    if (!initialised_) return DLE_OK;
    const int32_t s = state_.load();
    if (s != DLE_STATE_COMPLETED && s != DLE_STATE_IDLE && s != DLE_STATE_STOPPING && s != DLE_STATE_FINISH_FAILED) {
        vizGetLogger()->info("download is not complete and hence stopping the download now");
        stopSerializer();
    }
    // Done in every case: the workers are stopped and the serializer is destroyed before the state
    // returns to IDLE.
    pool_.stopAll(true);
    serializer_.reset();
    state_ = DLE_STATE_IDLE;
    data_.progressState = DLE_STATE_IDLE;
    // From here, init must come before the next start.
    initialised_ = false;
    return DLE_OK;
}

// STOPPING is set first, which makes the download thread leave its loop after its current pass.
// The workers are stopped before the serializer so that no new writes are queued while it drains.
// The state ends as IDLE, so callers that report FATAL or COMPLETED set state_ afterwards.
int32_t FileDownloadManager::stopSerializer() {
    if (!initialised_) return DLE_NOT_INITIALISED;
    state_ = DLE_STATE_STOPPING;
    pool_.stopAll(true);
    if (serializer_) {
        if (!serializer_->stop()) vizGetLogger()->error(nullptr, "Failed to terminate the file serializer thread.");
        vizGetLogger()->info("waiting to terminate file serializer job");
        serializer_->close(true);
    }
    int32_t rc = DLE_OK;
    if (!data_.close()) {
        vizGetLogger()->error(nullptr, "failed to close the download global data");
        rc = DLE_SERVER_FAILED;
    }
    state_ = DLE_STATE_IDLE;
    data_.progressState = DLE_STATE_IDLE;
    return rc;
}

// Same order as close. The downloaded data is cleaned up only when there was an initialised
// download, and only after stopLocked has closed it.
int32_t FileDownloadManager::cancel() {
    joinDownloadThread();
    DLEMutexLocker locker(lock_);
    const bool wasInitialised = initialised_;
    stopLocked();
    if (wasInitialised) data_.cleanup();
    state_ = DLE_STATE_IDLE;
    return DLE_OK;
}

// For use with lock_ held, after stopSerializer has already run.
void FileDownloadManager::cancelLocked() {
    data_.cleanup();
    state_ = DLE_STATE_IDLE;
}

// Refused only while RUNNING, so preferences can be set while pausing, paused or idle. The new
// thread-count ceiling and algorithm choice are picked up by the download thread's next adaptation
// step.
int32_t FileDownloadManager::setPreference(const DLEPrefStruct* pref) {
    DLEMutexLocker locker(lock_);
    if (!initialised_) {
        data_.setLastError(DLE_CODE_INVALID, "download yet not initialized", 0, true);
        return DLE_NOT_INITIALISED;
    }
    if (state_ == DLE_STATE_RUNNING) {
        data_.setLastError(DLE_CODE_INVALID,
                           "download is in running state. Should be paused before any preference can be set", 0, true);
        return DLE_PREFERENCE_REFUSED;
    }
    if (!pref || !data_.prefs.setPreference(*pref)) {
        data_.setLastError(DLE_CODE_INVALID, "Invalid preference. Failed to set it", 0, true);
        return DLE_INVALID_PARAM;
    }
    prefThreadCount_ = data_.prefs.pref.threadCount;
    newAdaptiveAlgorithm_ = data_.prefs.pref.useNewAdaptiveAlgorithm;
    return DLE_OK;
}

int32_t FileDownloadManager::getRemoteFileInfo(uint64_t* size, bool* rangesSupported) {
    DLEMutexLocker locker(lock_);
    if (!initialised_) return DLE_NOT_INITIALISED;
    if (!data_.retrieveRemoteFileSize()) return DLE_SERVER_FAILED;
    if (size) *size = data_.remoteFileSize;
    // Reported from the singleStream preference as it stands after the size request.
    if (rangesSupported) *rangesSupported = !data_.prefs.singleStream;
    return DLE_OK;
}

// Read without lock_ and always returns DLE_OK.
int32_t FileDownloadManager::getLastError(DLEErrorInfo* out) {
    if (out) *out = data_.getLastError();
    return DLE_OK;
}

int32_t FileDownloadManager::addIntercept(int32_t eventId, IDleIntercept* intercept) {
    data_.addDLEIntercept(eventId, intercept);
    return DLE_OK;
}

// The size request is used only to get the response headers. Success needs a non-empty ETag. On
// failure, and when a communicator exists, the request's error report is classified and becomes
// the last error.
bool FileDownloadManager::fetchServerETag(std::string* etag) {
    std::unique_ptr<HttpCommunicator> comm = data_.makeCommunicator();
    bool ok = false;
    if (!comm) {
        vizGetLogger()->error(nullptr, "failed to init the http downloader to fetch the ETag");
    } else {
        uint64_t size = 0;
        if (!comm->getRemoteFileSize(&size)) {
            vizGetLogger()->error(nullptr, "failed to send the request for the server's ETag");
        } else {
            comm->getResponseHeader("ETag", etag);
            ok = !etag->empty();
            if (!ok) vizGetLogger()->error(nullptr, "the server sent no ETag for the file");
        }
    }
    if (!ok && comm) {
        DLEErrorReport report;
        comm->getErrorReport(&report);
        DownloadErrorHandler handler;
        handler.classify(report);
        DLEErrorInfo info;
        handler.getResult(&info);
        data_.setLastErrorInfo(info);
    }
    return ok;
}

// A failed request counts as a change, so a server that cannot be asked is treated as one whose
// file changed.
bool FileDownloadManager::hasETagChanged() {
    std::string now;
    if (!fetchServerETag(&now)) {
        vizGetLogger()->info("The server's ETag could not be read; the file is treated as changed");
        return true;
    }
    const std::string old = data_.getResponseHeader("ETag");
    if (now != old) {
        vizGetLogger()->info("The server's ETag (%s) differs from the one of this download (%s)", now.c_str(),
                             old.c_str());
        return true;
    }
    return false;
}

void FileDownloadManager::downloadThreadProc(void* self) {
    static_cast<FileDownloadManager*>(self)->downloadThread();
}

// The controller lives as long as this thread, so its history carries across adaptation steps.
void FileDownloadManager::downloadThread() {
    AdaptiveThreadController controller(&data_);
    const uint32_t threads = pool_.getThreadCount();
    {
        // A pause may come before this thread first runs: the workers woken
        // here are held again at once instead of downloading while paused
        // (a later resume wakes the active ones).
        DLEMutexLocker locker(lock_);
        if (data_.prefs.adaptiveThreadCount) {
            // Half the workers, rounded up, start active: 4 workers give 2 and 5 give 3.
            for (uint32_t i = 0; i < (threads + 1) / 2; ++i) pool_.activateNextThread();
        } else {
            pool_.resumeAll();
        }
        const int32_t s = state_.load();
        if (s == DLE_STATE_PAUSING || s == DLE_STATE_PAUSED) pool_.pauseAllAndWait();
    }
    // A close or stop that came before this point ends the thread without entering the loop.
    if (state_ == DLE_STATE_IDLE || state_ == DLE_STATE_STOPPING) return;
    int32_t c = 0;
    for (;;) {
        if (closing_) break;
        // The first pass has c = 1, so errors are first handled at c = 50, about 50 ticks after
        // the start.
        c = (c + 1) % kCycle;
        clock_.sleepMs(kTickMs);
        if (c % 20 == 0 && initialised_) data_.sendProgress();
        if (c == 10) sendStatistics();
        int32_t s = state_.load();
        // The compare-exchange keeps a resume that has just set RUNNING from being overwritten
        // with PAUSED.
        if (s == DLE_STATE_PAUSING && state_.compare_exchange_strong(s, DLE_STATE_PAUSED)) {
            data_.progressState = DLE_STATE_PAUSED;
            s = DLE_STATE_PAUSED;
        }
        if (s == DLE_STATE_PAUSED) {
            clock_.waitMs(wakeup_, kPausedTickMs);
        } else if (s == DLE_STATE_RUNNING) {
            if (data_.remainingSegments.load() != 0) {
                // Ends the loop only when the fallback ended the download. Otherwise the loop goes
                // on with the new single-stream job.
                if (!data_.prefs.singleStream && data_.rangeRefusals.load() >= DownloadGlobalData::kRangeRefusalLimit &&
                    fallBackToSingleStream())
                    break;
                // True means the download ended, or it is being closed.
                if ((c == 0 || c == 50) && handleErrors()) break;
                const bool single = data_.prefs.singleStream;
                if (c == 20 && !finishBegun_ && !single) checkDeadConnections();
                if (!single) {
                    // The new algorithm gets three steps per cycle and the old one gets one.
                    if (newAdaptiveAlgorithm_ ? (c == 33 || c == 66 || c == 99) : c == 50) adaptThreadCount(controller);
                }
            } else {
                // The thread ends after finish, whichever way it went.
                finish();
                break;
            }
        }
        // Read again because the handlers above may have stopped the download.
        s = state_.load();
        if (s == DLE_STATE_IDLE || s == DLE_STATE_STOPPING) break;
    }
}

bool FileDownloadManager::fallBackToSingleStream() {
    DLEMutexLocker locker(lock_);
    // Returns false so the loop goes on. A close ends the loop on its next pass.
    if (closing_ || state_ != DLE_STATE_RUNNING) return false;
    vizGetLogger()->error(nullptr,
                          "The server does not answer byte ranges as asked (%u refusals). Falling back to single "
                          "stream.",
                          DownloadGlobalData::kRangeRefusalLimit);
    // Ends the download with a fatal error the client hears of.
    const auto endFatally = [this](int32_t code, const char* message, bool retryable) {
        stopSerializer();
        DLEErrorInfo info;
        info.errorCode = code;
        info.errorAction = DLE_ACTION_FATAL;
        info.retryable = retryable;
        info.message = message;
        data_.progressState = DLE_STATE_FATAL;
        data_.setLastErrorInfo(info);
        sendError();
        state_ = DLE_STATE_FATAL;
        return true;
    };
    // Example: a part starting at byte 1000, or a part smaller than the remote file, ends the
    // download with a fatal error that is not retryable.
    if (data_.partStart != 0 || data_.bytesToDownload != data_.remoteFileSize) {
        // One stream carries the whole file, never a part of it.
        return endFatally(DLE_CODE_PART_UNSUPPORTED, "File part download is not supported by the server", false);
    }
    // Every job back in its queue (the workers end, handing back any job
    // they hold) and dropped with it, every queued write done: then nothing
    // uses the segments any more.
    const uint32_t threads = pool_.getThreadCount();
    pool_.pauseAllAndWait();
    pool_.stopAll(true);
    data_.jobPool.clearJobs(JobPoolContainer::kDownloadQueue);
    while (data_.pendingChunksTotal() != 0) {
        if (closing_) return true;
        // Waiters on the serializer queue are woken each tick so the queued writes keep draining.
        // A close during the wait ends the thread.
        data_.jobPool.wakeWaiters(JobPoolContainer::kSerializerQueue);
        clock_.sleepMs(kTickMs);
    }
    data_.forgetSegmentWrites();
    // A single stream keeps no resume file.
    if (!data_.prvd.deleteMetaFile()) vizGetLogger()->error(nullptr, "[WARN] failed to delete the prvd file");
    // The refusal counter, progress and queued errors start over, so errors from the refused
    // ranges never reach handleErrors.
    data_.prefs.singleStream = true;
    data_.rangeRefusals = 0;
    data_.progressBytes = 0;
    data_.dropAllErrors();
    if (createSegmentsForWholeFile() != DLE_OK) {
        return endFatally(DLE_CODE_JOB_CREATION,
                          "Failed to create the download jobs for the current file. Some unknown error.", true);
    }
    // The pool is rebuilt with the same number of workers it had before.
    if (!pool_.createThreads(threads)) {
        vizGetLogger()->error(nullptr, "failed to init thread pool");
        stopSerializer();
        data_.progressState = DLE_STATE_FATAL;
        sendError();
        state_ = DLE_STATE_FATAL;
        return true;
    }
    pool_.resumeAll();
    return false;
}

// Sends a copy of the last error, with its size, to the registered intercepts.
void FileDownloadManager::sendError() {
    DLEErrorInfo info = data_.getLastError();
    data_.notifyIntercepts(DLE_EVENT_ERROR, &info, static_cast<int32_t>(sizeof info));
}

// Takes one decision from the queued errors. Every decision but NONE first resets the
// single-stream progress. It returns true when the download has ended, or is closing, and the loop
// must stop.
bool FileDownloadManager::handleErrors() {
    DLEErrorInfo info;
    int32_t type = 0;
    const int32_t decision = data_.processErrors(&info, &type);
    if (decision == DLE_ACTION_NONE) return false;
    data_.resetProgressForSingleStream();
    switch (decision) {
        case DLE_ACTION_STOP_AND_REPORT: {
            DLEMutexLocker locker(lock_);
            if (closing_) return true;
            // The download reads as paused only once the client has the
            // reason: a client that sees "paused" finds the error in the last
            // error and has had the event. Until then it reads as pausing,
            // which resume also accepts.
            const bool paused = pauseThreadsLocked() == DLE_OK;
            // Errors of this type are dropped so they are not reported again after a resume.
            data_.dropErrors(type);
            data_.setLastErrorInfo(info);
            sendError();
            if (paused) announcePaused();
            // The thread keeps looping in the paused state, waiting for a resume or close.
            return false;
        }
        case DLE_ACTION_RETRY:
            vizGetLogger()->info("some intermittent error. Retrying now. Error code is %d and error type is %d",
                                 info.extendedErrorCode, info.errorCode);
            return false;
        case DLE_ACTION_FATAL: {
            DLEMutexLocker locker(lock_);
            if (closing_) return true;
            stopSerializer();
            // Only when the client did not ask for a single stream. The ETag is fetched again
            // while the lock is held; if it changed, the downloaded data is cleaned up and the
            // error reports a changed file instead.
            if (!data_.clientSingleStream && hasETagChanged()) {
                cancelLocked();
                info.errorCode = DLE_CODE_FILE_CHANGED;
                info.errorAction = DLE_ACTION_FILE_CHANGED;
                info.retryable = false;
                info.message = "Bits have changed on the server. All files should be downloaded again now";
            }
            vizGetLogger()->error(nullptr, "Fatal error has occurred. Error code is %d and error type is %d",
                                  info.extendedErrorCode, info.errorCode);
            data_.progressState = DLE_STATE_FATAL;
            data_.setLastErrorInfo(info);
            sendError();
            state_ = DLE_STATE_FATAL;
            return true;
        }
        case DLE_ACTION_FATAL_CLEANUP: {
            DLEMutexLocker locker(lock_);
            if (closing_) return true;
            vizGetLogger()->error(nullptr,
                                  "Fatal termination error has occurred. Error code is %d and error type is %d. "
                                  "Downloaded files would be cleaned now",
                                  info.extendedErrorCode, info.errorCode);
            stopSerializer();
            data_.cleanup();
            data_.progressState = DLE_STATE_FATAL;
            data_.setLastErrorInfo(info);
            sendError();
            state_ = DLE_STATE_FATAL;
            return true;
        }
        case DLE_ACTION_WAIT:
            // The wait ends early when the download is closed.
            if (clock_.waitMs(wakeup_, static_cast<int64_t>(info.waitSeconds) * 1000) || closing_) return true;
            // The same answers from the other threads, recorded meanwhile,
            // have had their wait too.
            data_.dropErrors(type);
            // After a proxy authentication error, the proxy may be tried again with the
            // credentials.
            if (type == DLE_ERR_PROXY_AUTH) data_.proxyHolder.credentialGate().allowRetry();
            vizGetLogger()->info(
                "some intermittent error. Retrying now (after wait). Error code is %d and error type is %d",
                info.extendedErrorCode, info.errorCode);
            // A pause the client asked for during the wait stays in force.
            if (state_ == DLE_STATE_RUNNING) pool_.resumeActiveThreads();
            return false;
        case DLE_ACTION_RETRY_LIMIT: {
            // Reported like a fatal error, but marked as not worth retrying.
            info.retryable = false;
            vizGetLogger()->error(nullptr,
                                  "Number of retry exceeds the limit. The error is considered as fatal now. The error "
                                  "type is %d and error code is %d",
                                  info.errorCode, info.extendedErrorCode);
            DLEMutexLocker locker(lock_);
            if (closing_) return true;
            stopSerializer();
            data_.progressState = DLE_STATE_FATAL;
            data_.setLastErrorInfo(info);
            sendError();
            state_ = DLE_STATE_FATAL;
            return true;
        }
        default:
            return false;
    }
}

// For each busy worker, the idle time is measured from its last data, or from its job start if no
// data has come yet. Example: now 1000 with last data at 940 gives 60 s. A worker idle for
// kDeadConnectionSeconds or more has its job restarted. Only a worker with recent data resets the
// running count.
void FileDownloadManager::checkDeadConnections() {
    const uint32_t now = data_.nowSeconds();
    const uint32_t threads = pool_.getThreadCount();
    for (uint32_t i = 0; i < threads && i < DownloadGlobalData::kMaxThreads; ++i) {
        DLEActivityRecord* a = data_.activity(static_cast<int32_t>(i));
        if (!a->busy) continue;
        const uint32_t lastData = a->lastDataTime;
        const uint32_t t = lastData != 0 ? lastData : a->jobStartTime.load();
        // Signed arithmetic, so a time after now gives a negative idle time instead of wrapping
        // round to a huge one.
        const int64_t idle = static_cast<int64_t>(now) - static_cast<int64_t>(t);
        if (idle < static_cast<int64_t>(kDeadConnectionSeconds)) {
            if (lastData != 0) deadConnectionCount_ = 0;
            continue;
        }
        vizGetLogger()->info(
            "Canceling the job for thread %d. The thread seems to be hanged since no activity for the last %ld "
            "seconds. time reported is %ld",
            static_cast<int>(i), static_cast<long>(idle), static_cast<long>(t));
        pool_.restartThreadJob(i);
        deadConnectionCount_++;
    }
    // Past the limit, a dead-connections error is queued, and handleErrors reaches its decision on
    // a later pass.
    if (deadConnectionCount_ > kDeadConnectionLimit) {
        vizGetLogger()->info("dead connections count reached maximum limit of %d",
                             static_cast<int>(kDeadConnectionLimit));
        DLEErrorReport report;
        report.errorType = DLE_ERR_DEAD_CONNECTIONS;
        report.code = 503;
        report.message =
            "Dead connections maximum limit reached. Either the server is not responding or the network bandwidth is "
            "too low. Try after some time.";
        data_.addError(report);
        deadConnectionCount_ = 0;
    }
}

// The controller advances and reports on every call. A decision is asked for only with adaptive
// counts on and after more than active/4+4 steps: with 8 active workers, that is the 7th step.
void FileDownloadManager::adaptThreadCount(AdaptiveThreadController& controller) {
    const uint32_t active = pool_.getActiveCount();
    adaptiveStepCount_++;
    controller.advance();
    controller.reportState();
    if (!data_.prefs.adaptiveThreadCount || adaptiveStepCount_ <= static_cast<int32_t>(active / 4 + 4)) return;
    bool ready = false;
    const int32_t action = controller.decide(&ready);
    if (!ready) return;
    adaptiveStepCount_ = 0;
    // The client may have paused the download since this thread saw it
    // running: a worker woken now would go on downloading while paused (and
    // read the preferences the client may set while paused).
    DLEMutexLocker locker(lock_);
    if (state_ != DLE_STATE_RUNNING) return;
    // DAMP never goes below one active worker. EXCITE stops at the preference ceiling and the pool
    // size. At either bound, the controller is set to NOP.
    if (action == AdaptiveThreadController::DAMP) {
        if (active >= 2) {
            vizGetLogger()->info("decrementing the thread count. now the active thread count is %d",
                                 static_cast<int>(active - 1));
            pool_.deactivateLastThread();
        } else {
            controller.setState(AdaptiveThreadController::NOP);
        }
    } else if (action == AdaptiveThreadController::EXCITE) {
        if (active < prefThreadCount_ && active < pool_.getThreadCount()) {
            vizGetLogger()->info("incrementing the thread. now the active thread count is %d",
                                 static_cast<int>(active + 1));
            pool_.activateNextThread();
        } else {
            controller.setState(AdaptiveThreadController::NOP);
        }
    }
}

// Queue sizes first, then one event per worker. A negative worker state is reported as
// WORKER_STOPPED.
void FileDownloadManager::sendStatistics() {
    DLEQueueStatsEvent q{data_.jobPool.getJobCount(JobPoolContainer::kSerializerQueue), pool_.getActiveCount(),
                         data_.jobPool.getJobCount(JobPoolContainer::kDownloadQueue)};
    data_.notifyIntercepts(DLE_EVENT_QUEUE_STATS, &q, static_cast<int32_t>(sizeof q));
    const uint32_t threads = pool_.getThreadCount();
    for (uint32_t i = 0; i < threads && i < DownloadGlobalData::kMaxThreads; ++i) {
        const int32_t ws = pool_.getWorkerState(i);
        DLEThreadStatsEvent t{i, static_cast<uint32_t>(ws < 0 ? WORKER_STOPPED : ws),
                              data_.activity(static_cast<int32_t>(i))->bytesReceived.load()};
        data_.notifyIntercepts(DLE_EVENT_THREAD_STATS, &t, static_cast<int32_t>(sizeof t));
    }
}

bool FileDownloadManager::hasExpectedSize() {
    // A single stream the client asked for has no size known beforehand,
    // and a gzip body is inflated to a size of its own.
    if (data_.clientSingleStream || data_.getResponseHeader("Content-Encoding") == "gzip") return true;
    if (data_.prefs.singleStream && data_.remoteFileSize == 0) return true;
    uint64_t size = 0;
    // When the temp file's size cannot be read, size stays 0, and the log line shows 0.
    if (vizRegularFileSize(data_.tempPath(), &size) && size == data_.bytesToDownload) return true;
    vizGetLogger()->error(nullptr, "The downloaded file has %llu bytes instead of %llu.",
                          static_cast<unsigned long long>(size),
                          static_cast<unsigned long long>(data_.bytesToDownload));
    DLEErrorInfo info;
    info.errorCode = DLE_CODE_FILE_SYSTEM;
    info.errorAction = DLE_ACTION_FATAL;
    info.retryable = false;
    info.message = "The downloaded file does not have the size of the file on the server.";
    data_.setLastErrorInfo(info);
    // Neither the file nor its resume records can be trusted.
    int err = 0;
    deleteFile(data_.tempPath().c_str(), &err);
    data_.prvd.deleteMetaFile();
    return false;
}

// The whole finish runs under the lock, and a close already under way skips it. stopSerializer
// drains the queued writes and closes the download data before the size check. A gzip body is
// inflated only in single-stream mode; otherwise the temp file is renamed to the target name.
void FileDownloadManager::finish() {
    DLEMutexLocker locker(lock_);
    if (closing_) return;
    if (initialised_) data_.sendProgress();
    sendStatistics();
    finishBegun_ = true;
    stopSerializer();
    bool ok;
    if (!hasExpectedSize()) {
        ok = false;
    } else if (data_.prefs.singleStream && data_.getResponseHeader("Content-Encoding") == "gzip") {
        vizGetLogger()->info("gzip encoding received in respose header. Going to unzip...");
        ok = data_.gunzipDownloadedFile(data_.prefs.fileName);
    } else {
        vizGetLogger()->info("No encoding received in respose header. Going to rename...");
        ok = data_.renameToTarget(data_.prefs.fileName);
    }
    if (ok) {
        // Only now: until the file has its final name, the resume file is
        // what spares a run that ends here fetching the file again.
        if (!data_.prvd.deleteMetaFile())
            vizGetLogger()->error(nullptr,
                                  "[WARN]: Failed to delete the prvd file. May be due to some unclosed handle.");
        std::string path = data_.prefs.targetFolder + data_.prefs.fileName;
        // The payload is the path's characters, with its length and no terminator.
        data_.notifyIntercepts(DLE_EVENT_FILE_READY, &path[0], static_cast<int32_t>(path.size()));
        // COMPLETED is set only after the file-ready event, so a client that sees COMPLETED has
        // had the event.
        state_ = DLE_STATE_COMPLETED;
        data_.progressState = DLE_STATE_COMPLETED;
        const int64_t ms = clock_.nowMs() - startMs_;
        vizGetLogger()->info("File download complete: %s size: %llu Bytes, Time Taken:%lf milliseconds ",
                             data_.prefs.serverPath.c_str(),
                             static_cast<unsigned long long>(data_.progressBytes.load()), static_cast<double>(ms));
        if (initialised_) data_.sendProgress();
    } else {
        vizGetLogger()->error(nullptr, "An error has occurred while renaming the temporary named downloaded file.");
        // Reported as FINISH_FAILED, which start refuses until close or cancel returns the manager
        // to IDLE.
        data_.progressState = DLE_STATE_FINISH_FAILED;
        sendError();
        state_ = DLE_STATE_FINISH_FAILED;
        if (initialised_) data_.sendProgress();
    }
}
