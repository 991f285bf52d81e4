/*
 * Drives one file download through an engine downloader and checks what arrives. All instances
 * share one library reference, counted under a lock and closed when the last holder lets go. start
 * builds the engine in stages (create, init with intercepts, remote size), keeping the reached
 * stage in state so a failed start resumes where it stopped; startDownload, pause, resume and
 * cancel then act on that engine. onEvent handles the engine's intercepts: it holds a streamed
 * download to maxBytes, checks segments with the validator, records errors and, at completion,
 * rechecks the whole file.
 */
#include "pdm/FileDownloader.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/validation/ValidatorBase.h"
#include "download/DLEErrorCodes.h"
#include "pdm/PDMLog.h"
#include "util/FileUtils.h"
#include "util/Mutex.h"
#include "util/MutexLocker.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

const char kTag[] = "PDMWorkflowManager";

// The library reference every file downloader of the process shares.
struct SharedLibRef {
    // ref is created by the first init that finds none and closed when uses drops back to zero.
    Mutex lock{"PDMWorkflowManager::FileDownloader::vizLibRef"};
    DLELibRef* ref = nullptr;
    int uses = 0;
};

SharedLibRef& shared() {
    // A function-local static, built on first use, so its mutex exists before any instance locks
    // it.
    static SharedLibRef holder;
    return holder;
}

}  // namespace

FileDownloader::FileDownloader(Clock& clock_) : clock(clock_) {}

FileDownloader::~FileDownloader() {
    // The engine is closed before the library reference is released, since releasing the last hold
    // closes the reference the engine came from.
    cancel();
    releaseLibRef();
}

int FileDownloader::libRefUseCount() {
    MutexLocker locker(&shared().lock);
    return shared().uses;
}

void FileDownloader::releaseLibRef() {
    SharedLibRef& s = shared();
    MutexLocker locker(&s.lock);
    // holdsLibRef makes each instance count once, so a second release, or one without init,
    // changes nothing.
    if (!holdsLibRef) return;
    holdsLibRef = false;
    if (--s.uses == 0 && s.ref) closeLibRef(&s.ref);
}

bool FileDownloader::init(const std::string& url, const std::string& folder, const std::string& fileName) {
    input.serverFullPath = url;
    input.targetFolder = folder;
    input.targetFileName = fileName;

    SharedLibRef& s = shared();
    MutexLocker locker(&s.lock);
    if (!s.ref) {
        const int32_t result = createLibRef(&s.ref);
        // Results 0 and 30 are both taken as a usable reference; any other returns false without
        // taking a hold.
        if (result != 0 && result != 30) return false;
    }
    if (!holdsLibRef) {
        holdsLibRef = true;
        ++s.uses;
    }
    return true;
}

void FileDownloader::setPreferences(const DLEPrefStruct& given) {
    preferences = given;
    // A validator already set keeps its segment size: engine segments and
    // validated segments must coincide on every attempt.
    if (ValidatorBase* current = validator.load()) preferences.segmentSize = current->getSegmentSize();
}

ValidatorBase* FileDownloader::setValidator(ValidatorBase* given) {
    ValidatorBase* previous = validator.load();
    // Setting the same validator again keeps its results and returns null; otherwise the caller
    // gets back the previous validator.
    if (previous == given) return nullptr;
    validator.store(given);
    {
        std::lock_guard<std::mutex> guard(validatedLock);
        // Validation flags belong to the old validator, so they are dropped.
        validated.clear();
    }
    // Engine segments and validated segments must coincide.
    if (given) preferences.segmentSize = given->getSegmentSize();
    return previous;
}

FileDownloaderError FileDownloader::getLastError() const {
    std::lock_guard<std::mutex> guard(errorLock);
    return lastError;
}

void FileDownloader::recordError(const FileDownloaderError& error) {
    std::lock_guard<std::mutex> guard(errorLock);
    lastError = error;
}

