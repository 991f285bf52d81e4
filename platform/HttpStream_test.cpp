// ctest-labels: integration concurrency
#include "platform/HttpStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/fixture-server/FixtureServer.h"
#include "testing/support/FreePort.h"

using jrxtest::FixtureReply;
using jrxtest::FixtureServer;
using platform::HttpErrorDomain;
using platform::HttpRequest;
using platform::HttpStream;

namespace {

// Holds what fetch() saw once it stopped reading: the final state, status, every body byte in
// order, the error and the header list. When start() fails, only state and error are set, so
// status stays 0 and body stays empty.
struct Response {
    HttpStream::State state = HttpStream::State::kIdle;
    int status = 0;
    std::string body;
    platform::HttpError error;
    platform::HttpHeaderList headers;
};

// Reads until the stream ends; `waitMs` only stops a stream that never does.
Response fetch(const HttpRequest& request, unsigned waitMs = 60000) {
    auto s = HttpStream::create();
    Response r;
    // A refused start sends nothing, so there is no response to read; the state and error of the
    // refusal are all there is to report.
    if (!s->start(request)) {
        r.state = s->state();
        r.error = s->error();
        return r;
    }
    char buf[4096];
    // Only a timed-out read checks this deadline; a read that returns data loops back at once. A
    // body that keeps arriving is therefore never cut off, and only a stalled stream is given up,
    // at most about 200 ms after waitMs has passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        size_t got = 0;
        auto res = s->read(buf, sizeof buf, &got, 200);
        if (res == HttpStream::ReadResult::kData) {
            r.body.append(buf, got);
            continue;
        }
        // kEnd, kError and kCancelled all end the loop here, and so does a timeout once the
        // deadline has passed. state() and error() below tell which of these it was.
        if (res != HttpStream::ReadResult::kTimedOut || std::chrono::steady_clock::now() > deadline) break;
    }
    // These are read after the loop so they describe the stream as it ended, for example kAtEnd
    // with status 200 after a complete body.
    r.state = s->state();
    r.status = s->statusCode();
    r.error = s->error();
    r.headers = s->headers();
    return r;
}

using testsupport::freePort;

// Returns the first field of that name, ignoring case, whereas HttpStream::header() returns the
// last. An absent field and an empty value both come back as "".
std::string headerOf(const Response& r, const std::string& name) {
    for (const auto& h : r.headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

// Each test gets its own FixtureServer, started and serving "file.bin" with the 36 bytes of
// `content`; SetUp's ASSERTs stop the test when either step fails.
class HttpStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.addFile("file.bin", content));
    }
    HttpRequest get(const std::string& path) {
        HttpRequest r;
        r.url = server.url(path);
        return r;
    }
    FixtureServer server;
    // Ten digits and 26 letters, 36 bytes in all: offset 10 is 'a', which the Range and
    // Content-Length checks below rely on.
    std::string content = std::string("0123456789abcdefghijklmnopqrstuvwxyz");
};

TEST_F(HttpStreamTest, GetsWholeFileRangeAndHead) {
    Response whole = fetch(get("/file.bin"));
    EXPECT_EQ(whole.state, HttpStream::State::kAtEnd);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_FALSE(headerOf(whole, "ETag").empty());

    HttpRequest ranged = get("/file.bin");
    // The range is inclusive: bytes 10, 11 and 12 are "abc", and the total in Content-Range stays
    // 36.
    ranged.headers = {{"Range", "bytes=10-12"}};
    Response part = fetch(ranged);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "abc");
    EXPECT_EQ(headerOf(part, "Content-Range"), "bytes 10-12/36");

    HttpRequest head = get("/file.bin");
    // A HEAD response announces Content-Length 36 but carries no body, so the stream must end at
    // kAtEnd without waiting for those 36 bytes.
    head.method = "HEAD";
    Response h = fetch(head);
    EXPECT_EQ(h.state, HttpStream::State::kAtEnd);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "");
    EXPECT_EQ(headerOf(h, "Content-Length"), "36");
}

