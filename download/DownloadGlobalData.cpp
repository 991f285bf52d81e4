/*
 * Holds the state one download shares across its threads: preferences, the proxy session, the
 * output and resume (prvd) files, the job and segment pools, queued error reports, the last error,
 * response headers and one activity record per worker thread. A caller runs init with the input,
 * then initializeFileDownload, which probes the size, checks the file part, resumes or prepares
 * the temp file and opens it. Jobs are then queued through createAndAdd*, and chunkQueued,
 * chunkWritten and chunkDone track each segment's bytes on disk and record its written prefix in
 * the prvd file. The run ends with renameToTarget or gunzipDownloadedFile, or with cleanup; four
 * locks guard errors, intercepts, last error and headers, and write records.
 */
#include "download/DownloadGlobalData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "download/DLEErrorCodes.h"
#include "download/DLEPlatformErrors.h"
#include "download/DownloadJob.h"
#include "download/FileSerializerJob.h"
#include "download/HttpCommunicator.h"
#include "download/VizFileUtils.h"
#include "download/VizLogger.h"
#include "platform/FileRename.h"
#include "platform/ScopedFd.h"
#include "platform/Settings.h"

namespace {
// Size-probe retry limits: at most 5 attempts, only while under 121000 ms have passed since the
// first, with a 100 ms pause between attempts.
const int kSizeAttempts = 5;
const int64_t kSizeRetryBudgetMs = 121000;
const int64_t kSizeRetryPauseMs = 100;

// Decimal text for the resume headers; isResumeDataValid reads it back through parseU64.
std::string u64Text(uint64_t v) {
    std::string s;
    vizUInt64ToString(v, s);
    return s;
}

// A missing key gives false without calling the parser, so resume checks treat an absent field as
// a mismatch.
bool parseU64(const std::map<std::string, std::string>& h, const char* key, uint64_t& out) {
    auto it = h.find(key);
    if (it == h.end()) return false;
    return vizParseUInt64(it->second.c_str(), static_cast<uint32_t>(it->second.size()), out);
}

// An error record of the engine's own making.
DLEErrorInfo engineError(int32_t code, int32_t action, bool retryable, const char* message, int32_t extendedCode = 0) {
    DLEErrorInfo info;
    info.errorCode = code;
    info.extendedErrorCode = extendedCode;
    info.errorAction = action;
    info.retryable = retryable;
    info.message = message;
    return info;
}

// A negative setting becomes 0, which turns the throughput floor off (see reachesThroughputFloor);
// a value above UINT32_MAX is clamped to UINT32_MAX.
uint32_t settingMinBytesPerSecond() {
    const int64_t v = platform::Settings::instance().getInt("download.min_bytes_per_second",
                                                            DownloadGlobalData::kDefaultMinBytesPerSecond);
    if (v < 0) return 0;
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}
}  // namespace

// activity_ has kMaxThreads records, reached only through activity(), which checks the index.
DownloadGlobalData::DownloadGlobalData(Clock& clock)
    : outputFile(clock),
      prvd(clock),
      minBytesPerSecond(settingMinBytesPerSecond()),
      clock_(clock),
      activity_(new DLEActivityRecord[kMaxThreads]) {
    errorLock_.init();
    interceptLock_.init();
    infoLock_.init();
    writesLock_.init();
}

DownloadGlobalData::~DownloadGlobalData() {
    // Queued jobs report to this object when destroyed.
    jobPool.clearJobs();
    // Files, pools and the proxy are released after the jobs are gone. The locks go last, in the
    // reverse of the constructor's order, so none of the steps above runs against a destroyed
    // lock.
    outputFile.close();
    prvd.close();
    segmentPool.clear();
    proxyHolder.release();
    writesLock_.destroy();
    infoLock_.destroy();
    interceptLock_.destroy();
    errorLock_.destroy();
}

std::unique_ptr<HttpCommunicator> DownloadGlobalData::makeCommunicator() {
    // With nothrow this returns null when allocation fails, and every caller checks for that. Each
    // communicator gets the shared clock, the shared connection pool and the same proxy and
    // preferences.
    std::unique_ptr<HttpCommunicator> c(new (std::nothrow) HttpCommunicator(&proxyHolder, &prefs));
    if (c) {
        c->setClock(clock_);
        c->setConnectionShare(connections);
        c->init(&proxyHolder, &prefs);
    }
    return c;
}

// A null input and preferences that fail initFromInput both give DLE_CODE_INVALID. A proxy failure
// keeps the error that proxyHolder filled in. initialised is set only on success, and
// initializeFileDownload refuses to run without it.
bool DownloadGlobalData::init(const DLEInputStruct* input) {
    if (!input || !prefs.initFromInput(*input)) {
        setLastError(DLE_CODE_INVALID, "Input parameter structure contains invalid values as preference", 0, true);
        vizGetLogger()->error(nullptr, "failed to init the pref of VIZ");
        return false;
    }
    DLEErrorInfo err;
    if (!proxyHolder.init(&prefs, &err)) {
        setLastErrorInfo(err);
        vizGetLogger()->error(nullptr, "failed to init the http session");
        return false;
    }
    initialised = true;
    return true;
}

