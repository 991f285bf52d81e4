/*
 * Turns HTTP statuses and transport stream errors into the engine's error types. typeForHttpStatus
 * chooses a type from the status and the two preference flags. mapStreamError switches on the
 * error domain and then on the code. Besides the type, it builds a report message, a log line and,
 * for one case, a pause. The helpers in the anonymous namespace format those log lines and choose
 * between the system's text and the C library's text.
 */
#include "download/HttpErrorMapping.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace HttpErrorMapping {

// Only 408, 429, 503 and 504 depend on the flags. With noRetrial set, each of them becomes the
// general HTTP error. Otherwise a single-stream download gets the backoff type, and a segmented
// one gets timeout (408), intermittent (503, 504) or general (429).
int32_t typeForHttpStatus(int32_t status, bool noRetrial, bool singleStream) {
    // 207 and the redirects such as 301 are outside this set, so they fall to the default general
    // error.
    if (status == 100 || (status >= 200 && status <= 206) || status == 304) return DLE_ERR_NONE;
    switch (status) {
        case 401:
            return DLE_ERR_AUTHENTICATION;
        case 404:
            return DLE_ERR_NOT_FOUND;
        case 407:
            return DLE_ERR_PROXY_AUTH;
        case 408:
            if (noRetrial) return DLE_ERR_HTTP_GENERAL;
            return singleStream ? DLE_ERR_BACKOFF : DLE_ERR_TIMEOUT;
        case 429:
            return (singleStream && !noRetrial) ? DLE_ERR_BACKOFF : DLE_ERR_HTTP_GENERAL;
        case 503:
        case 504:
            if (noRetrial) return DLE_ERR_HTTP_GENERAL;
            return singleStream ? DLE_ERR_BACKOFF : DLE_ERR_INTERMITTENT;
        default:
            return DLE_ERR_HTTP_GENERAL;
    }
}

namespace {

// Formats one number into a log line of at most 255 characters; snprintf truncates longer text.
// The code is passed as long to match the format's %ld.
std::string withCode(const char* format, int64_t code) {
    char line[256];
    std::snprintf(line, sizeof line, format, static_cast<long>(code));
    return line;
}

// Builds the log line for a domain handled by no other case. Known domains are named, for example
// SSL with -9807 gives "CFReadStreamGetError returned kCFStreamErrorDomainSSL (3, -9807)". Unnamed
// ones such as Unknown and None print only the numbers, as in "(99, 4)". Both forms end with a
// newline.
std::string domainLine(StreamErrorDomain domain, int64_t code) {
    const char* name = nullptr;
    switch (domain) {
        case StreamErrorDomain::MacOSStatus:
            name = "kCFStreamErrorDomainMacOSStatus";
            break;
        case StreamErrorDomain::SSL:
            name = "kCFStreamErrorDomainSSL";
            break;
        case StreamErrorDomain::SystemConfiguration:
            name = "kCFStreamErrorDomainSystemConfiguration";
            break;
        case StreamErrorDomain::WinSock:
            name = "kCFStreamErrorDomainWinSock";
            break;
        case StreamErrorDomain::Custom:
            name = "kCFStreamErrorDomainCustom";
            break;
        case StreamErrorDomain::FTP:
            name = "kCFStreamErrorDomainFTP";
            break;
        case StreamErrorDomain::Mach:
            name = "kCFStreamErrorDomainMach";
            break;
        case StreamErrorDomain::NetServices:
            name = "kCFStreamErrorDomainNetServices";
            break;
        case StreamErrorDomain::SOCKS:
            name = "kCFStreamErrorDomainSOCKS";
            break;
        default:
            break;
    }
    char line[256];
    if (name) {
        std::snprintf(line, sizeof line, "CFReadStreamGetError returned %s (%d, %ld)\n", name, static_cast<int>(domain),
                      static_cast<long>(code));
    } else {
        std::snprintf(line, sizeof line, "CFReadStreamGetError returned (%d, %ld)\n", static_cast<int>(domain),
                      static_cast<long>(code));
    }
    return line;
}

// Prefers the transport's own text; when it is empty, strerror gives the C library's description
// of number.
std::string textOr(const std::string& text, int number) {
    if (!text.empty()) return text;
    return std::strerror(number);
}

}  // namespace