TEST_F(HttpStreamTest, SendsExactlyTheCallersHeadersAndBody) {
    FixtureReply reply;
    reply.path = "/post";
    reply.status = 201;
    ASSERT_TRUE(server.script(reply));
    HttpRequest post;
    post.method = "POST";
    post.url = server.url("/post");
    // The empty value of X-Removed suppresses that header. The caller's Content-Length, leading
    // spaces included, replaces the one the stream would add.
    post.headers = {{"User-Agent", "Tester"}, {"X-Second", "2"}, {"Content-Length", "    7"}, {"X-Removed", ""}};
    post.body = "abcdefg";
    post.sendBody = true;
    Response r = fetch(post);
    EXPECT_EQ(r.status, 201);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, "abcdefg");
    std::vector<std::string> names = log[0].headerNames();
    // Host comes first, then the caller's headers in the order given. There is no second
    // Content-Length, and X-Removed is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "X-Second", "Content-Length"}));
    // The stream writes "name: value" without trimming the caller's value, so the colon is
    // followed by five spaces: one of its own and the four given.
    EXPECT_EQ(log[0].headerLines[3], "Content-Length:     7");
}

TEST_F(HttpStreamTest, LeavesRedirectsAndGzipBodiesAlone) {
    FixtureReply moved;
    moved.path = "/moved";
    moved.status = 302;
    moved.headers = {{"Location", "/file.bin"}};
    ASSERT_TRUE(server.script(moved));
    Response r = fetch(get("/moved"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(headerOf(r, "Location"), "/file.bin");
    // A single logged request shows that the 302 was returned as the response and its Location was
    // never fetched.
    EXPECT_EQ(server.requests().size(), 1u);

    FixtureReply gz;
    gz.path = "/gz";
    gz.body = "plain text";
    gz.gzip = true;
    ASSERT_TRUE(server.script(gz));
    Response g = fetch(get("/gz"));
    EXPECT_EQ(headerOf(g, "Content-Encoding"), "gzip");
    ASSERT_GE(g.body.size(), 2u);
    // 0x1f 0x8b are the gzip magic bytes, so the body arrived still compressed.
    EXPECT_EQ(static_cast<unsigned char>(g.body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(g.body[1]), 0x8b);
}

TEST_F(HttpStreamTest, ReportsHeadersBeforeAStalledBody) {
    FixtureReply stall;
    stall.path = "/stall";
    stall.body = "late";
    // The headers go out at once while the body is held back, which separates "header in" from
    // "body complete".
    stall.stallAfterHeadersMs = 600000;  // the body never comes before the server stops
    ASSERT_TRUE(server.script(stall));
    auto s = HttpStream::create();
    ASSERT_TRUE(s->start(get("/stall")));
    EXPECT_EQ(s->waitForResponse(60000), HttpStream::State::kReceiving);
    EXPECT_EQ(s->statusCode(), 200);
    char buf[16];
    // Set to a nonzero value first, to prove that a timed-out read writes 0 to *got.
    size_t got = 7;
    EXPECT_EQ(s->read(buf, sizeof buf, &got, 100), HttpStream::ReadResult::kTimedOut);
    EXPECT_EQ(got, 0u);
}

// The server sends each piece only once the one before has been read, so a
// read that waited for more than has arrived would run into its bound.
TEST_F(HttpStreamTest, ReadsASlowBodyPieceByPiece) {
    FixtureReply slow;
    slow.path = "/slow";
    slow.body = std::string(50, 'x');
    slow.chunkBytes = 10;
    slow.piecesOnRelease = true;
    ASSERT_TRUE(server.script(slow));
    auto s = HttpStream::create();
    ASSERT_TRUE(s->start(get("/slow")));
    std::string body;
    // Counts the body bytes the server has released so far. It starts at 10 and grows by 10 per
    // release, up to the 50 of the body, which is five pieces.
    size_t sent = slow.chunkBytes;  // the first piece goes at once
    int pieces = 0;
    char buf[64];
    for (;;) {
        size_t got = 0;
        auto res = s->read(buf, sizeof buf, &got, 60000);
        if (res != HttpStream::ReadResult::kData) {
            EXPECT_EQ(res, HttpStream::ReadResult::kEnd);
            break;
        }
        body.append(buf, got);
        ++pieces;
        // Releases the next piece only once everything released has been read. Trace: 10 read, so
        // release and sent becomes 20; and so on until 50, where sent is no longer below 50 and
        // the next read returns kEnd.
        if (body.size() == sent && sent < slow.body.size()) {
            ASSERT_TRUE(server.releasePieces(1));
            sent += slow.chunkBytes;
        }
    }
    EXPECT_EQ(body, slow.body);
    // At least five reads, because a read can never hold bytes that have not been released yet; a
    // piece may still be split across several reads.
    EXPECT_GE(pieces, 5);
}

TEST_F(HttpStreamTest, CancelFromAnotherThreadEndsAWaitPromptly) {
    FixtureReply stall;
    stall.path = "/stall";
    stall.stallMs = 600000;  // no answer before the server stops
    ASSERT_TRUE(server.script(stall));
    auto s = HttpStream::create();
    ASSERT_TRUE(s->start(get("/stall")));
    // Written by the canceller immediately before cancel(), so the difference below measures only
    // how long the blocked read took to notice.
    std::atomic<std::chrono::steady_clock::time_point> cancelledAt{std::chrono::steady_clock::time_point::max()};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelledAt = std::chrono::steady_clock::now();
        s->cancel();
    });
    char buf[16];
    size_t got = 0;
    // Ended by the cancel, not by the read's own bound, and long before it.
    auto res = s->read(buf, sizeof buf, &got, 120000);
    const auto returnedAt = std::chrono::steady_clock::now();
    // Joined before the checks so that cancelledAt has been written and the canceller no longer
    // touches the stream.
    canceller.join();
    EXPECT_EQ(res, HttpStream::ReadResult::kCancelled);
    EXPECT_LT(returnedAt - cancelledAt.load(), std::chrono::seconds(60));
    EXPECT_EQ(s->state(), HttpStream::State::kCancelled);
    // Per the contract, every call after cancel() keeps reporting kCancelled, even a short new
    // read.
    EXPECT_EQ(s->read(buf, sizeof buf, &got, 10), HttpStream::ReadResult::kCancelled);
}

TEST_F(HttpStreamTest, MapsNetworkFailures) {
    FixtureReply drop;
    drop.path = "/drop";
    drop.body = std::string(100, 'd');
    drop.drop = FixtureReply::Drop::kAfterBytes;
    // The server stops after 10 of the 100 body bytes; a response cut short is a lost connection,
    // not a parse error.
    drop.dropAfterBytes = 10;
    ASSERT_TRUE(server.script(drop));
    Response dropped = fetch(get("/drop"));
    EXPECT_EQ(dropped.state, HttpStream::State::kError);
    EXPECT_EQ(dropped.error.domain, HttpErrorDomain::kHttp);
    EXPECT_EQ(dropped.error.code, platform::kHttpErrorConnectionLost);

    FixtureReply nothing;
    nothing.path = "/nothing";
    // Closing before any reply byte is also reported as a lost connection.
    nothing.drop = FixtureReply::Drop::kBeforeReply;
    ASSERT_TRUE(server.script(nothing));
    Response empty = fetch(get("/nothing"));
    EXPECT_EQ(empty.error.domain, HttpErrorDomain::kHttp);
    EXPECT_EQ(empty.error.code, platform::kHttpErrorConnectionLost);

    HttpRequest refused;
    // The test expects no listener on the port from freePort(), so the connect fails with
    // ECONNREFUSED in the kPosix domain.
    refused.url = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
    Response r = fetch(refused);
    EXPECT_EQ(r.state, HttpStream::State::kError);
    EXPECT_EQ(r.error.domain, HttpErrorDomain::kPosix);
    EXPECT_EQ(r.error.code, ECONNREFUSED);

    HttpRequest bad;
    bad.url = "ftp://127.0.0.1/x";
    auto s = HttpStream::create();
    // An ftp URL is refused by start() itself, and nothing is sent.
    EXPECT_FALSE(s->start(bad));
    EXPECT_EQ(s->error().code, platform::kHttpErrorBadUrl);
}

TEST_F(HttpStreamTest, VerifiesTlsWithTheGivenCa) {
    HttpRequest ok;
    ok.url = server.tlsUrl("/file.bin");
    ok.caFile = FixtureServer::caFile();
    Response r = fetch(ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content);

    // Another CA file: the server's chain cannot be completed.
    HttpRequest untrusted = ok;
    // A CA file that cannot complete the server's chain, so the failure is kSslErrorNoRootCert
    // rather than a generic certificate error.
    untrusted.caFile = std::string(JRX_BINARY_DIR) + "/testing/ca/signer-selfsigned.pem";
    Response u = fetch(untrusted);
    EXPECT_EQ(u.state, HttpStream::State::kError);
    EXPECT_EQ(u.error.domain, HttpErrorDomain::kSsl);
    EXPECT_EQ(u.error.code, platform::kSslErrorNoRootCert);
}

TEST(HttpStreamTls, ClassifiesCertificateFailures) {
    struct Case {
        const char* certificate;
        const char* caFile;
        long code;
    } cases[] = {
        {"expired", "/testing/ca/ca.pem", platform::kSslErrorCertExpired},
        {"chain", "/testing/ca/signer-selfsigned.pem", platform::kSslErrorUnknownRootCert},
        // A trusted chain for another name: the host-name error, not the general one.
        {"othername", "/testing/ca/ca.pem", platform::kSslErrorHostMismatch},
    };
    // Each case starts its own server with the named certificate and proxy set to false, and
    // fetches one small file against the chosen CA file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        FixtureServer server;
        FixtureServer::Options options;
        options.certificate = c.certificate;
        options.proxy = false;
        ASSERT_TRUE(server.start(options));
        ASSERT_TRUE(server.addFile("f", "x"));
        HttpRequest r;
        r.url = server.tlsUrl("/f");
        r.caFile = std::string(JRX_BINARY_DIR) + c.caFile;
        Response got = fetch(r);
        EXPECT_EQ(got.error.domain, HttpErrorDomain::kSsl);
        EXPECT_EQ(got.error.code, c.code);
    }
}

