/*
 * Implements the retry policy declared in DownloadErrorHandler.h. Each classify call overwrites
 * result_ from the report, adds one to the error type's count in typeCounts_, and picks a decision
 * from the type. Some types also read that count or a per-segment count in segmentCounts_.
 * resetRetryCounts and resetIntermittentErrors let the owner forget counts between calls, so
 * whether an error is retried depends on how many came before it since the last reset. The static
 * helpers map file-system error numbers to result fields and find a disk-error number without
 * touching any handler's state.
 */
#include "download/DownloadErrorHandler.h"

#include "download/DLEErrorCodes.h"
#include "download/ProxyCredentialGate.h"
#include "download/VizFileUtils.h"
#include "download/VizLogger.h"
#include "util/Logger.h"

namespace {
// Twelve retries: the thirteenth error stops.
const int32_t kRetryLimit = 13;
// Two waits: the third back-off error stops.
const int32_t kBackoffLimit = 3;
// Ten retries of one segment.
const int32_t kSegmentRetryLimit = 11;
}  // namespace

// intermittentTypes_ lists the four types that resetIntermittentErrors forgets. The generator is
// seeded once from std::random_device, so different handlers draw different back-off delays.
DownloadErrorHandler::DownloadErrorHandler()
    : intermittentTypes_{DLE_ERR_TIMEOUT, DLE_ERR_PARSE, DLE_ERR_INTERMITTENT, DLE_ERR_CONNECTION},
      random_(std::random_device{}()) {}

// count has already been incremented by classify. Calls 1 to 12 retry. The 13th resets the type's
// count to zero and stops, so a 14th occurrence starts again at count 1 and is retried.
int32_t DownloadErrorHandler::classifyIntermittent(int32_t type, int32_t count, const char* name) {
    if (count < kRetryLimit) return DLE_ACTION_RETRY;
    typeCounts_[type] = 0;
    vizGetLogger()->info("Retry count overshoot for %s - %d", name, count);
    return DLE_ACTION_STOP_AND_REPORT;
}

// uniform_int_distribution bounds are inclusive, so the first delay is one of 10 to 14 and later
// ones one of 30 to 39.
uint32_t DownloadErrorHandler::backoffDelay(bool first) {
    return first ? std::uniform_int_distribution<uint32_t>(10, 14)(random_)
                 : std::uniform_int_distribution<uint32_t>(30, 39)(random_);
}

