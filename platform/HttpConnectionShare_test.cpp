// ctest-labels: integration concurrency
#include "platform/HttpConnectionShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "platform/HttpStream.h"
#include "testing/fixture-server/FixtureServer.h"

using jrxtest::FixtureReply;
using jrxtest::FixtureServer;
using platform::HttpConnectionShare;
using platform::HttpRequest;
using platform::HttpStream;

namespace {

// Reads the whole response of a stream made with `share`; its status (0 when
// it did not end properly) and body.
std::pair<int, std::string> fetch(const std::shared_ptr<HttpConnectionShare>& share, const HttpRequest& request) {
    auto s = HttpStream::create(share);
    if (!s->start(request)) return {0, ""};
    std::string body;
    char buf[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        size_t got = 0;
        const auto r = s->read(buf, sizeof buf, &got, 500);
        if (r == HttpStream::ReadResult::kData) {
            body.append(buf, got);
            continue;
        }
        if (r == HttpStream::ReadResult::kEnd) return {s->statusCode(), body};
        if (r != HttpStream::ReadResult::kTimedOut || std::chrono::steady_clock::now() > deadline) return {0, body};
    }
}

class HttpConnectionShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.addFile("small.bin", small));
        ASSERT_TRUE(server.addFile("large.bin", large));
        share = HttpConnectionShare::create();
        ASSERT_NE(share, nullptr);
    }
    HttpRequest request(bool tls, const std::string& path, const std::string& method = "GET") {
        HttpRequest r;
        r.method = method;
        r.url = tls ? server.tlsUrl(path) : server.url(path);
        if (tls) r.caFile = FixtureServer::caFile();
        return r;
    }
    // The connection numbers of the requests the server received, in order.
    std::vector<int> connections() {
        std::vector<int> out;
        for (const auto& r : server.requests()) out.push_back(r.connection);
        return out;
    }
    FixtureServer server;
    std::shared_ptr<HttpConnectionShare> share;
    const std::string small = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string large = std::string(4 << 20, 'x');
};

// Requests made one after the other with one share (a HEAD, a small ranged
// GET, whole bodies) go over one connection, with and without TLS; streams
// without a share each open their own.
TEST_F(HttpConnectionShareTest, RequestsOneAfterTheOtherUseOneConnection) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ASSERT_TRUE(server.clearLog());
        EXPECT_EQ(200, fetch(share, request(tls, "/small.bin", "HEAD")).first);
        HttpRequest probe = request(tls, "/large.bin");
        probe.headers.emplace_back("Range", "bytes=0-1");
        EXPECT_EQ(206, fetch(share, probe).first);
        for (int i = 0; i < 3; ++i) {
            auto r = fetch(share, request(tls, "/large.bin"));
            EXPECT_EQ(200, r.first);
            EXPECT_EQ(large.size(), r.second.size());
        }
        std::vector<int> used = connections();
        ASSERT_EQ(5u, used.size());
        EXPECT_EQ(1u, std::set<int>(used.begin(), used.end()).size());
        EXPECT_EQ(1u, share->idleCount());

        ASSERT_TRUE(server.clearLog());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(200, fetch(nullptr, request(tls, "/small.bin")).first);
        used = connections();
        EXPECT_EQ(3u, std::set<int>(used.begin(), used.end()).size());
    }
}

// A connection is used again only after a response that ended properly: a
// response left unread, one whose connection dropped, and one cancelled each
// leave the next request a new connection; a server that closes after each
// response is simply asked on a new one each time.
TEST_F(HttpConnectionShareTest, OnlyConnectionsOfFinishedResponsesAreUsedAgain) {
    FixtureReply drop;
    drop.path = "/drop";
    drop.file = "large.bin";
    drop.drop = FixtureReply::Drop::kAfterBytes;
    drop.dropAfterBytes = 1000;
    drop.times = 0;
    ASSERT_TRUE(server.script(drop));
    FixtureReply closing;
    closing.path = "/closing";
    closing.file = "small.bin";
    closing.close = true;
    closing.times = 0;
    ASSERT_TRUE(server.script(closing));

    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"left unread",
         [&] {
             auto s = HttpStream::create(share);
             ASSERT_TRUE(s->start(request(false, "/large.bin")));
             char buf[100];
             size_t got = 0;
             ASSERT_EQ(HttpStream::ReadResult::kData, s->read(buf, sizeof buf, &got, 10000));
         }},
        {"dropped", [&] { EXPECT_EQ(0, fetch(share, request(false, "/drop")).first); }},
        {"cancelled",
         [&] {
             auto s = HttpStream::create(share);
             ASSERT_TRUE(s->start(request(false, "/large.bin")));
             ASSERT_EQ(HttpStream::State::kReceiving, s->waitForResponse(10000));
             s->cancel();
         }},
        {"closed by the server", [&] { EXPECT_EQ(200, fetch(share, request(false, "/closing")).first); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An idle connection first, which the spoilt request takes.
        EXPECT_EQ(200, fetch(share, request(false, "/small.bin")).first);
        ASSERT_TRUE(server.clearLog());
        c.spoil();
        EXPECT_EQ(200, fetch(share, request(false, "/small.bin")).first);
        std::vector<int> used = connections();
        ASSERT_EQ(2u, used.size());
        EXPECT_NE(used[0], used[1]);
    }
}

// Threads that each make requests one after the other with one share: every
// response arrives whole, and no more connections are opened than there
// are threads.
TEST_F(HttpConnectionShareTest, ThreadsShareIdleConnectionsSafely) {
    const int kThreads = 6;
    const int kEach = 8;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ASSERT_TRUE(server.clearLog());
        std::atomic<int> whole{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    auto r = fetch(share, request(tls, (i + t) % 2 ? "/small.bin" : "/large.bin"));
                    if (r.first == 200 && r.second == ((i + t) % 2 ? small : large)) ++whole;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(kThreads * kEach, whole.load());
        std::vector<int> used = connections();
        EXPECT_EQ(static_cast<size_t>(kThreads * kEach), used.size());
        EXPECT_LE(std::set<int>(used.begin(), used.end()).size(), static_cast<size_t>(kThreads));
    }
}

}  // namespace
