// ctest-labels: integration concurrency
// The requests of one download (the HEAD, the range probe and the segments'
// ranged GETs) reuse the download's idle connections: no more connections
// than threads, plus the set-up's, whatever the number of segments; and a
// server that closes the connection after each response still serves the
// whole file.
#include <set>

#include "download/EngineTestSupport.h"

using namespace engine_test;
using jrxtest::FixtureReply;

namespace {

class ConnectionReuseTest : public EngineTest {
protected:
    // Distinct connections of the requests the server received for `path`.
    size_t connectionsFor(const std::string& path) {
        std::set<int> seen;
        for (const auto& r : server.requests())
            if (r.target == path) seen.insert(r.connection);
        return seen.size();
    }
    size_t requestsFor(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == path;
        return n;
    }
};

TEST_F(ConnectionReuseTest, SegmentsReuseTheDownloadsConnections) {
    const std::string content = patternBytes(40 * 0x10000 + 123);
    ASSERT_TRUE(server.addFile("f.bin", content));
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ASSERT_TRUE(server.clearLog());
        DLEInputStruct in = input(tls ? server.tlsUrl("/f.bin") : server.url("/f.bin"));
        in.adaptiveThreadCount = false;
        ASSERT_EQ(0, begin(in));
        ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
        EXPECT_EQ(content, readWhole(out()));
        // 41 segments, a HEAD and a probe: at most one connection per
        // thread and two for the set-up.
        EXPECT_GE(requestsFor("/f.bin"), 43u);
        EXPECT_LE(connectionsFor("/f.bin"), static_cast<size_t>(in.preferences.threadCount) + 2);
        closeFileDownloader(&dl);
        ASSERT_EQ(0, unlink(out().c_str()));
    }
}

TEST_F(ConnectionReuseTest, ServerThatClosesAfterEachResponseStillServesTheFile) {
    const std::string content = patternBytes(12 * 0x10000 + 7, 3);
    ASSERT_TRUE(server.addFile("c.bin", content));
    FixtureReply closing;
    closing.path = "/c.bin";
    closing.file = "c.bin";
    closing.close = true;
    closing.times = 0;
    ASSERT_TRUE(server.script(closing));
    DLEInputStruct in = input(server.url("/c.bin"));
    in.adaptiveThreadCount = false;
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
    EXPECT_EQ(content, readWhole(out()));
    EXPECT_TRUE(recorder.errorList().empty());
    // Every request had a connection of its own.
    EXPECT_EQ(requestsFor("/c.bin"), connectionsFor("/c.bin"));
}

}  // namespace
