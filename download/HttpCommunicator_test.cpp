// ctest-labels: integration concurrency
#include "download/HttpCommunicator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>

#include "download/DLEErrorCodes.h"
#include "download/DLEPreferences.h"
#include "download/EngineTestHome.h"
#include "download/HttpCookieStorage.h"
#include "download/ProxyHolder.h"
#include "platform/Settings.h"
#include "testing/fixture-server/FixtureServer.h"
#include "testing/support/TempFolder.h"
#include "util/Clock.h"

namespace {

using jrxtest::FixtureReply;
using jrxtest::FixtureRequest;
using jrxtest::FixtureServer;

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A clock that runs a hundred times faster than the real one, so that the
// probe's six-second limit passes in tens of milliseconds.
class FastClock : public Clock {
public:
    int64_t nowMs() override { return Clock::real().nowMs() * 100; }
    int64_t wallTimeMs() override { return Clock::real().wallTimeMs(); }
    void sleepMs(int64_t ms) override { Clock::real().sleepMs(ms / 100); }
    bool waitMs(ClockWakeup& w, int64_t ms) override { return Clock::real().waitMs(w, ms < 0 ? ms : ms / 100); }
};

auto* home = engine_test::homeEnvironment();

class HttpCommunicatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The engine's log goes under the test program's home, not the user's own.
        ASSERT_FALSE(home->home.empty());
        platform::Settings::useValues({{"tls.ca_file", FixtureServer::caFile()}, {"users.home", home->home}});
    }

    void SetUp() override {
        ASSERT_TRUE(server.start());
        content = pattern(100000);
        ASSERT_TRUE(server.addFile("dir/file.bin", content));
        HttpCookieStorage::shared().clear();
    }

    // Preferences for `url`; the holder reads `proxy` as the system's proxies.
    void prepare(const std::string& url) {
        ASSERT_TRUE(prefs.splitUrl(url));
        prefs.userAgent = "Skyloom";
        holder.setProxySource([this] { return proxy; });
        DLEErrorInfo error;
        ASSERT_TRUE(holder.init(&prefs, &error));
    }

    std::unique_ptr<HttpCommunicator> make() {
        auto c = std::make_unique<HttpCommunicator>(&holder, &prefs);
        c->init(&holder, &prefs);
        c->setTurnLengthMs(100);
        return c;
    }

    // Reads the prepared request to its end or first failure.
    int readAll(HttpCommunicator& c, std::string* body, uint32_t step = 65536) {
        std::vector<uint8_t> buffer(step);
        for (int i = 0; i < 100000; ++i) {
            uint32_t got = 0;
            int r = c.readStep(buffer.data(), &got, 0, step);
            body->append(reinterpret_cast<char*>(buffer.data()), got);
            if (r != HTTP_MORE_DATA_AVAILABLE) return r;
        }
        return -1;
    }

    std::vector<FixtureRequest> requestsTo(const std::string& listener) {
        std::vector<FixtureRequest> out;
        for (const FixtureRequest& r : server.requests()) {
            if (r.listener == listener) out.push_back(r);
        }
        return out;
    }

    DLEErrorReport reportOf(HttpCommunicator& c) {
        DLEErrorReport r;
        c.getErrorReport(&r);
        return r;
    }

    FixtureServer server;
    std::string content;
    DLEPreferences prefs;
    ProxyHolder holder;
    ProxyDictionary proxy;
};

