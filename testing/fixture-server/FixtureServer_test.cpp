// ctest-labels: integration
#include "testing/fixture-server/FixtureServer.h"

#include <gtest/gtest.h>

#include "platform/HttpStream.h"

using jrxtest::FixtureReply;
using jrxtest::FixtureServer;
using platform::HttpRequest;
using platform::HttpStream;

namespace {

// Keeps the stream alive after the body has been read so header() can still query response fields;
// tests compare with "" for a field they expect to be absent.
struct Got {
    int status = 0;
    std::string body;
    HttpStream::State state = HttpStream::State::kIdle;
    std::unique_ptr<HttpStream> stream;
    std::string header(const char* name) {
        std::string v;
        stream->header(name, &v);
        return v;
    }
};

// A non-zero proxyPort sends the request through the fixture's proxy on 127.0.0.1.
Got fetch(const std::string& url, const platform::HttpHeaderList& headers = {}, const std::string& method = "GET",
          int proxyPort = 0) {
    Got g;
    g.stream = HttpStream::create();
    HttpRequest r;
    r.url = url;
    r.method = method;
    r.headers = headers;
    if (proxyPort) {
        r.proxy.host = "127.0.0.1";
        r.proxy.port = proxyPort;
    }
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(g.stream->start(r));
    char buf[4096];
    for (;;) {
        size_t n = 0;
        // Any result other than kData ends the loop, whether the body ended, failed or stayed idle
        // for 5 seconds, so tests check state to tell a proper end.
        auto res = g.stream->read(buf, sizeof buf, &n, 5000);
        if (res != HttpStream::ReadResult::kData) break;
        g.body.append(buf, n);
    }
    g.status = g.stream->statusCode();
    g.state = g.stream->state();
    return g;
}

// Each test gets a fresh server and temporary root holding the ten bytes "0123456789", so range
// offsets below index straight into those digits.
class FixtureServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.addFile("dir/data.bin", "0123456789"));
    }
    FixtureServer server;
};

TEST_F(FixtureServerTest, ServesFilesWithRangesAndETags) {
    Got whole = fetch(server.url("/dir/data.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    std::string etag = whole.header("ETag");
    EXPECT_FALSE(etag.empty());
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* contentRange;
    } cases[] = {{"bytes=2-4", 206, "234", "bytes 2-4/10"},
                 {"bytes=7-", 206, "789", "bytes 7-9/10"},
                 {"bytes=-2", 206, "89", "bytes 8-9/10"},
                 {"bytes=8-20", 206, "89", "bytes 8-9/10"},
                 {"bytes=10-", 416, "", "bytes */10"}};
    for (const auto& c : cases) {
        Got g = fetch(server.url("/dir/data.bin"), {{"Range", c.range}});
        EXPECT_EQ(g.status, c.status) << c.range;
        EXPECT_EQ(g.body, c.body) << c.range;
        EXPECT_EQ(g.header("Content-Range"), c.contentRange) << c.range;
    }

    ASSERT_TRUE(server.setEtag("/dir/data.bin", "\"changed\""));
    EXPECT_EQ(fetch(server.url("/dir/data.bin")).header("ETag"), "\"changed\"");
    // An empty ETag restores the default, checked against the one from the first fetch.
    ASSERT_TRUE(server.setEtag("/dir/data.bin", ""));
    EXPECT_EQ(fetch(server.url("/dir/data.bin")).header("ETag"), etag);
    EXPECT_EQ(fetch(server.url("/missing")).status, 404);
    Got head = fetch(server.url("/dir/data.bin"), {}, "HEAD");
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.body, "");
}

// busy answers the first two GETs; its path matches despite the "?attempt=" query. changed, with
// times 0, answers every request after that from the file, ranges included, with its own ETag
// until clearScripts.
TEST_F(FixtureServerTest, ScriptsMatchInOrderForTheirCount) {
    FixtureReply busy;
    busy.method = "GET";
    busy.path = "/dir/data.bin";
    busy.status = 503;
    busy.retryAfter = 7;
    busy.times = 2;
    ASSERT_TRUE(server.script(busy));
    FixtureReply changed;
    changed.path = "/dir/data.bin";
    changed.file = "dir/data.bin";
    changed.etag = "\"v2\"";
    changed.times = 0;
    ASSERT_TRUE(server.script(changed));

    for (int i = 0; i < 2; ++i) {
        Got g = fetch(server.url("/dir/data.bin?attempt=" + std::to_string(i)));
        EXPECT_EQ(g.status, 503);
        EXPECT_EQ(g.header("Retry-After"), "7");
    }
    for (int i = 0; i < 2; ++i) {
        Got g = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=0-1"}});
        EXPECT_EQ(g.status, 206);
        EXPECT_EQ(g.body, "01");
        EXPECT_EQ(g.header("ETag"), "\"v2\"");
    }
    ASSERT_TRUE(server.clearScripts());
    EXPECT_NE(fetch(server.url("/dir/data.bin")).header("ETag"), "\"v2\"");
}

// With no Content-Length the body ends when the server closes; kAtEnd shows the stream takes that
// close as a proper end.
TEST_F(FixtureServerTest, BodyWithoutLengthEndsWithTheConnection) {
    FixtureReply r;
    r.path = "/stream";
    r.body = "until the end";
    r.noContentLength = true;
    ASSERT_TRUE(server.script(r));
    Got g = fetch(server.url("/stream"));
    EXPECT_EQ(g.state, HttpStream::State::kAtEnd);
    EXPECT_EQ(g.body, "until the end");
    EXPECT_EQ(g.header("Content-Length"), "");
}

