// ctest-labels: integration concurrency
#include "util/HTTPConnector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Settings.h"
#include "testing/fixture-server/FixtureServer.h"
#include "testing/support/FreePort.h"
#include "testing/support/GzipBytes.h"
#include "testing/support/RecordingLogger.h"

using jrxtest::FixtureReply;
using jrxtest::FixtureServer;

namespace {

using testsupport::freePort;

// Each test starts its own FixtureServer and resets the system settings to the test CA, with no
// proxy.
class HTTPConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        useProxy(false);
    }
    // The system settings: the test CA, and the fixture proxy or none.
    void useProxy(bool on) {
        // The settings are replaced as a whole, so the CA file is set again on every call,
        // alongside any proxy entries.
        std::map<std::string, std::string> values = {{"tls.ca_file", FixtureServer::caFile()}};
        if (on) {
            std::string port = std::to_string(server.proxyPort());
            // Both the plain and the TLS proxy entries point at the fixture's proxy listener.
            values.insert({{"proxy.http.enable", "yes"},
                           {"proxy.http.host", "127.0.0.1"},
                           {"proxy.http.port", port},
                           {"proxy.https.enable", "yes"},
                           {"proxy.https.host", "127.0.0.1"},
                           {"proxy.https.port", port}});
        }
        platform::Settings::useValues(values);
    }
    HTTPConnectorRequest post(const std::string& path, const std::string& body = "<event/>") {
        HTTPConnectorRequest r;
        r.url = "http://127.0.0.1";
        r.port = server.port();
        r.path = path;
        r.method = "POST";
        r.body = body;
        r.timeoutSeconds = 60;  // answered at once; only a busy machine makes it wait
        return r;
    }
    // Only the requests that reached the proxy listener, in the order the server recorded them.
    std::vector<jrxtest::FixtureRequest> proxyLog() {
        std::vector<jrxtest::FixtureRequest> out;
        for (auto& r : server.requests())
            if (r.listener == "proxy") out.push_back(r);
        return out;
    }
    FixtureServer server;
};

// One exchange and the code SendHTTPRequest must return for it.
struct CodeCase {
    const char* name;
    int status;  // scripted status of the origin (0: none)
    FixtureReply::Drop drop;
    std::vector<std::string> proxyAuth;  // schemes the proxy asks for
    std::string user, password;          // the connector's proxy credentials
    int rejectNext;                      // credential requests the proxy refuses anyway
    int expected;
    // NTLM negotiate messages are not counted, so an NTLM credential pass counts as one request.
    int sends;  // requests that reach the proxy or origin first
};

class HTTPConnectorCodes : public HTTPConnectorTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(HTTPConnectorCodes, MapsTheExchangeToItsCode) {
    const CodeCase& c = GetParam();
    FixtureReply reply;
    reply.path = "/events";
    // A status of 0 in the table means a plain 200 reply.
    reply.status = c.status ? c.status : 200;
    reply.drop = c.drop;
    reply.times = 0;
    reply.body = "ack";
    ASSERT_TRUE(server.script(reply));
    // Any proxy scheme or stored user routes the request through the fixture proxy, which accepts
    // only bob, s3cret and domain CORP.
    bool viaProxy = !c.proxyAuth.empty() || !c.user.empty();
    useProxy(viaProxy);
    if (viaProxy) {
        ASSERT_TRUE(server.setProxyAuth(c.proxyAuth, "bob", "s3cret", "CORP"));
        ASSERT_TRUE(server.proxyRejectNext(c.rejectNext));
    }
    HTTPConnector connector;
    if (!c.user.empty()) {
        ASSERT_TRUE(connector.setProxyCredentials(c.user, c.password));
    }
    std::map<std::string, std::string> headers;
    // Starts stale, so a 0 result must replace the body with the origin's "ack".
    std::string body = "stale";
    EXPECT_EQ(connector.SendHTTPRequest(post("/events"), &headers, &body), c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(body, "ack");
    }
    if (c.sends) {
        size_t n = 0;
        for (auto& r : server.requests())
            if (r.listener == (viaProxy ? "proxy" : "http") && r.auth != "ntlm-negotiate") ++n;
        EXPECT_EQ(n, static_cast<size_t>(c.sends));
    }
}

