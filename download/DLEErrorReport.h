// One failure recorded inside the download engine, before it is classified:
// the unit that communicators, jobs and checks record and that
// DownloadErrorHandler turns into a decision. A plain value type.
#pragma once

#include <cstdint>
#include <string>

struct DLEErrorReport {
    // The error type (DLEErrorType).
    int32_t errorType = 0;
    // An HTTP status, a system error number (reported numbering,
    // DLEPlatformErrors.h) or one of the engine's own numbers.
    int32_t code = 0;
    // The server's Retry-After in seconds (type 13, and type 12 of a
    // segment's GET that carried one), else 0.
    uint32_t retryAfterSeconds = 0;
    std::string message;
    // Carried unchanged; the engine's own reports leave it 0.
    int32_t reserved = 0;
    // The segment a validation failure (type 18) belongs to.
    uint32_t segmentIndex = 0;
    // Type 11: how many requests carrying the download's proxy credentials
    // the proxy has refused so far (0: no credentials were offered).
    uint32_t proxyRefusals = 0;
};