bool DownloadGlobalData::retrieveRemoteFileSize() {
    // The probe runs once per object; after one success every later call returns true at once.
    if (sizeProbed) return true;
    std::unique_ptr<HttpCommunicator> comm = makeCommunicator();
    if (!comm) {
        vizGetLogger()->error(nullptr, "failed to init the http downloader to get file Size");
        return false;
    }
    // A local handler, so retry counts here are separate from the shared errorHandler used by
    // processErrors.
    DownloadErrorHandler handler;
    const int64_t started = clock_.nowMs();
    uint64_t size = 0;
    for (int attempt = 1;; ++attempt) {
        if (comm->getRemoteFileSize(&size)) break;
        DLEErrorReport report;
        comm->getErrorReport(&report);
        const int32_t decision = handler.classify(report);
        const int64_t elapsedS = (clock_.nowMs() - started) / 1000;
        // Retry only when the handler says so, fewer than 5 attempts have been made and less than
        // 121 s have passed. A retryable error on attempt 5 falls through, logs the count and
        // stores the handler's result as the last error.
        if (decision == DLE_ACTION_RETRY && attempt < kSizeAttempts &&
            (clock_.nowMs() - started) < kSizeRetryBudgetMs) {
            vizGetLogger()->info(
                "some intermittent error while fetching remote file size. Retrying now. Error code is %d and error "
                "type is %d",
                report.code, report.errorType);
            clock_.sleepMs(kSizeRetryPauseMs);
            continue;
        }
        if (decision == DLE_ACTION_RETRY)
            vizGetLogger()->info(
                "Retry Count: %d reached for retriving file size and total time taken in seconds is %d", attempt,
                static_cast<int>(elapsedS));
        DLEErrorInfo info;
        handler.getResult(&info);
        setLastErrorInfo(info);
        vizGetLogger()->error(nullptr, "failed to retrieve the server file Size");
        return false;
    }
    // The ETag is stored even when empty, so isResumeDataValid later compares against exactly what
    // this probe saw.
    remoteFileSize = size;
    std::string etag;
    comm->getResponseHeader("ETag", &etag);
    setResponseHeader("ETag", etag);
    if (etag.empty()) {
        vizGetLogger()->error(nullptr, "failed to retrieve the ETAG header from the head request");
    } else {
        vizGetLogger()->info("The value of ETAG for the file is %s", etag.c_str());
        // Intercepts get the ETag bytes and their length, without a terminating NUL.
        notifyIntercepts(DLE_EVENT_ETAG, &etag[0], static_cast<int32_t>(etag.size()));
    }
    // Set before the range check, so the outcome of that check never causes a second probe.
    sizeProbed = true;
    // A server that refuses byte ranges forces single stream. A zero size forces it with no range
    // check at all.
    if (size != 0) {
        const bool accepted = comm->checkByteRangeAcceptanceByServer(size, false);
        prefs.singleStream = !accepted;
        vizGetLogger()->info(
            "Inside retrieveRemoteFileSize. checkByteRangeAcceptanceByServer is completed . Setting "
            "isSingleStreamFileDownload preference to %d",
            prefs.singleStream ? 1 : 0);
    } else {
        vizGetLogger()->info("Zero file size obtained from server. Changing to single stream");
        prefs.singleStream = true;
    }
    return true;
}

// Sets partStart and bytesToDownload from the file-part preference and remoteFileSize. (0,0) means
// the whole file. Single stream allows only the whole file, so with a client-forced single stream
// (size 0) any nonzero part fails with DLE_CODE_PART_UNSUPPORTED.
bool DownloadGlobalData::validateFilePartPreference() {
    const uint64_t start = prefs.pref.filePartStart;
    uint64_t length = prefs.pref.filePartBytes;
    vizGetLogger()->info("Validating preference for startAddress=%llu and bytesToDownload=%llu for fileSize=%llu",
                         static_cast<unsigned long long>(start), static_cast<unsigned long long>(length),
                         static_cast<unsigned long long>(remoteFileSize));
    if (start == 0 && length == 0) {
        partStart = 0;
        bytesToDownload = remoteFileSize;
        return true;
    }
    if (prefs.singleStream) {
        if (start == 0 && length == remoteFileSize) {
            partStart = 0;
            bytesToDownload = remoteFileSize;
            return true;
        }
        setLastError(DLE_CODE_PART_UNSUPPORTED, "File part download is not supported by the server", 0, true);
        vizGetLogger()->error(nullptr, "File part download is not supported by the server");
        return false;
    }
    // A length of 0 means up to the end: size 1000, start 200 gives length 800.
    if (length == 0) length = remoteFileSize > start ? remoteFileSize - start : 0;
    // With size 1000 and start 200, a length up to 800 fits and 900 fails. Any start at or past
    // the size fails, even with length 0.
    if (remoteFileSize > start && length <= remoteFileSize - start) {
        partStart = start;
        bytesToDownload = length;
        return true;
    }
    setLastError(DLE_CODE_INVALID, "File Part to be downloaded doesn't falls in the range of File size", 0, true);
    vizGetLogger()->error(nullptr, "File Part to be downloaded doesn't falls in the range of File size");
    return false;
}

// Resume is allowed only when the stored ETag, server path, file size, segment size, byte count
// and start address all equal the current ones. A missing numeric field fails, while a missing
// ETAG or SERVER_PATH compares as an empty string.
bool DownloadGlobalData::isResumeDataValid(const std::map<std::string, std::string>& headers) {
    auto find = [&](const char* key) {
        auto it = headers.find(key);
        return it == headers.end() ? std::string() : it->second;
    };
    const std::string storedEtag = find("ETAG");
    if (storedEtag != getResponseHeader("ETag") || find("SERVER_PATH") != prefs.serverPath) {
        vizGetLogger()->info(
            "Either ETAG value or server URL is changed from the last download. Hence download will resume from start "
            "again");
        return false;
    }
    uint64_t v = 0;
    if (!parseU64(headers, "FILE_SIZE", v) || v != remoteFileSize) {
        vizGetLogger()->info("File size has changed. Restarting the download");
        return false;
    }
    if (!parseU64(headers, "SEGMENT_SIZE", v) || v != prefs.pref.segmentSize) {
        vizGetLogger()->info("segment size has changed. Restarting the download");
        return false;
    }
    if (!parseU64(headers, "NO_Of_BYTES_TO_DOWNLOAD", v) || v != bytesToDownload) {
        vizGetLogger()->info("NoOfBytesToDownload has changed. Restarting the download");
        return false;
    }
    if (!parseU64(headers, "DOWNLOAD_START_ADDRESS", v) || v != partStart) {
        vizGetLogger()->info("start address of downloading has changed now. Restarting the download");
        return false;
    }
    return true;
}