TEST_F(HttpStreamTest, AnswersProxyChallenges) {
    // The proxy offers both Basic and NTLM and accepts only this user, password and domain.
    ASSERT_TRUE(server.setProxyAuth({"basic", "ntlm"}, "bob", "s3cret", "CORP"));
    HttpRequest r = get("/file.bin");
    r.proxy.host = "127.0.0.1";
    r.proxy.port = server.proxyPort();

    Response none = fetch(r);
    // Without credentials, the proxy's 407 is returned as the response rather than as an error.
    EXPECT_EQ(none.status, 407);
    EXPECT_EQ(HttpStream::offeredSchemes(none.headers, "Proxy-Authenticate"),
              platform::kHttpAuthBasic | platform::kHttpAuthNtlm);

    r.proxyCredentials = {"bob", "s3cret", "CORP", platform::kHttpAuthNtlm};
    Response ntlm = fetch(r);
    EXPECT_EQ(ntlm.status, 200);
    EXPECT_EQ(ntlm.body, content);

    r.proxyCredentials = {"bob", "s3cret", "CORP", platform::kHttpAuthBasic};
    Response basic = fetch(r);
    EXPECT_EQ(basic.status, 200);

    // A wrong password still runs the NTLM exchange, and the final 407 ends the request at kAtEnd,
    // not kError.
    r.proxyCredentials = {"bob", "wrong", "CORP", platform::kHttpAuthNtlm};
    Response refused = fetch(r);
    EXPECT_EQ(refused.state, HttpStream::State::kAtEnd);
    EXPECT_EQ(refused.status, 407);

    auto log = server.requests();
    std::vector<std::string> auths;
    for (const auto& e : log)
        if (e.listener == "proxy") auths.push_back(e.auth);
    // One line per proxy request, six in all: the bare request, then NTLM as negotiate plus
    // authenticate, then Basic sent once with the first request, then NTLM again ending in "bad".
    EXPECT_EQ(auths,
              (std::vector<std::string>{"", "ntlm-negotiate", "ntlm user=bob domain=CORP ok", "basic user=bob ok",
                                        "ntlm-negotiate", "ntlm user=bob domain=CORP bad"}));
}