// Every field that classify sets is written before the switch, except waitSeconds. waitSeconds is
// set only on a WAIT decision and keeps its old value otherwise, so callers should read it only
// when the returned decision is WAIT.
int32_t DownloadErrorHandler::classify(const DLEErrorReport& report) {
    result_.extendedErrorCode = report.code;
    result_.message = report.message;
    result_.retryable = true;
    result_.errorAction = DLE_ACTION_STOP_AND_REPORT;

    // The count is bumped for every type, including NONE and types that never read it. The
    // std::map operator[] creates a missing entry as zero, so the first error of a type sees count
    // 1.
    const int32_t type = report.errorType;
    const int32_t old = typeCounts_[type];
    const int32_t count = old + 1;
    typeCounts_[type] = count;

    int32_t decision = DLE_ACTION_STOP_AND_REPORT;
    switch (type) {
        case DLE_ERR_NONE:
            result_.errorCode = 0;
            decision = DLE_ACTION_NONE;
            break;
        // The helper overwrites extendedErrorCode with the same number and replaces the report's
        // message with its own text. The path is empty here, so messages that name a path end with
        // an empty one.
        case DLE_ERR_FILE_SYSTEM:
            classifyFileSystemError(report.code, result_, std::string());
            decision = DLE_ACTION_STOP_AND_REPORT;
            break;
        // Access denied, disk full and dead connections keep the default decision: stop and
        // report, still marked retryable for the client.
        case DLE_ERR_ACCESS_DENIED:
            result_.errorCode = DLE_CODE_ACCESS_DENIED;
            break;
        case DLE_ERR_DISK_FULL:
            result_.errorCode = DLE_CODE_DISK_FULL;
            break;
        case DLE_ERR_NOT_FOUND:
            result_.errorCode = DLE_CODE_NOT_FOUND;
            result_.retryable = false;
            decision = DLE_ACTION_FATAL;
            break;
        // Unlike the intermittent types, this count is not reset at the limit, so the 13th, 14th
        // and every later occurrence stop until the owner clears the counts.
        case DLE_ERR_SERVER_UNREACHABLE:
            result_.errorCode = DLE_CODE_UNREACHABLE;
            if (count < kRetryLimit) {
                decision = DLE_ACTION_RETRY;
            } else {
                // Not reset: once the server has been out of reach this long,
                // every later occurrence stops at once.
                vizGetLogger()->error(nullptr, "Retry count overshoot for ERROR_HTTP_SERVER_UNREACHABLE - %d", count);
            }
            break;
        case DLE_ERR_CONNECTION:
            result_.errorCode = DLE_CODE_CONNECTION;
            decision = classifyIntermittent(type, count, "ERROR_HTTP_CONNECTION_ERR");
            break;
        case DLE_ERR_TIMEOUT:
            result_.errorCode = DLE_CODE_CONNECTION;
            decision = classifyIntermittent(type, count, "http_timeout_error");
            break;
        case DLE_ERR_AUTHENTICATION:
            result_.errorCode = DLE_CODE_AUTHENTICATION;
            result_.retryable = false;
            vizGetLogger()->info("Setting Fatal error for status code 401");
            decision = DLE_ACTION_FATAL;
            break;
        case DLE_ERR_PROXY_AUTH:
            result_.errorCode = DLE_CODE_PROXY_AUTH;
            // Credentials the proxy refused get their one more try only after
            // the back-off's first wait; none offered, or refused again: the
            // client is asked for others.
            if (report.proxyRefusals > 0 && report.proxyRefusals < ProxyCredentialGate::kTries) {
                // Only refusal counts from 1 up to one less than ProxyCredentialGate::kTries wait.
                // Zero or a larger count falls through to stop and report, and the type's own
                // count in typeCounts_ is not consulted, so any number of reports of one refusal
                // each wait.
                result_.waitSeconds = static_cast<int32_t>(backoffDelay(true));
                decision = DLE_ACTION_WAIT;
                vizGetLogger()->info("Proxy credentials refused. Retrying them in %d seconds", result_.waitSeconds);
            }
            break;
        case DLE_ERR_INTERMITTENT:
        case DLE_ERR_PARSE:
            result_.errorCode = DLE_CODE_HTTP;
            decision = classifyIntermittent(type, count, "ERROR_HTTP_INTERMITTENT");
            // A segment's server that said when to come back is asked again
            // only then.
            if (decision == DLE_ACTION_RETRY && type == DLE_ERR_INTERMITTENT && report.retryAfterSeconds > 0) {
                result_.waitSeconds = static_cast<int32_t>(report.retryAfterSeconds);
                decision = DLE_ACTION_WAIT;
                vizGetLogger()->info(
                    "Retrying ERROR_HTTP_INTERMITTENT after Retry-After. Retry Count- %d, Retry Val- %d", count,
                    static_cast<int>(report.retryAfterSeconds));
            }
            break;
        case DLE_ERR_BACKOFF:
            result_.errorCode = DLE_CODE_HTTP;
            // old is the count before this error. The 1st back-off draws a short wait (old 0), the
            // 2nd a long one, and the 3rd fails count < 3 and stops.
            if (count < kBackoffLimit) {
                // First wait 10 to 14 s, later ones 30 to 39 s; a longer
                // Retry-After from the server wins.
                uint32_t delay = backoffDelay(old == 0);
                if (report.retryAfterSeconds > delay) delay = report.retryAfterSeconds;
                result_.waitSeconds = static_cast<int32_t>(delay);
                decision = DLE_ACTION_WAIT;
                vizGetLogger()->info("Retrying in http_backoff_error. Retry Count- %d, Retry Val- %d", count,
                                     static_cast<int>(delay));
            } else {
                // This reset makes the next back-off after a stop start over with the short first
                // wait.
                typeCounts_[type] = 0;
                vizGetLogger()->info("Retry count overshoot for http_backoff_error - %d", count);
            }
            break;
        case DLE_ERR_DEAD_CONNECTIONS:
            result_.errorCode = DLE_CODE_CONNECTION;
            break;
        case DLE_ERR_SEGMENT_VALIDATION: {
            result_.errorCode = DLE_CODE_SEGMENT_VALIDATION;
            // segmentCounts_ is separate from typeCounts_, so failures on one segment do not count
            // towards another. The 11th failure of one segment is fatal and resets that segment's
            // count; retryable stays true.
            const int32_t segmentCount = ++segmentCounts_[report.segmentIndex];
            if (segmentCount < kSegmentRetryLimit) {
                decision = DLE_ACTION_RETRY;
            } else {
                segmentCounts_[report.segmentIndex] = 0;
                vizGetLogger()->info("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - %d", segmentCount);
                decision = DLE_ACTION_FATAL;
            }
            break;
        }
        default:
            // Types 4, 5, 15, 17 and anything unknown.
            result_.errorCode = DLE_CODE_HTTP;
            result_.retryable = false;
            decision = DLE_ACTION_FATAL;
            break;
    }
    // errorAction always matches the returned decision, so getResult gives the same answer as the
    // return value.
    result_.errorAction = decision;
    return decision;
}