// 16 bytes in 5-byte chunks give chunks of 5, 5, 5 and 1 followed by the closing chunk.
TEST_F(FixtureServerTest, ChunkedBodyEndsProperlyHoweverShort) {
    FixtureReply r;
    r.path = "/chunks";
    r.body = "0123456789abcdef";
    r.chunked = true;
    r.chunkBytes = 5;
    ASSERT_TRUE(server.script(r));
    Got g = fetch(server.url("/chunks"));
    EXPECT_EQ(g.state, HttpStream::State::kAtEnd);
    EXPECT_EQ(g.body, "0123456789abcdef");
    EXPECT_EQ(g.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(g.header("Content-Length"), "");
}

// If-Range with the file's own ETag keeps the range, with another one gets
// the whole file; scripted servers can ignore ranges or answer them from
// another byte.
TEST_F(FixtureServerTest, IfRangeAndMisbehavingRanges) {
    // HEAD fetches the file's default ETag without a body.
    const std::string etag = fetch(server.url("/dir/data.bin"), {}, "HEAD").header("ETag");
    ASSERT_FALSE(etag.empty());
    Got same = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=2-4"}, {"If-Range", etag}});
    EXPECT_EQ(same.status, 206);
    EXPECT_EQ(same.body, "234");
    Got other = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=2-4"}, {"If-Range", "\"old\""}});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "0123456789");

    FixtureReply ignore;
    ignore.path = "/dir/data.bin";
    ignore.file = "dir/data.bin";
    ignore.ignoreRange = true;
    // Each of these scripts keeps times = 1, so it answers one request and the next one added
    // takes the following request.
    ASSERT_TRUE(server.script(ignore));
    Got whole = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=2-4"}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_EQ(whole.header("Content-Range"), "");

    FixtureReply shifted;
    shifted.path = "/dir/data.bin";
    shifted.file = "dir/data.bin";
    // Asked for 6-8 (three bytes), the server sends three bytes from offset 0, "012", and says
    // "bytes 0-2/10".
    shifted.rangeOffset = 0;
    ASSERT_TRUE(server.script(shifted));
    Got elsewhere = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=6-8"}});
    EXPECT_EQ(elsewhere.status, 206);
    EXPECT_EQ(elsewhere.body, "012");
    EXPECT_EQ(elsewhere.header("Content-Range"), "bytes 0-2/10");

    // Ranges answered with another length than asked.
    FixtureReply shorter;
    shorter.path = "/dir/data.bin";
    shorter.file = "dir/data.bin";
    // Asked for 2-6, the end moves 6 - 2 = 4, giving "234" and "bytes 2-4/10".
    shorter.rangeEndShift = -2;
    ASSERT_TRUE(server.script(shorter));
    Got cut = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=2-6"}});
    EXPECT_EQ(cut.status, 206);
    EXPECT_EQ(cut.body, "234");
    EXPECT_EQ(cut.header("Content-Range"), "bytes 2-4/10");

    FixtureReply longer = shorter;
    longer.rangeEndShift = 0;
    // Asked for 6-8, the body grows by 3 to six bytes while Content-Range still says 6-8; the test
    // expects the four bytes left from offset 6 followed by two NUL bytes.
    longer.rangeBodyExtra = 3;
    ASSERT_TRUE(server.script(longer));
    Got more = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=6-8"}});
    EXPECT_EQ(more.body, std::string("6789\0\0", 6));
    EXPECT_EQ(more.header("Content-Range"), "bytes 6-8/10");
    EXPECT_EQ(more.header("Content-Length"), "6");

    // A gzip script sends the gzip of the range, with the range's Content-Range.
    FixtureReply packed = shorter;
    packed.rangeEndShift = 0;
    packed.gzip = true;
    ASSERT_TRUE(server.script(packed));
    Got gz = fetch(server.url("/dir/data.bin"), {{"Range", "bytes=2-6"}});
    EXPECT_EQ(gz.status, 206);
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gz.header("Content-Range"), "bytes 2-6/10");
    // 1f 8b are the gzip magic bytes, so the stream hands over the body still compressed.
    EXPECT_EQ(gz.body.compare(0, 2, "\x1f\x8b"), 0);
}

TEST_F(FixtureServerTest, LogsRequestsAsReceived) {
    fetch(server.url("/dir/data.bin?q=1"), {{"X-Custom", "  spaced  "}});
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, "http");
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/dir/data.bin?q=1");
    EXPECT_EQ(log[0].version, "HTTP/1.1");
    EXPECT_EQ(log[0].header("x-custom"), "spaced");
    // headerLines keeps every space as sent, while header() above trims the value.
    EXPECT_EQ(log[0].headerLines.back(), "X-Custom:   spaced  ");
    ASSERT_TRUE(server.clearLog());
    EXPECT_TRUE(server.requests().empty());
}

// One proxied request logs twice, as the proxy's request and as the http request it forwards; the
// non-local target is refused with 403 and logged with its absolute-form target, making three
// entries.
TEST_F(FixtureServerTest, ProxyForwardsOnlyToThisMachine) {
    Got local = fetch(server.url("/dir/data.bin"), {}, "GET", server.proxyPort());
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.body, "0123456789");
    Got remote = fetch("http://example.com/", {}, "GET", server.proxyPort());
    EXPECT_EQ(remote.status, 403);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].listener, "proxy");
    EXPECT_EQ(log[1].listener, "http");
    EXPECT_EQ(log[2].target, "http://example.com/");
}

}  // namespace