// Saved credentials reach the proxy exactly as saved, whatever they hold:
// escapes ("%41", "%25"), colons, a backslash in the password, a long
// password; NTLM's exchange of two requests included. Basic carries no colon
// in its user name, so the colon goes in the password there.
TEST_F(HttpStreamTest, ProxyCredentialsArriveExactlyAsGiven) {
    struct Case {
        const char* name;
        int scheme;
        std::string user, password, domain;
        bool tunnel = false;  // https through a CONNECT tunnel
    };
    // The unit "%41%25:%zz\\x" is 12 characters long; 834 of them make 10008, cut to exactly
    // 10000.
    const std::string longPassword = [] {
        std::string p;
        while (p.size() < 10000) p += "%41%25:%zz\\x";
        return p.substr(0, 10000);
    }();
    const Case cases[] = {
        {"basic", platform::kHttpAuthBasic, "pct%41user", "pass%25:w%41rd\\", ""},
        {"basic, long password", platform::kHttpAuthBasic, "pct%25user", longPassword, ""},
        {"ntlm", platform::kHttpAuthNtlm, "pct%41:user", "p%25:ss%41", "CO%41RP"},
        {"ntlm, long password", platform::kHttpAuthNtlm, "pct%41user", longPassword, "CORP"},
        {"ntlm, tunnel", platform::kHttpAuthNtlm, "pct%41:user", "p%25:ss%41", "CORP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* scheme = c.scheme == platform::kHttpAuthBasic ? "basic" : "ntlm";
        ASSERT_TRUE(server.setProxyAuth({scheme}, c.user, c.password, c.domain));
        // Clears the log so that the scan below sees only this case's requests.
        ASSERT_TRUE(server.clearLog());
        HttpRequest r = get("/file.bin");
        // With an https URL the credentials travel on the proxy's CONNECT for the tunnel.
        if (c.tunnel) {
            r.url = server.tlsUrl("/file.bin");
            r.caFile = FixtureServer::caFile();
        }
        r.proxy.host = "127.0.0.1";
        r.proxy.port = server.proxyPort();
        r.proxyCredentials = {c.user, c.password, c.domain, c.scheme};
        Response got = fetch(r);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, content);
        std::string auth;
        // Keeps the last proxy entry that is not an NTLM negotiate, which is the request that
        // carried the credentials.
        for (const auto& e : server.requests())
            if (e.listener == "proxy" && e.auth != "ntlm-negotiate") auth = e.auth;
        if (c.scheme == platform::kHttpAuthBasic)
            EXPECT_EQ(auth, "basic user=" + c.user + " ok");
        else
            EXPECT_EQ(auth, "ntlm user=" + c.user + " domain=" + c.domain + " ok");
    }
}