TEST_F(HttpCommunicatorTest, RangedGetSendsRangeBeforeTheCustomHeaders) {
    DLEPrefStruct p;
    p.customHeaders = {{"X-Zeta", "z"}, {"X-Api-Key", "k"}, {"User-Agent", "custom"}};
    prefs.setPreference(p);
    prepare(server.url("/dir/file.bin"));
    auto c = make();
    ASSERT_TRUE(c->initRangedGet(1000, 1999));
    std::string body;
    EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    EXPECT_EQ(content.substr(1000, 1000), body);
    EXPECT_EQ(206, c->getStatusCode());

    auto log = requestsTo("http");
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("GET", log[0].method);
    EXPECT_EQ("HTTP/1.1", log[0].version);
    EXPECT_EQ("/dir/file.bin", log[0].target);
    std::vector<std::string> names = log[0].headerNames();
    std::vector<std::string> want = {"Host", "User-Agent", "Range", "X-Api-Key", "X-Zeta"};
    EXPECT_EQ(want, names);
    EXPECT_EQ("bytes=1000-1999", log[0].header("Range"));
    EXPECT_EQ("custom", log[0].header("User-Agent"));
}

TEST_F(HttpCommunicatorTest, HeadGivesTheSizeAndEscapedPath) {
    ASSERT_TRUE(server.addFile("a b/f.bin", "12345"));
    prepare(server.url("/a%20b/f.bin"));
    auto c = make();
    uint64_t size = 0;
    ASSERT_TRUE(c->getRemoteFileSize(&size)) << reportOf(*c).errorType << " " << reportOf(*c).code;
    EXPECT_EQ(5u, size);
    std::string etag;
    c->getResponseHeader("etag", &etag);
    EXPECT_FALSE(etag.empty());
    auto log = requestsTo("http");
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("HEAD", log[0].method);
    EXPECT_EQ("/a%20b/f.bin", log[0].target);

    // The same path given unescaped goes out the same way.
    prefs.path = "a b/f.bin";
    HttpCommunicator d(&holder, &prefs);
    d.init(&holder, &prefs);
    ASSERT_TRUE(d.getRemoteFileSize(&size));
    EXPECT_EQ("/a%20b/f.bin", requestsTo("http").back().target);

    HttpCommunicator idle(&holder, &prefs);
    EXPECT_FALSE(idle.getRemoteFileSize(&size));
    EXPECT_EQ(DLE_ERR_NOT_INITIALISED, reportOf(idle).errorType);
    EXPECT_FALSE(idle.initRangedGet(0, 1));
    uint8_t byte;
    uint32_t got;
    EXPECT_EQ(HTTP_READ_ERROR, idle.readStep(&byte, &got, 0, 1));  // no stream yet
}

TEST_F(HttpCommunicatorTest, ProbeAcceptsOnlyATwoByte206) {
    prepare(server.url("/dir/file.bin"));
    {
        auto c = make();
        EXPECT_TRUE(c->checkByteRangeAcceptanceByServer(content.size(), true));
        auto log = requestsTo("http");
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ("bytes=99998-99999", log[1].header("Range"));
    }
    // A server that ignores ranges answers 200 with the whole file.
    FixtureReply whole;
    whole.method = "GET";
    whole.path = "/dir/file.bin";
    whole.status = 200;
    whole.body = content;
    whole.times = 0;
    ASSERT_TRUE(server.script(whole));
    {
        auto c = make();
        EXPECT_FALSE(c->checkByteRangeAcceptanceByServer(content.size(), true));
    }
    // A file of one byte needs no ranged request.
    server.clearLog();
    {
        auto c = make();
        EXPECT_TRUE(c->checkByteRangeAcceptanceByServer(1, false));
        for (const FixtureRequest& r : server.requests()) EXPECT_NE("GET", r.method);
    }
}

