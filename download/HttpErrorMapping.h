// The download engine's two error tables: an HTTP status, and a stream error
// (a failure of the transport below HTTP), each turned into the engine's error
// type that the error handler classifies. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "download/DLEErrorCodes.h"
#include "download/DLEPlatformErrors.h"

namespace HttpErrorMapping {

// The HTTP status rule: the error type of a response status, kNoError for
// 100, 200 to 206 and 304. `noRetrial` and `singleStream` are the effective
// flags of the download's preferences.
int32_t typeForHttpStatus(int32_t status, bool noRetrial, bool singleStream);

// Where a stream error comes from. HTTP codes are the transport's own
// (connection lost -4, bad URL -3, redirection loop -2, unparsable -1, the
// authentication codes -1000..-1002, proxy unreachable -2094); POSIX codes
// are reported error numbers (DLEPlatformErrors.h: timed out 60, network
// reset 52, refused 61); NetDB codes likewise (8: no such host).
enum class StreamErrorDomain : int32_t {
    None = 0,
    Posix = 1,
    MacOSStatus = 2,
    SSL = 3,
    HTTP = 4,
    SOCKS = 5,
    FTP = 6,
    WinSock = 7,
    NetServices = 10,
    Mach = 11,
    NetDB = 12,
    SystemConfiguration = 17,
    Custom = -1,
    Unknown = 99,
};

// Transport codes of the HTTP domain.
enum : int32_t {
    kHttpConnectionLost = -4,
    kHttpBadUrl = -3,
    kHttpRedirectionLoop = -2,
    kHttpParseFailure = -1,
    kHttpAuthTypeUnsupported = -1000,
    kHttpBadUserName = -1001,
    kHttpBadPassword = -1002,
    kHttpProxyConnectionFailure = -2094,
};

// One stream error as the transport reports it: domain, code, and the
// system's text for it (used where the table says "the system's text").
struct StreamError {
    StreamErrorDomain domain = StreamErrorDomain::None;
    int64_t code = 0;
    std::string systemText;
};

// Log levels of the lines below, as the logger numbers them.
enum : int32_t { kLevelTrace = 10, kLevelError = 50 };

// What the stream-error table gives for one error.
struct StreamErrorResult {
    int32_t errorType = DLE_ERR_NONE;
    std::string message;   // the report's message
    std::string logLine;   // the line to log at error level
    uint32_t pauseMs = 0;  // wait before reporting (a dropped connection)
};

StreamErrorResult mapStreamError(const StreamError& error);

}  // namespace HttpErrorMapping
