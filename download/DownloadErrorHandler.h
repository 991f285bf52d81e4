// DownloadErrorHandler: the download engine's retry policy. Turns a recorded
// error report into an engine result code, a retryable flag for the client,
// a back-off delay and a decision for the download thread (retry now, wait
// and retry, stop and report, or fail), counting retries per error type and,
// for segment-validation failures, per segment.
//
// Thread safety: none of its own; the owner serialises every use (the
// download's error lock, the output file's lock, or a local object).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "download/DLEErrorInfo.h"
#include "download/DLEErrorReport.h"

class DownloadErrorHandler {
public:
    DownloadErrorHandler();
    DownloadErrorHandler(const DownloadErrorHandler&) = delete;
    DownloadErrorHandler& operator=(const DownloadErrorHandler&) = delete;

    // Classifies `report` into the held result and returns the decision
    // (DLEErrorAction).
    int32_t classify(const DLEErrorReport& report);
    // Copies the result of the last classification.
    void getResult(DLEErrorInfo* out) const;
    // Forgets the per-type retry counts (not the per-segment ones).
    void resetRetryCounts();
    // Forgets the counts of the intermittent types (9, 14, 12, 8); called
    // whenever bytes arrive.
    void resetIntermittentErrors();
    // True exactly for the types whose failure no retry can mend (4, 5, 6, 10).
    static bool isFatal(int32_t errorType);
    // Fills errorCode, extendedErrorCode, message and retryable of `result`
    // for a file-system error number (13/513 access denied, 514 invalid
    // path, 10020 disk full, else a general file error) and sets errorAction 0.
    static void classifyFileSystemError(int32_t number, DLEErrorInfo& result, const std::string& path);
    // The file-error number for a failed operation on `path` that needed
    // `bytes`: 10020 when the volume (or the user's quota) has no room, else 10030.
    static int32_t diskErrorCode(const std::string& path, uint64_t bytes);

    // The recorded count of an error type, and of a segment's validation failures.
    int32_t retryCount(int32_t errorType) const;
    int32_t segmentRetryCount(uint32_t segmentIndex) const;

private:
    int32_t classifyIntermittent(int32_t type, int32_t count, const char* name);
    // The back-off's wait in seconds: 10 to 14 the first time, else 30 to 39.
    uint32_t backoffDelay(bool first);

    std::vector<int32_t> intermittentTypes_;
    std::map<int32_t, int32_t> typeCounts_;
    std::map<uint32_t, int32_t> segmentCounts_;
    DLEErrorInfo result_;
    // Local to the handler: drawing back-off delays changes no process-wide state.
    std::mt19937 random_;
};