TEST_F(HttpCommunicatorTest, ProbeRetriesIntermittentErrorsAtMostFiveTimes) {
    prepare(server.url("/dir/file.bin"));
    TestClock clock;
    FixtureReply busy;
    busy.method = "GET";
    busy.path = "/dir/file.bin";
    busy.status = 503;
    busy.times = 2;
    ASSERT_TRUE(server.script(busy));
    {
        auto c = make();
        c->setClock(clock);
        EXPECT_TRUE(c->checkByteRangeAcceptanceByServer(content.size(), false));
        EXPECT_EQ(3u, requestsTo("http").size() - 1);  // HEAD, two refusals, success
    }
    server.clearLog();
    busy.times = 0;
    ASSERT_TRUE(server.script(busy));
    {
        auto c = make();
        c->setClock(clock);
        EXPECT_FALSE(c->checkByteRangeAcceptanceByServer(content.size(), false));
        EXPECT_EQ(5u, requestsTo("http").size() - 1);
    }
    // A fatal answer falls back at once.
    server.clearScripts();
    server.clearLog();
    busy.status = 404;
    ASSERT_TRUE(server.script(busy));
    {
        auto c = make();
        c->setClock(clock);
        EXPECT_FALSE(c->checkByteRangeAcceptanceByServer(content.size(), false));
        EXPECT_EQ(1u, requestsTo("http").size() - 1);
    }
}

TEST_F(HttpCommunicatorTest, StatusTableOnTheWire) {
    prepare(server.url("/dir/file.bin"));
    struct Case {
        int status;
        bool single;
        bool noRetrial;
        int type;
    };
    const Case cases[] = {
        {408, false, false, 9}, {408, true, false, 13},  {408, true, true, 5},    {429, false, false, 5},
        {429, true, false, 13}, {429, true, true, 5},    {504, false, false, 12}, {504, true, false, 13},
        {504, false, true, 5},  {503, false, false, 12}, {404, false, false, 6},  {401, false, false, 10},
        {500, false, false, 5}, {304, false, false, 0},
    };
    for (const Case& k : cases) {
        server.clearScripts();
        FixtureReply reply;
        reply.path = "/dir/file.bin";
        reply.status = k.status;
        reply.body = k.status == 304 ? "" : "error page";
        ASSERT_TRUE(server.script(reply));
        prefs.singleStream = k.single;
        prefs.noRetrial = k.noRetrial;
        auto c = make();
        ASSERT_TRUE(k.single ? c->initGet() : c->initRangedGet(0, 9));
        std::string body;
        int r = readAll(*c, &body);
        DLEErrorReport report = reportOf(*c);
        EXPECT_EQ(k.type, report.errorType) << k.status << " " << k.single << k.noRetrial;
        if (k.type != 0) {
            EXPECT_EQ(HTTP_READ_ERROR, r) << k.status;
            EXPECT_EQ(k.status, report.code);
        } else {
            EXPECT_EQ(HTTP_READ_COMPLETE, r) << k.status;
        }
    }
}

TEST_F(HttpCommunicatorTest, RetryAfterUpToTheMaximum) {
    prepare(server.url("/dir/file.bin"));
    prefs.singleStream = true;
    struct Case {
        int retryAfter;
        uint32_t max;
        int type;
        uint32_t seconds;
    };
    const Case cases[] = {{30, 60, 13, 30}, {60, 60, 13, 60}, {61, 60, 5, 0}, {90, 120, 13, 90}, {-1, 60, 13, 0}};
    for (const Case& k : cases) {
        server.clearScripts();
        FixtureReply reply;
        reply.path = "/dir/file.bin";
        reply.status = 503;
        reply.retryAfter = k.retryAfter;
        ASSERT_TRUE(server.script(reply));
        prefs.maxRetryAfter = k.max;
        auto c = make();
        ASSERT_TRUE(c->initGet());
        std::string body;
        EXPECT_EQ(HTTP_READ_ERROR, readAll(*c, &body));
        EXPECT_EQ(k.type, reportOf(*c).errorType) << k.retryAfter;
        EXPECT_EQ(k.seconds, reportOf(*c).retryAfterSeconds) << k.retryAfter;
    }
}

