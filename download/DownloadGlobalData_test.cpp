// ctest-labels: unit
#include "download/DownloadGlobalData.h"

#include <gtest/gtest.h>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestHome.h"
#include "download/VizFileUtils.h"

using engine_test::makeTempFolder;
using engine_test::removeTree;

namespace {

// Each test gets a DownloadGlobalData whose resume meta file is a private file in a fresh
// temporary folder, opened and with its header written, so that chunkWritten and
// resetSegmentRecord have records to write.
class GlobalDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_test::homeEnvironment();
        folder = makeTempFolder("gdata");
        meta = folder + "/x.prvd";
        int err = 0;
        ASSERT_TRUE(vizCreatePrivateFile(meta, &err));
        ASSERT_TRUE(data.prvd.open(meta));
        ASSERT_TRUE(data.prvd.writeHeader());
    }
    void TearDown() override {
        data.prvd.close();
        removeTree(folder);
    }
    uint32_t record(uint32_t i) {
        // The record starts at 77, so a read that leaves it untouched shows up as a wrong value as
        // well as a failed expectation.
        uint32_t r = 77;
        EXPECT_TRUE(data.prvd.readRecord(i, r));
        return r;
    }
    DownloadGlobalData data;
    std::string folder;
    std::string meta;
};

// A chunk whose write failed is re-run later; chunks after it may be on disk
// first. The resume record must never claim the hole, and the segment is
// finished only once the hole is filled.
TEST_F(GlobalDataTest, ResumeRecordOnlyCoversBytesOnDisk) {
    // A segment of 400 bytes written as four chunks of 100: [0,100), [100,200), [200,300) and the
    // last, [300,400).
    const uint32_t size = 4 * 100;
    data.beginSegment(3, 0);
    EXPECT_FALSE(data.chunkWritten(3, size, 0, 100, false));
    EXPECT_EQ(100u, record(3));
    // Chunk 1 failed; chunks 2 and the last one are written.
    EXPECT_FALSE(data.chunkWritten(3, size, 200, 100, false));
    // With [100,200) missing, the contiguous prefix stays at 100; [200,300) is kept only as a
    // piece beyond the prefix.
    EXPECT_EQ(100u, record(3));
    EXPECT_FALSE(data.chunkWritten(3, size, 300, 100, true));
    EXPECT_EQ(100u, record(3));
    // The re-run of chunk 1 fills the hole and finishes the segment, once.
    EXPECT_TRUE(data.chunkWritten(3, size, 100, 100, false));
    EXPECT_EQ(400u, record(3));
    // The same chunk written again returns false: the segment reports completion exactly once.
    EXPECT_FALSE(data.chunkWritten(3, size, 100, 100, false));
}

TEST_F(GlobalDataTest, ResumedSegmentCountsItsBytesOnDiskAndAResetClearsTheRecord) {
    // A base of 150 means bytes 0..149 are already on disk, so one last chunk of 50 completes the
    // 200-byte segment and the record reads 200.
    data.beginSegment(1, 150);
    EXPECT_TRUE(data.chunkWritten(1, 200, 150, 50, true));
    EXPECT_EQ(200u, record(1));
    data.resetSegmentRecord(1);
    EXPECT_EQ(0u, record(1));
    // Pending writes are counted per segment and in all.
    data.chunkQueued(1);
    data.chunkQueued(2);
    // Segment 1 has one queued write of its own, while the total counts the writes of every
    // segment.
    EXPECT_EQ(1u, data.pendingChunks(1));
    EXPECT_EQ(2u, data.pendingChunksTotal());
    data.chunkDone(1);
    data.chunkDone(2);
    EXPECT_EQ(0u, data.pendingChunksTotal());
}