// The key spellings, including "NO_Of_BYTES_TO_DOWNLOAD", must match the ones isResumeDataValid
// looks up.
void DownloadGlobalData::buildResumeHeaders(std::map<std::string, std::string>& headers) {
    headers.clear();
    headers["FILE_SIZE"] = u64Text(remoteFileSize);
    headers["SEGMENT_SIZE"] = u64Text(prefs.pref.segmentSize);
    headers["ETAG"] = getResponseHeader("ETag");
    headers["SERVER_PATH"] = prefs.serverPath;
    headers["DOWNLOAD_START_ADDRESS"] = u64Text(partStart);
    headers["NO_Of_BYTES_TO_DOWNLOAD"] = u64Text(bytesToDownload);
}

bool DownloadGlobalData::createTempFile() {
    const std::string path = tempPath();
    // Three attempts: the first at once, then after 500 ms and after 1000 ms.
    static const int64_t pauses[] = {0, 500, 1000};
    int err = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (pauses[attempt] > 0) clock_.sleepMs(pauses[attempt]);
        if (vizCreateLocalFile(path, &err)) return true;
        vizGetLogger()->error(nullptr, "Failed to create a file on local disk at %s. Try count: %d.", path.c_str(),
                              attempt + 1);
    }
    // Only the error code of the last attempt is classified and stored.
    recordFileSystemError(err, path);
    vizGetLogger()->error(nullptr, "failed to create a file on local disk at %s.", path.c_str());
    return false;
}

bool DownloadGlobalData::writeResumeFileHeaders() {
    const std::string meta = metaPath();
    int err = 0;
    // A stale meta file is removed first so its old records cannot mix with the new header.
    if (vizFileExists(meta)) deleteFile(meta.c_str(), &err);
    if (!vizCreatePrivateFile(meta, &err)) {
        vizGetLogger()->error(nullptr, "failed to create a file (%s) on local disk.", meta.c_str());
        return false;
    }
    if (!prvd.open(meta)) {
        vizGetLogger()->error(nullptr, "failed to init prvd file in write mode.");
        return false;
    }
    // Header and meta-info write failures are only logged; once prvd is open the call returns
    // true.
    if (!prvd.writeHeader()) vizGetLogger()->error(nullptr, "Failed to write the meta information in the prvd file");
    std::map<std::string, std::string> headers;
    buildResumeHeaders(headers);
    // The record count is bytesToDownload / segmentSize in integer division, so 10 MiB in 1 MiB
    // segments gives 10.
    if (!prvd.writePRVDMetaInfoString(headers, bytesToDownload / prefs.pref.segmentSize))
        vizGetLogger()->error(nullptr, "Failed to write the prvd headers in the file");
    return true;
}