TEST_F(HttpCommunicatorTest, ConnectionDroppedMidBody) {
    prepare(server.url("/dir/file.bin"));
    FixtureReply reply;
    reply.path = "/dir/file.bin";
    reply.file = "dir/file.bin";
    reply.drop = FixtureReply::Drop::kAfterBytes;
    reply.dropAfterBytes = 5000;
    ASSERT_TRUE(server.script(reply));
    auto c = make();
    TestClock clock;
    c->setClock(clock);
    ASSERT_TRUE(c->initRangedGet(0, content.size() - 1));
    std::string body;
    EXPECT_EQ(HTTP_READ_ERROR, readAll(*c, &body, 1024));
    EXPECT_EQ(content.substr(0, body.size()), body);
    DLEErrorReport report = reportOf(*c);
    EXPECT_EQ(DLE_ERR_CONNECTION, report.errorType);
    EXPECT_EQ(-4, report.code);
    EXPECT_EQ("Connection Dropped", report.message);
    EXPECT_EQ(700, clock.totalSleptMs());
}

TEST_F(HttpCommunicatorTest, StalledServerGivesMoreDataWithNoBytes) {
    prepare(server.url("/dir/file.bin"));
    FixtureReply reply;
    reply.path = "/dir/file.bin";
    reply.file = "dir/file.bin";
    reply.method = "GET";
    reply.stallAfterHeadersMs = 600000;  // the body never comes before the server stops
    reply.times = 0;
    ASSERT_TRUE(server.script(reply));
    auto c = make();
    c->setTurnLengthMs(20);
    ASSERT_TRUE(c->initRangedGet(0, 99));
    std::vector<uint8_t> buffer(100);
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HTTP_MORE_DATA_AVAILABLE, c->readStep(buffer.data(), &got, 0, 100));
    EXPECT_EQ(0u, got);
    // Its turns, not the stall: far below the stall, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // The probe gives up after six seconds of such steps.
    FastClock fast;
    auto p = make();
    p->setTurnLengthMs(20);
    p->setClock(fast);
    EXPECT_FALSE(p->checkByteRangeAcceptanceByServer(content.size(), false));
}

TEST_F(HttpCommunicatorTest, GzipBodiesArriveAsSent) {
    prepare(server.url("/dir/file.bin"));
    FixtureReply reply;
    reply.path = "/dir/file.bin";
    reply.body = content;
    reply.gzip = true;
    ASSERT_TRUE(server.script(reply));
    prefs.singleStream = true;
    DLEPrefStruct p;
    p.customHeaders = {{"Accept-Encoding", "gzip"}};
    prefs.setPreference(p);
    auto c = make();
    ASSERT_TRUE(c->initGet());
    std::string body;
    EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    ASSERT_GT(body.size(), 2u);
    EXPECT_EQ('\x1f', body[0]);
    EXPECT_EQ('\x8b', body[1]);
    EXPECT_LT(body.size(), content.size());
    std::string encoding;
    c->getResponseHeader("Content-Encoding", &encoding);
    EXPECT_EQ("gzip", encoding);
}

TEST_F(HttpCommunicatorTest, RedirectsAreFollowedAndLoopsStopped) {
    prepare(server.url("/old.bin"));
    FixtureReply move;
    move.path = "/old.bin";
    move.status = 302;
    move.headers = {{"Location", "/dir/file.bin"}};
    ASSERT_TRUE(server.script(move));
    auto c = make();
    ASSERT_TRUE(c->initRangedGet(0, 9));
    std::string body;
    EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    EXPECT_EQ(content.substr(0, 10), body);
    auto log = requestsTo("http");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("bytes=0-9", log[1].header("Range"));

    FixtureReply loop;
    loop.path = "/loop";
    loop.status = 301;
    loop.headers = {{"Location", server.url("/loop")}};
    loop.times = 0;
    ASSERT_TRUE(server.script(loop));
    prefs.path = "loop";
    auto d = make();
    ASSERT_TRUE(d->initRangedGet(0, 9));
    EXPECT_EQ(HTTP_READ_ERROR, readAll(*d, &body));
    EXPECT_EQ(DLE_ERR_REDIRECT_LOOP, reportOf(*d).errorType);
    EXPECT_EQ(-2, reportOf(*d).code);
}

