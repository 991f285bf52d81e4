/*
 * Sends one HTTP request synchronously through a platform::HttpStream, using the proxy that the
 * current system settings give for the URL. It bounds the received body, inflates a gzip body, and
 * maps each outcome to a result code. SendHTTPRequest drives up to three performRequest passes: a
 * first pass without credentials, a proxy pass after a 407 using the scheme picked from that
 * answer's headers, and a server pass after a following 401. The passes share `applied` and
 * `lastResponseHeaders`, both reset at the start and end of each call. Cancellation goes through a
 * process-wide registry of named ports, guarded by one mutex, that reaches the attempt's stream
 * under streamMutex.
 */
#include "util/HTTPConnector.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/ProxySettings.h"
#include "util/Gunzip.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"
#include "util/StringUtils.h"

// How the connector's resend passes map onto the HTTP stream:
//
// Each send below (the first attempt and every resend with credentials) is
// one request of the stream. The stream carries out the whole exchange of
// the scheme it is given inside that one request: for NTLM the negotiate,
// challenge and authenticate messages run on one kept-alive connection (so
// such a pass does not ask for "Connection: close"); Basic and Digest answer
// in one round each. The first attempt goes without credentials, so that a
// proxy that asks for them yields 407 (190) and the scheme it offers; a
// proxy that still refuses after the one credential pass, or asks when there
// are no credentials, yields 191 (nothing is sent again).