const FixtureReply::Drop kNoDrop = FixtureReply::Drop::kNone;

// Traces: proxyBasic gets 407 then 200 for 0 in two sends. proxyWrongPassword and refusedOnce get
// 407 twice for 191, still in two sends. refusedTwice also stops at two, because nothing is sent a
// third time. proxiedServerError passes the proxy, and the origin's 500 comes back as 500.
// redirect's 302 gives 0. dropped, with no reply at all, is expected as 68.
INSTANTIATE_TEST_SUITE_P(
    Table, HTTPConnectorCodes,
    ::testing::Values(CodeCase{"ok", 200, kNoDrop, {}, "", "", 0, 0, 1},
                      CodeCase{"redirect", 302, kNoDrop, {}, "", "", 0, 0, 1},
                      CodeCase{"notFound", 404, kNoDrop, {}, "", "", 0, 404, 1},
                      CodeCase{"serverError", 503, kNoDrop, {}, "", "", 0, 503, 1},
                      CodeCase{"firstAttempt401", 401, kNoDrop, {}, "", "", 0, 401, 1},
                      CodeCase{"dropped", 200, FixtureReply::Drop::kBeforeReply, {}, "", "", 0, 68, 1},
                      // Refused credentials, or none, are not sent again within the call.
                      CodeCase{"proxyNoUser", 200, kNoDrop, {"basic"}, "", "", 0, 191, 1},
                      CodeCase{"proxyBasic", 200, kNoDrop, {"basic"}, "bob", "s3cret", 0, 0, 2},
                      CodeCase{"proxyNtlm", 200, kNoDrop, {"ntlm"}, "CORP\\bob", "s3cret", 0, 0, 2},
                      CodeCase{"proxyWrongPassword", 200, kNoDrop, {"basic"}, "bob", "nope", 0, 191, 2},
                      CodeCase{"ntlmWrongPassword", 200, kNoDrop, {"ntlm"}, "CORP\\bob", "nope", 0, 191, 2},
                      CodeCase{"refusedOnce", 200, kNoDrop, {"basic"}, "bob", "s3cret", 1, 191, 2},
                      CodeCase{"refusedTwice", 200, kNoDrop, {"basic"}, "bob", "s3cret", 2, 191, 2},
                      CodeCase{"proxiedServerError", 500, kNoDrop, {"basic"}, "bob", "s3cret", 0, 500, 2}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectorTest, NetworkAndTlsFailures) {
    HTTPConnector connector;
    std::string body;
    HTTPConnectorRequest refused = post("/x");
    // A port with no listener, where the connection is expected to be refused (65).
    refused.port = freePort();
    EXPECT_EQ(connector.SendHTTPRequest(refused, nullptr, &body), 65);

    ASSERT_TRUE(server.addFile("ok", "fine"));
    HTTPConnectorRequest tls;
    tls.url = "https://localhost";
    tls.port = server.tlsPort();
    tls.path = "/ok";
    tls.method = "GET";
    tls.timeoutSeconds = 60;
    EXPECT_EQ(connector.SendHTTPRequest(tls, nullptr, &body), 0);
    EXPECT_EQ(body, "fine");

    // Trust anchors that do not hold the server's issuer: no root for the chain.
    platform::Settings::useValues({{"tls.ca_file", std::string(JRX_BINARY_DIR) + "/testing/ca/signer-selfsigned.pem"}});
    EXPECT_EQ(connector.SendHTTPRequest(tls, nullptr, &body), 98);

    struct Case {
        const char* certificate;
        const char* caFile;
        int expected;
    } cases[] = {{"expired", "/testing/ca/ca.pem", 99}, {"chain", "/testing/ca/signer-selfsigned.pem", 97}};
    for (const auto& c : cases) {
        // A separate server for each case, with no proxy listener, serving the named certificate
        // over TLS; it is destroyed at the end of the iteration.
        FixtureServer other;
        FixtureServer::Options options;
        options.certificate = c.certificate;
        options.proxy = false;
        ASSERT_TRUE(other.start(options));
        // The expired certificate is checked against the real test CA, so the date and not the
        // chain is what fails.
        platform::Settings::useValues({{"tls.ca_file", std::string(JRX_BINARY_DIR) + c.caFile}});
        tls.port = other.tlsPort();
        EXPECT_EQ(connector.SendHTTPRequest(tls, nullptr, &body), c.expected) << c.certificate;
    }
}

TEST_F(HTTPConnectorTest, InvalidArgumentsSendNothing) {
    HTTPConnector connector;
    std::string body;
    HTTPConnectorRequest r = post("/x");
    r.url.clear();
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 4);
    r = post("/x");
    r.method.clear();
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 4);
    // Neither invalid request reaches the server.
    EXPECT_TRUE(server.requests().empty());
    // An empty user name is refused.
    EXPECT_FALSE(connector.setProxyCredentials("", "pw"));
}

