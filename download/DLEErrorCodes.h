// The download engine's numbers: error types of recorded failures, the
// decisions the error handler takes, the result codes of the engine's
// interface and of its error records, and the file-error numbers. Clients and
// telemetry read these values, so they never change.
#pragma once

#include <cstdint>

// Error type of a DLEErrorReport.
enum DLEErrorType : int32_t {
    DLE_ERR_NONE = 0,
    DLE_ERR_FILE_SYSTEM = 1,         // output-file and rename failures
    DLE_ERR_ACCESS_DENIED = 2,       // no producer in the engine
    DLE_ERR_DISK_FULL = 3,           // no producer in the engine
    DLE_ERR_FILE_CHANGED = 4,        // the ETag changed on the server
    DLE_ERR_HTTP_GENERAL = 5,        // unlisted HTTP statuses and other fatal network errors
    DLE_ERR_NOT_FOUND = 6,           // HTTP 404
    DLE_ERR_SERVER_UNREACHABLE = 7,  // "ERROR_HTTP_SERVER_UNREACHABLE"
    DLE_ERR_CONNECTION = 8,          // "ERROR_HTTP_CONNECTION_ERR"
    DLE_ERR_TIMEOUT = 9,             // "http_timeout_error"
    DLE_ERR_AUTHENTICATION = 10,     // HTTP 401
    DLE_ERR_PROXY_AUTH = 11,         // HTTP 407
    DLE_ERR_INTERMITTENT = 12,       // "ERROR_HTTP_INTERMITTENT": 503/504 in a segmented download
    DLE_ERR_BACKOFF = 13,            // "http_backoff_error": the server asked to retry later
    DLE_ERR_PARSE = 14,              // "ERROR_HTTP_INTERMITTENT": request or response unparsable
    DLE_ERR_REDIRECT_LOOP = 15,
    DLE_ERR_DEAD_CONNECTIONS = 16,
    DLE_ERR_UNKNOWN_NETWORK = 17,
    DLE_ERR_SEGMENT_VALIDATION = 18,  // "ERROR_SEGMENT_VALIDATION_FAILURE"
    DLE_ERR_NOT_INITIALISED = 19,     // a communicator used before its set-up
};

// Decisions of DownloadErrorHandler::classify, also the errorAction of a DLEErrorInfo.
enum DLEErrorAction : int32_t {
    DLE_ACTION_STOP_AND_REPORT = 0,  // pause, report event 7; the client may retry
    DLE_ACTION_RETRY = 1,            // the job is requeued by its worker
    DLE_ACTION_FATAL = 2,
    DLE_ACTION_FATAL_CLEANUP = 3,
    DLE_ACTION_FILE_CHANGED = 4,  // only a label on the file-changed error
    DLE_ACTION_WAIT = 5,          // wait waitSeconds on the download thread, then resume
    DLE_ACTION_RETRY_LIMIT = 6,
    DLE_ACTION_NONE = 7,  // nothing recorded
};

// Result codes of the engine's flat interface.
enum DLEResult : int32_t {
    DLE_OK = 0,
    DLE_PAUSE_REFUSED = 10,       // not running
    DLE_PREFERENCE_REFUSED = 20,  // running
    DLE_ALREADY = 30,             // already created or initialised, or start refused
    DLE_FAILED = -1,
    DLE_SERVER_FAILED = -2,  // talking to the server, or creating the jobs
    DLE_INVALID_PARAM = -3,
    DLE_NOT_INITIALISED = -4,
    DLE_RESUME_FILE_CHANGED = -999,
};

// errorCode values of a DLEErrorInfo.
enum DLEErrorCode : int32_t {
    DLE_CODE_NOT_FOUND = -4,
    DLE_CODE_AUTHENTICATION = -7,
    DLE_CODE_PROXY_AUTH = -8,
    DLE_CODE_JOB_CREATION = -9,
    DLE_CODE_INVALID = -10,
    DLE_CODE_PART_UNSUPPORTED = -15,
    DLE_CODE_ACCESS_DENIED = -20,
    DLE_CODE_DISK_FULL = -30,
    DLE_CODE_HTTP = -40,
    DLE_CODE_CONNECTION = -45,
    DLE_CODE_UNREACHABLE = -50,
    DLE_CODE_FILE_CHANGED = -55,
    DLE_CODE_SEGMENT_VALIDATION = -60,
    DLE_CODE_FILE_SYSTEM = -70,
    DLE_CODE_INVALID_PATH = -80,
    DLE_CODE_TARGET_EXISTS = -100,
};

// File-error numbers recorded after a failed file operation.
constexpr int32_t DLE_FILE_ERROR_DISK_FULL = 10020;
constexpr int32_t DLE_FILE_ERROR_OTHER = 10030;