// Each domain branch returns from inside the switch, and errorType is always overwritten. pauseMs
// stays 0 except for a lost connection.
StreamErrorResult mapStreamError(const StreamError& error) {
    StreamErrorResult r;
    const int64_t code = error.code;
    switch (error.domain) {
        case StreamErrorDomain::HTTP:
            switch (code) {
                // This case and the proxy failure return at once with their own log lines. The
                // other HTTP codes break out to the shared log line below.
                case kHttpConnectionLost:
                    r.errorType = DLE_ERR_CONNECTION;
                    r.message = "Connection Dropped";
                    r.logLine = "Http connection dropped (-4 ISSUE encountered)";
                    r.pauseMs = 700;
                    return r;
                case kHttpBadUrl:
                    r.errorType = DLE_ERR_NOT_FOUND;
                    r.message = "Could not retreive url for request/response.";
                    break;
                case kHttpRedirectionLoop:
                    r.errorType = DLE_ERR_REDIRECT_LOOP;
                    r.message = "A loop was detected during redirection.";
                    break;
                case kHttpParseFailure:
                    r.errorType = DLE_ERR_PARSE;
                    r.message = "Could not parse the request/response.";
                    break;
                case kHttpAuthTypeUnsupported:
                    r.errorType = DLE_ERR_AUTHENTICATION;
                    r.message = "The type of authentication to be applied to a request is not supported.";
                    break;
                case kHttpBadUserName:
                    r.errorType = DLE_ERR_AUTHENTICATION;
                    r.message = "The username was in a format not suitable for applying to the request.";
                    break;
                case kHttpBadPassword:
                    r.errorType = DLE_ERR_AUTHENTICATION;
                    r.message = "The password was in a format not suitable for applying to the request.";
                    break;
                case kHttpProxyConnectionFailure:
                    r.errorType = DLE_ERR_SERVER_UNREACHABLE;
                    // The message and the log line each keep their own wording for this code.
                    r.message = "http 2094 error (http proxy may be set)";
                    r.logLine =
                        "Http -2094 encoutered: mapping it to server not reachable (this may be due to "
                        "http proxy set by user)";
                    return r;
                default:
                    r.errorType = DLE_ERR_UNKNOWN_NETWORK;
                    r.message = "An unknown error has occured.";
                    break;
            }
            // Every HTTP code that breaks out of the inner switch, the unknown ones included, gets
            // this line. For example, -1 gives "Http error has occured - -1".
            r.logLine = withCode("Http error has occured - %ld", code);
            return r;
        case StreamErrorDomain::Posix: {
            // The POSIX code is an error number, so an empty system text falls back to strerror of
            // that same code.
            const int number = static_cast<int>(code);
            r.message = textOr(error.systemText, number);
            if (code == DLE_ERRNO_ETIMEDOUT) {
                r.errorType = DLE_ERR_TIMEOUT;
                r.logLine = withCode("handleErrorDomainPosixError error has occured - %ld HTTP Request Timeout", code);
            } else if (code == DLE_ERRNO_ENETRESET || code == DLE_ERRNO_ECONNREFUSED) {
                r.errorType = DLE_ERR_CONNECTION;
                r.logLine =
                    withCode("handleErrorDomainPosixError error has occured - %ld ERROR_HTTP_CONNECTION_ERR", code);
            } else {
                r.errorType = DLE_ERR_SERVER_UNREACHABLE;
                r.logLine =
                    withCode("handleErrorDomainPosixError error has occured - %ld ERROR_HTTP_SERVER_UNREACHABLE", code);
            }
            return r;
        }
        case StreamErrorDomain::NetDB:
            // No such host (8) reads as the network being unavailable. Any other NetDB code is a
            // general error logged with its number.
            if (code == DLE_NETDB_NONAME) {
                r.errorType = DLE_ERR_SERVER_UNREACHABLE;
                r.message = "Network unavailable.";
                r.logLine = r.message;
            } else {
                r.errorType = DLE_ERR_HTTP_GENERAL;
                r.message = "An unknown error has occured.";
                r.logLine = withCode("NetDBError error has occured - %ld", code);
            }
            return r;
        default:
            r.errorType = DLE_ERR_HTTP_GENERAL;
            // With no system text, this falls back to the thread's current errno, not to the
            // error's code.
            r.message = textOr(error.systemText, errno);
            r.logLine = domainLine(error.domain, code);
            return r;
    }
}

}  // namespace HttpErrorMapping
