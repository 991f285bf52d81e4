// HttpCommunicator: the download engine's HTTP client. Each download job owns
// one for its ranged GETs; the engine's set-up code makes short-lived ones for
// the HEAD size request, the ETag fetch and the byte-range probe.
//
// It builds each request (escaped URL, Cookie, User-Agent, Range and the
// client's custom headers in that order, the system proxy of the download's
// ProxyHolder), follows redirects itself, reads the response in bounded
// steps on the calling thread, keeps cookies in the engine's cookie jar,
// answers a proxy's authentication challenge with the client's proxy
// credentials (NTLM exchanges of the whole process one at a time; credentials
// the proxy refused are held back as the download's ProxyCredentialGate
// says), and turns
// every HTTP status and transport failure into an error report for the
// engine's error handler (DownloadErrorHandler).
//
// Threads: one thread at a time uses a communicator, except cancel(), which
// another thread may call at any moment (it wakes a read step in progress and
// waits until it has returned). Credentials and cookie values never reach the
// log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "download/DLEErrorReport.h"
#include "download/DLEMutex.h"
#include "download/HTTPHeader.h"
#include "download/HttpErrorMapping.h"
#include "download/ProxyCredentialGate.h"
#include "util/Clock.h"

namespace platform {
class HttpConnectionShare;
class HttpStream;
struct HttpRequest;
}  // namespace platform

class DLEPreferences;
class ProxyHolder;

// Results of HttpCommunicator::readStep.
enum HttpReadStatus : int {
    HTTP_READ_ERROR = 0,
    HTTP_MORE_DATA_AVAILABLE = 1,
    HTTP_READ_COMPLETE = 2,
    HTTP_NOT_INITIALISED = 3,
};

class HttpCommunicator : public DLEMutex {
public:
    // Stores both (neither is owned); nothing is sent until a request is made.
    HttpCommunicator(ProxyHolder* proxyHolder, DLEPreferences* preferences);
    // Closes any stream.
    ~HttpCommunicator() override;

    // Makes the communicator ready for requests against the preferences' host
    // and path. True at once when already initialised (cancel() and close()
    // undo it). Returns true.
    bool init(ProxyHolder* proxyHolder, DLEPreferences* preferences);

    // The URL for `host` and `path` (empty: the preferences' values), with the
    // port unless it is the scheme's default or `includePort` is false;
    // escapes decoded and applied again.
    std::string normaliseUrl(const std::string& host, const std::string& path, bool includePort) const;

    // The URL of the preferences' host and path, with the port rule.
    std::string getRequestUrl() const;

    // Replaces the stream with a new request to `url` and starts it: Cookie
    // (with `withCookies`), User-Agent, then `headers` in order; the proxy of
    // the holder's manager; redirects followed when `autoRedirect`. Returns
    // the stream (owned by the communicator; null only when it could not be
    // created); a start failure is recorded in the error report.
    platform::HttpStream* createRequest(const std::string& url, const std::string& method, bool withCookies,
                                        bool autoRedirect, const HTTPHeaderArray* headers, bool onRunLoop);

    // Sends a HEAD request for `path` and reads its response header. True when
    // the response is in and its status is not an error; else the error
    // report says why.
    bool createAndSendRequest(const std::string& path);

    // HEAD request for the preferences' path; *size := its "Content-Length".
    // False (error type 19) before init(), or when the request fails.
    bool getRemoteFileSize(uint64_t* size);

    // *value := the value of the response header `name` (any case) of the
    // last response; empty when the header is missing or no response came.
    // Returns true.
    bool getResponseHeader(const std::string& name, std::string* value);

    // Prepares the GET of bytes first..last ("Range" first, then "If-Range"
    // when set, then the client's headers). False (error type 19) before
    // init(); true at once when a request is already prepared; else true
    // when the stream exists.
    bool initRangedGet(uint64_t firstByte, uint64_t lastByte);
    // The ETag that later ranged GETs send as "If-Range", so that a server
    // whose file has changed answers with the whole new file rather than a
    // range of it; empty (the default) sends none.
    void setIfRange(const std::string& etag) { ifRange_ = etag; }
    // With `honour`, a 503 that counts as intermittent (type 12) and carries
    // a Retry-After puts it in the error report, so that the segment is
    // asked again only then; one above the maximum Retry-After makes the
    // error type 5, as it does for a back-off. Off by default.
    void setHonourRetryAfter(bool honour) { honourRetryAfter_ = honour; }

    // The same without a Range header (single-stream download).
    bool initGet();