void FileDownloader::refuseOversizedFile(uint64_t bytes) {
    // exchange logs only the first refusal; the error and the fatal state are recorded on every
    // call.
    if (!oversized.exchange(true)) {
        PDM_ERROR(kTag, "The file at %s has more than the %llu bytes it may have (at least %llu): the download stops",
                  input.serverFullPath.c_str(), static_cast<unsigned long long>(maxBytes.load()),
                  static_cast<unsigned long long>(bytes));
    }
    FileDownloaderError error;
    error.code = DLE_CODE_SEGMENT_VALIDATION;
    error.type = 417;
    error.retryable = false;
    recordError(error);
    state.store(FD_STATE_FATAL_ERROR);
}

void FileDownloader::recordEngineError(int32_t result) {
    // A zero result is success and leaves the last error unchanged.
    if (result == 0) return;
    FileDownloaderError error;
    if (engine) {
        DLEErrorInfo info;
        engine->getLastError(&info);
        error.code = info.errorCode;
        error.type = info.extendedErrorCode;
        error.retryable = info.retryable;
    } else {
        // No engine downloader to ask: the call's own result is the error,
        // and a later attempt may succeed.
        error.code = result;
        error.type = 0;
        error.retryable = true;
    }
    recordError(error);
}

bool FileDownloader::start() {
    // Each stage runs only when state shows it has not been reached, so after a failure the next
    // start repeats just the failed stage; this relies on the stage values being ordered.
    if (state.load() == FD_STATE_NEW) {
        const int32_t result = createFileDownloaderWithClock(shared().ref, &engine, clock);
        if (result != 0 || !engine) {
            engine = nullptr;
            recordEngineError(result != 0 ? result : -1);
            return false;
        }
        // A new engine has no intercepts yet, and per-attempt data (validated segments, oversize
        // flag, streamed count) start from nothing.
        interceptRegistered = false;
        {
            std::lock_guard<std::mutex> guard(validatedLock);
            validated.clear();
        }
        oversized.store(false);
        streamedBytes.store(0);
        state.store(FD_STATE_CREATED);
    }
    if (state.load() >= FD_STATE_READY) {
        setUp = true;
        return true;
    }
    if (state.load() <= FD_STATE_CREATED) {
        // Whether the bound is counted per chunk depends on streaming; it may be turned on below
        // when the server offers no ranges.
        streamed.store(preferences.singleStreamDownload);
        input.useResumeFile = true;
        input.preferences = preferences;
        // A gzip-encoded answer is held to the bound as it inflates too.
        input.maxInflatedBytes = maxBytes.load();
        // Intercepts are added once per engine; cancel and a new engine clear the flag.
        if (!interceptRegistered) {
            engine->addIntercept(DLE_EVENT_PROGRESS, this);
            engine->addIntercept(DLE_EVENT_VALIDATE_SEGMENT, this);
            engine->addIntercept(DLE_EVENT_ERROR, this);
            interceptRegistered = true;
        }
        const int32_t result = engine->init(&input);
        if (result != 0) {
            recordEngineError(result);
            return false;
        }
        state.store(FD_STATE_INITIALISED);
    }
    if (!preferences.singleStreamDownload) {
        uint64_t size = 0;
        bool ranges = false;
        // Asked on every start until it succeeds: state stays INITIALISED on failure, so only this
        // step repeats.
        const int32_t result = engine->getRemoteFileInfo(&size, &ranges);
        if (result != 0) {
            recordEngineError(result);
            return false;
        }
        totalSize = size;
        rangesSupported = ranges;
        // Without ranges (or a size) the engine streams the file after all.
        if (!ranges) streamed.store(true);
        const uint64_t bound = maxBytes.load();
        // A bound of 0 means no limit; with a bound of 1000, a reported size of 1500 is refused
        // before any byte is fetched.
        if (bound != 0 && size > bound) {
            refuseOversizedFile(size);
            return false;
        }
    }
    state.store(FD_STATE_READY);
    setUp = true;
    return true;
}

bool FileDownloader::startDownload() {
    // Needs a start that reached READY; setUp is set only there and cleared by cancel.
    if (!setUp || !engine) return false;
    const int32_t result = engine->start();
    if (result != 0) {
        recordEngineError(result);
        return false;
    }
    state.store(FD_STATE_DOWNLOADING);
    return true;
}