bool DownloadGlobalData::initializeFileDownload() {
    if (!initialised) {
        vizGetLogger()->error(nullptr, "DownloadGlobalData::initializeFileDownload : not initialized");
        return false;
    }
    // A client-forced single stream skips the size probe: size 0 and an empty ETag mean
    // validateFilePartPreference accepts only a (0,0) part and sets bytesToDownload to 0.
    if (prefs.pref.singleStreamDownload) {
        clientSingleStream = true;
        remoteFileSize = 0;
        prefs.singleStream = true;
        setResponseHeader("ETag", std::string());
        if (prefs.pref.addCompressionHeader) {
            prefs.headerArray.push_back(HTTPHeader("Accept-Encoding", "gzip"));
            vizGetLogger()->info("Preference: Preference is set for adding compression header");
        }
        vizGetLogger()->info("Preference: Client has set the preference for single stream download");
    } else if (!retrieveRemoteFileSize()) {
        return false;
    }
    if (prefs.pref.noRetrialOnSpecificHttpErrors) {
        prefs.noRetrial = true;
        vizGetLogger()->info("Preference: Client has set the preference for No Retrial on Specific HTTP Errors");
    }
    // A value of 0 or 60 leaves prefs.maxRetryAfter unchanged; any other value replaces it.
    if (prefs.pref.maxRetryAfter != 0 && prefs.pref.maxRetryAfter != 60) {
        prefs.maxRetryAfter = prefs.pref.maxRetryAfter;
        vizGetLogger()->info(
            "Preference: Client has set the preference for Max Retrial Value for Retry-After header handling. Val = "
            "%lu",
            static_cast<unsigned long>(prefs.maxRetryAfter));
    }
    if (!validateFilePartPreference()) return false;

    const std::string temp = tempPath();
    const std::string meta = metaPath();
    createdFolder = false;
    int err = 0;
    bool resume = false;
    // Resume is tried only for a segmented download with resume files enabled and both the meta
    // and temp files present. The first failing check logs and leaves resume false.
    if (prefs.useResumeFile && !prefs.singleStream && vizFileExists(meta) && vizFileExists(temp)) {
        std::map<std::string, std::string> headers;
        uint64_t tempSize = 0;
        if (!prvd.open(meta))
            vizGetLogger()->error(nullptr, "failed to init prvd file in write mode.");
        else if (!prvd.verifyHeader())
            vizGetLogger()->error(nullptr, "prvd file is not valid. And download should begin from beginning.");
        else if (!prvd.readMetaInfo(headers, bytesToDownload / prefs.pref.segmentSize))
            vizGetLogger()->error(nullptr, "Failed to get the headers from the prvd file.");
        else if (!isResumeDataValid(headers))
            vizGetLogger()->error(nullptr,
                                  "Headers are invalid in PRVD file. The download would resume from start now.");
        else if (!vizRegularFileSize(temp, &tempSize) || tempSize != bytesToDownload)
            // The records describe bytes of that file: one of another size
            // (cut short, or replaced) cannot hold them.
            vizGetLogger()->error(nullptr,
                                  "The temporary file is not of the size of the download. The download would resume "
                                  "from start now.");
        else
            resume = true;
        // A rejected resume deletes the meta file, so a fresh one is written below. After a
        // successful resume prvd stays open for writeRecord.
        if (!resume) prvd.deleteMetaFile();
    }
    // Tells the rest of the engine whether segment data already on disk is to be reused.
    prefs.startFresh = !resume;

    if (!resume) {
        // The folder is created only when it is absent. createdFolder then makes cleanup remove
        // the whole folder rather than single files.
        if (!prefs.targetFolder.empty() && !vizFolderExists(prefs.targetFolder)) {
            if (!vizCreateFolder(prefs.targetFolder, &err)) {
                recordFileSystemError(err, prefs.targetFolder);
                vizGetLogger()->error(nullptr, "failed to create a dir - %s on local disk.",
                                      prefs.targetFolder.c_str());
                return false;
            }
            createdFolder = true;
        }
        // An existing temp file is reused, and createdFile stays false so cleanup will not delete
        // it.
        if (vizFileExists(temp)) {
            createdFile = false;
        } else {
            if (!createTempFile()) return false;
            createdFile = true;
        }
        // The file is sized to bytesToDownload so segments can write at their own offsets. On
        // failure the temp file is deleted even if it existed before.
        if (!vizTruncateFile(temp, bytesToDownload, &err, false)) {
            recordFileSystemError(err, temp);
            int ignored = 0;
            deleteFile(temp.c_str(), &ignored);
            vizGetLogger()->error(nullptr, "failed to extend the file size of %s upto %llu.", temp.c_str(),
                                  static_cast<unsigned long long>(bytesToDownload));
            return false;
        }
        // The result is ignored: when the meta file cannot be made, the download goes on with no
        // resume records.
        if (prefs.useResumeFile && !prefs.singleStream) writeResumeFileHeaders();
    }

    // Opened on both paths, resumed and fresh.
    if (!outputFile.open(temp)) {
        FileErrorInfo fe;
        outputFile.getErrorInfo(fe);
        recordFileSystemError(fe.errorCode, temp);
        vizGetLogger()->error(nullptr, "failed to init the file handle for the output file");
        return false;
    }
    // Progress and the stream length start from zero for this run; gunzipDownloadedFile later
    // inflates only streamLength bytes.
    progressBytes = 0;
    progressState = 3;
    streamLength = 0;
    {
        // errorHandler is shared with processErrors, so its counts are reset under errorLock_.
        DLEMutexLocker locker(errorLock_);
        errorHandler.resetRetryCounts();
    }
    return true;
}

bool DownloadGlobalData::addDLEIntercept(int32_t eventId, IDleIntercept* intercept) {
    // A null target is refused with a last error. The same target may be added more than once and
    // is then called once per entry, in the order added.
    if (!intercept) {
        setLastError(DLE_CODE_INVALID, "target object is null", 0, true);
        vizGetLogger()->error(nullptr, "DownloadGlobalData::addDLEIntercept : invalid param. intercept is null");
        return false;
    }
    DLEMutexLocker locker(interceptLock_);
    intercepts_[eventId].push_back(intercept);
    return true;
}

// Calls every target for the event in order, under interceptLock_, and stops at the first
// DLE_INTERCEPT_REJECT. Returns the last result, or 0 when nothing is registered.
int32_t DownloadGlobalData::notifyIntercepts(int32_t eventId, void* payload, int32_t size) {
    DLEMutexLocker locker(interceptLock_);
    auto it = intercepts_.find(eventId);
    if (it == intercepts_.end()) return 0;
    int32_t result = 0;
    for (IDleIntercept* target : it->second) {
        result = target->onEvent(eventId, payload, size);
        if (result == DLE_INTERCEPT_REJECT) break;
    }
    return result;
}

void DownloadGlobalData::sendProgress() {
    // A snapshot of the two atomics; the middle field is always 0 here.
    DLEProgressEvent p{progressBytes.load(), 0, progressState.load()};
    notifyIntercepts(DLE_EVENT_PROGRESS, &p, static_cast<int32_t>(sizeof p));
}

