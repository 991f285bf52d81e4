// HTTPConnector: one HTTP request and its response, synchronously on the
// calling thread, through the system's proxy settings. It answers a proxy's
// 407 challenge with the proxy credentials it was given (NTLM with a user of
// the form DOMAIN\user included), inflates gzip bodies, and can be cancelled
// from another thread through its cancel port, named "Cancel Port" followed
// by the attempt's GUID. The telemetry client posts its events with it.
//
// Result codes of SendHTTPRequest:
//   0        a response whose status is neither 407 nor 400-599
//   2        the time-out passed before the response ended
//   4        invalid arguments (url or method empty)
//   5        cancelled, or the request could not be made or sent
//   65/66/68 a network failure (system error, name lookup, HTTP connection)
//   97/98/99 TLS: untrusted root, incomplete chain, expired certificate
//   70       any other failure, a response without a readable header, or a
//            body larger than kMaxResponseBytes as received or as inflated
//   190      the proxy requires authentication (407)
//   191      the proxy refused the credentials again, or there are none
//   400-599  that HTTP status (407 excepted)
//
// Thread safety: a connector serves one thread; getRequestGUID and
// sendCancelPortMessage may be called from any thread.
#ifndef JRX_UTIL_HTTPCONNECTOR_H
#define JRX_UTIL_HTTPCONNECTOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/HttpStream.h"
#include "platform/ProxySettings.h"

namespace quil {
class Logger;
}

struct HTTPConnectorRequest {
    std::string url;                             // scheme and host, without path
    std::string path;                            // path and query, appended to url
    std::string method;                          // a body is sent only for exactly "PUT" or "POST"
    std::map<std::string, std::string> headers;  // set after the defaults
    std::string body;
    int32_t reserved = 0;         // not read by the connector
    int32_t timeoutSeconds = 30;  // the longest wait for one attempt
    int32_t port = 0;             // 0: none; else ":" port between url and path
    bool acceptGzip = false;
};

class HTTPConnector {
public:
    // The most bytes a response body may hold, as received and as inflated.
    // The event service answers with an acknowledgement of a few hundred
    // bytes; a thousand times that is room for any answer the telemetry
    // client reads, and all a hostile answer can make the process hold.
    static constexpr size_t kMaxResponseBytes = 256 * 1024;

    HTTPConnector();
    virtual ~HTTPConnector();
    HTTPConnector(const HTTPConnector&) = delete;
    HTTPConnector& operator=(const HTTPConnector&) = delete;

    // Where messages go (not owned); NULL: the library log hook.
    void setLogger(quil::Logger* logger);
    // Credentials for a proxy's 407 challenge. False, leaving the stored pair
    // unchanged, for an empty user name.
    bool setProxyCredentials(const std::string& user, const std::string& password);
    // Sends the request (table above). `responseBody` is required; without
    // `responseHeaders` no header is read and no gzip body is inflated.
    int32_t SendHTTPRequest(const HTTPConnectorRequest& request, std::map<std::string, std::string>* responseHeaders,
                            std::string* responseBody);
    // The GUID of the current (or last) attempt.
    std::string getRequestGUID();

    // Sends message `messageId` to the cancel port `portName` of this process.
    // Id 1 cancels that attempt (it ends with 5); other ids are ignored. False
    // when no such port is open.
    static bool sendCancelPortMessage(const std::string& portName, int32_t messageId);

private:
    // How the retained request answers challenges on its next sends.
    struct AppliedCredentials {
        platform::HttpCredentials proxy;
        platform::HttpCredentials server;
    };

    int32_t performRequest(const HTTPConnectorRequest& request, std::map<std::string, std::string>* responseHeaders,
                           std::string* responseBody);
    bool applyAuthenticationCredentials(bool forProxy, const std::string& user, const std::string& password);
    void addDefaultHeaders(const HTTPConnectorRequest& request, platform::HttpHeaderList& out);
    void setHeaderField(platform::HttpHeaderList& out, const std::string& name, const std::string& value);
    void logProxyReport();
    // True when `entry` is enabled; then its host (at most 1024 bytes) and port.
    static bool getProxySetting(const platform::ProxyEntry& entry, std::string& host, int& port);
    void renewGUID();
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static void httpCancelPortCallback(HTTPConnector* connector, int32_t messageId);

    std::string proxyUserName;
    std::string proxyPassword;
    quil::Logger* logger;
    std::mutex guidMutex;
    std::string requestGUID;
    std::string serverUserName;
    std::string serverPassword;
    std::atomic<bool> cancelled;

    // Kept across the sends of one SendHTTPRequest call.
    AppliedCredentials applied;
    platform::HttpHeaderList lastResponseHeaders;
    std::mutex streamMutex;
    platform::HttpStream* activeStream;  // the attempt's stream, for the cancel port
};

#endif  // JRX_UTIL_HTTPCONNECTOR_H