// A null out is ignored.
void DownloadErrorHandler::getResult(DLEErrorInfo* out) const {
    if (out) *out = result_;
}

void DownloadErrorHandler::resetRetryCounts() {
    typeCounts_.clear();
}

// Erasing the entries gives the same result as setting them to zero, since retryCount and
// classify's operator[] both treat a missing type as zero. Other types, such as server-unreachable
// and back-off, keep their counts.
void DownloadErrorHandler::resetIntermittentErrors() {
    if (typeCounts_.empty()) return;
    for (int32_t type : intermittentTypes_) {
        auto it = typeCounts_.find(type);
        if (it == typeCounts_.end()) continue;
        vizGetLogger()->info("resetting intermitent error %d from to %d to 0", type, it->second);
        typeCounts_.erase(it);
    }
}

// Independent of any handler state; NOT_FOUND and AUTHENTICATION are also the two named types that
// classify marks fatal.
bool DownloadErrorHandler::isFatal(int32_t errorType) {
    return errorType == DLE_ERR_FILE_CHANGED || errorType == DLE_ERR_HTTP_GENERAL || errorType == DLE_ERR_NOT_FOUND ||
           errorType == DLE_ERR_AUTHENTICATION;
}

// errorAction is set to stop and report whatever it held before. Only the final general branch
// clears retryable, so access denied, invalid path and disk full stay retryable.
void DownloadErrorHandler::classifyFileSystemError(int32_t number, DLEErrorInfo& result, const std::string& path) {
    result.extendedErrorCode = number;
    result.errorAction = DLE_ACTION_STOP_AND_REPORT;
    result.retryable = true;
    if (number == 13 || number == 513) {
        result.errorCode = DLE_CODE_ACCESS_DENIED;
        result.message = "Access is denied to read or write the file (or directory) at the given location: " + path;
    } else if (number == 514) {
        result.errorCode = DLE_CODE_INVALID_PATH;
        result.message =
            "The path used is invalid or unavailable and hence operation is not permitted at this path:" + path;
    } else if (number == DLE_FILE_ERROR_DISK_FULL) {
        result.errorCode = DLE_CODE_DISK_FULL;
        result.message = "The disk is full to create file at:" + path;
    } else {
        result.errorCode = DLE_CODE_FILE_SYSTEM;
        result.message = "There is some error in handling the file system.";
        result.retryable = false;
    }
}

// The function only asks whether `bytes` still fit at `path`; it does not check which error
// actually occurred. If there is no room it returns the disk-full number, and otherwise it returns
// the general file-error number.
int32_t DownloadErrorHandler::diskErrorCode(const std::string& path, uint64_t bytes) {
    int flag = 0;
    if (!vizHasFreeSpace(path, bytes, &flag)) return DLE_FILE_ERROR_DISK_FULL;
    vizGetLogger()->trace("some exception has come");
    return DLE_FILE_ERROR_OTHER;
}

// These read without inserting, so querying a type or segment never creates a zero entry.
int32_t DownloadErrorHandler::retryCount(int32_t errorType) const {
    auto it = typeCounts_.find(errorType);
    return it == typeCounts_.end() ? 0 : it->second;
}

int32_t DownloadErrorHandler::segmentRetryCount(uint32_t segmentIndex) const {
    auto it = segmentCounts_.find(segmentIndex);
    return it == segmentCounts_.end() ? 0 : it->second;
}