namespace {

// The component name passed with every log line, which then reads "HTTPConnector" in the recorded
// output.
const char* kComponent = "HTTPConnector";

std::mutex& portsMutex() {
    // Allocated on first use and never deleted, so the lock still exists while other statics are
    // being destroyed.
    static std::mutex* m = new std::mutex();
    return *m;
}

std::map<std::string, HTTPConnector*>& ports() {
    // Port name to the connector whose attempt owns it; read and written only under portsMutex().
    static auto* m = new std::map<std::string, HTTPConnector*>();
    return *m;
}

// ASCII case-insensitive equality. Strings of different length differ at once, and each char is
// cast to unsigned char because std::tolower is undefined for negative values other than EOF.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A header text the request may carry: ASCII without line breaks, so that
// no value can add header lines of its own.
bool isHeaderText(const std::string& s) {
    // Rejects bytes 0x80 and above, CR, LF and NUL; for example "a\r\nInjected: yes" fails, so
    // setHeaderField drops that header entirely.
    for (unsigned char c : s)
        if (c >= 0x80 || c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Stream states in the numbering the connector's log lines use.
int streamStatusNumber(platform::HttpStream::State s) {
    switch (s) {
        case platform::HttpStream::State::kIdle:
            return 0;
        case platform::HttpStream::State::kOpening:
            return 1;
        case platform::HttpStream::State::kReceiving:
            return 2;
        case platform::HttpStream::State::kAtEnd:
            return 5;
        case platform::HttpStream::State::kError:
            return 7;
        case platform::HttpStream::State::kCancelled:
            return 6;
    }
    // Reached only for a value outside the listed enumerators.
    return 0;
}

int32_t errorResult(const platform::HttpError& e) {
    using platform::HttpErrorDomain;
    // Posix, NetDB and HTTP domains map to 65, 66 and 68. Three specific TLS certificate errors
    // get 97, 98 and 99. Any other TLS error, and any other domain, gets 70.
    switch (e.domain) {
        case HttpErrorDomain::kPosix:
            return 65;
        case HttpErrorDomain::kNetDB:
            return 66;
        case HttpErrorDomain::kHttp:
            return 68;
        case HttpErrorDomain::kSsl:
            if (e.code == platform::kSslErrorUnknownRootCert) return 97;
            if (e.code == platform::kSslErrorNoRootCert) return 98;
            if (e.code == platform::kSslErrorCertExpired) return 99;
            return 70;
        default:
            return 70;
    }
}

// Registers the attempt's cancel port for as long as it lives.
class CancelPort {
public:
    CancelPort(const std::string& name, HTTPConnector* connector) : name_(name) {
        std::lock_guard<std::mutex> lock(portsMutex());
        // operator[] overwrites any entry already registered under the same name.
        ports()[name_] = connector;
    }
    ~CancelPort() {
        // sendCancelPortMessage runs the callback while holding this same lock, so once the erase
        // returns, no cancel message can reach this connector through the port.
        std::lock_guard<std::mutex> lock(portsMutex());
        ports().erase(name_);
    }

private:
    std::string name_;
};

}  // namespace

HTTPConnector::HTTPConnector() : logger(nullptr), cancelled(false), activeStream(nullptr) {}

HTTPConnector::~HTTPConnector() = default;

void HTTPConnector::setLogger(quil::Logger* l) {
    logger = l;
}

void HTTPConnector::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    utilLibraryLogV(logger, level, kComponent, format, args);
    va_end(args);
}

bool HTTPConnector::setProxyCredentials(const std::string& user, const std::string& password) {
    if (user.empty()) {
        log(quil::LEVEL_TRACE, "Empty userName while setting proxy credentials for HTTP request");
        // The stored pair stays as it was.
        return false;
    }
    proxyUserName = user;
    proxyPassword = password;
    return true;
}

std::string HTTPConnector::getRequestGUID() {
    // Returned as a copy under the lock, because a cancelling thread may read the GUID while
    // renewGUID replaces it.
    std::lock_guard<std::mutex> lock(guidMutex);
    return requestGUID;
}

void HTTPConnector::renewGUID() {
    std::string guid;
    // The GUID is made outside the lock; only the assignment is guarded.
    utilCreateGUID(guid);
    std::lock_guard<std::mutex> lock(guidMutex);
    requestGUID = guid;
}

bool HTTPConnector::sendCancelPortMessage(const std::string& portName, int32_t messageId) {
    std::lock_guard<std::mutex> lock(portsMutex());
    auto it = ports().find(portName);
    if (it == ports().end()) return false;
    // Called with the registry lock held, so the connector cannot unregister, and so clear its
    // stream, while the callback runs.
    httpCancelPortCallback(it->second, messageId);
    return true;
}

// Runs under the port registry's lock, so the attempt's stream cannot go
// away meanwhile.
void HTTPConnector::httpCancelPortCallback(HTTPConnector* connector, int32_t messageId) {
    // Only id 1 acts. Any other id is dropped here, yet sendCancelPortMessage still returns true
    // for it because the port exists.
    if (messageId != 1) return;
    // Set before the stream is cancelled, so performRequest reports 5 even if the read loop ends
    // for some other reason at the same moment.
    connector->cancelled = true;
    std::lock_guard<std::mutex> lock(connector->streamMutex);
    if (connector->activeStream) connector->activeStream->cancel();
}

int32_t HTTPConnector::SendHTTPRequest(const HTTPConnectorRequest& request,
                                       std::map<std::string, std::string>* responseHeaders, std::string* responseBody) {
    // Returns 4 before anything is cleared or sent.
    if (request.url.empty() || request.method.empty() || !responseBody) {
        log(quil::LEVEL_ERROR, "Invalid arguments to SendHTTPRequest");
        return 4;
    }
    // Nothing of an earlier exchange may pass for this one's response.
    responseBody->clear();
    if (responseHeaders) responseHeaders->clear();
    // With no applied credentials, the first pass goes without any, so a proxy that wants them
    // answers 407.
    applied = AppliedCredentials();
    lastResponseHeaders.clear();

    // Each pass gets a fresh GUID, and with it a fresh cancel port name.
    renewGUID();
    int32_t result = performRequest(request, responseHeaders, responseBody);
    // Example: a proxy asking for Basic with user "bob" stored. Pass one returns 190, Basic is
    // applied, and pass two returns 0, so the proxy sees two requests.
    if (result == 190) {
        // The 407 answer's body and headers are dropped, so they never stand for the call's final
        // result.
        responseBody->clear();
        if (responseHeaders) responseHeaders->clear();
        if (proxyUserName.empty()) {
            // Nothing to answer with: asking again would only be refused again.
            result = 191;
        } else if (!applyAuthenticationCredentials(true, proxyUserName, proxyPassword)) {
            // No scheme could be read from the 407 answer's Proxy-Authenticate headers.
            result = 5;
        } else {
            // One pass: the stream carries out the scheme's whole exchange,
            // so a 407 after it means the proxy refused the credentials, and
            // they are not sent again at once.
            renewGUID();
            result = performRequest(request, responseHeaders, responseBody);
            if (result == 190) {
                result = 191;
            } else if (result == 401) {
                responseBody->clear();
                if (!applyAuthenticationCredentials(false, serverUserName, serverPassword)) {
                    result = 5;
                } else {
                    renewGUID();
                    result = performRequest(request, responseHeaders, responseBody);
                }
            }
        }
    }
    // Cleared again so that nothing from this call carries into the next one.
    applied = AppliedCredentials();
    lastResponseHeaders.clear();
    return result;
}

bool HTTPConnector::applyAuthenticationCredentials(bool forProxy, const std::string& user,
                                                   const std::string& password) {
    // Reads the challenge headers kept from the most recent pass that reached the end of its
    // response, and takes the strongest scheme among those offered.
    int offered =
        platform::HttpStream::offeredSchemes(lastResponseHeaders, forProxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    int scheme = platform::HttpStream::strongestScheme(offered);
    if (scheme == platform::kHttpAuthNone) {
        log(quil::LEVEL_ERROR,
            "Failed to create authentication object from response in applyAuthenticationCredentials");
        return false;
    }
    platform::HttpCredentials c;
    c.schemes = scheme;
    c.password = password;
    // Splits at the first backslash. For "CORP\\bob" the user is "bob"; the domain "CORP" is kept
    // only for NTLM, so Basic sends plain "bob". A name without a backslash is used whole.
    size_t slash = user.find('\\');
    if (slash != std::string::npos) {
        c.user = user.substr(slash + 1);
        // Only a scheme that carries an account domain gets one.
        if (scheme == platform::kHttpAuthNtlm) c.domain = user.substr(0, slash);
    } else {
        c.user = user;
    }
    (forProxy ? applied.proxy : applied.server) = c;
    return true;
}

void HTTPConnector::setHeaderField(platform::HttpHeaderList& out, const std::string& name, const std::string& value) {
    // Empty names or values, and any text isHeaderText refuses, are silently skipped.
    if (name.empty() || value.empty()) return;
    if (!isHeaderText(name) || !isHeaderText(value)) return;
    // A name already present, in any letter case, has its value replaced in place and keeps its
    // position and spelling; otherwise the header is appended.
    for (auto& h : out) {
        if (equalsNoCase(h.first, name)) {
            h.second = value;
            return;
        }
    }
    out.emplace_back(name, value);
}

void HTTPConnector::addDefaultHeaders(const HTTPConnectorRequest& request, platform::HttpHeaderList& out) {
    // True when the caller supplied this header under any letter case; a default is then left out.
    auto given = [&](const char* name) {
        for (const auto& h : request.headers)
            if (equalsNoCase(h.first, name)) return true;
        return false;
    };
    if (!given("User-Agent")) setHeaderField(out, "User-Agent", "Skyloom");
    if (!given("Content-Type")) setHeaderField(out, "Content-Type", "text/xml; charset=utf-8");
    // NTLM authenticates the connection itself: it must stay open.
    bool ntlm = applied.proxy.schemes == platform::kHttpAuthNtlm || applied.server.schemes == platform::kHttpAuthNtlm;
    // Either applied scheme being NTLM suppresses the Connection: close default.
    if (!given("Connection") && !ntlm) setHeaderField(out, "Connection", "close");
    if (request.acceptGzip && !given("Accept-Encoding")) setHeaderField(out, "Accept-Encoding", "compress, gzip");
    // Caller headers follow the defaults in std::map key order, so X-Alpha precedes X-Zulu.
    for (const auto& h : request.headers) setHeaderField(out, h.first, h.second);
}

bool HTTPConnector::getProxySetting(const platform::ProxyEntry& entry, std::string& host, int& port) {
    // A disabled entry leaves host and port untouched; an enabled host is cut to at most 1024
    // bytes.
    if (!entry.enabled) return false;
    host = entry.host.substr(0, 1024);
    port = entry.port;
    return true;
}

void HTTPConnector::logProxyReport() {
    // Only logs; the proxy that is actually used is chosen separately in performRequest.
    platform::ProxyConfig config;
    if (!platform::ProxySettings::copyCurrent(config)) {
        log(quil::LEVEL_DEBUG, "Unable to get Proxy Dictionary");
        return;
    }
    auto entry = [&](const platform::ProxyEntry& e, const char* kind) {
        std::string host;
        int port = 0;
        if (!getProxySetting(e, host, port)) return false;
        log(quil::LEVEL_DEBUG, "Proxy Detected - Direct (%s)", kind);
        if (!host.empty() && port) log(quil::LEVEL_DEBUG, "Proxy URL: %s:%d", host.c_str(), port);
        return true;
    };
    bool http = entry(config.http, "http");
    bool https = entry(config.https, "https");
    // Auto-discovery is reported ahead of a configuration URL. The no-proxy line appears only when
    // neither is set and no manual entry is enabled.
    if (config.autoDiscovery) {
        log(quil::LEVEL_DEBUG, "Proxy Detected - WPAD");
        if (!config.autoConfigUrl.empty()) log(quil::LEVEL_DEBUG, "Proxy URL: %s", config.autoConfigUrl.c_str());
    } else if (config.autoConfig) {
        log(quil::LEVEL_DEBUG, "Proxy Detected - PAC");
        if (!config.autoConfigUrl.empty()) log(quil::LEVEL_DEBUG, "Proxy URL: %s", config.autoConfigUrl.c_str());
    } else if (!http && !https) {
        log(quil::LEVEL_DEBUG, "No default proxy present on machine");
    }
}

int32_t HTTPConnector::performRequest(const HTTPConnectorRequest& request,
                                      std::map<std::string, std::string>* responseHeaders, std::string* responseBody) {
    std::string urlText = request.url;
    if (request.port != 0) urlText += ":" + std::to_string(request.port);
    urlText += request.path;
    std::string logged = urlText;
    // The copy that is logged has each % doubled; the request itself keeps the URL as given.
    utilReplaceAll(logged, "%", "%%");
    log(quil::LEVEL_DEBUG, "URL: %s", logged.c_str());
    logProxyReport();

    platform::HttpRequest http;
    http.method = request.method;
    http.url = urlText;
    addDefaultHeaders(request, http.headers);
    // A body goes out only for exactly "PUT" or "POST" with a non-empty body, so a GET never
    // carries Content-Length.
    if ((request.method == "PUT" || request.method == "POST") && !request.body.empty()) {
        char length[32];
        // "%5d" right-aligns the length in five columns; a 7-byte body gives "    7".
        std::snprintf(length, sizeof length, "%5d", static_cast<int>(request.body.size()));
        // Set after the caller's headers, so it replaces any Content-Length the caller gave.
        setHeaderField(http.headers, "Content-Length", length);
        http.body = request.body;
        http.sendBody = true;
    }
    platform::ProxyConfig proxies;
    // The return value is not checked; the proxy is looked up in whatever configuration was filled
    // in.
    platform::ProxySettings::copyCurrent(proxies);
    http.proxy = platform::ProxySettings::proxyForUrl(proxies, urlText);
    http.proxyCredentials = applied.proxy;
    http.serverCredentials = applied.server;

    std::unique_ptr<platform::HttpStream> stream = platform::HttpStream::create();
    // Reset before the stream is published and the port opens, so a cancel aimed at an earlier
    // attempt does not end this one.
    cancelled = false;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        // Published before the port is registered, so any cancel message that finds the port also
        // finds the stream.
        activeStream = stream.get();
    }
    int32_t result = 0;
    {
        // The port lives only for this block. It closes before activeStream is cleared and before
        // the body is inflated.
        CancelPort port("Cancel Port" + getRequestGUID(), this);
        if (!stream->start(http)) {
            log(quil::LEVEL_ERROR, "Stream error: %d, %ld", static_cast<int>(stream->error().domain),
                stream->error().code);
            result = 5;
        } else {
            // A negative timeout counts as zero. The loop then ends at once, and an unfinished
            // stream yields 2.
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, request.timeoutSeconds));
            std::string body;
            bool overBound = false;
            char buffer[16384];
            for (;;) {
                // The remaining time is each read's wait, so however many reads there are, the
                // total stays within the one deadline.
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                size_t got = 0;
                auto r = stream->read(buffer, sizeof buffer, &got, static_cast<unsigned>(left.count()));
                if (r == platform::HttpStream::ReadResult::kData) {
                    // Counted before it is kept: past the bound the rest is
                    // not read, and the connection goes with the stream.
                    if (got > kMaxResponseBytes - body.size()) {
                        overBound = true;
                        stream->cancel();
                        break;
                    }
                    body.append(buffer, got);
                    continue;
                }
                // Timed-out reads loop to recheck the deadline; end of stream, error or cancel
                // ends the loop.
                if (r != platform::HttpStream::ReadResult::kTimedOut) break;
            }
            platform::HttpStream::State state = stream->state();
            log(quil::LEVEL_DEBUG, "HTTP stream status received: %d.", streamStatusNumber(state));
            // Tested before the cancel case, because the cancel issued at the bound leaves the
            // stream cancelled and would otherwise be reported as 5.
            if (overBound) {
                log(quil::LEVEL_ERROR, "Response message exceeds %zu bytes; reading stopped", kMaxResponseBytes);
                result = 70;
            } else if (cancelled.load() || state == platform::HttpStream::State::kCancelled) {
                result = 5;
            } else if (state == platform::HttpStream::State::kError) {
                const platform::HttpError& e = stream->error();
                log(quil::LEVEL_ERROR, "Stream error: %d, %ld", static_cast<int>(e.domain), e.code);
                result = errorResult(e);
            } else if (state != platform::HttpStream::State::kAtEnd) {
                // The time ran out, whether the answer had begun or not.
                result = 2;
            } else {
                int status = stream->statusCode();
                // Kept so that applyAuthenticationCredentials can read a 407 or 401 challenge
                // after this pass returns.
                lastResponseHeaders = stream->headers();
                if (status == 0) {
                    log(quil::LEVEL_ERROR, "Unable to get Response Header properties");
                    result = 70;
                } else {
                    log(quil::LEVEL_DEBUG, "HTTP status code received: %d.", status);
                    // Statuses outside 400-599 leave the result at 0, so a 302 counts as success.
                    if (status == 407) {
                        result = 190;
                        log(quil::LEVEL_ERROR,
                            "HTTP Request Status code received: 407. The proxy requires authentication.");
                    } else if (status >= 400 && status <= 599) {
                        result = status;
                        log(quil::LEVEL_ERROR, "received response code %d", status);
                    }
                    if (responseHeaders) {
                        log(quil::LEVEL_DEBUG, "Reading HTTP response header...");
                        if (lastResponseHeaders.empty()) log(quil::LEVEL_ERROR, "Response Header count is 0.");
                        // A header name that occurs again overwrites the earlier value in the
                        // caller's map.
                        for (const auto& h : lastResponseHeaders) (*responseHeaders)[h.first] = h.second;
                    }
                    log(quil::LEVEL_DEBUG, "Reading HTTP response message...");
                    // An error status still hands back its body; an empty body leaves responseBody
                    // as SendHTTPRequest cleared it.
                    if (body.empty()) {
                        log(quil::LEVEL_ERROR, "Response message is empty");
                    } else {
                        *responseBody = body;
                        log(quil::LEVEL_DEBUG, "RESPONSE Message- \n %s", body.c_str());
                    }
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        // Cleared after the port has closed and before the stream is destroyed at return, so no
        // callback can reach a freed stream.
        activeStream = nullptr;
    }

    // The encoding is looked up in the caller's map, so without one the body stays compressed.
    // After the over-bound path that map is empty, so nothing is inflated there either.
    if (responseHeaders) {
        for (const auto& h : *responseHeaders) {
            // The name is compared without case and the lowered value is searched for "gzip", so
            // "content-encoding: x-GZIP" matches.
            if (equalsNoCase(h.first, "Content-Encoding") && lower(h.second).find("gzip") != std::string::npos) {
                std::string plain;
                bool overBound = false;
                if (utilGunzipData(*responseBody, plain, kMaxResponseBytes, &overBound)) {
                    responseBody->swap(plain);
                } else if (overBound) {
                    // What a compressed body inflates to is what it counts as.
                    log(quil::LEVEL_ERROR, "Response message inflates to more than %zu bytes", kMaxResponseBytes);
                    responseBody->clear();
                    result = 70;
                } else {
                    // A body that fails to inflate for any reason other than size is kept as
                    // received, and the result is left as it was.
                    log(quil::LEVEL_WARN, "Some error occured in unzip");
                }
                // Only the first Content-Encoding entry found is acted on.
                break;
            }
        }
    }
    return result;
}