TEST_F(HTTPConnectorTest, SendsTheDefaultAndCallerHeadersOnTheWire) {
    HTTPConnector connector;
    std::string body;
    HTTPConnectorRequest r = post("/events?x=%41", "1234567");
    // X-Empty is dropped for its empty value and X-Bad for its line break. The others arrive
    // sorted by name, after the defaults.
    r.headers = {{"X-Zulu", "z"}, {"X-Alpha", "a"}, {"X-Empty", ""}, {"X-Bad", "a\r\nInjected: yes"}};
    // No reply is scripted for this path; the test expects the fixture to answer 404.
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 404);
    // Given in lower case, user-agent still suppresses the default, and the caller's value goes
    // out.
    r.headers = {{"user-agent", "Tester/1"}};
    r.acceptGzip = true;
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 404);

    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/events?x=%41");
    EXPECT_EQ(log[0].body, "1234567");
    // Content-Length comes last because it is set after the caller's headers, padded by "%5d" to
    // four spaces and 7.
    EXPECT_EQ(log[0].headerLines,
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()), "User-Agent: Skyloom",
                                        "Content-Type: text/xml; charset=utf-8", "Connection: close", "X-Alpha: a",
                                        "X-Zulu: z", "Content-Length:     7"}));
    EXPECT_EQ(log[1].header("User-Agent"), "Tester/1");
    EXPECT_EQ(log[1].header("Accept-Encoding"), "compress, gzip");
    EXPECT_FALSE(log[0].hasHeader("Accept-Encoding"));

    HTTPConnectorRequest get = post("/events");
    get.method = "GET";
    connector.SendHTTPRequest(get, nullptr, &body);
    // A GET carries no body, so no Content-Length.
    EXPECT_FALSE(server.requests().back().hasHeader("Content-Length")) << "no body for a GET";
}

TEST_F(HTTPConnectorTest, NtlmPassKeepsItsConnectionAndOnlyNtlmGetsTheDomain) {
    FixtureReply ok;
    ok.path = "/events";
    ok.times = 0;
    ASSERT_TRUE(server.script(ok));
    useProxy(true);
    std::string body;

    ASSERT_TRUE(server.setProxyAuth({"ntlm"}, "bob", "s3cret", "CORP"));
    HTTPConnector ntlm;
    ntlm.setProxyCredentials("CORP\\bob", "s3cret");
    // The first pass gets Connection: close. The NTLM pass then sends negotiate and authenticate
    // on one connection without that header, which makes three proxy requests in all.
    EXPECT_EQ(ntlm.SendHTTPRequest(post("/events"), nullptr, &body), 0);
    auto log = proxyLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].header("Connection"), "close");
    EXPECT_EQ(log[1].auth, "ntlm-negotiate");
    EXPECT_FALSE(log[1].hasHeader("Connection"));
    EXPECT_EQ(log[2].auth, "ntlm user=bob domain=CORP ok");
    EXPECT_EQ(log[1].connection, log[2].connection);

    ASSERT_TRUE(server.clearLog());
    ASSERT_TRUE(server.setProxyAuth({"basic"}, "bob", "s3cret"));
    HTTPConnector basic;
    // The same domain-qualified user under Basic: the proxy sees plain "bob", and Connection:
    // close stays because the scheme is not NTLM.
    basic.setProxyCredentials("CORP\\bob", "s3cret");
    EXPECT_EQ(basic.SendHTTPRequest(post("/events"), nullptr, &body), 0);
    log = proxyLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].auth, "basic user=bob ok");
    EXPECT_EQ(log[1].header("Connection"), "close");

    // Through a tunnel too.
    ASSERT_TRUE(server.setProxyAuth({"ntlm"}, "bob", "s3cret", "CORP"));
    ASSERT_TRUE(server.addFile("f", "tunnelled"));
    HTTPConnectorRequest tls;
    tls.url = "https://localhost";
    tls.port = server.tlsPort();
    tls.path = "/f";
    tls.method = "GET";
    tls.timeoutSeconds = 60;
    // The same connector reused for an https URL through the proxy. Applied credentials are reset
    // per call, so this call again starts without credentials.
    EXPECT_EQ(ntlm.SendHTTPRequest(tls, nullptr, &body), 0);
    EXPECT_EQ(body, "tunnelled");
}

