// FileDownloader: the package download manager's adapter to the download
// engine. One lives in each package download instance and serves its
// downloads one after another (manifest, validation data, asset): it fills
// the engine's input record, creates and drives an engine downloader through
// the engine's flat interface, checks every downloaded segment with the
// asset's validator, and keeps the state, progress and last error that the
// workflow states poll. All file downloaders of the process share one engine
// library reference, counted and guarded by one named (recursive) lock.
//
// Threads: every operation except onEvent is called on the instance's manager
// thread (or its client's thread) under the instance lock. onEvent runs on
// the engine's threads; the fields it writes (state, downloaded bytes) are
// atomic, and the error code, type and retryable flag are published together
// under a lock of their own, so a poll never sees a mix of two errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/DLEFileDownloader.h"
#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/IDleIntercept.h"
#include "util/Clock.h"

class ValidatorBase;

namespace tarvo {
namespace PackageDownloadManager {

// States of a FileDownloader.
enum FileDownloaderState {
    FD_STATE_NEW = 0,          // no engine downloader
    FD_STATE_CREATED = 1,      // engine downloader created
    FD_STATE_INITIALISED = 2,  // engine initialised with the input record
    FD_STATE_READY = 3,        // ready to start
    FD_STATE_DOWNLOADING = 4,
    FD_STATE_PAUSED = 5,
    FD_STATE_RETRYABLE_ERROR = 7,
    FD_STATE_FATAL_ERROR = 8,
    FD_STATE_COMPLETE = 9,
};

// The last engine error, published as one unit.
struct FileDownloaderError {
    int code = 0;
    int type = 0;
    bool retryable = true;
};

class FileDownloader : public IDleIntercept {
public:
    // `clock` drives the engine's waits (tests pass a quicker one).
    explicit FileDownloader(Clock& clock = Clock::real());
    // Closes the engine downloader and gives back this downloader's use of
    // the shared library reference (closed with its last use).
    ~FileDownloader() override;
    FileDownloader(const FileDownloader&) = delete;
    FileDownloader& operator=(const FileDownloader&) = delete;

    // Stores the URL, folder and file name of the next download and takes a
    // use of the shared library reference (created on first use). False when
    // the reference cannot be created.
    bool init(const std::string& url, const std::string& folder, const std::string& fileName);
    // Copies every field (the header map replaced) for the next set-up.
    void setPreferences(const DLEPrefStruct& preferences);
    // The most bytes the next download's file may have (0: no bound). A
    // single-stream download stops before a chunk that would pass the bound
    // is written; a segmented one is refused when the server's size passes
    // it; a gzip-encoded answer stops once it inflates past it. Each way the
    // error is code -60, not retryable.
    void setMaxBytes(uint64_t bytes) { maxBytes.store(bytes); }
    // Stores the validator (not owned) that checks each segment and makes its
    // segment size the engine's. Returns the previous validator, or null
    // when the given one is already the current one.
    ValidatorBase* setValidator(ValidatorBase* validator);
    // The set-up step: creates the engine downloader, registers for events
    // 8, 2 and 7 (once per engine downloader), initialises it and, unless
    // single-stream, asks for the remote size. Continues from the state a
    // previous failed step left. False with the error recorded on failure.
    bool start();
    // Starts the engine download once set up. False (state unchanged, error
    // recorded) on failure.
    bool startDownload();
    bool pause();
    // Continues after a pause or a retryable error; on refusal the state
    // becomes 7 or 8 by the error's retryable flag.
    bool resume();
    // Stores the proxy credentials in the preferences and hands the whole
    // preferences to an existing engine downloader.
    void setProxyCredentials(const std::string& userName, const std::string& password);
    // Closes and forgets the engine downloader so that the next download
    // starts afresh (state 0). False, nothing changed, on a new downloader.
    bool cancel();
    // Downloaded bytes x 100 / remote size; 0 before the size is known.
    float getProgressPercent();

    // IDleIntercept: events 2 (segment check), 7 (error), 8 (progress).
    int32_t onEvent(int32_t id, void* payload, int32_t size) override;

    int getState() const { return state.load(); }
    bool isSetUp() const { return setUp; }
    FileDownloaderError getLastError() const;
    int getErrorCode() const { return getLastError().code; }
    int getErrorType() const { return getLastError().type; }
    bool isRetryable() const { return getLastError().retryable; }
    const std::string& getUrl() const { return input.serverFullPath; }
    const DLEPrefStruct& getPreferences() const { return preferences; }
    uint64_t getTotalSize() const { return totalSize; }
    bool getRangesSupported() const { return rangesSupported; }

    // Uses of the shared library reference held now (for tests).
    static int libRefUseCount();

    // Whether the file at `path` has the validator's total size and every
    // segment the digest the validator holds; segments whose entry in
    // `skip` is true are taken as checked already.
    static bool fileMatchesValidator(const std::string& path, ValidatorBase* validator,
                                     const std::vector<bool>& skip = std::vector<bool>());

private:
    void recordEngineError(int32_t result);
    // On the engine's completion: true when a validator is set and not
    // every one of its segments was checked (those the engine's events did
    // not bring are checked in the file); the file is then removed and the
    // error recorded.
    bool incompletelyValidated();
    void recordError(const FileDownloaderError& error);
    // Records the file as larger than maxBytes (logged once) and the
    // download as failed for good.
    void refuseOversizedFile(uint64_t bytes);
    void releaseLibRef();

    Clock& clock;
    DLEFileDownloader* engine = nullptr;
    DLEInputStruct input;
    uint64_t totalSize = 0;
    std::atomic<uint64_t> downloadedBytes{0};
    std::atomic<uint64_t> maxBytes{0};
    // Single stream: the chunks arrive in order, from index 0 on each start.
    std::atomic<bool> streamed{false};
    std::atomic<uint64_t> streamedBytes{0};
    // The file passed maxBytes: the download has failed for good.
    std::atomic<bool> oversized{false};
    bool setUp = false;
    bool rangesSupported = false;
    std::atomic<int> state{FD_STATE_NEW};
    DLEPrefStruct preferences;
    std::atomic<ValidatorBase*> validator{nullptr};
    // Segments of the current download that passed the validator's check.
    std::mutex validatedLock;
    std::vector<bool> validated;
    mutable std::mutex errorLock;
    FileDownloaderError lastError;
    // Whether this object is registered with the current engine downloader.
    bool interceptRegistered = false;
    bool holdsLibRef = false;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