TEST_F(HttpCommunicatorTest, CookiesStayWithTheirHost) {
    prepare(server.url("/set"));
    FixtureReply set;
    set.path = "/set";
    set.headers = {{"Set-Cookie", "session=s1; Path=/"}};
    set.body = "ok";
    ASSERT_TRUE(server.script(set));
    auto c = make();
    ASSERT_TRUE(c->initGet());
    std::string body;
    ASSERT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    EXPECT_EQ("session=s1; Path=/", holder.getLastCookie());

    // Same host: the cookie goes back.
    prefs.path = "dir/file.bin";
    auto same = make();
    ASSERT_TRUE(same->initRangedGet(0, 0));
    ASSERT_EQ(HTTP_READ_COMPLETE, readAll(*same, &body));
    EXPECT_EQ("session=s1;", requestsTo("http").back().header("Cookie"));

    // Another host on the same server: it does not, not even through a redirect.
    prefs.host = "localhost";
    auto other = make();
    ASSERT_TRUE(other->initRangedGet(0, 0));
    ASSERT_EQ(HTTP_READ_COMPLETE, readAll(*other, &body));
    EXPECT_FALSE(requestsTo("http").back().hasHeader("Cookie"));

    FixtureReply hop;
    hop.path = "/hop";
    hop.status = 302;
    hop.headers = {{"Location", "http://localhost:" + std::to_string(server.port()) + "/dir/file.bin"}};
    ASSERT_TRUE(server.script(hop));
    prefs.host = "127.0.0.1";
    prefs.path = "hop";
    auto jump = make();
    ASSERT_TRUE(jump->initRangedGet(0, 0));
    ASSERT_EQ(HTTP_READ_COMPLETE, readAll(*jump, &body));
    auto log = requestsTo("http");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("session=s1;", log[log.size() - 2].header("Cookie"));
    EXPECT_FALSE(log.back().hasHeader("Cookie"));
}