TEST_F(HTTPConnectorTest, InflatesGzipBodiesAndKeepsCorruptOnes) {
    FixtureReply good;
    good.path = "/good";
    good.body = "<ack>plain</ack>";
    good.gzip = true;
    // A lower-case header name and the value "x-GZIP" are still recognised, and the caller's map
    // keeps the server's spelling.
    good.headers = {{"content-encoding", "x-GZIP"}};
    ASSERT_TRUE(server.script(good));
    FixtureReply bad;
    bad.path = "/bad";
    bad.status = 500;
    // Starts with the gzip magic bytes but is not a valid stream, so it is handed back as
    // received, with status 500.
    bad.body = std::string("\x1f\x8b not really", 13);
    bad.headers = {{"Content-Encoding", "gzip"}};
    ASSERT_TRUE(server.script(bad));

    HTTPConnector connector;
    std::map<std::string, std::string> headers;
    std::string body;
    HTTPConnectorRequest r = post("/good");
    r.acceptGzip = true;
    EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 0);
    EXPECT_EQ(body, "<ack>plain</ack>");
    EXPECT_EQ(headers["content-encoding"], "x-GZIP");
    r.path = "/bad";
    EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 500);
    EXPECT_EQ(body, bad.body);
    // Without a header map nothing is inflated.
    ASSERT_TRUE(server.script(good));
    r.path = "/good";
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 0);
    // Without a header map the body stays compressed and begins with the gzip magic bytes.
    EXPECT_EQ(body.substr(0, 2), "\x1f\x8b");
}

TEST_F(HTTPConnectorTest, EndsAnAnswerPastTheBoundWithoutReadingTheRest) {
    const size_t bound = HTTPConnector::kMaxResponseBytes;
    const size_t piece = 16 * 1024;
    FixtureReply flood;
    flood.path = "/flood";
    flood.body = std::string(8 * bound, 'x');
    flood.chunkBytes = piece;
    flood.piecesOnRelease = true;
    ASSERT_TRUE(server.script(flood));
    // The first piece goes at once: with these the server sends one piece
    // more than the bound, and holds the other seven eighths of the body.
    const int released = static_cast<int>(bound / piece);
    ASSERT_TRUE(server.releasePieces(released));

    testsupport::RecordingLogger logger;
    HTTPConnector connector;
    connector.setLogger(&logger);
    std::map<std::string, std::string> headers;
    std::string body = "stale";
    HTTPConnectorRequest r = post("/flood");
    // Far longer than a busy machine needs: the bound, not the time-out,
    // ends the call.
    r.timeoutSeconds = 120;
    EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 70);
    EXPECT_TRUE(body.empty());
    // The over-bound path copies no headers, so the caller's map stays empty.
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(
        logger.has("50|HTTPConnector|Response message exceeds " + std::to_string(bound) + " bytes; reading stopped"))
        << logger.all();
    // What the server had sent when the call ended: past the bound, and
    // far short of the whole body.
    int pending = -1;
    ASSERT_TRUE(server.releasePieces(0, &pending));
    ASSERT_GE(pending, 0);
    // Pieces sent equal the first piece plus those released, minus those still pending. That total
    // must exceed the bound yet stay under a quarter of the 2 MiB body, which is 512 KiB.
    const size_t sent = static_cast<size_t>(released + 1 - pending) * piece;
    EXPECT_GT(sent, bound);
    EXPECT_LT(sent, flood.body.size() / 4);
    // Lets the server finish the held body before the fixture stops.
    ASSERT_TRUE(server.releaseEveryPiece());
}

