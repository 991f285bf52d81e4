// HttpStream: one HTTP/1.1 request and its response, read incrementally.
//
// This is the installer's only way onto the network. A stream sends exactly the
// request it is given (method, URL, headers in order, body), through the proxy
// it is given, and hands back the final response's status, headers and body
// bytes as they arrive. It never follows redirects and never decodes a body
// (gzip bodies arrive as sent). TLS peer and host verification are always on;
// the trust anchors are the CA file of the request, else the one named by the
// settings ("tls.ca_file"), else the system's.
//
// Authentication: when credentials are given for a scheme, the stream answers a
// proxy's 407 (or a server's 401) challenge for that scheme itself, within the
// one request: NTLM's three-message exchange runs on one kept-alive connection,
// Basic is sent with the first request, Digest answers the challenge once. A
// challenge that is still refused ends the request with that 407 or 401 as its
// response. Proxy credentials reach the proxy exactly as given (escapes such
// as "%41" and colons included).
//
// Threads: a stream is driven by one thread at a time (start, waits, reads,
// accessors). cancel() alone may be called from any thread while another
// thread waits in the stream; it wakes that wait at once.
#ifndef JRX_PLATFORM_HTTPSTREAM_H
#define JRX_PLATFORM_HTTPSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class HttpConnectionShare;

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Authentication schemes, as a bit mask.
enum HttpAuthScheme : int {
    kHttpAuthNone = 0,
    kHttpAuthBasic = 1,
    kHttpAuthDigest = 2,
    kHttpAuthNtlm = 4,
};

struct HttpCredentials {
    std::string user;  // empty: no credentials
    std::string password;
    std::string domain;           // account domain; sent only by schemes that carry one (NTLM)
    int schemes = kHttpAuthNone;  // the schemes these credentials may answer
};

struct HttpProxy {
    std::string host;  // empty: connect directly
    int port = 0;
};

struct HttpRequest {
    std::string method = "GET";  // "HEAD" asks for no body
    std::string url;             // http:// or https:// only
    // Sent in this order after the request line and Host. A name given here
    // replaces the stream's own header of that name; an empty value suppresses
    // the header altogether. The stream adds nothing but Host, and
    // Content-Length when a body is sent and none is given here.
    HttpHeaderList headers;
    std::string body;
    bool sendBody = false;  // send `body` (even when empty)
    HttpProxy proxy;
    HttpCredentials proxyCredentials;
    HttpCredentials serverCredentials;
    std::string caFile;             // empty: the settings' CA file, else the system's
    unsigned connectTimeoutMs = 0;  // 0: no limit of the stream's own (callers bound their waits)
};

// Where a failure came from; `code` is interpreted per domain.
enum class HttpErrorDomain {
    kNone = 0,
    kPosix,  // code: the errno value (ECONNREFUSED, ETIMEDOUT, ...)
    kNetDB,  // code: a getaddrinfo EAI_ value, 8 (EAI_NONAME) for an unknown host
    kHttp,   // code: one of the kHttpError* values below
    kSsl,    // code: one of the kSslError* values below
    kOther,  // code: not meaningful outside the stream; see `message`
};

// Codes of the kHttp domain.
constexpr long kHttpErrorParse = -1;               // the request or response could not be parsed
constexpr long kHttpErrorBadUrl = -3;              // the URL could not be used
constexpr long kHttpErrorConnectionLost = -4;      // the connection dropped before the response ended
constexpr long kHttpErrorAuthUnsupported = -1000;  // no offered scheme could be answered
constexpr long kHttpErrorProxyConnect = -2094;     // the proxy failed the tunnel (no HTTP answer)

// Codes of the kSsl domain.
constexpr long kSslErrorProtocol = -9800;         // handshake or protocol failure
constexpr long kSslErrorUnknownRootCert = -9812;  // chain ends in a root that is not trusted
constexpr long kSslErrorNoRootCert = -9813;       // chain could not be completed
constexpr long kSslErrorCertExpired = -9814;      // a certificate of the chain has expired
constexpr long kSslErrorBadCert = -9808;          // any other verification failure
constexpr long kSslErrorHostMismatch = -9843;     // the certificate does not name the host

struct HttpError {
    HttpErrorDomain domain = HttpErrorDomain::kNone;
    long code = 0;
    std::string message;  // for logs; never holds credentials
};

class HttpStream {
public:
    enum class State {
        kIdle,       // not started
        kOpening,    // request under way, no final response header yet
        kReceiving,  // final response header received, body may follow
        kAtEnd,      // response complete; buffered body bytes may remain to be read
        kError,      // failed; error() says why
        kCancelled,  // cancel() was called
    };

    enum class ReadResult {
        kData,       // *got > 0 bytes were copied
        kTimedOut,   // nothing arrived within the wait; the response goes on
        kEnd,        // the body is complete and every byte has been read
        kError,      // failed; error() says why
        kCancelled,  // cancel() was called
    };

    // A new stream of the platform's implementation. Never null.
    static std::unique_ptr<HttpStream> create();
    // The same, using and keeping the idle connections, TLS sessions and
    // host names of `share` (null: the stream's own, closed with it).
    static std::unique_ptr<HttpStream> create(std::shared_ptr<HttpConnectionShare> share);

    virtual ~HttpStream() = default;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Starts the request; returns at once. False (with error() set) when the
    // request cannot be made at all (bad URL, unsupported scheme) or the stream
    // was already started; nothing is sent then.
    virtual bool start(const HttpRequest& request) = 0;

    // Drives the request until the final response header is in, the response
    // ends, fails or is cancelled, or waitMs pass. Returns the state then.
    virtual State waitForResponse(unsigned waitMs) = 0;

    // Copies up to `max` body bytes into `buffer`, waiting at most waitMs for the
    // first of them. *got receives the count (0 unless kData).
    virtual ReadResult read(char* buffer, size_t max, size_t* got, unsigned waitMs) = 0;

    // Stops the request from any thread; a wait in progress returns kCancelled
    // promptly, and so does every later call. Idempotent. Neither this nor
    // destroying the stream waits for a name lookup still under way.
    virtual void cancel() = 0;

    virtual State state() const = 0;
    // Status of the final response (the proxy's status when a tunnel was
    // refused); 0 before the response header is in.
    virtual int statusCode() const = 0;
    // The final response's header fields in order of arrival, values trimmed.
    virtual const HttpHeaderList& headers() const = 0;
    // The value of the last field named `name` (case-insensitive); false when absent.
    virtual bool header(const std::string& name, std::string* value) const = 0;
    virtual const HttpError& error() const = 0;

    // The schemes offered by the challenge fields `fieldName` ("Proxy-Authenticate"
    // or "WWW-Authenticate") of `headers`, as a kHttpAuth* mask.
    static int offeredSchemes(const HttpHeaderList& headers, const std::string& fieldName);
    // The one scheme the installer answers from an offer: NTLM, else Digest, else
    // Basic; kHttpAuthNone when none of them is offered.
    static int strongestScheme(int offered);

protected:
    HttpStream() = default;
};

}  // namespace platform

#endif  // JRX_PLATFORM_HTTPSTREAM_H