TEST_F(HttpCommunicatorTest, ProxyBasicAuthentication) {
    proxy.http.host = "127.0.0.1";
    proxy.http.port = server.proxyPort();
    ASSERT_TRUE(server.setProxyAuth({"basic"}, "alice", "s3cret"));
    DLEPrefStruct p;
    p.proxyUserName = "alice";
    p.proxyPassword = "s3cret";
    prefs.setPreference(p);
    prepare(server.url("/dir/file.bin"));
    auto c = make();
    ASSERT_TRUE(c->initRangedGet(0, 99));
    std::string body;
    EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    EXPECT_EQ(content.substr(0, 100), body);
    auto log = requestsTo("proxy");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("", log[0].auth);
    EXPECT_EQ("basic user=alice ok", log[1].auth);

    // Wrong credentials: one pass (the stream's exchange is the whole
    // answer), then the 407 is the error, counted as a refusal. Later
    // requests of the download do not offer them again until the download
    // allows one more try; other credentials are tried afresh.
    struct Step {
        const char* what;
        const char* password;
        bool allowRetry;
        int result;
        uint32_t refusals;
        std::vector<std::string> auths;
    };
    const Step steps[] = {
        {"refused", "wrong", false, HTTP_READ_ERROR, 1, {"", "basic user=alice bad"}},
        {"not offered again", "wrong", false, HTTP_READ_ERROR, 1, {""}},
        {"one more try", "wrong", true, HTTP_READ_ERROR, 2, {"", "basic user=alice bad"}},
        {"other credentials", "s3cret", false, HTTP_READ_COMPLETE, 0, {"", "basic user=alice ok"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        server.clearLog();
        p.proxyPassword = step.password;
        prefs.setPreference(p);
        if (step.allowRetry) holder.credentialGate().allowRetry();
        auto d = make();
        ASSERT_TRUE(d->initRangedGet(0, 99));
        EXPECT_EQ(step.result, readAll(*d, &body));
        if (step.result == HTTP_READ_ERROR) {
            EXPECT_EQ(DLE_ERR_PROXY_AUTH, reportOf(*d).errorType);
            EXPECT_EQ(407, reportOf(*d).code);
            EXPECT_EQ(step.refusals, reportOf(*d).proxyRefusals);
        }
        std::vector<std::string> auths;
        for (const FixtureRequest& r : requestsTo("proxy")) auths.push_back(r.auth);
        EXPECT_EQ(step.auths, auths);
    }
}

// Saved credentials reach the proxy exactly as saved: escapes ("%41",
// "%25") and colons are not decoded or split on the way, however long the
// password; an NTLM domain is still split off at the backslash.
TEST_F(HttpCommunicatorTest, SavedProxyCredentialsArriveAsSaved) {
    proxy.http.host = "127.0.0.1";
    proxy.http.port = server.proxyPort();
    std::string longPassword;
    while (longPassword.size() < 10000) longPassword += "%41:%25";
    longPassword.resize(10000);
    struct Case {
        const char* scheme;
        std::string saved, user, domain, password, seen;
    };
    const Case cases[] = {
        {"basic", "pct%41user", "pct%41user", "", "p%25ss:w%41rd", "basic user=pct%41user ok"},
        {"basic", "pct%25user", "pct%25user", "", longPassword, "basic user=pct%25user ok"},
        {"ntlm", "CO%41RP\\pct%41:user", "pct%41:user", "CO%41RP", "p%25:%41",
         "ntlm user=pct%41:user domain=CO%41RP ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ASSERT_TRUE(server.setProxyAuth({c.scheme}, c.user, c.password, c.domain));
        ASSERT_TRUE(server.clearLog());
        DLEPrefStruct p;
        p.proxyUserName = c.saved;
        p.proxyPassword = c.password;
        prefs.setPreference(p);
        prepare(server.url("/dir/file.bin"));
        auto comm = make();
        ASSERT_TRUE(comm->initRangedGet(0, 99));
        std::string body;
        EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*comm, &body));
        EXPECT_EQ(content.substr(0, 100), body);
        std::vector<std::string> seen;
        for (const FixtureRequest& r : requestsTo("proxy"))
            if (!r.auth.empty() && r.auth != "ntlm-negotiate") seen.push_back(r.auth);
        EXPECT_EQ(std::vector<std::string>{c.seen}, seen);
    }
}

TEST_F(HttpCommunicatorTest, ProxyNtlmAuthenticationWithDomain) {
    proxy.http.host = "127.0.0.1";
    proxy.http.port = server.proxyPort();
    ASSERT_TRUE(server.setProxyAuth({"ntlm"}, "bob", "pw", "CORP"));
    DLEPrefStruct p;
    p.proxyUserName = "CORP\\bob";
    p.proxyPassword = "pw";
    prefs.setPreference(p);
    prepare(server.url("/dir/file.bin"));
    uint64_t size = 0;
    auto c = make();
    ASSERT_TRUE(c->getRemoteFileSize(&size));
    EXPECT_EQ(content.size(), size);
    bool sawOk = false;
    for (const FixtureRequest& r : requestsTo("proxy")) {
        if (r.auth == "ntlm user=bob domain=CORP ok") sawOk = true;
    }
    EXPECT_TRUE(sawOk);
}

TEST_F(HttpCommunicatorTest, NtlmRoundsOfSeveralThreadsAndWrongPassword) {
    proxy.http.host = "127.0.0.1";
    proxy.http.port = server.proxyPort();
    ASSERT_TRUE(server.setProxyAuth({"ntlm", "basic"}, "bob", "pw"));
    DLEPrefStruct p;
    p.proxyUserName = "bob";
    p.proxyPassword = "pw";
    prefs.setPreference(p);
    prepare(server.url("/dir/file.bin"));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            HttpCommunicator c(&holder, &prefs);
            c.init(&holder, &prefs);
            uint64_t size = 0;
            if (c.getRemoteFileSize(&size) && size == content.size()) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(3, ok.load());
    for (const FixtureRequest& r : requestsTo("proxy")) {
        EXPECT_TRUE(r.auth.find("basic") == std::string::npos) << "NTLM is preferred: " << r.auth;
    }

    server.clearLog();
    p.proxyPassword = "bad";
    prefs.setPreference(p);
    auto c = make();
    uint64_t size = 0;
    EXPECT_FALSE(c->getRemoteFileSize(&size));
    EXPECT_EQ(DLE_ERR_PROXY_AUTH, reportOf(*c).errorType);
    int refused = 0;
    for (const FixtureRequest& r : requestsTo("proxy")) {
        if (r.auth == "ntlm user=bob domain= bad" || r.auth.rfind("ntlm user=bob", 0) == 0) ++refused;
    }
    // One exchange: NTLM's three messages run inside the stream's request.
    EXPECT_EQ(1, refused);
}

TEST_F(HttpCommunicatorTest, TlsIsVerified) {
    prepare(server.tlsUrl("/dir/file.bin"));
    auto c = make();
    uint64_t size = 0;
    ASSERT_TRUE(c->getRemoteFileSize(&size));
    EXPECT_EQ(content.size(), size);

    FixtureServer expired;
    FixtureServer::Options options;
    options.certificate = "expired";
    options.proxy = false;
    ASSERT_TRUE(expired.start(options));
    ASSERT_TRUE(expired.addFile("f", "x"));
    ASSERT_TRUE(prefs.splitUrl(expired.tlsUrl("/f")));
    auto d = make();
    EXPECT_FALSE(d->getRemoteFileSize(&size));
    EXPECT_EQ(DLE_ERR_HTTP_GENERAL, reportOf(*d).errorType);
    EXPECT_TRUE(requestsTo("https").size() <= 1u);

    // A certificate for another host: the host-name error.
    FixtureServer otherName;
    options.certificate = "othername";
    ASSERT_TRUE(otherName.start(options));
    ASSERT_TRUE(otherName.addFile("f", "x"));
    ASSERT_TRUE(prefs.splitUrl(otherName.tlsUrl("/f")));
    auto e = make();
    EXPECT_FALSE(e->getRemoteFileSize(&size));
    EXPECT_EQ(DLE_ERR_HTTP_GENERAL, reportOf(*e).errorType);
    EXPECT_EQ(-9843, reportOf(*e).code);
}

TEST_F(HttpCommunicatorTest, CancelFromAnotherThread) {
    prepare(server.url("/dir/file.bin"));
    FixtureReply reply;
    reply.path = "/dir/file.bin";
    reply.stallMs = 600000;  // no answer before the server stops
    reply.body = "late";
    ASSERT_TRUE(server.script(reply));
    auto c = make();
    // Turns far longer than the test: only the cancel ends the step.
    c->setTurnLengthMs(600000);
    ASSERT_TRUE(c->initRangedGet(0, 3));
    std::atomic<int> result{-1};
    std::thread reader([&] {
        uint8_t buffer[4];
        uint32_t got = 0;
        result = c->readStep(buffer, &got, 0, 4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_TRUE(c->cancel());
    reader.join();
    EXPECT_EQ(HTTP_READ_ERROR, result.load());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(60));
    EXPECT_TRUE(c->cancel());
    uint8_t b;
    uint32_t got;
    EXPECT_EQ(HTTP_READ_ERROR, c->readStep(&b, &got, 0, 1));
    // init() makes it usable again.
    server.clearScripts();
    c->init(&holder, &prefs);
    ASSERT_TRUE(c->initRangedGet(0, 3));
    std::string body;
    EXPECT_EQ(HTTP_READ_COMPLETE, readAll(*c, &body));
    EXPECT_EQ(content.substr(0, 4), body);
}

}  // namespace
