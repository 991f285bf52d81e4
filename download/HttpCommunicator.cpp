/*
 * Runs the HTTP side of the download engine over a platform::HttpStream: HEAD probes for size and
 * range support, and plain or ranged GETs read in bounded steps. init must run first. initGet or
 * initRangedGet then build one request, marked by requestPrepared_, and readStep is called
 * repeatedly. Each readStep waits for the response, follows redirects itself, handles a proxy 407
 * once through checkAuthFailAndRetry, and parses headers and cookies on the first data. Failures
 * are mapped into report_, which getErrorReport hands out. The object's mutex guards stream
 * replacement and cancellation, and cancel waits while reading_ marks a read in progress.
 */
#include "download/HttpCommunicator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "download/DLEErrorCodes.h"
#include "download/DLEPlatformErrors.h"
#include "download/DLEPreferences.h"
#include "download/DownloadErrorHandler.h"
#include "download/HttpCookieStorage.h"
#include "download/ProxyHolder.h"
#include "download/UrlEscaper.h"
#include "download/VizLogger.h"
#include "platform/HttpStream.h"
#include "util/Logger.h"
#include "util/Mutex.h"

using HttpErrorMapping::StreamError;
using HttpErrorMapping::StreamErrorDomain;

namespace {

const char kTag[] = "DLEHTTPCommunicator::HttpCommunicator";

// ---- engine services (logger, NTLM lock) -------------------------------------

void logAt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logAt(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Only warnings and above carry the tag; lower levels are logged without it.
    vizGetLogger()->vlog(level, level >= quil::LEVEL_WARN ? kTag : nullptr, nullptr, format, args);
    va_end(args);
}

// NTLM exchanges of every communicator of the process run one at a time.
// Created before main() so that no two threads can race to create it.
Mutex gNtlmLock("DLEHTTPCommunicator::HttpCommunicator::NTLM");

// ---- preferences ------------------------------------------------------------

bool prefIsHttps(const DLEPreferences* p) {
    return p->isHttps != 0;
}
uint32_t prefPort(const DLEPreferences* p) {
    return p->port;
}
std::string prefHost(const DLEPreferences* p) {
    return p->host;
}
std::string prefPath(const DLEPreferences* p) {
    return p->path;
}
std::string prefUserAgent(const DLEPreferences* p) {
    return p->userAgent;
}
const HTTPHeaderArray* prefHeaders(DLEPreferences* p) {
    return &p->getHeaderArray();
}
std::string prefProxyUser(const DLEPreferences* p) {
    return p->pref.proxyUserName;
}
std::string prefProxyPassword(const DLEPreferences* p) {
    return p->pref.proxyPassword;
}
bool prefSingleStream(const DLEPreferences* p) {
    return p->singleStream;
}
bool prefNoRetrial(const DLEPreferences* p) {
    return p->noRetrial;
}
uint32_t prefMaxRetryAfter(const DLEPreferences* p) {
    // Zero means unset and falls back to 60 seconds, so Retry-After values are always capped.
    return p->maxRetryAfter == 0 ? 60 : p->maxRetryAfter;
}

// ---- small helpers ------------------------------------------------------------

std::string lower(std::string s) {
    // Casting to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameName(const std::string& a, const std::string& b) {
    // Lengths are compared first because std::equal reads b for as many characters as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Adds `name: value` to `list`, replacing the value of an earlier header of
// the same name in its place.
void setHeader(platform::HttpHeaderList* list, const std::string& name, const std::string& value) {
    for (auto& field : *list) {
        if (sameName(field.first, name)) {
            field.second = value;
            return;
        }
    }
    list->emplace_back(name, value);
}

bool isRedirectStatus(int status) {
    // Only these statuses make awaitResponse look for a Location header to follow.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolves a Location value against the URL it was received for.
std::string resolveLocation(const std::string& base, const std::string& location) {
    size_t sep = location.find("://");
    if (sep != std::string::npos && location.find_first_of("/?#") > sep) return location;
    size_t baseSep = base.find("://");
    // A base without a scheme gives an empty result, which followRedirect rejects as a bad URL.
    if (baseSep == std::string::npos) return std::string();
    std::string scheme = base.substr(0, baseSep);
    if (location.compare(0, 2, "//") == 0) return scheme + ":" + location;
    size_t pathStart = base.find('/', baseSep + 3);
    std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string basePath = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    // The base's query and fragment are dropped: "/a/b?q" becomes "/a/b".
    basePath = basePath.substr(0, basePath.find_first_of("?#"));
    // An empty Location resolves to the base URL without its query.
    if (location.empty()) return origin + basePath;
    if (location[0] == '?') return origin + basePath + location;
    // A relative path replaces the base's last segment: base path "/a/b" with "c" gives origin +
    // "/a/c".
    return origin + basePath.substr(0, basePath.rfind('/') + 1) + location;
}

// POSIX and NetDB codes go through the dleReported conversions; HTTP, SSL and unknown codes are
// kept as they are. POSIX text comes from strerror of the raw code.
StreamError toStreamError(const platform::HttpError& e) {
    StreamError out;
    switch (e.domain) {
        case platform::HttpErrorDomain::kPosix:
            out.domain = StreamErrorDomain::Posix;
            out.code = dleReportedErrno(static_cast<int>(e.code));
            out.systemText = std::strerror(static_cast<int>(e.code));
            break;
        case platform::HttpErrorDomain::kNetDB:
            out.domain = StreamErrorDomain::NetDB;
            out.code = dleReportedNetDbError(static_cast<int>(e.code));
            out.systemText = e.message;
            break;
        case platform::HttpErrorDomain::kHttp:
            out.domain = StreamErrorDomain::HTTP;
            out.code = e.code;
            out.systemText = e.message;
            break;
        case platform::HttpErrorDomain::kSsl:
            out.domain = StreamErrorDomain::SSL;
            out.code = e.code;
            out.systemText = e.message;
            break;
        default:
            out.domain = StreamErrorDomain::Unknown;
            out.code = e.code;
            // An unknown domain gets fallback text, so its systemText is not empty.
            out.systemText = e.message.empty() ? "unknown transport error" : e.message;
            break;
    }
    return out;
}

StreamError timedOutError() {
    // Used by readBlocking when no response arrives within kTurns waits.
    return StreamError{StreamErrorDomain::Posix, DLE_ERRNO_ETIMEDOUT, std::strerror(ETIMEDOUT)};
}

// kTurns waits of turnMs_ each bound one readStep or readBlocking call. kMaxRedirects bounds the
// visited-URL list. kHeadBufferSize sizes the scratch buffer of a HEAD probe.
const uint32_t kTurns = 10;
const int kMaxRedirects = 10;
const uint32_t kHeadBufferSize = 4096;

}  // namespace

// The last response's header fields by name (any case); repeated fields are
// joined with ", ", and the "Set-Cookie" values are also kept one by one.
struct HttpCommunicator::ResponseHeaders {
    std::map<std::string, std::string> byName;
    std::vector<std::string> setCookies;

    // Keys are lowercased, so the fields "Vary: a" and "vary: b" become one entry, "vary" -> "a,
    // b".
    explicit ResponseHeaders(const platform::HttpHeaderList& fields) {
        for (const auto& field : fields) {
            std::string key = lower(field.first);
            auto it = byName.find(key);
            if (it == byName.end())
                byName.emplace(key, field.second);
            else
                it->second += ", " + field.second;
            // Set-Cookie values are also kept one by one, since cookie dates contain commas and
            // would blur in the joined form.
            if (key == "set-cookie") setCookies.push_back(field.second);
        }
    }

    // The lookup lowercases the name, so "Retry-After" finds "retry-after"; on a miss *value is
    // left untouched.
    bool find(const std::string& name, std::string* value) const {
        auto it = byName.find(lower(name));
        if (it == byName.end()) return false;
        *value = it->second;
        return true;
    }
};

HttpCommunicator::HttpCommunicator(ProxyHolder* proxyHolder, DLEPreferences* preferences)
    : proxyHolder_(proxyHolder), preferences_(preferences) {
    // Sets up the object's own mutex, which every DLEMutexLocker in this file takes; the
    // destructor tears it down.
    DLEMutex::init();
}

HttpCommunicator::~HttpCommunicator() {
    // The stream is cancelled and dropped before the mutex is destroyed.
    closeStream();
    DLEMutex::destroy();
}

bool HttpCommunicator::init(ProxyHolder* proxyHolder, DLEPreferences* preferences) {
    // A second init does nothing, and its new holder and preferences are ignored until cancel
    // clears initialised_.
    if (initialised_) return true;
    DLEMutexLocker lock(*this);
    proxyHolder_ = proxyHolder;
    preferences_ = preferences;
    closeStream();
    request_.reset();
    requestPrepared_ = false;
    cancelled_ = false;
    reading_ = false;
    streamError_ = false;
    // host_ and path_ are cached here; normaliseUrl uses the preferences only for whichever of
    // them is empty.
    if (preferences_) {
        host_ = prefHost(preferences_);
        path_ = prefPath(preferences_);
    }
    initialised_ = true;
    return true;
}

std::string HttpCommunicator::normaliseUrl(const std::string& host, const std::string& path, bool includePort) const {
    if (!preferences_) return std::string();
    return UrlEscaper::composeUrl(prefIsHttps(preferences_), host.empty() ? prefHost(preferences_) : host,
                                  prefPort(preferences_), path.empty() ? prefPath(preferences_) : path, includePort);
}

std::string HttpCommunicator::getRequestUrl() const {
    return normaliseUrl(host_, path_, true);
}

// ---- errors -------------------------------------------------------------------

void HttpCommunicator::setError(int32_t type, int32_t code, const std::string& message) {
    report_ = DLEErrorReport();
    report_.errorType = type;
    report_.code = code;
    report_.message = message;
    // The gate's refusal count is reported only when this object offered credentials itself;
    // otherwise a 407 carries zero refusals.
    if (type == DLE_ERR_PROXY_AUTH) report_.proxyRefusals = offeredCredentials_ ? credentialGate().refusals() : 0;
    // Retry-After is read for back-off errors, and for a 503 only when honourRetryAfter_ is set.
    if (type == DLE_ERR_BACKOFF || (type == DLE_ERR_INTERMITTENT && code == 503 && honourRetryAfter_)) {
        std::string value;
        if (responseHeaders_ && responseHeaders_->find("Retry-After", &value)) {
            char* end = nullptr;
            unsigned long long seconds = std::strtoull(value.c_str(), &end, 10);
            // Non-numeric or negative values count as 0 seconds: "soon" gives 0, "120" gives 120.
            if (end == value.c_str() || value[0] == '-') seconds = 0;
            uint32_t limit = preferences_ ? prefMaxRetryAfter(preferences_) : 60;
            // Over the limit, the error becomes a general HTTP error instead of a timed retry.
            // With the default limit of 60, a value of 90 is logged and made fatal, while 30 sets
            // retryAfterSeconds to 30.
            if (seconds > limit) {
                logAt(30,
                      "Value in Retry-After Header (%d) is greater than the Maximum Retryable value (%d). "
                      "Treating it as a Fatal error.",
                      static_cast<int>(std::min<unsigned long long>(seconds, INT32_MAX)), static_cast<int>(limit));
                report_.errorType = DLE_ERR_HTTP_GENERAL;
            } else {
                report_.retryAfterSeconds = static_cast<uint32_t>(seconds);
            }
        }
    }
}

void HttpCommunicator::setStreamError(const StreamError& error) {
    // The mapping chooses the error type, the message and an optional pause. The pause is slept on
    // the caller's thread before report_ is set.
    HttpErrorMapping::StreamErrorResult r = HttpErrorMapping::mapStreamError(error);
    logAt(50, "%s", r.logLine.c_str());
    if (r.pauseMs) clock_->sleepMs(r.pauseMs);
    setError(r.errorType, static_cast<int32_t>(error.code), r.message);
}

void HttpCommunicator::setStreamError() {
    // Without a stream, the failure is reported as a bad URL.
    if (stream_)
        setStreamError(toStreamError(stream_->error()));
    else
        setStreamError(StreamError{StreamErrorDomain::HTTP, HttpErrorMapping::kHttpBadUrl, ""});
}

// Returns true for statuses the mapping treats as no error; any other status sets report_ with the
// status as its code. The noRetrial and single-stream preferences feed into the type chosen.
bool HttpCommunicator::classifyStatus(int32_t status) {
    bool noRetrial = preferences_ && prefNoRetrial(preferences_);
    bool single = preferences_ && prefSingleStream(preferences_);
    int32_t type = HttpErrorMapping::typeForHttpStatus(status, noRetrial, single);
    if (type == DLE_ERR_NONE) return true;
    logAt(50, "The error has come and the http error code is - %d", status);
    if (type == DLE_ERR_HTTP_GENERAL) logAt(50, "Http error has occured - %d", status);
    setError(type, status, std::string());
    return false;
}

// ---- requests -----------------------------------------------------------------

platform::HttpStream* HttpCommunicator::createRequest(const std::string& url, const std::string& method,
                                                      bool withCookies, bool autoRedirect,
                                                      const HTTPHeaderArray* headers, bool onRunLoop) {
    // Headers are applied in a fixed order: cookies, then User-Agent, then the caller's headers. A
    // caller's own Cookie or User-Agent header therefore replaces the generated one in place.
    auto request = std::make_unique<platform::HttpRequest>();
    request->method = method;
    request->url = url;
    if (withCookies) {
        std::string cookies = HttpCookieStorage::shared().cookieHeaderForUrl(url);
        if (!cookies.empty()) setHeader(&request->headers, "Cookie", cookies);
    }
    if (preferences_) setHeader(&request->headers, "User-Agent", prefUserAgent(preferences_));
    if (headers) {
        for (const HTTPHeader& h : *headers) setHeader(&request->headers, h.headerName(), h.headerValue());
    }
    request_ = std::move(request);
    autoRedirect_ = autoRedirect;
    // visitedUrls_ restarts from this URL, so redirect-loop detection covers this request only.
    visitedUrls_.assign(1, url);
    scheduled_ = onRunLoop;
    // The authentication flags belong to one request and are cleared before its stream starts.
    credentialsApplied_ = false;
    authChecked_ = false;
    proxyAuthRequired_ = false;
    offeredCredentials_ = false;
    // The stream pointer is returned even when starting failed; that failure is left in report_ by
    // startStream.
    startStream();
    return stream_.get();
}

bool HttpCommunicator::startStream() {
    // The new stream is created outside the lock and swapped in under it, so cancel finds either
    // the old stream or the new one.
    std::unique_ptr<platform::HttpStream> fresh = platform::HttpStream::create(share_);
    // The proxy is chosen again on every start from the request's current URL, because a redirect
    // may lead to a host with a different proxy.
    request_->proxy = platform::HttpProxy();
    if (proxyHolder_) {
        std::shared_ptr<ProxyManager> manager = proxyHolder_->getProxyManager();
        if (manager) {
            std::shared_ptr<const ProxyDictionary> dict = manager->gProxyDict();
            if (dict) request_->proxy = dict->proxyFor(request_->url);
        }
    }
    {
        DLEMutexLocker lock(*this);
        closeStream();
        stream_ = std::move(fresh);
        // A cancel that arrived while the stream was being built still reaches the new stream.
        if (cancelled_) stream_->cancel();
    }
    currentUrl_ = request_->url;
    headersParsed_ = false;
    atEnd_ = false;
    streamError_ = false;
    responseHeaders_.reset();
    statusCode_ = 0;
    // Response state is cleared before starting, so nothing from the previous response survives a
    // redirect or a credential round.
    if (!stream_->start(*request_)) {
        setStreamError();
        return false;
    }
    return true;
}

void HttpCommunicator::closeStream() {
    if (stream_) {
        // The stream is cancelled before it is destroyed, which wakes any wait on it.
        stream_->cancel();
        stream_.reset();
    }
}

void HttpCommunicator::close() {
    DLEMutexLocker lock(*this);
    closeStream();
    // Clearing requestPrepared_ makes the next initGet or initRangedGet build a fresh request.
    requestPrepared_ = false;
}

bool HttpCommunicator::initRangedGet(uint64_t firstByte, uint64_t lastByte) {
    if (!initialised_) {
        setError(DLE_ERR_NOT_INITIALISED, 0, std::string());
        return false;
    }
    // Once a request is prepared, later calls return at once and ignore new byte bounds until
    // requestPrepared_ is cleared.
    if (requestPrepared_) return true;
    HTTPHeaderArray headers;
    // The range is inclusive: firstByte 0 and lastByte 1023 give "bytes=0-1023", which is 1024
    // bytes.
    headers.emplace_back("Range", "bytes=" + std::to_string(firstByte) + "-" + std::to_string(lastByte));
    if (!ifRange_.empty()) headers.emplace_back("If-Range", ifRange_);
    // Custom headers come after Range, so a custom Range or If-Range header replaces the generated
    // one through setHeader.
    if (const HTTPHeaderArray* custom = preferences_ ? prefHeaders(preferences_) : nullptr) {
        headers.insert(headers.end(), custom->begin(), custom->end());
    }
    {
        DLEMutexLocker lock(*this);
        closeStream();
    }
    // The GET carries cookies and follows redirects on its own.
    createRequest(getRequestUrl(), "GET", true, true, &headers, true);
    requestPrepared_ = true;
    rangeStart_ = firstByte;
    return stream_ != nullptr;
}

bool HttpCommunicator::initGet() {
    if (!initialised_) {
        setError(DLE_ERR_NOT_INITIALISED, 0, std::string());
        return false;
    }
    if (requestPrepared_) return true;
    {
        DLEMutexLocker lock(*this);
        closeStream();
    }
    createRequest(getRequestUrl(), "GET", true, true, preferences_ ? prefHeaders(preferences_) : nullptr, true);
    logAt(10, "Stream status %d", stream_ ? static_cast<int>(stream_->state()) : -1);
    requestPrepared_ = true;
    rangeStart_ = 0;
    return stream_ != nullptr;
}

// ---- reading ------------------------------------------------------------------

bool HttpCommunicator::beginStreamUse() {
    // The check and the flag are set under the lock. Cancel either makes this call return false or
    // sees reading_ and waits for the read to end.
    DLEMutexLocker lock(*this);
    if (cancelled_ || !stream_) return false;
    reading_ = true;
    return true;
}

void HttpCommunicator::endStreamUse() {
    reading_ = false;
}

bool HttpCommunicator::followRedirect() {
    std::string location;
    if (!stream_->header("Location", &location) || location.empty()) return true;  // final as it is
    // The redirect's own cookies count, as a browser's would.
    responseHeaders_ = std::make_unique<ResponseHeaders>(stream_->headers());
    if (!responseHeaders_->setCookies.empty()) {
        HttpCookieStorage::shared().setCookiesFromResponse(responseHeaders_->setCookies, currentUrl_);
    }
    std::string next = resolveLocation(currentUrl_, location);
    // A result without "://" makes the scheme check see the whole string, so it is rejected.
    std::string scheme = lower(next.substr(0, next.find("://")));
    if (next.empty() || (scheme != "http" && scheme != "https")) {
        setStreamError(StreamError{StreamErrorDomain::HTTP, HttpErrorMapping::kHttpBadUrl, ""});
        return false;
    }
    // visitedUrls_ holds the first URL plus one entry per hop. With kMaxRedirects at 10, the
    // eleventh redirect finds 11 URLs listed and is refused, as is any URL already visited.
    if (static_cast<int>(visitedUrls_.size()) > kMaxRedirects ||
        std::find(visitedUrls_.begin(), visitedUrls_.end(), next) != visitedUrls_.end()) {
        setStreamError(StreamError{StreamErrorDomain::HTTP, HttpErrorMapping::kHttpRedirectionLoop, ""});
        return false;
    }
    visitedUrls_.push_back(next);
    const int status = stream_->statusCode();
    request_->url = next;
    // A 303 turns the request into a GET (a HEAD stays a HEAD); 301, 302, 307 and 308 keep the
    // method.
    if (status == 303 && request_->method != "HEAD") request_->method = "GET";
    // The cookies of the new URL, never those of the old host.
    platform::HttpHeaderList kept;
    for (const auto& field : request_->headers) {
        if (!sameName(field.first, "Cookie")) kept.push_back(field);
    }
    std::string cookies = HttpCookieStorage::shared().cookieHeaderForUrl(next);
    // Other headers, such as Range and User-Agent, are kept in their order after the new Cookie
    // header.
    request_->headers.clear();
    if (!cookies.empty()) request_->headers.emplace_back("Cookie", cookies);
    request_->headers.insert(request_->headers.end(), kept.begin(), kept.end());
    return startStream();
}

// Waits up to waitMs for a response header, following redirects within the call. Returns 1 when a
// final response, or the body before a failure, is ready; 0 on cancel or failure; and -1 when
// nothing has arrived yet.
int HttpCommunicator::awaitResponse(uint32_t waitMs) {
    // Each redirect starts a new stream; the loop is bounded by the redirect limit.
    for (int hop = 0; hop <= kMaxRedirects + 1; ++hop) {
        if (cancelled_) return 0;
        switch (stream_->waitForResponse(waitMs)) {
            case platform::HttpStream::State::kReceiving:
            case platform::HttpStream::State::kAtEnd:
                // A redirect status without a Location header is returned as the final response.
                if (autoRedirect_ && isRedirectStatus(stream_->statusCode())) {
                    std::string location;
                    if (stream_->header("Location", &location) && !location.empty()) {
                        if (!followRedirect()) return 0;
                        continue;
                    }
                }
                return 1;
            case platform::HttpStream::State::kError:
                // A response that failed after its header: the body bytes
                // that came before the failure are read first.
                if (stream_->statusCode() != 0 && !(autoRedirect_ && isRedirectStatus(stream_->statusCode()))) return 1;
                logAt(10, "ReadStreamClientCallBack returned kCFStreamEventErrorOccurred");
                // Reporting is deferred: the caller sees streamError_ and calls setStreamError
                // itself.
                streamError_ = true;
                return 0;
            case platform::HttpStream::State::kCancelled:
                return 0;
            default:
                // Any other state counts as nothing yet, and the caller's next turn waits again.
                return -1;
        }
    }
    // A backstop only: followRedirect's own limit stops the redirects before this loop runs out.
    return 0;
}

// Copies what has arrived, up to maxBytes, waiting at most waitMs for the
// first byte. Returns 1 data (or nothing yet), 2 end, 0 failure. Bytes that
// arrived before a failure are returned first; the failure comes with the
// next call.
int HttpCommunicator::readAvailable(uint8_t* buffer, uint32_t maxBytes, uint32_t waitMs, uint32_t* got) {
    *got = 0;
    // Only the first read may wait; each later read just drains what has already arrived, so the
    // call never waits again once data has come.
    uint32_t wait = waitMs;
    while (*got < maxBytes) {
        size_t n = 0;
        platform::HttpStream::ReadResult r =
            stream_->read(reinterpret_cast<char*>(buffer) + *got, maxBytes - *got, &n, wait);
        wait = 0;
        switch (r) {
            // kData loops to fill more of the buffer: with maxBytes 4096, 1000 bytes followed by
            // 3096 bytes returns 1 with got 4096.
            case platform::HttpStream::ReadResult::kData:
                *got += static_cast<uint32_t>(n);
                continue;
            case platform::HttpStream::ReadResult::kTimedOut:
                // A timeout is not a failure; whatever was gathered, possibly nothing, is returned
                // as data.
                return 1;
            case platform::HttpStream::ReadResult::kEnd:
                atEnd_ = true;
                // atEnd_ lets readStep report completion even when this call also copied the last
                // bytes.
                return 2;
            case platform::HttpStream::ReadResult::kError:
                if (*got > 0) return 1;
                logAt(10, "ReadStreamClientCallBack returned kCFStreamEventErrorOccurred");
                streamError_ = true;
                return 0;
            case platform::HttpStream::ReadResult::kCancelled:
                return 0;
        }
    }
    return 1;
}

// One bounded read step: up to kTurns waits of turnMs_ for data, then the 407 check and, on the
// stream's first data, header parsing. Returns HTTP_MORE_DATA_AVAILABLE when nothing arrived or
// the body goes on. Returns HTTP_READ_COMPLETE at the body's end, after closing the stream, and
// HTTP_READ_ERROR with report_ set on failure.
int HttpCommunicator::readStep(uint8_t* buffer, uint32_t* bytesRead, uint32_t /*offset*/, uint32_t maxBytes) {
    if (bytesRead) *bytesRead = 0;
    {
        DLEMutexLocker lock(*this);
        // This check comes before initialised_, so a cancelled communicator answers with a read
        // error, not HTTP_NOT_INITIALISED.
        if (cancelled_ || !stream_) return HTTP_READ_ERROR;
    }
    if (!initialised_) {
        setError(DLE_ERR_NOT_INITIALISED, 0, std::string());
        return HTTP_NOT_INITIALISED;
    }
    if (!beginStreamUse()) return HTTP_READ_ERROR;
    // Clears reading_ on every return path, which lets a waiting cancel finish.
    struct Done {
        HttpCommunicator* self;
        ~Done() { self->endStreamUse(); }
    } done{this};

    uint32_t got = 0;
    int result = -1;  // -1: nothing yet
    // Each turn waits for the response and then reads; a turn that yields nothing leaves result at
    // -1 and the loop tries again. With maxBytes 0, a received response counts as success.
    for (uint32_t turn = 0; turn < kTurns && result < 0; ++turn) {
        if (cancelled_) break;
        int r = awaitResponse(turnMs_);
        // No response yet, so the next turn waits again.
        if (r < 0) continue;
        if (r == 0) {
            result = 0;
            break;
        }
        int a = readAvailable(buffer, maxBytes, turnMs_, &got);
        if (a == 0)
            result = 0;
        else if (a == 2 || got > 0)
            result = a;
        else if (maxBytes == 0)
            result = 1;
    }
    if (cancelled_ || !stream_) {
        logAt(10, "kCFRunLoopRunHandledSource %x, isDownloadCancelled = %d", static_cast<unsigned>(result < 0 ? 0 : 1),
              cancelled_ ? 1 : 0);
        return HTTP_READ_ERROR;
    }
    if (streamError_) {
        // The flag is cleared before reporting, so one stream failure is reported once.
        streamError_ = false;
        setStreamError();
        return HTTP_READ_ERROR;
    }
    if (result == 0) return HTTP_READ_ERROR;
    if (result < 0) return HTTP_MORE_DATA_AVAILABLE;  // nothing arrived within the turns

    // A 407 gets one credential round here, which may replace the stream and refill buffer and got
    // with the new response's bytes.
    if (!checkAuthFailAndRetry(buffer, maxBytes, &got)) return HTTP_READ_ERROR;
    if (bytesRead) *bytesRead = got;
    if (!headersParsed_) {
        // Headers are parsed once per stream, on its first data; a failing status turns this step
        // into an error.
        if (!parseHeadersAndSaveCookies()) return HTTP_READ_ERROR;
        headersParsed_ = true;
    }
    // No bytes is the end only when the stream says so; after a credential
    // round the new response may simply not have sent its body yet.
    if (!atEnd_) return HTTP_MORE_DATA_AVAILABLE;
    {
        DLEMutexLocker lock(*this);
        closeStream();
    }
    scheduled_ = false;
    return HTTP_READ_COMPLETE;
}

// Waits up to kTurns turns for a response, then copies only what has already arrived. Used for the
// HEAD probe and for credential rounds.
bool HttpCommunicator::readBlocking(uint8_t* buffer, uint32_t size, uint32_t* bytesRead) {
    *bytesRead = 0;
    int r = -1;
    for (uint32_t turn = 0; turn < kTurns && r < 0; ++turn) r = awaitResponse(turnMs_);
    if (r == 0) {
        // A failure the stream itself reports is mapped from the stream. A cancel leaves report_
        // alone, and an error already in report_, such as a refused redirect, is kept.
        if (streamError_ || (stream_ && stream_->state() == platform::HttpStream::State::kError)) {
            streamError_ = false;
            setStreamError();
        } else if (!cancelled_ && report_.errorType == DLE_ERR_NONE) {
            setStreamError();
        }
        return false;
    }
    if (r < 0) {
        // Getting no response within the turns is reported as a POSIX timeout.
        setStreamError(timedOutError());
        return false;
    }
    // The response has arrived, so a zero wait copies only bytes already buffered.
    int a = readAvailable(buffer, size, 0, bytesRead);
    if (a == 0) {
        streamError_ = false;
        setStreamError();
        return false;
    }
    return true;
}

bool HttpCommunicator::parseHeadersAndSaveCookies() {
    if (currentUrl_.empty()) {
        logAt(40, "parseHeadersAndSaveCookies : url is null!");
        return false;
    }
    if (!stream_) {
        logAt(40, "parseHeadersAndSaveCookies : no valid stream available");
        return false;
    }
    // Status 0 means no response line arrived; the stream's error gives the reason.
    if (stream_->statusCode() == 0) {
        setStreamError();
        return false;
    }
    responseHeaders_ = std::make_unique<ResponseHeaders>(stream_->headers());
    statusCode_ = stream_->statusCode();
    // statusCode_ is stored before classification, so the status of a failed response can still be
    // read.
    if (!classifyStatus(statusCode_)) return false;
    if (responseHeaders_->byName.empty()) {
        logAt(40, "parseHeadersAndSaveCookies : No headers found!");
        return false;
    }
    if (!responseHeaders_->setCookies.empty()) {
        HttpCookieStorage::shared().setCookiesFromResponse(responseHeaders_->setCookies, currentUrl_);
    }
    // The proxy holder keeps the joined Set-Cookie value of the latest response.
    if (proxyHolder_) {
        std::string value;
        if (responseHeaders_->find("Set-Cookie", &value)) proxyHolder_->setLastCookie(value);
    }
    return true;
}

bool HttpCommunicator::createAndSendRequest(const std::string& path) {
    // The nothrow allocation lets a failed allocation be logged and returned as false instead of
    // thrown.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHeadBufferSize]);
    if (!buffer) {
        logAt(50, "failed to allocate memory during createAndSendRequest for buffer of size - %d",
              static_cast<int>(kHeadBufferSize));
        return false;
    }
    {
        DLEMutexLocker lock(*this);
        closeStream();
    }
    // report_ is cleared first, so the check just below sees only a failure from this request's
    // start.
    report_ = DLEErrorReport();
    // The probe passes false for onRunLoop, unlike initGet and initRangedGet.
    createRequest(normaliseUrl(host_, path, true), "HEAD", true, true,
                  preferences_ ? prefHeaders(preferences_) : nullptr, false);
    if (!stream_ || report_.errorType != DLE_ERR_NONE) return false;
    if (!beginStreamUse()) return false;
    struct Done {
        HttpCommunicator* self;
        ~Done() { self->endStreamUse(); }
    } done{this};
    uint32_t got = 0;
    if (!readBlocking(buffer.get(), kHeadBufferSize, &got)) return false;
    if (!checkAuthFailAndRetry(buffer.get(), kHeadBufferSize, &got)) return false;
    if (!parseHeadersAndSaveCookies()) return false;
    headersParsed_ = true;
    return true;
}

bool HttpCommunicator::getRemoteFileSize(uint64_t* size) {
    if (!initialised_) {
        setError(DLE_ERR_NOT_INITIALISED, 0, std::string());
        return false;
    }
    if (!createAndSendRequest(path_)) return false;
    std::string length;
    getResponseHeader("Content-Length", &length);
    char* end = nullptr;
    unsigned long long value = std::strtoull(length.c_str(), &end, 10);
    // Anything other than a plain decimal number gives 0: a missing header, "-1" or "12ab".
    // "1048576" gives 1048576, and the call still returns true in all these cases.
    if (size) *size = (length.empty() || length[0] == '-' || *end != '\0') ? 0 : value;
    return true;
}

bool HttpCommunicator::getResponseHeader(const std::string& name, std::string* value) {
    // Returns true on both paths; a missing header or a missing response leaves an empty value,
    // which callers treat as absent.
    value->clear();
    if (!responseHeaders_) {
        logAt(50, "Response Header found Empty in Dictionary");
        return true;
    }
    responseHeaders_->find(name, value);
    return true;
}

// ---- proxy authentication -------------------------------------------------------

int HttpCommunicator::applyCredentials() {
    // Returns 0 when a new stream with credentials has started. Returns 2, with report_ set, when
    // no supported scheme was offered or the restart failed. The old stream is closed in either
    // case.
    const int offered = platform::HttpStream::offeredSchemes(stream_->headers(), "Proxy-Authenticate");
    const int scheme = platform::HttpStream::strongestScheme(offered);
    {
        DLEMutexLocker lock(*this);
        closeStream();
    }
    if (scheme == platform::kHttpAuthNone) {
        setStreamError(StreamError{StreamErrorDomain::HTTP, HttpErrorMapping::kHttpAuthTypeUnsupported, ""});
        return 2;
    }
    std::string user = preferences_ ? prefProxyUser(preferences_) : std::string();
    std::string domain;
    size_t slash = user.find('\\');
    if (slash != std::string::npos) {
        domain = user.substr(0, slash);
        user = user.substr(slash + 1);
    }
    platform::HttpCredentials credentials;
    credentials.user = user;
    credentials.password = preferences_ ? prefProxyPassword(preferences_) : std::string();
    credentials.domain = scheme == platform::kHttpAuthNtlm ? domain : std::string();
    // Only the strongest offered scheme is allowed for the new request.
    credentials.schemes = scheme;
    request_->proxyCredentials = credentials;
    if (!startStream()) return 2;
    credentialsApplied_ = true;
    return 0;
}

ProxyCredentialGate& HttpCommunicator::credentialGate() {
    // Communicators that share a proxy holder share its gate, so a refusal is remembered for all
    // of them; without a holder each communicator uses its own gate.
    return proxyHolder_ ? proxyHolder_->credentialGate() : ownGate_;
}

// One pass with the credentials: the stream carries out the scheme's whole
// exchange (NTLM's three messages, Digest's challenge) inside that request,
// so a 407 after it means the proxy refused them. They are not sent again at
// once: the gate decides when (if ever) a later request may offer them.
bool HttpCommunicator::checkAuthFailAndRetry(uint8_t* buffer, uint32_t size, uint32_t* bytesRead) {
    // Any status other than 407 passes straight through.
    authChecked_ = true;
    proxyAuthRequired_ = stream_ && stream_->statusCode() == 407;
    if (!proxyAuthRequired_) return true;
    const std::string user = preferences_ ? prefProxyUser(preferences_) : std::string();
    // Nothing to answer with: the 407 is the answer, not a reason to ask again.
    if (user.empty()) return true;
    const std::string password = preferences_ ? prefProxyPassword(preferences_) : std::string();
    ProxyCredentialGate& gate = credentialGate();
    offeredCredentials_ = true;
    // The gate may hold this call while another request takes its turn; cancel ends that wait
    // through wakeAll.
    const ProxyCredentialGate::Turn turn = gate.begin(user, password, cancelled_);
    if (turn == ProxyCredentialGate::Turn::kRefused) {
        logAt(10, "Inside checkAuthFailAndRetry: the proxy refused these credentials before; not sent again");
        return true;
    }
    const int offered = platform::HttpStream::offeredSchemes(stream_->headers(), "Proxy-Authenticate");
    authScheme_ = platform::HttpStream::strongestScheme(offered);
    const bool ntlm = authScheme_ == platform::kHttpAuthNtlm;
    if (ntlm) {
        // NTLM rounds of all communicators are serialised by the process-wide lock, which is held
        // from the new request until its response has been read.
        gNtlmLock.lock();
        logAt(10, "Inside checkAuthFailAndRetry: NTLM detected, acquired critical section");
    }
    bool ok = true;
    ProxyCredentialGate::Outcome outcome = ProxyCredentialGate::Outcome::kUnknown;
    int result = applyCredentials();
    if (result == 2) {
        logAt(10, "Inside checkAuthFailAndRetry: AuthError");
        ok = false;
    } else if (result != 0) {
        logAt(10, "Inside checkAuthFailAndRetry: unexpected result");
        ok = false;
    } else if (!stream_) {
        logAt(10, "Inside checkAuthFailAndRetry: AuthFail, readStream=NULL");
        ok = false;
    } else if (!readBlocking(buffer, size, bytesRead)) {
        logAt(10, "Inside checkAuthFailAndRetry: AuthFail, bytesRead=-1");
        ok = false;
    } else {
        // The outcome reaches the gate only after a full response; any earlier failure leaves it
        // kUnknown.
        outcome = stream_->statusCode() == 407 ? ProxyCredentialGate::Outcome::kRefused
                                               : ProxyCredentialGate::Outcome::kAccepted;
    }
    // Every turn begun above is ended here, whatever path was taken.
    gate.end(turn, outcome);
    if (ntlm) {
        logAt(10, "Inside checkAuthFailAndRetry: Releasing NTLM critical section");
        gNtlmLock.unlock();
    }
    return ok;
}

// ---- byte-range probe -----------------------------------------------------------

bool HttpCommunicator::checkByteRangeAcceptanceByServer(uint64_t fileSize, bool forceHead) {
    // Without forceHead and with a stream present, the headers of the last parsed response are
    // reused.
    if (forceHead || !stream_) {
        logAt(10, "Inside checkByteRangeAcceptanceByServer. Again making HEAD call");
        if (!createAndSendRequest(path_)) {
            logAt(50, "Inside checkByteRangeAcceptanceByServer. Unable to send HEAD request again.");
            return false;
        }
    }
    std::string acceptRanges;
    getResponseHeader("Accept-Ranges", &acceptRanges);
    logAt(30,
          "Header Field for Accept-Ranges is %s But skipping it as it can be wrong if the Firewall/Proxy "
          "is there in network",
          acceptRanges.c_str());
    // A file of 0 or 1 byte cannot hold a two-byte range, so range support is assumed.
    if (fileSize <= 1) {
        logAt(10, "Inside checkByteRangeAcceptanceByServer. File size is 1byte. Assuming byte range is supported");
        return true;
    }
    const char* kFallBack =
        "Inside checkByteRangeAcceptanceByServer. Two byte call failed to succeed. Falling back to single stream.";
    // Starts the 121-second budget that bounds all retry attempts.
    const int64_t start = clock_->nowMs();
    DownloadErrorHandler handler;
    for (int attempt = 1;; ++attempt) {
        requestPrepared_ = false;
        // Asks for the last two bytes: for fileSize 1000 that is "bytes=998-999", which a
        // range-capable server answers with 206 and Content-Length 2.
        bool prepared = initRangedGet(fileSize - 2, fileSize - 1);
        logAt(10, "Inside checkByteRangeAcceptanceByServer. initHttpDownload API return status: %d", prepared);
        uint8_t byte = 0;
        uint32_t got = 0;
        const int64_t firstRead = clock_->nowMs();
        // A one-byte buffer is enough, since only the status and headers matter.
        int status = readStep(&byte, &got, 0, 1);
        logAt(10, "Inside checkByteRangeAcceptanceByServer. Return status of downloadRemainingData %d", status);
        // Polls every 10 ms until a byte or another status arrives, and gives up 6000 ms after the
        // first read.
        while (status == HTTP_MORE_DATA_AVAILABLE && got == 0) {
            if (clock_->nowMs() - firstRead >= 6000) {
                logAt(50, "Inside checkByteRangeAcceptanceByServer. Two byte call timed-out. Breaking from the loop.");
                logAt(10, "%s", kFallBack);
                return false;
            }
            logAt(10,
                  "Inside checkByteRangeAcceptanceByServer. Getting HTTP_MORE_DATA_AVAILABLE from http read "
                  "stream. Waiting for data");
            clock_->sleepMs(10);
            status = readStep(&byte, &got, 0, 1);
        }
        // Read failures go through DownloadErrorHandler; only a retry decision leads to another
        // attempt.
        if (status == HTTP_READ_ERROR || status == HTTP_NOT_INITIALISED || status == 4) {
            logAt(10, "Inside checkByteRangeAcceptanceByServer. Error: %d", status);
            int decision = handler.classify(report_);
            DLEErrorInfo result;
            handler.getResult(&result);
            if (decision != DLE_ACTION_RETRY) {
                logAt(30,
                      "TInside checkByteRangeAcceptanceByServer. Error in two-byte call. Falling back to single "
                      "stream.");
                logAt(10, "%s", kFallBack);
                return false;
            }
            logAt(40,
                  "Byte-Range Call: some intermittent error while fetching remote file size. Retrying now. "
                  "Error code is %d and error type is %d",
                  result.errorCode, result.extendedErrorCode);
            clock_->sleepMs(100);
            const int64_t seconds = (clock_->nowMs() - start) / 1000;
            // Up to 5 attempts within 121 seconds of the start: a third failure at 30 s retries,
            // while the fifth failure returns false.
            if (attempt < 5 && seconds < 121) continue;
            logAt(40, "Byte-Range Call: Retry Count: %d reached for byte and total time taken in seconds is %d",
                  attempt, static_cast<int>(seconds));
            logAt(10, "%s", kFallBack);
            return false;
        }
        // A cancel during the probe clears requestPrepared_, so the probe ends with false.
        if (!requestPrepared_) return false;
        std::string length;
        getResponseHeader("Content-Length", &length);
        char statusText[32];
        // The status is compared as text: only 206 together with Content-Length "2" proves range
        // support, while a 200 carrying the whole body does not.
        std::snprintf(statusText, sizeof statusText, "%lu", static_cast<unsigned long>(statusCode_.load()));
        if (std::strcmp(statusText, "206") == 0 && length == "2") return true;
        logAt(40,
              "Status Code: %s and Content-Length: %s does not match the criteria of byte range acceptance "
              "by server",
              statusText, length.c_str());
        return false;
    }
}

// ---- results and cancellation ------------------------------------------------------

void HttpCommunicator::getErrorReport(DLEErrorReport* report) {
    if (report) *report = report_;
}

// Returns true in every case, including a repeated call.
bool HttpCommunicator::cancel() {
    {
        DLEMutexLocker lock(*this);
        if (cancelled_) return true;
        // Clearing initialised_ makes every later request fail until init runs again.
        initialised_ = false;
        requestPrepared_ = false;
        cancelled_ = true;
        if (stream_) stream_->cancel();  // wakes a read step in progress at once
    }
    // ... and a wait for another request's try of the proxy credentials.
    credentialGate().wakeAll();
    // The lock is not held while waiting: the read step may still need it to
    // replace its stream on the way out.
    for (int polls = 0; reading_; ++polls) {
        // 18001 polls of 100 ms each give up after about 30 minutes and leave the stream to the
        // reader.
        if (polls >= 18001) {
            logAt(10, "Someone is waiting on streams and still blocked. Fatal Condition");
            return true;
        }
        clock_->sleepMs(100);
    }
    DLEMutexLocker lock(*this);
    // Checked again under the lock; the stream is closed only when no read holds it.
    if (!reading_) closeStream();
    return true;
}