bool FileDownloader::pause() {
    if (!setUp || !engine) {
        PDM_INFO("FileDownload is not initialized. So, cannot pause it");
        return false;
    }
    const int32_t result = engine->pause();
    if (result != 0) {
        PDM_INFO("Could not pause the download");
        recordEngineError(result);
        return false;
    }
    PDM_INFO("Download Paused");
    state.store(FD_STATE_PAUSED);
    return true;
}

bool FileDownloader::resume() {
    if (!setUp || !engine) {
        PDM_INFO("Download could not be resumed isInitialize=false");
        return false;
    }
    const int32_t result = engine->resume();
    if (result == 0) {
        PDM_TRACE("Download Resumed");
        state.store(FD_STATE_DOWNLOADING);
        return true;
    }
    PDM_WARN(kTag, "Download could not be resumed");
    recordEngineError(result);
    // A failed resume turns the state to an error, retryable or fatal according to the error just
    // recorded.
    state.store(getLastError().retryable ? FD_STATE_RETRYABLE_ERROR : FD_STATE_FATAL_ERROR);
    return false;
}

void FileDownloader::setProxyCredentials(const std::string& userName, const std::string& password) {
    preferences.proxyUserName = userName;
    preferences.proxyPassword = password;
    // Stored for the next init and pushed to an engine that already exists.
    if (engine) engine->setPreference(&preferences);
}

bool FileDownloader::cancel() {
    // Nothing to cancel before any start; otherwise the engine is closed and everything returns to
    // NEW, so the next start creates a new engine.
    if (!setUp && state.load() == FD_STATE_NEW) return false;
    if (engine) {
        engine->close();
        closeFileDownloader(&engine);
        engine = nullptr;
    }
    interceptRegistered = false;
    setUp = false;
    state.store(FD_STATE_NEW);
    totalSize = 0;
    downloadedBytes.store(0);
    return true;
}

