// The download engine's flat interface: a library reference that opens and
// closes the engine's logging, and one file-downloader handle per file. Each
// handle owns one FileDownloadManager and forwards its operations to it.
// Results are the engine's codes (DLEErrorCodes.h); nothing throws.
//
// Threads: the flat functions and the handle's operations are called from
// the client's thread; events reach the client's IDleIntercept objects on
// the engine's threads. closeLibRef comes after the last handle is closed.
#pragma once

#include <cstdint>

#include "download/DLEErrorInfo.h"
#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/IDleIntercept.h"
#include "util/Clock.h"

class FileDownloadManager;

// The engine's version text.
constexpr const char* kDLEVersion = "4.0.0.51";

// Opaque library reference; carries no state beyond its existence.
struct DLELibRef {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
};

class DLEFileDownloader {
public:
    // `clock` drives the download's waits (tests pass a faster one).
    explicit DLEFileDownloader(Clock& clock = Clock::real());
    ~DLEFileDownloader();
    DLEFileDownloader(const DLEFileDownloader&) = delete;
    DLEFileDownloader& operator=(const DLEFileDownloader&) = delete;

    // Copies the last error; 0.
    int32_t getLastError(DLEErrorInfo* out);
    // 0, 30 already initialised, -1 refused.
    int32_t init(const DLEInputStruct* input);
    // 0 running, -4 not initialised, 30 wrong state, -1 set-up, -2 job creation.
    int32_t start();
    // 0, -4, 10 not running.
    int32_t pause();
    // 0, -4, -2 ETag not fetched, -999 the file changed on the server.
    int32_t resume();
    // Stops an unfinished download; 0.
    int32_t close();
    // 0, -4, 20 running, -3 refused.
    int32_t setPreference(const DLEPrefStruct* pref);
    // 0 with the size and whether ranges are used; -2, -4.
    int32_t getRemoteFileInfo(uint64_t* size, bool* rangesSupported);
    // Always 0; a null intercept is not registered (last error -10).
    int32_t addIntercept(int32_t eventId, IDleIntercept* intercept);

    FileDownloadManager* manager() { return manager_; }

private:
    FileDownloadManager* manager_ = nullptr;
    int32_t created_ = 0;
};

// 0, or 30 when *ref is already set (the banner is logged either way).
int32_t createLibRef(DLELibRef** ref);
// -3 null reference, 30 handle already set, -1 allocation failure, 0.
int32_t createFileDownloader(DLELibRef* ref, DLEFileDownloader** downloader);
// As createFileDownloader with the clock the download waits on.
int32_t createFileDownloaderWithClock(DLELibRef* ref, DLEFileDownloader** downloader, Clock& clock);
// -3 null handle; else closes, destroys and clears it and returns close's result.
int32_t closeFileDownloader(DLEFileDownloader** downloader);
// Ends the engine's logging, then -3 for a null reference, else frees it: 0.
int32_t closeLibRef(DLELibRef** ref);
