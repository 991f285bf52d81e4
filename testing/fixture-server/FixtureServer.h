// FixtureServer: starts the fixture HTTP server (fixture_server.py) for a test
// and drives it: an origin server on 127.0.0.1 (plain and TLS with the test
// CA) serving files with ranges and ETags, replies scripted per request, a
// forward proxy that can ask for Basic or NTLM authentication, and a log of
// every request as received on the wire.
//
// Threads: one FixtureServer may be used from several threads; its commands
// are serialised. The server answers requests on its own threads while the
// test drives it.
#ifndef JRX_TESTING_FIXTURESERVER_H
#define JRX_TESTING_FIXTURESERVER_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace jrxtest {

// One scripted reply. The first script whose filters match a request answers
// it, `times` times (0: every matching request from then on); requests that
// no script matches are answered from the files under root() (404 when none).
struct FixtureReply {
    // Filters; empty matches anything. `path` matches the request target with
    // or without its query.
    std::string method;
    std::string path;
    std::string listener;  // "http" or "https"
    int times = 1;

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // replace same-named fields
    std::string body;                                          // raw bytes
    bool gzip = false;                                         // gzip the body and add "Content-Encoding: gzip"
    std::string file;                                          // serve this file of root() (ranges honoured) instead of
                       // `body`; a status other than 200 replaces the file's own
    int retryAfter = -1;           // >= 0: a "Retry-After" field with this value
    std::string etag;              // non-empty: the "ETag" field of this reply
    bool noContentLength = false;  // body delimited by closing the connection
    bool chunked = false;          // body in chunked transfer coding, properly ended
    bool close = false;            // close the connection after the reply
    // With `file`, a server that mishandles ranges: answers every Range with
    // the whole file and 200 (`ignoreRange`), or with the bytes from
    // `rangeOffset` instead of the first byte asked (same length, the
    // Content-Range saying so).
    bool ignoreRange = false;
    long long rangeOffset = -1;
    // With `file`, a range answer of another length than asked: its last
    // byte moved by `rangeEndShift` (kept within the range's first byte and
    // the file; the Content-Range saying so), or a body (and Content-Length)
    // `rangeBodyExtra` bytes longer (negative: shorter) than the
    // Content-Range says.
    long long rangeEndShift = 0;
    long long rangeBodyExtra = 0;

    enum class Drop { kNone, kBeforeReply, kAfterHeaders, kAfterBytes };
    Drop drop = Drop::kNone;
    size_t dropAfterBytes = 0;  // with kAfterBytes: body bytes sent before the drop

    int stallMs = 0;              // wait before anything is sent
    int stallAfterHeadersMs = 0;  // wait between the header and the body
    size_t chunkBytes = 0;        // with chunkDelayMs: a slow body
    int chunkDelayMs = 0;
    // With chunkBytes: each piece after the first is sent only when the test
    // lets it go (releasePieces), so a reader sees the pieces one at a time,
    // and a download is still running when the test acts, however busy the
    // machine is.
    bool piecesOnRelease = false;
};

// One request as the server received it.
struct FixtureRequest {
    int index = 0;
    std::string listener;  // "http", "https" or "proxy"
    int connection = 0;    // requests on one connection share this number
    std::string method, target, version;
    std::vector<std::string> headerLines;  // exactly as on the wire, without CRLF
    std::string body;
    // Proxy only: how it authenticated: "" (no header), "basic user=U ok|bad",
    // "ntlm-negotiate", "ntlm user=U domain=D ok|bad", "ntlm-connection"; a
    // forced refusal appends " rejected".
    std::string auth;

    // Value of the last field named `name` (case-insensitive), trimmed; "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // Field names in order of arrival.
    std::vector<std::string> headerNames() const;
};

class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();  // stops the server
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    struct Options {
        bool tls = true;  // also listen with TLS
        // Certificate the TLS listener presents: "server" (the test CA's, for
        // localhost and 127.0.0.1), "expired" (same names, validity past),
        // "chain" (server plus the CA certificate in the chain it sends),
        // "othername" (issued by the test CA for another host name only).
        std::string certificate = "server";
        bool proxy = true;  // also run the forward proxy
        std::string root;   // folder of the served files; empty: a fresh temporary folder
        // The server program; empty: fixture_server.py. Another program must
        // speak the same control protocol (one that extends this server).
        std::string script;
    };

    // Starts the server and waits until it listens. False when it cannot start.
    bool start();
    bool start(const Options& options);
    void stop();
    bool running() const { return pid_ > 0; }

    int port() const { return httpPort_; }
    int tlsPort() const { return tlsPort_; }
    int proxyPort() const { return proxyPort_; }
    // "http://127.0.0.1:<port>" + path, and "https://localhost:<port>" + path.
    std::string url(const std::string& path = "/") const;
    std::string tlsUrl(const std::string& path = "/") const;
    const std::string& root() const { return root_; }

    // Writes a file under root() (name may contain folders).
    bool addFile(const std::string& name, const std::string& content);
    bool script(const FixtureReply& reply);
    bool clearScripts();
    // Makes the file at URL path `path` carry `etag` from now on ("" restores the default).
    bool setEtag(const std::string& path, const std::string& etag);
    // The proxy's challenge: schemes "basic" and/or "ntlm" (none: no
    // authentication asked). NTLM accepts only NTLMv2 answers for
    // user/password; a non-empty domain must match too.
    bool setProxyAuth(const std::vector<std::string>& schemes, const std::string& user, const std::string& password,
                      const std::string& domain = "");
    // Refuses the next `count` requests that carry credentials with 407, valid or not.
    bool proxyRejectNext(int count);

    std::vector<FixtureRequest> requests();
    bool clearLog();
    // Lets `count` more pieces of piecesOnRelease bodies go (counted for
    // the whole server, whichever reply sends them; 0 only asks), or every
    // piece from now on. `pending`: how many let go are not yet sent.
    bool releasePieces(int count = 1, int* pending = nullptr);
    bool releaseEveryPiece();

    // The test CA's certificate, to trust the TLS listener.
    static std::string caFile();

    // Sends one control command (a JSON object) and collects the lines the
    // server prints before its "OK"; false on "ERR" or no answer.
    bool command(const std::string& json, std::vector<std::string>* output = nullptr);

private:
    bool readLine(std::string* line, int timeoutMs);

    std::mutex mutex_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    int httpPort_ = 0, tlsPort_ = 0, proxyPort_ = 0;
    std::string root_;
    bool ownRoot_ = false;
};

}  // namespace jrxtest

#endif  // JRX_TESTING_FIXTURESERVER_H