bool DownloadGlobalData::createAndAddDownloadingJob(Segment* segment, uint32_t index, uint32_t bytesPresent,
                                                    bool atFront) {
    // On any failure the job is deleted here; once enqueued, jobPool owns it. atFront puts the job
    // ahead of the downloads already waiting.
    if (!segment) {
        vizGetLogger()->error(nullptr, "JobPoolContainer::createAndAddDownloadingJob : invalid param");
        return false;
    }
    DownloadJob* job = new (std::nothrow) DownloadJob(index);
    bool ok = job && job->initialize(this, segment, bytesPresent);
    if (ok)
        ok = atFront ? jobPool.enqueueJobAtFront(job, JobPoolContainer::kDownloadQueue)
                     : jobPool.enqueueJob(job, JobPoolContainer::kDownloadQueue);
    if (!ok) {
        delete job;
        vizGetLogger()->error(nullptr, "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
        return false;
    }
    return true;
}

bool DownloadGlobalData::createAndAddSerializationJob(Segment* segment, uint32_t index, uint32_t bufferOffset,
                                                      uint32_t length, uint64_t fileOffset, bool lastChunk) {
    if (!segment) {
        vizGetLogger()->error(nullptr, "JobPoolContainer::createAndAddSerializationJob : invalid param");
        return false;
    }
    // The same ownership rule as download jobs: deleted here on failure, owned by jobPool once
    // queued.
    FileSerializerJob* job = new (std::nothrow) FileSerializerJob(index);
    bool ok = job && job->initialize(this, segment, bufferOffset, length, fileOffset, lastChunk);
    if (ok) ok = jobPool.enqueueJob(job, JobPoolContainer::kSerializerQueue);
    if (!ok) {
        delete job;
        vizGetLogger()->error(nullptr, "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
        return false;
    }
    // Written at once rather than at the serializer's next poll: bytes
    // that arrived are on disk (and in the resume records) soon after.
    jobPool.wakeWaiters(JobPoolContainer::kSerializerQueue);
    return true;
}

// Reports are grouped by errorType and kept in the order they arrived.
void DownloadGlobalData::addError(const DLEErrorReport& report) {
    DLEMutexLocker locker(errorLock_);
    errors_[report.errorType].push_back(report);
}

// Handles one group per call, the first in errors_' order, and writes its type to *errorType even
// when the group is empty. Each report is classified in turn, and *info is overwritten each time,
// so it holds the last one classified. Classifying stops at STOP_AND_REPORT or FATAL. The group is
// erased either way, and other types wait for later calls.
int32_t DownloadGlobalData::processErrors(DLEErrorInfo* info, int32_t* errorType) {
    DLEMutexLocker locker(errorLock_);
    if (errors_.empty()) return DLE_ACTION_NONE;
    auto it = errors_.begin();
    if (errorType) *errorType = it->first;
    if (it->second.empty()) {
        errors_.erase(it);
        return DLE_ACTION_NONE;
    }
    int32_t decision = DLE_ACTION_NONE;
    for (const DLEErrorReport& report : it->second) {
        decision = errorHandler.classify(report);
        if (info) errorHandler.getResult(info);
        if (decision == DLE_ACTION_STOP_AND_REPORT || decision == DLE_ACTION_FATAL) break;
    }
    errors_.erase(it);
    return decision;
}

// Unlike dropAllErrors, this leaves the handler's retry counts as they are.
void DownloadGlobalData::dropErrors(int32_t errorType) {
    DLEMutexLocker locker(errorLock_);
    errors_.erase(errorType);
}

void DownloadGlobalData::dropAllErrors() {
    DLEMutexLocker locker(errorLock_);
    errors_.clear();
    errorHandler.resetRetryCounts();
}

bool DownloadGlobalData::hasErrors() {
    DLEMutexLocker locker(errorLock_);
    return !errors_.empty();
}

// The handler turns the error number and path into an error record, which replaces the last error.
void DownloadGlobalData::recordFileSystemError(int32_t number, const std::string& path) {
    DLEErrorInfo info;
    DownloadErrorHandler::classifyFileSystemError(number, info, path);
    setLastErrorInfo(info);
}

// errorAction is not touched, so it keeps whatever the previous error set.
void DownloadGlobalData::setLastError(int32_t code, const std::string& message, int32_t extendedCode, bool retryable) {
    DLEMutexLocker locker(infoLock_);
    lastError_.errorCode = code;
    lastError_.message = message;
    lastError_.extendedErrorCode = extendedCode;
    lastError_.retryable = retryable;
}

void DownloadGlobalData::setLastErrorInfo(const DLEErrorInfo& info) {
    DLEMutexLocker locker(infoLock_);
    lastError_ = info;
}

// Returns a copy taken under the lock, so the caller never shares lastError_ with writers.
DLEErrorInfo DownloadGlobalData::getLastError() {
    DLEMutexLocker locker(infoLock_);
    return lastError_;
}

DLEActivityRecord* DownloadGlobalData::activity(int32_t threadIndex) {
    // An out-of-range index gives null, and every activity method below then does nothing.
    if (threadIndex < 0 || static_cast<uint32_t>(threadIndex) >= kMaxThreads) return nullptr;
    return &activity_[threadIndex];
}

// Opens a fresh throughput window; lastDataTime stays 0 until data counts as arrived.
void DownloadGlobalData::jobStarted(int32_t threadIndex) {
    if (DLEActivityRecord* a = activity(threadIndex)) {
        const uint32_t now = nowSeconds();
        a->jobStartTime = now;
        a->lastDataTime = 0;
        a->windowStart = now;
        a->windowBytes = 0;
        a->busy = true;
    }
}

void DownloadGlobalData::jobEnded(int32_t threadIndex) {
    if (DLEActivityRecord* a = activity(threadIndex)) {
        a->jobEndTime = nowSeconds();
        a->busy = false;
    }
}

// Counts as fresh data whatever the byte count, restarting the window.
void DownloadGlobalData::touchThread(int32_t threadIndex) {
    if (DLEActivityRecord* a = activity(threadIndex)) {
        const uint32_t now = nowSeconds();
        a->lastDataTime = now;
        a->windowStart = now;
        a->windowBytes = 0;
    }
}

// Bytes pile up in the current window until its rate reaches the floor. Then the thread counts as
// active and the window restarts. With a floor of 1000 B/s and a window 3 s old, 2500 bytes keeps
// waiting (2.5e6 < 3e6); 600 more reach it and reset.
void DownloadGlobalData::dataArrived(int32_t threadIndex, uint32_t count) {
    DLEActivityRecord* a = activity(threadIndex);
    if (!a) return;
    const uint32_t now = nowSeconds();
    const uint64_t bytes = a->windowBytes.load() + count;
    const int64_t elapsedMs = (static_cast<int64_t>(now) - static_cast<int64_t>(a->windowStart.load())) * 1000;
    // A connection that trickles (a byte now and then) never reaches the
    // floor, so its thread stays as idle as a silent one and is cancelled
    // after the same window.
    if (reachesThroughputFloor(bytes, elapsedMs, minBytesPerSecond)) {
        a->lastDataTime = now;
        a->windowStart = now;
        a->windowBytes = 0;
    } else {
        a->windowBytes = bytes;
    }
}

bool DownloadGlobalData::reachesThroughputFloor(uint64_t bytes, int64_t elapsedMs, uint32_t floor) {
    // A floor of 0 means every window reaches it.
    if (floor == 0) return true;
    // Windows shorter than a second count as one second: with a floor of 500 at 0 ms, 499 bytes
    // fails and 500 passes.
    const uint64_t ms = elapsedMs < 1000 ? 1000 : static_cast<uint64_t>(elapsedMs);
    // bytes / seconds >= floor, without a division or an overflow.
    if (bytes >= UINT64_MAX / 1000) return true;
    // floor * ms would overflow here, so the rate cannot reach the floor.
    if (ms > UINT64_MAX / floor) return false;
    return bytes * 1000 >= static_cast<uint64_t>(floor) * ms;
}

void DownloadGlobalData::addReceivedBytes(int32_t threadIndex, uint32_t count) {
    // A running total that the throughput windows never reset.
    if (DLEActivityRecord* a = activity(threadIndex)) a->bytesReceived += count;
}

void DownloadGlobalData::segmentCompleted() {
    // A single stream starts over after any error: nothing it wrote before
    // counts as done until the whole file is.
    if (prefs.singleStream) return;
    DLEMutexLocker locker(errorLock_);
    // Reset under errorLock_, since processErrors uses the same handler.
    errorHandler.resetIntermittentErrors();
}

void DownloadGlobalData::resetProgressForSingleStream() {
    // Matches segmentCompleted: a single stream's progress starts over from 0.
    if (prefs.singleStream) progressBytes = 0;
}

// base bytes, such as those already present on resume, count as the written prefix. Pieces and
// flags are cleared, but the pending count is left as it is.
void DownloadGlobalData::beginSegment(uint32_t index, uint32_t base) {
    DLEMutexLocker locker(writesLock_);
    SegmentWrites& w = writes_[index];
    w.prefix = base;
    w.pieces.clear();
    w.lastWritten = false;
    w.finished = false;
}

void DownloadGlobalData::chunkQueued(uint32_t index) {
    DLEMutexLocker locker(writesLock_);
    writes_[index].pending++;
    pendingTotal_++;
}

// Only decrements while the segment has pending chunks, so extra calls never push either count
// below zero.
void DownloadGlobalData::chunkDone(uint32_t index) {
    DLEMutexLocker locker(writesLock_);
    SegmentWrites& w = writes_[index];
    if (w.pending > 0) {
        w.pending--;
        pendingTotal_--;
    }
}

uint32_t DownloadGlobalData::pendingChunks(uint32_t index) {
    DLEMutexLocker locker(writesLock_);
    // find rather than operator[], so asking about an unknown segment does not create a record.
    auto it = writes_.find(index);
    return it == writes_.end() ? 0 : it->second.pending;
}

uint32_t DownloadGlobalData::pendingChunksTotal() {
    DLEMutexLocker locker(writesLock_);
    return pendingTotal_;
}

// Keeps the contiguous written prefix of a segment. Pieces that land past it are held by offset,
// keeping the longest length seen. With prefix 0, writing (100,50) stores a piece; writing (0,100)
// then gives prefix 100, and the loop merges the piece for 150. Returns true once, when the last
// chunk has been seen and the prefix covers segmentSize.
bool DownloadGlobalData::chunkWritten(uint32_t index, uint32_t segmentSize, uint32_t offset, uint32_t length,
                                      bool lastChunk) {
    DLEMutexLocker locker(writesLock_);
    SegmentWrites& w = writes_[index];
    // After the segment finishes, late calls change nothing and never report completion a second
    // time.
    if (w.finished) return false;
    const uint32_t before = w.prefix;
    if (offset <= w.prefix) {
        if (offset + length > w.prefix) w.prefix = offset + length;
    } else {
        uint32_t& len = w.pieces[offset];
        if (length > len) len = length;
    }
    // Pieces written ahead join the prefix once the bytes before them are on disk.
    for (auto it = w.pieces.begin(); it != w.pieces.end() && it->first <= w.prefix;) {
        if (it->first + it->second > w.prefix) w.prefix = it->first + it->second;
        it = w.pieces.erase(it);
    }
    if (lastChunk) w.lastWritten = true;
    // A record is written only when the prefix grew, so out-of-order pieces cost no prvd writes
    // until they join.
    if (w.prefix != before && prefs.useResumeFile && !prefs.singleStream && prvd.isOpen())
        prvd.writeRecord(index, w.prefix);
    if (w.lastWritten && w.prefix >= segmentSize) {
        w.finished = true;
        return true;
    }
    return false;
}

// Records prefix 0 in the prvd file too, so a later resume starts this segment over. The pending
// counts are not touched.
void DownloadGlobalData::resetSegmentRecord(uint32_t index) {
    DLEMutexLocker locker(writesLock_);
    SegmentWrites& w = writes_[index];
    w.prefix = 0;
    w.pieces.clear();
    w.lastWritten = false;
    w.finished = false;
    if (prefs.useResumeFile && !prefs.singleStream && prvd.isOpen()) prvd.writeRecord(index, 0);
}

void DownloadGlobalData::forgetSegmentWrites() {
    DLEMutexLocker locker(writesLock_);
    writes_.clear();
    pendingTotal_ = 0;
}

bool DownloadGlobalData::releaseSegment(Segment* segment) {
    if (!segment) return false;
    // A fast path through the slot at the segment's index, then a linear scan. Returns false for a
    // segment not in the pool.
    const uint32_t n = segmentPool.getSlotCount();
    // Segments of a segmented download sit in the slot of their index.
    if (segment->index < n && segmentPool.getSegment(segment->index) == segment)
        return segmentPool.freeSegmentInPool(segment->index);
    for (uint32_t i = 0; i < n; ++i) {
        if (segmentPool.getSegment(i) == segment) return segmentPool.freeSegmentInPool(i);
    }
    return false;
}

void DownloadGlobalData::cleanup() {
    int err = 0;
    // Without a created folder, the temp file is deleted only if this run made it, and the meta
    // file is deleted too. With a created folder, handles are closed and the whole folder is
    // removed.
    if (!createdFolder) {
        vizGetLogger()->info("cleaning the output file");
        if (createdFile && !deleteFile(tempPath().c_str(), &err))
            vizGetLogger()->error(nullptr, "failed to delete the output file - %s", tempPath().c_str());
        // If deleteMetaFile fails, the short-circuit skips deleting metaPath.
        if (!prvd.deleteMetaFile() || !deleteFile(metaPath().c_str(), &err))
            vizGetLogger()->error(nullptr, "[WARN] failed to delete the prvd file");
    } else {
        outputFile.close();
        prvd.close();
        if (!vizRemoveFolder(prefs.targetFolder, &err))
            vizGetLogger()->error(nullptr, "failed to clean up the created output directory - %s",
                                  prefs.targetFolder.c_str());
    }
}

bool DownloadGlobalData::renameToTarget(const std::string& name) {
    // The source depends on progressState: the final file name when it is 5, otherwise the temp
    // name. An empty name means the configured file name.
    const std::string source = prefs.targetFolder + (progressState == 5 ? prefs.fileName : prefs.tempFileName);
    const std::string target = prefs.targetFolder + (name.empty() ? prefs.fileName : name);
    int err = 0;
    // One step that never replaces: a file appearing at the target between a
    // check and the move must not be overwritten.
    if (!renameFile(target.c_str(), source.c_str(), &err)) {
        // An existing target becomes DLE_CODE_TARGET_EXISTS with STOP_AND_REPORT; any other error
        // goes through the file-system classification.
        if (err == DLE_FILE_WRITE_EXISTS) {
            setLastErrorInfo(
                engineError(DLE_CODE_TARGET_EXISTS, DLE_ACTION_STOP_AND_REPORT, true,
                            "Failed to rename the file as there is already another file with that name present"));
        } else {
            recordFileSystemError(err, target);
        }
        return false;
    }
    return true;
}

namespace {

// How an inflation ended.
enum class InflateEnd {
    // Every byte read was consumed and the last call ended a member.
    kWhole,
    kDamaged,    // not gzip, damaged, or ended before its stream did
    kOverBound,  // would inflate to more than its bound
    kNoRoom,     // the volume has no room for the next piece
    // read() failed with an error other than EINTR, or, from the caller's default, a file could
    // not be opened.
    kReadFailed,
    // writeAll failed, or in gunzipDownloadedFile fchmod or fsync failed.
    kWriteFailed,
};

// Inflates the first `length` bytes of the gzip file `in` (one member, or
// several one after another) into `out`, whose path is `outPath`, a piece
// at a time, so that neither file is held in memory. Each inflated piece is
// counted against `bound` (0: none) and written only when the volume has
// room for it. On kWriteFailed, *pieceOut is the size of the piece that
// could not be written.
InflateEnd inflateFile(int in, uint64_t length, int out, const std::string& outPath, uint64_t bound, size_t* pieceOut) {
    z_stream zs;
    // Zeroed so zalloc, zfree and opaque are null, which tells zlib to use its default allocator.
    std::memset(&zs, 0, sizeof zs);
    // 16 + MAX_WBITS makes zlib expect a gzip wrapper and reject raw zlib or deflate data.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return InflateEnd::kDamaged;
    // Input is read 64 KiB at a time; each inflate call may produce up to 1 MiB.
    static const size_t kInStep = 64 * 1024;
    static const size_t kOutStep = 1024 * 1024;
    std::unique_ptr<unsigned char[]> inBuf(new unsigned char[kInStep]);
    std::unique_ptr<unsigned char[]> outBuf(new unsigned char[kOutStep]);
    InflateEnd end = InflateEnd::kWhole;
    // Counts down from length, so bytes past it are never read.
    uint64_t left = length;
    uint64_t written = 0;
    bool any = false;
    bool ended = false;
    // The last call filled the output: more may come without more input.
    bool pending = false;
    for (;;) {
        // Reads only when input is used up and the last call did not fill the output buffer.
        if (zs.avail_in == 0 && !pending) {
            if (left == 0) break;
            const ssize_t got = read(in, inBuf.get(), static_cast<size_t>(std::min<uint64_t>(kInStep, left)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                end = InflateEnd::kReadFailed;
                break;
            }
            // End of file before length bytes ends the loop; the check after the loop then decides
            // whether the stream was whole.
            if (got == 0) break;
            left -= static_cast<uint64_t>(got);
            any = true;
            zs.next_in = inBuf.get();
            zs.avail_in = static_cast<uInt>(got);
        }
        // Reaching here with ended set means input remains after a finished member, so the stream
        // is reset for the next one. Trailing bytes that are not gzip then fail as kDamaged.
        if (ended) {
            // Another member follows.
            if (inflateReset(&zs) != Z_OK) {
                end = InflateEnd::kDamaged;
                break;
            }
            ended = false;
        }
        zs.next_out = outBuf.get();
        zs.avail_out = static_cast<uInt>(kOutStep);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress was possible, so the loop goes on and reads more
        // input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            end = InflateEnd::kDamaged;
            break;
        }
        const size_t piece = kOutStep - zs.avail_out;
        if (piece > 0) {
            // written never exceeds bound, so the subtraction cannot wrap: with bound 10 MiB, 9.5
            // MiB written and a 1 MiB piece, this stops.
            if (bound != 0 && piece > bound - written) {
                end = InflateEnd::kOverBound;
                break;
            }
            int flag = 0;
            // The free-space check is made before every piece.
            if (!vizHasFreeSpace(outPath, piece, &flag)) {
                end = InflateEnd::kNoRoom;
                break;
            }
            if (!platform::writeAll(out, outBuf.get(), piece)) {
                *pieceOut = piece;
                end = InflateEnd::kWriteFailed;
                break;
            }
            written += piece;
        }
        ended = rc == Z_STREAM_END;
        pending = !ended && zs.avail_out == 0;
    }
    inflateEnd(&zs);
    // Empty input, or input that ends inside a member, counts as damaged.
    if (end == InflateEnd::kWhole && !(any && ended)) end = InflateEnd::kDamaged;
    return end;
}

}  // namespace

bool DownloadGlobalData::gunzipDownloadedFile(const std::string& name) {
    // Uses the same source and target choice as renameToTarget.
    const std::string source = prefs.targetFolder + (progressState == 5 ? prefs.fileName : prefs.tempFileName);
    const std::string target = prefs.targetFolder + (name.empty() ? prefs.fileName : name);
    int err = 0;
    // Sets the target-exists error, deletes the downloaded source and returns false.
    auto targetExists = [&]() {
        setLastErrorInfo(
            engineError(DLE_CODE_TARGET_EXISTS, DLE_ACTION_STOP_AND_REPORT, true,
                        "Failed to unzip the file as there is already another file with that name present"));
        deleteFile(source.c_str(), &err);
        return false;
    };
    // An early check; renameNoReplace below still catches a target that appears later.
    if (vizFileExists(target)) return targetExists();

    // Inflate in bounded steps into a private file beside the target, then
    // move it into place without replacing anything. Only the bytes the
    // stream brought: beyond them the file may hold the zeros it was made
    // ready with.
    std::string partial = prefs.targetFolder + "." + (name.empty() ? prefs.fileName : name) + ".XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file with mode 0600.
    int out = mkostemp(&partial[0], O_CLOEXEC);
    // O_NOFOLLOW refuses a symbolic link as the source.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const uint64_t bound = prefs.maxInflatedBytes;
    size_t piece = 0;
    // This default covers failing to open either file.
    InflateEnd end = InflateEnd::kReadFailed;
    if (out >= 0 && in >= 0) end = inflateFile(in, streamLength.load(), out, partial, bound, &piece);
    // Only a whole inflation is given mode 0644 and flushed to disk before the rename.
    if (end == InflateEnd::kWhole && (fchmod(out, 0644) != 0 || fsync(out) != 0)) end = InflateEnd::kWriteFailed;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (end != InflateEnd::kWhole) {
        vizGetLogger()->error(nullptr, "Failed in Unzipping the gzipped http response");
        // The partial file is removed only if it was created, and the source is deleted on every
        // failure.
        if (out >= 0) unlink(partial.c_str());
        deleteFile(source.c_str(), &err);
        if (end == InflateEnd::kOverBound) {
            vizGetLogger()->error(nullptr, "The gzip-encoded file %s inflates to more than the %llu bytes it may have",
                                  prefs.serverPath.c_str(), static_cast<unsigned long long>(bound));
            // As a segment the client refuses for passing the bound on the wire.
            setLastErrorInfo(engineError(DLE_CODE_SEGMENT_VALIDATION, DLE_ACTION_FATAL, false,
                                         "The downloaded file inflates to more than the bytes it may have", 417));
        } else if (end == InflateEnd::kNoRoom ||
                   (end == InflateEnd::kWriteFailed &&
                    DownloadErrorHandler::diskErrorCode(partial, piece) == DLE_FILE_ERROR_DISK_FULL)) {
            recordFileSystemError(DLE_FILE_ERROR_DISK_FULL, target);
        } else {
            setLastErrorInfo(engineError(DLE_CODE_FILE_SYSTEM, DLE_ACTION_STOP_AND_REPORT, true,
                                         "Failed to unzip the downloaded file"));
        }
        return false;
    }
    vizGetLogger()->info("successfully unzipped the gzip response");
    deleteFile(source.c_str(), &err);
    // Returns an errno-style code; EEXIST means a target appeared since the check above.
    const int rc = platform::FileRename::renameNoReplace(partial, target);
    if (rc != 0) {
        unlink(partial.c_str());
        if (rc == EEXIST) return targetExists();
        recordFileSystemError(dleReportedFileError(rc), target);
        return false;
    }
    return true;
}

// Leaves prvd open; initialised is cleared, so initializeFileDownload refuses until init runs
// again.
bool DownloadGlobalData::close() {
    outputFile.close();
    jobPool.clearJobs();
    segmentPool.clear();
    initialised = false;
    return true;
}

// An unknown name gives an empty string.
std::string DownloadGlobalData::getResponseHeader(const std::string& name) {
    DLEMutexLocker locker(infoLock_);
    auto it = responseHeaders_.find(name);
    return it == responseHeaders_.end() ? std::string() : it->second;
}

// Replaces any earlier value for that name.
void DownloadGlobalData::setResponseHeader(const std::string& name, const std::string& value) {
    DLEMutexLocker locker(infoLock_);
    responseHeaders_[name] = value;
}
