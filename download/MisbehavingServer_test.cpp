// ctest-labels: integration concurrency
// The download engine against servers and disks that misbehave: ranges
// answered wrongly, bodies that end early, a file that changes during the
// download, connections that are always cut, a server that asks to wait, a
// run that ends between the rename and the clean-up, and resume files that
// do not fit their temporary file. Each case must end in a right file or in
// an error, never in a damaged file reported complete.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"
#include "download/PRVDFileManager.h"

using namespace engine_test;
using jrxtest::FixtureReply;

namespace {

const uint32_t kSeg = 0x10000;

// Whether the file at `path` holds exactly `content` (a failure names the
// sizes and the first differing byte, never the bytes).
::testing::AssertionResult holds(const std::string& path, const std::string& content) {
    const std::string got = readWhole(path);
    if (got == content) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < content.size() && got[i] == content[i]) ++i;
    return ::testing::AssertionFailure() << path << " has " << got.size() << " bytes, expected " << content.size()
                                         << "; first difference at " << i;
}

class MisbehavingServerTest : public EngineTest {
protected:
    // The pause after each dropped connection passes quickly too.
    void SetUp() override {
        EngineTest::SetUp();
        clock.quickFromMs = 500;
    }
    std::string meta(const std::string& name = "out.bin") { return out(name) + ".prvdownload.prvd"; }
    std::string temp(const std::string& name = "out.bin") { return out(name) + ".prvdownload"; }
    // The Range headers of the GETs of `path`, the range probe left out.
    std::vector<std::string> segmentRanges(const std::string& path, uint64_t size) {
        const std::string probe = "bytes=" + std::to_string(size - 2) + "-" + std::to_string(size - 1);
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.target == path && r.header("Range") != probe) out.push_back(r.header("Range"));
        return out;
    }
    // Sets up the downloader and asks for the remote information (the HEAD
    // and the range probe), so that scripts set afterwards meet only the
    // segments' GETs.
    void probe(const DLEInputStruct& in) {
        ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
        for (int id : {1, 2, 3, 4, 6, 7, 8, 9, 10}) dl->addIntercept(id, &recorder);
        ASSERT_EQ(0, dl->init(&in));
        uint64_t size = 0;
        bool ranges = false;
        ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
        ASSERT_TRUE(ranges);
    }
    // Runs a download of `path` whose finish fails on an existing target, so
    // that a whole temporary file and its resume file are left; then
    // removes the target.
    void leaveFinishedTemporaryFile(const std::string& path) {
        writeFile(out(), "in the way");
        ASSERT_EQ(0, begin(input(server.url(path))));
        ASSERT_EQ(DLE_STATE_FINISH_FAILED, waitEnd(60000));
        closeFileDownloader(&dl);
        ASSERT_EQ(0, unlink(out().c_str()));
    }
    static void writeFile(const std::string& path, const std::string& data) {
        std::ofstream f(path, std::ios::binary);
        f << data;
    }
};

