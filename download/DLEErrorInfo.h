// The download engine's error record: what went wrong, why, and what the
// engine decided to do about it. Handed to the client through event 7 and the
// downloader's last-error query. A plain value type; callers copy it, and an
// instance is not shared between threads without the owner's lock.
#pragma once

#include <cstdint>
#include <string>

struct DLEErrorInfo {
    // The engine's result code for the error (DLEErrorCodes.h), 0 for none.
    int32_t errorCode = 0;
    // What caused it: an HTTP status, a system or network error number (in
    // the numbering reported to clients, DLEPlatformErrors.h), or 0.
    int32_t extendedErrorCode = 0;
    // The text of the error.
    std::string message;
    // The back-off in seconds that goes with a wait-and-retry decision.
    int32_t waitSeconds = 0;
    // Whether the user may retry; the client treats false as fatal.
    bool retryable = true;
    // The decision attached to the error (DLEErrorAction).
    int32_t errorAction = 0;
};