// Each case gives the remote size, the part's start and length and the single-stream flag, then
// the expected outcome. Examples: start 100 with length 0 takes the rest of the file, 900 bytes.
// Length 901 from 100 overruns the 900 left and is invalid. Start 1000 leaves nothing to fetch. A
// single stream accepts only the whole file, so start 10 is unsupported.
TEST_F(GlobalDataTest, FilePartPreference) {
    struct Case {
        uint64_t size, start, length;
        bool single;
        bool ok;
        uint64_t partStart, bytes;
        int32_t code;
    } cases[] = {
        {1000, 0, 0, false, true, 0, 1000, 0},
        {1000, 100, 0, false, true, 100, 900, 0},
        {1000, 100, 900, false, true, 100, 900, 0},
        {1000, 100, 901, false, false, 0, 0, DLE_CODE_INVALID},
        {1000, 1000, 0, false, false, 0, 0, DLE_CODE_INVALID},
        {1000, 0, 1000, true, true, 0, 1000, 0},
        {1000, 10, 0, true, false, 0, 0, DLE_CODE_PART_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length << (c.single ? " single" : ""));
        // A fresh object per case keeps the part fields and last error of one case from leaking
        // into the next.
        DownloadGlobalData d;
        d.remoteFileSize = c.size;
        d.prefs.pref.filePartStart = c.start;
        d.prefs.pref.filePartBytes = c.length;
        d.prefs.singleStream = c.single;
        EXPECT_EQ(c.ok, d.validateFilePartPreference());
        if (c.ok) {
            EXPECT_EQ(c.partStart, d.partStart);
            EXPECT_EQ(c.bytes, d.bytesToDownload);
        } else {
            EXPECT_EQ(c.code, d.getLastError().errorCode);
        }
    }
}

// The headers built from the current state must validate. Changing any single key to "1" must make
// them invalid.
TEST_F(GlobalDataTest, ResumeHeadersMustMatchTheDownload) {
    data.remoteFileSize = 5000;
    data.partStart = 0;
    data.bytesToDownload = 5000;
    data.prefs.pref.segmentSize = 0x10000;
    data.prefs.serverPath = "http://127.0.0.1/x";
    data.setResponseHeader("ETag", "\"e1\"");
    std::map<std::string, std::string> h;
    data.buildResumeHeaders(h);
    EXPECT_TRUE(data.isResumeDataValid(h));
    for (const char* key :
         {"ETAG", "SERVER_PATH", "FILE_SIZE", "SEGMENT_SIZE", "NO_Of_BYTES_TO_DOWNLOAD", "DOWNLOAD_START_ADDRESS"}) {
        SCOPED_TRACE(key);
        auto changed = h;
        changed[key] = "1";
        EXPECT_FALSE(data.isResumeDataValid(changed));
    }
}

// Counts its calls and answers every event with a fixed result.
struct Answer : IDleIntercept {
    explicit Answer(int32_t r) : result(r) {}
    int32_t onEvent(int32_t, void*, int32_t) override {
        ++calls;
        return result;
    }
    int32_t result;
    int calls = 0;
};

TEST_F(GlobalDataTest, EventsStopAtTheFirstRejection) {
    // With no intercept registered, an event is answered with 0.
    EXPECT_EQ(0, data.notifyIntercepts(2, nullptr, 0));
    Answer ok(0), reject(-5), later(0);
    EXPECT_TRUE(data.addDLEIntercept(2, &ok));
    EXPECT_TRUE(data.addDLEIntercept(2, &reject));
    EXPECT_TRUE(data.addDLEIntercept(2, &later));
    // Delivery runs in registration order and stops at the first nonzero answer, which becomes the
    // result, so the third intercept is never called.
    EXPECT_EQ(-5, data.notifyIntercepts(2, nullptr, 0));
    EXPECT_EQ(1, ok.calls);
    EXPECT_EQ(1, reject.calls);
    EXPECT_EQ(0, later.calls);
    EXPECT_FALSE(data.addDLEIntercept(2, nullptr));
    EXPECT_EQ(DLE_CODE_INVALID, data.getLastError().errorCode);
    EXPECT_EQ("target object is null", data.getLastError().message);
}

// Errors are added intermittent first and not-found second. Even so, the first call decides the
// not-found list (fatal) and the second decides the intermittent one (retry). After the two calls
// nothing remains recorded.
TEST_F(GlobalDataTest, ErrorsAreDecidedLowestTypeFirst) {
    DLEErrorInfo info;
    int32_t type = -1;
    EXPECT_EQ(DLE_ACTION_NONE, data.processErrors(&info, &type));
    DLEErrorReport notFound;
    notFound.errorType = DLE_ERR_NOT_FOUND;
    notFound.code = 404;
    DLEErrorReport busy;
    busy.errorType = DLE_ERR_INTERMITTENT;
    busy.code = 503;
    data.addError(busy);
    data.addError(notFound);
    EXPECT_EQ(DLE_ACTION_FATAL, data.processErrors(&info, &type));
    EXPECT_EQ(DLE_ERR_NOT_FOUND, type);
    EXPECT_EQ(DLE_CODE_NOT_FOUND, info.errorCode);
    EXPECT_EQ(DLE_ACTION_RETRY, data.processErrors(&info, &type));
    EXPECT_EQ(DLE_ERR_INTERMITTENT, type);
    EXPECT_FALSE(data.hasErrors());
}

}  // namespace