    // One read step of the prepared request: waits up to ten one-second turns
    // for data, then copies whatever has arrived, up to `maxBytes`, into
    // `buffer` (*bytesRead receives the count). Returns HTTP_READ_ERROR (the
    // error report says why; also after cancel()), HTTP_MORE_DATA_AVAILABLE
    // (possibly with 0 bytes), HTTP_READ_COMPLETE (the last bytes, if any,
    // are in the buffer) or HTTP_NOT_INITIALISED (error type 19).
    // `offset` is not used.
    int readStep(uint8_t* buffer, uint32_t* bytesRead, uint32_t offset, uint32_t maxBytes);

    // Whether the server answers byte ranges: asks for the last two bytes of
    // a file of `fileSize` bytes and accepts only status 206 with
    // "Content-Length" 2. Sends a HEAD first when `forceHead` or when no
    // request was made yet. A file of 0 or 1 bytes counts as accepted.
    bool checkByteRangeAcceptanceByServer(uint64_t fileSize, bool forceHead);

    // Copies the error report of the last failure.
    void getErrorReport(DLEErrorReport* report);

    // Stops the request from any thread: wakes and waits for a read step in
    // progress, then closes the stream. Later read steps return
    // HTTP_READ_ERROR until init(). Returns true.
    bool cancel();

    // Closes the stream and forgets the prepared request (the next
    // initRangedGet or initGet prepares a new one). Not for use while another
    // thread may call cancel() on a communicator that is not initialised.
    void close();

    // The status of the last response (0 before one arrived).
    int32_t getStatusCode() const { return statusCode_; }

    // Requests use and keep the idle connections, TLS sessions and host names
    // of `share` (null, the default: each request its own connection).
    void setConnectionShare(std::shared_ptr<platform::HttpConnectionShare> share) { share_ = std::move(share); }

    // The clock of the probe's pauses and time limits and of cancel's polls
    // (default: the real one).
    void setClock(Clock& clock) { clock_ = &clock; }
    // Test hook: the length of one read turn on the stream, in milliseconds
    // (default 1000).
    void setTurnLengthMs(uint32_t ms) { turnMs_ = ms; }

private:
    struct ResponseHeaders;

    void setError(int32_t type, int32_t code, const std::string& message);
    void setStreamError();
    void setStreamError(const HttpErrorMapping::StreamError& error);
    bool classifyStatus(int32_t status);
    bool parseHeadersAndSaveCookies();
    int applyCredentials();
    // The download's gate (the proxy holder's), or the communicator's own
    // when it has no holder.
    ProxyCredentialGate& credentialGate();
    bool checkAuthFailAndRetry(uint8_t* buffer, uint32_t size, uint32_t* bytesRead);
    bool readBlocking(uint8_t* buffer, uint32_t size, uint32_t* bytesRead);
    // Waits for the final response header of the current stream, following
    // redirects; 1 header in, 0 failed (error recorded), -1 time ran out.
    int awaitResponse(uint32_t waitMs);
    bool followRedirect();
    int readAvailable(uint8_t* buffer, uint32_t maxBytes, uint32_t waitMs, uint32_t* got);
    bool startStream();
    void closeStream();
    bool beginStreamUse();
    void endStreamUse();

    ProxyHolder* proxyHolder_;
    DLEPreferences* preferences_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> requestPrepared_{false};
    uint64_t rangeStart_ = 0;
    std::string ifRange_;
    bool honourRetryAfter_ = false;
    DLEErrorReport report_;
    std::string host_;
    std::string path_;
    std::unique_ptr<ResponseHeaders> responseHeaders_;
    std::unique_ptr<platform::HttpRequest> request_;
    std::unique_ptr<platform::HttpStream> stream_;
    std::shared_ptr<platform::HttpConnectionShare> share_;
    std::string currentUrl_;
    bool autoRedirect_ = false;
    std::vector<std::string> visitedUrls_;
    bool headersParsed_ = false;
    bool credentialsApplied_ = false;
    bool authChecked_ = false;
    bool proxyAuthRequired_ = false;
    // The last 407 met the download's proxy credentials (offered, or held
    // back because the proxy refused them).
    bool offeredCredentials_ = false;
    ProxyCredentialGate ownGate_;
    int authScheme_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> reading_{false};
    bool streamError_ = false;
    bool scheduled_ = false;
    bool atEnd_ = false;
    std::atomic<int32_t> statusCode_{0};
    uint32_t turnMs_ = 1000;
    Clock* clock_ = &Clock::real();
};