TEST_F(HTTPConnectorTest, HoldsReceivedAndInflatedBodiesToTheBound) {
    const size_t bound = HTTPConnector::kMaxResponseBytes;
    const std::pair<std::string, std::string> gzipped = {"Content-Encoding", "gzip"};
    struct Case {
        const char* name;
        std::string body;
        bool gzip;  // the server compresses `body`
        std::vector<std::pair<std::string, std::string>> headers;
        int expected;
        size_t kept;  // bytes of the body handed back
    } cases[] = {
        {"atTheBound", std::string(bound, 'a'), false, {}, 0, bound},
        {"oneByteOver", std::string(bound + 1, 'a'), false, {}, 70, 0},
        {"inflatesToTheBound", std::string(bound, 'b'), true, {}, 0, bound},
        {"inflatesOneByteOver", testsupport::gzipZeros(bound + 1), false, {gzipped}, 70, 0},
        {"inflatesTo64MiB", testsupport::gzipZeros(64u << 20), false, {gzipped}, 70, 0},
    };
    for (const Case& c : cases) {
        FixtureReply reply;
        reply.path = std::string("/") + c.name;
        reply.body = c.body;
        reply.gzip = c.gzip;
        reply.headers = c.headers;
        ASSERT_TRUE(server.script(reply));
        testsupport::RecordingLogger logger;
        HTTPConnector connector;
        connector.setLogger(&logger);
        std::map<std::string, std::string> headers;
        std::string body = "stale";
        HTTPConnectorRequest r = post(reply.path);
        r.acceptGzip = true;
        r.timeoutSeconds = 60;  // answered at once; only a busy machine makes it wait
        EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), c.expected) << c.name;
        EXPECT_EQ(body.size(), c.kept) << c.name;
        // Both over-bound messages start with "Response message ", so only the failing cases may
        // log it.
        EXPECT_EQ(logger.contains("50|HTTPConnector|Response message "), c.expected != 0) << c.name << logger.all();
        if (c.kept) {
            // The case the server compressed must inflate back to its 'b's; the others keep their
            // 'a's.
            EXPECT_EQ(body, c.gzip ? c.body : std::string(c.kept, 'a')) << c.name;
        }
    }
}

TEST_F(HTTPConnectorTest, TimeOutAndCancelFromAnotherThread) {
    FixtureReply stall;
    stall.path = "/stall";
    stall.stallMs = 600000;  // no answer before the server stops
    stall.times = 0;
    ASSERT_TRUE(server.script(stall));

    HTTPConnector connector;
    std::string body;
    HTTPConnectorRequest r = post("/stall");
    // Far longer than a busy machine needs to cancel: the cancel, not the
    // time-out, ends the request.
    r.timeoutSeconds = 120;
    // Polls for up to 6000 × 10 ms. The GUID is empty until the first attempt renews it, and
    // sending fails until that attempt's port is open.
    std::thread canceller([&] {
        for (int i = 0; i < 6000; ++i) {
            std::string guid = connector.getRequestGUID();
            // Id 7 is ignored but still reports the open port; id 1 then cancels the attempt.
            if (!guid.empty() && HTTPConnector::sendCancelPortMessage("Cancel Port" + guid, 7) &&
                HTTPConnector::sendCancelPortMessage("Cancel Port" + guid, 1))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 5);
    canceller.join();
    // Well under the 120-second timeout, so the cancel ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(100));
    EXPECT_FALSE(HTTPConnector::sendCancelPortMessage("Cancel Port" + connector.getRequestGUID(), 1))
        << "the port closes with its attempt";

    // A time-out is a failure, also after an earlier request was cancelled.
    HTTPConnector second;
    // A fresh connector with a one-second wait against the stalled path must return 2, not 5.
    r.timeoutSeconds = 1;
    EXPECT_EQ(second.SendHTTPRequest(r, nullptr, &body), 2);
}

}  // namespace