bool FileDownloader::fileMatchesValidator(const std::string& path, ValidatorBase* validator,
                                          const std::vector<bool>& skip) {
    struct stat st;
    if (!validator || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t total = validator->getTotalSize();
    const uint32_t segment = validator->getSegmentSize();
    // The file must be exactly the validator's total size; a zero total or segment size matches
    // nothing.
    if (total == 0 || segment == 0 || static_cast<uint64_t>(st.st_size) != total) return false;
    FILE* file = fopen(path.c_str(), "rbe");
    if (!file) return false;
    bool valid = true;
    std::vector<unsigned char> buffer;
    uint64_t offset = 0;
    for (size_t index = 0; valid && offset < total; ++index) {
        // Segments are segment bytes long except the last: total 2500 with segment 1000 gives
        // lengths 1000, 1000 and 500 at indices 0 to 2.
        const uint32_t length = static_cast<uint32_t>(total - offset < segment ? total - offset : segment);
        // Segments flagged in skip were validated on arrival and are not read again; indices past
        // skip's end are always read.
        if (index >= skip.size() || !skip[index]) {
            // The buffer is allocated only once some segment has to be read.
            if (buffer.empty()) buffer.resize(segment);
            valid = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                    fread(buffer.data(), 1, length, file) == length &&
                    validator->validateSegment(buffer.data(), length, static_cast<int>(index));
        }
        offset += length;
    }
    fclose(file);
    return valid;
}

// Returns true when the file fails the check; the file is then removed and a fatal, non-retryable
// error recorded.
bool FileDownloader::incompletelyValidated() {
    ValidatorBase* current = validator.load();
    if (!current) return false;
    std::vector<bool> checked;
    {
        // The flags are copied under the lock, so the file is read without holding validatedLock.
        std::lock_guard<std::mutex> guard(validatedLock);
        checked = validated;
    }
    const std::string path = input.targetFolder + "/" + input.targetFileName;
    if (fileMatchesValidator(path, current, checked)) return false;
    PDM_ERROR(kTag, "The downloaded file %s does not match its validation data in full", path.c_str());
    FileUtils::removeFile(path);
    FileDownloaderError error;
    error.code = DLE_CODE_SEGMENT_VALIDATION;
    error.type = 417;
    error.retryable = false;
    recordError(error);
    return true;
}

float FileDownloader::getProgressPercent() {
    // Zero until the total size is known; 250 of 1000 bytes gives 25.0. A single-stream download,
    // which never asks the size, reports 0.
    if (!setUp || totalSize == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(downloadedBytes.load()) * 100.0 / static_cast<double>(totalSize));
}

int32_t FileDownloader::onEvent(int32_t id, void* payload, int32_t size) {
    // A null payload or zero size returns -7 whatever the event.
    if (!payload || size == 0) return -7;
    switch (id) {
        case DLE_EVENT_VALIDATE_SEGMENT: {
            const DLESegmentEvent* segment = static_cast<const DLESegmentEvent*>(payload);
            // A chunk is checked before it is written: one that would take a
            // single stream past the bound is never written. A stream starts
            // again from chunk 0 after a retry.
            const uint64_t bound = maxBytes.load();
            // Only streamed downloads are counted here; multi-segment ones were checked against
            // the size in start.
            if (bound != 0 && streamed.load()) {
                if (segment->index == 0) streamedBytes.store(0);
                // fetch_add returns the previous count: with a bound of 1000, chunks of 600 then
                // 500 give 600, then 1100, which is refused.
                const uint64_t total = streamedBytes.fetch_add(segment->size) + segment->size;
                if (total > bound) {
                    refuseOversizedFile(total);
                    return DLE_INTERCEPT_REJECT;
                }
            }
            ValidatorBase* current = validator.load();
            if (current &&
                !current->validateSegment(segment->buffer, segment->size, static_cast<int>(segment->index))) {
                PDM_ERROR(kTag, "Segment %d of size %d is Invalid", static_cast<int>(segment->index),
                          static_cast<int>(segment->size));
                // A rejected chunk is not recorded as validated.
                return DLE_INTERCEPT_REJECT;
            }
            if (current) {
                std::lock_guard<std::mutex> guard(validatedLock);
                // The flag list grows to index + 1, so segments may arrive in any order.
                if (validated.size() <= segment->index) validated.resize(segment->index + 1, false);
                validated[segment->index] = true;
            }
            return 0;
        }
        case DLE_EVENT_ERROR: {
            // The engine's own view of a refused chunk changes nothing.
            if (oversized.load()) return 0;
            const DLEErrorInfo* info = static_cast<const DLEErrorInfo*>(payload);
            FileDownloaderError error;
            error.code = info->errorCode;
            error.type = info->extendedErrorCode;
            error.retryable = info->retryable;
            recordError(error);
            if (error.retryable) {
                PDM_WARN(kTag,
                         "A user retryable error has occured while downloading the file. errotType = %d "
                         "extendedErrorCode = %d",
                         error.code, error.type);
                // The error state is what a caller polling state sees; the event itself returns 0
                // either way.
                state.store(FD_STATE_RETRYABLE_ERROR);
            } else {
                PDM_ERROR(kTag, "Fatal error has occured. errotType = %d extendedErrorCode = %d", error.code,
                          error.type);
                state.store(FD_STATE_FATAL_ERROR);
            }
            return 0;
        }
        case DLE_EVENT_PROGRESS: {
            const DLEProgressEvent* progress = static_cast<const DLEProgressEvent*>(payload);
            // Progress is stored even after an error, so getProgressPercent follows the engine's
            // count.
            downloadedBytes.store(progress->bytesDownloaded);
            // Only on state 5, once, and only when no oversize refusal happened: the whole file is
            // checked against the validator before COMPLETE is set.
            if (progress->state == 5 && state.load() != FD_STATE_COMPLETE && !oversized.load()) {
                // Complete means every segment of the validation data checked.
                state.store(incompletelyValidated() ? FD_STATE_FATAL_ERROR : FD_STATE_COMPLETE);
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