// The finish renames the file before it deletes the resume file: a run that
// cannot rename (or ends in between) keeps the resume file, and the next run
// fetches nothing again.
TEST_F(MisbehavingServerTest, FinishKeepsTheResumeFileUntilTheFileHasItsName) {
    const std::string content = patternBytes(5 * kSeg + 99, 31);
    ASSERT_TRUE(server.addFile("fin.bin", content));
    leaveFinishedTemporaryFile("/fin.bin");
    EXPECT_TRUE(exists(meta()));
    server.clearLog();

    ASSERT_EQ(0, begin(input(server.url("/fin.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
    EXPECT_TRUE(holds(out(), content));
    EXPECT_TRUE(segmentRanges("/fin.bin", content.size()).empty());
    EXPECT_FALSE(exists(meta()));
    EXPECT_FALSE(exists(temp()));
}

// A resume file whose records say "all on disk" is trusted only with a
// temporary file of the download's size; a cut one means starting over.
TEST_F(MisbehavingServerTest, ResumeNeedsATemporaryFileOfTheRightSize) {
    const std::string content = patternBytes(6 * kSeg, 32);
    ASSERT_TRUE(server.addFile("cut.bin", content));
    leaveFinishedTemporaryFile("/cut.bin");
    ASSERT_EQ(0, truncate(temp().c_str(), kSeg));
    server.clearLog();

    ASSERT_EQ(0, begin(input(server.url("/cut.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
    EXPECT_TRUE(holds(out(), content));
    // Every segment again (a retry under load may add one).
    EXPECT_GE(segmentRanges("/cut.bin", content.size()).size(), 6u);
}

// A resume file is read only as far as its headers can reach: one with a
// long tail (here 256 MiB, sparse) is not read into memory but refused.
TEST_F(MisbehavingServerTest, ResumeFileWithALongTailIsNotRead) {
    const std::string content = patternBytes(4 * kSeg, 33);
    ASSERT_TRUE(server.addFile("tail.bin", content));
    leaveFinishedTemporaryFile("/tail.bin");
    struct stat st;
    ASSERT_EQ(0, stat(meta().c_str(), &st));
    ASSERT_EQ(0, truncate(meta().c_str(), st.st_size + (256 << 20)));
    server.clearLog();

    ASSERT_EQ(0, begin(input(server.url("/tail.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
    EXPECT_TRUE(holds(out(), content));
    EXPECT_GE(segmentRanges("/tail.bin", content.size()).size(), 4u);
}

// A ranged GET counts only when its answer is that range of the file as it
// is stored. A server that answers the probe right but the segments with
// the whole file (200), with another part of it (206 from another byte),
// with fewer bytes than asked, with a body longer or shorter than its
// Content-Range, or with the gzip of the range, is asked a few times more
// and then read as one stream, as when the probe fails; the file is never
// put together from the wrong bytes. "identity" is no encoding.
TEST_F(MisbehavingServerTest, RangesAnsweredWronglyFallBackToOneStream) {
    struct Case {
        const char* name;
        std::function<void(FixtureReply&)> fault;
        bool refused;
    };
    const Case cases[] = {
        {"whole file", [](FixtureReply& r) { r.ignoreRange = true; }, true},
        {"from another byte", [](FixtureReply& r) { r.rangeOffset = 0; }, true},
        {"ends before the last byte asked", [](FixtureReply& r) { r.rangeEndShift = -100; }, true},
        {"body longer than the range", [](FixtureReply& r) { r.rangeBodyExtra = 100; }, true},
        {"body shorter than the range", [](FixtureReply& r) { r.rangeBodyExtra = -100; }, true},
        {"gzip of the range", [](FixtureReply& r) { r.gzip = true; }, true},
        {"identity encoding",
         [](FixtureReply& r) {
             r.headers = {{"Content-Encoding", "identity"}};
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = patternBytes(6 * kSeg + 1234, 34);
        const std::string name = "wrong" + std::to_string(n++) + ".bin";
        ASSERT_TRUE(server.addFile(name, content));
        DLEInputStruct in = input(server.url("/" + name), name);
        probe(in);
        FixtureReply wrong;
        wrong.method = "GET";
        wrong.path = "/" + name;
        wrong.file = name;
        wrong.times = 0;
        c.fault(wrong);
        ASSERT_TRUE(server.script(wrong));
        server.clearLog();
        ASSERT_EQ(0, dl->start());
        ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
        EXPECT_TRUE(holds(out(name), content));
        const std::vector<std::string> ranges = segmentRanges("/" + name, content.size());
        ASSERT_FALSE(ranges.empty());
        if (c.refused) {
            // A handful of refused ranges, then the stream. On a busy
            // machine a thread may ask once more before it sees the
            // fall-back, so the bound allows two per thread beyond the
            // limit; without the fall-back the refusals never end.
            EXPECT_LE(ranges.size(), DownloadGlobalData::kRangeRefusalLimit + 2 * in.preferences.threadCount + 1);
            EXPECT_EQ("", ranges.back());
        } else {
            EXPECT_GE(ranges.size(), 7u);
            for (const std::string& r : ranges) EXPECT_NE("", r);
        }
        EXPECT_FALSE(exists(meta(name)));
        closeFileDownloader(&dl);
        server.clearScripts();
    }
}

// A file that changes on the server after the download began ends the
// download as a changed file does at a resume: never a mix of two versions
// reported complete. With a strong ETag the GETs carry If-Range and the
// server answers with the whole new file; with a weak one the answers'
// ETags give the change away.
TEST_F(MisbehavingServerTest, FileThatChangesDuringTheDownloadIsNeverMixed) {
    for (const std::string etag : {"\"v1\"", "W/\"v1\""}) {
        SCOPED_TRACE(etag);
        const std::string content = patternBytes(6 * kSeg, 35);
        ASSERT_TRUE(server.addFile("chg.bin", content));
        ASSERT_TRUE(server.setEtag("/chg.bin", etag));
        probe(input(server.url("/chg.bin")));
        ASSERT_TRUE(server.addFile("chg.bin", patternBytes(6 * kSeg, 36)));
        ASSERT_TRUE(server.setEtag("/chg.bin", etag == "\"v1\"" ? "\"v2\"" : "W/\"v2\""));
        server.clearLog();
        ASSERT_EQ(0, dl->start());
        ASSERT_EQ(DLE_STATE_FATAL, waitEnd(60000));
        DLEErrorInfo err;
        dl->getLastError(&err);
        EXPECT_EQ(DLE_CODE_FILE_CHANGED, err.errorCode);
        EXPECT_EQ(DLE_ACTION_FILE_CHANGED, err.errorAction);
        EXPECT_FALSE(err.retryable);
        EXPECT_FALSE(exists(out()));
        EXPECT_FALSE(exists(temp()));
        bool ifRange = false;
        for (const auto& r : server.requests()) ifRange = ifRange || r.hasHeader("If-Range");
        EXPECT_EQ(etag == "\"v1\"", ifRange);
        closeFileDownloader(&dl);
    }
}

// Without ranges the file comes as one stream; one that ends before the
// size the server gave (no length, or a proper chunked end) is an error
// that is retried, never a file completed with zeros.
TEST_F(MisbehavingServerTest, StreamThatEndsShortIsRetried) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "no length");
        const std::string content = patternBytes(5 * kSeg + 100, 37);
        const std::string name = chunked ? "chunked.bin" : "nolength.bin";
        ASSERT_TRUE(server.addFile(name, content));
        FixtureReply noRanges;  // the probe: ranges are not served
        noRanges.method = "GET";
        noRanges.path = "/" + name;
        noRanges.body = content;
        ASSERT_TRUE(server.script(noRanges));
        FixtureReply cut = noRanges;
        cut.body = content.substr(0, 3 * kSeg + 500);
        cut.noContentLength = !chunked;
        cut.chunked = chunked;
        cut.times = 2;
        ASSERT_TRUE(server.script(cut));
        noRanges.times = 0;
        ASSERT_TRUE(server.script(noRanges));
        ASSERT_EQ(0, begin(input(server.url("/" + name), name)));
        ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
        EXPECT_TRUE(holds(out(name), content));
        EXPECT_EQ(4, countRequests("GET", "/" + name));
        closeFileDownloader(&dl);
    }
}

// A connection that is always cut after some bytes: a segment's next
// attempt asks only for the bytes it does not hold yet, so the download
// gets through; a single stream, which must start over each time, ends
// with the retry limit's error instead of fetching the file for ever.
TEST_F(MisbehavingServerTest, ConnectionsCutShortContinueOrEnd) {
    const uint32_t segment = 0x100000;
    const std::string content = patternBytes(3 * segment + 4321, 38);
    ASSERT_TRUE(server.addFile("cut.bin", content));
    DLEInputStruct in = input(server.url("/cut.bin"));
    in.preferences.segmentSize = segment;
    FixtureReply cut;
    cut.method = "GET";
    cut.path = "/cut.bin";
    cut.file = "cut.bin";
    cut.times = 0;
    cut.drop = FixtureReply::Drop::kAfterBytes;
    cut.dropAfterBytes = 300000;
    ASSERT_TRUE(server.script(cut));
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(60000));
    EXPECT_TRUE(holds(out(), content));
    // Each segment asked from its start, then from further on each time.
    std::map<uint64_t, uint64_t> from;  // segment -> last first byte asked
    for (const std::string& r : segmentRanges("/cut.bin", content.size())) {
        const uint64_t first = std::stoull(r.substr(6));
        const uint64_t index = first / segment;
        auto it = from.find(index);
        if (it != from.end()) {
            EXPECT_GT(first, it->second) << r;
        }
        from[index] = first;
    }
    EXPECT_EQ(4u, from.size());
    closeFileDownloader(&dl);

    // Without ranges: one stream, cut every time.
    FixtureReply noRanges;
    noRanges.method = "GET";
    noRanges.path = "/stream.bin";
    noRanges.body = content;
    noRanges.times = 0;
    noRanges.drop = FixtureReply::Drop::kAfterBytes;
    noRanges.dropAfterBytes = 300000;
    ASSERT_TRUE(server.addFile("stream.bin", content));
    ASSERT_TRUE(server.script(noRanges));
    in = input(server.url("/stream.bin"), "stream.bin");
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_PAUSED, waitEnd(60000));
    ASSERT_FALSE(recorder.errorList().empty());
    EXPECT_EQ(DLE_CODE_CONNECTION, recorder.errorList().back().errorCode);
    EXPECT_TRUE(recorder.errorList().back().retryable);
    EXPECT_FALSE(exists(out("stream.bin")));
    EXPECT_LT(countRequests("GET", "/stream.bin"), 60);
}

// A segment's server that answers 503 with Retry-After is asked again only
// after that wait, as a single stream's would be; a Retry-After above the
// maximum ends the download as it ends a single stream.
TEST_F(MisbehavingServerTest, RetryAfterOfASegmentIsWaitedFor) {
    struct Case {
        int retryAfter;
        int times;
        int32_t end;
    };
    for (const Case& c : {Case{20, 3, DLE_STATE_COMPLETED}, Case{120, 0, DLE_STATE_FATAL}}) {
        SCOPED_TRACE(c.retryAfter);
        const std::string name = "busy" + std::to_string(c.retryAfter) + ".bin";
        const std::string content = patternBytes(4 * kSeg, 39);
        ASSERT_TRUE(server.addFile(name, content));
        probe(input(server.url("/" + name), name));
        FixtureReply busy;
        busy.method = "GET";
        busy.path = "/" + name;
        busy.status = 503;
        busy.retryAfter = c.retryAfter;
        busy.times = c.times;
        ASSERT_TRUE(server.script(busy));
        clock.longestWaitMs = 0;
        ASSERT_EQ(0, dl->start());
        ASSERT_EQ(c.end, waitEnd(60000));
        if (c.end == DLE_STATE_COMPLETED) {
            EXPECT_TRUE(holds(out(name), content));
            EXPECT_GE(clock.longestWaitMs.load(), c.retryAfter * 1000);
        } else {
            DLEErrorInfo err;
            dl->getLastError(&err);
            EXPECT_EQ(DLE_CODE_HTTP, err.errorCode);
            EXPECT_EQ(503, err.extendedErrorCode);
            EXPECT_FALSE(err.retryable);
            EXPECT_LT(clock.longestWaitMs.load(), 1000);
            EXPECT_LE(countRequests("GET", "/" + name), 1 + 4);
        }
        closeFileDownloader(&dl);
    }
}

// A connection that trickles (ten bytes a second, far below the throughput
// floor) is as good as dead: once the dead-connection window has passed, a
// segment's connection is cancelled and the segment asked again from the
// bytes it holds, as for a silent connection, and a single stream ends with
// the time-out a silent one gets and is asked again. The test moves the
// clock on a few seconds at a time while the trickle goes on, so that the
// window passes in about a second.
TEST_F(MisbehavingServerTest, TricklingConnectionsCountAsDead) {
    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "single stream" : "segments");
        const std::string name = single ? "trickle-one.bin" : "trickle.bin";
        const std::string content = patternBytes(3 * kSeg + 77, 40);
        ASSERT_TRUE(server.addFile(name, content));
        DLEInputStruct in = input(server.url("/" + name), name);
        in.adaptiveThreadCount = false;
        in.preferences.singleStreamDownload = single;
        jrxtest::FixtureReply trickle = slowReply("/" + name, 1, 100);
        trickle.times = 1;
        if (single) {
            ASSERT_TRUE(server.script(trickle));
            ASSERT_EQ(0, begin(in));
        } else {
            probe(in);
            ASSERT_TRUE(server.script(trickle));
            server.clearLog();
            ASSERT_EQ(0, dl->start());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int32_t state = dl->manager()->getState();
        while (state != DLE_STATE_COMPLETED && state != DLE_STATE_FATAL && state != DLE_STATE_PAUSED &&
               std::chrono::steady_clock::now() < until) {
            clock.offsetMs += 2000;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = dl->manager()->getState();
        }
        ASSERT_EQ(DLE_STATE_COMPLETED, state);
        EXPECT_TRUE(holds(out(name), content));
        if (single) {
            EXPECT_EQ(2, countRequests("GET", "/" + name));
        } else {
            // Four segments, the trickling one asked twice.
            EXPECT_GE(segmentRanges("/" + name, content.size()).size(), 5u);
        }
        closeFileDownloader(&dl);
    }
}

}  // namespace