TEST_F(HttpStreamTest, TunnelsTlsThroughAnNtlmProxy) {
    ASSERT_TRUE(server.setProxyAuth({"ntlm"}, "bob", "s3cret", "CORP"));
    HttpRequest r;
    r.url = server.tlsUrl("/file.bin");
    r.caFile = FixtureServer::caFile();
    r.proxy.host = "127.0.0.1";
    r.proxy.port = server.proxyPort();

    Response refused = fetch(r);
    EXPECT_EQ(refused.state, HttpStream::State::kAtEnd);
    // A refused CONNECT yields the proxy's own status as statusCode(), with its challenge headers
    // available.
    EXPECT_EQ(refused.status, 407);
    EXPECT_EQ(HttpStream::offeredSchemes(refused.headers, "Proxy-Authenticate"), platform::kHttpAuthNtlm);

    r.proxyCredentials = {"bob", "s3cret", "CORP", platform::kHttpAuthNtlm};
    Response ok = fetch(r);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, content);
}

TEST(HttpStreamSchemes, PicksTheStrongestOfferedScheme) {
    // Field names match regardless of case, so both challenges count, while "NTLM" under another
    // field name is ignored.
    platform::HttpHeaderList h = {{"Proxy-Authenticate", "Basic realm=\"x\""},
                                  {"proxy-authenticate", "Digest realm=\"x\", nonce=\"n\""},
                                  {"Other", "NTLM"}};
    int offered = HttpStream::offeredSchemes(h, "Proxy-Authenticate");
    EXPECT_EQ(offered, platform::kHttpAuthBasic | platform::kHttpAuthDigest);
    // Digest outranks Basic, NTLM outranks both, and an empty offer yields kHttpAuthNone.
    EXPECT_EQ(HttpStream::strongestScheme(offered), platform::kHttpAuthDigest);
    EXPECT_EQ(HttpStream::strongestScheme(offered | platform::kHttpAuthNtlm), platform::kHttpAuthNtlm);
    EXPECT_EQ(HttpStream::strongestScheme(0), platform::kHttpAuthNone);
}

}  // namespace
