// ctest-labels: integration concurrency
// The download engine against the fixture server: the faults a download
// meets (servers without ranges, empty answers, 503 storms, 429 and 408,
// stalls, changed files, rejected segments, a full disk, an existing
// target, a stale resume file, gzip answers that inflate past their bound
// or the room left) and the client's pause, resume and close.
#include "download/FileDownloadManager.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"
#include "download/PRVDFileManager.h"
#include "testing/support/GzipBytes.h"

using namespace engine_test;
using jrxtest::FixtureReply;
using testsupport::gzipBytes;
using testsupport::gzipZeros;

namespace {

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every GET of `path` answered with the bytes `gz` as a gzip-encoded body.
FixtureReply gzipAnswer(const std::string& path, const std::string& gz) {
    FixtureReply r;
    r.method = "GET";
    r.path = path;
    r.body = gz;
    r.headers = {{"Content-Encoding", "gzip"}};
    r.times = 0;
    return r;
}

// A volume of 1 MiB (tmpfs) on the folder `at` for the full-disk cases,
// gone with the object; not mounted where mounting is not allowed.
struct SmallVolume {
    explicit SmallVolume(const std::string& folder) : at(folder) {
        mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallVolume() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    std::string at;
    bool mounted = false;
};

class ManagerTest : public EngineTest {
protected:
    // A slow body for every GET of `path`, so that a download is still
    // running when the test acts.
    void slowGets(const std::string& path, size_t chunk = 4096, int delayMs = 20) {
        ASSERT_TRUE(server.script(slowReply(path, chunk, delayMs, 206)));
    }
    // Every GET of `path` sends its first 4 KiB and the rest only once the
    // test lets it go (server.releaseEveryPiece()), so the download is
    // still running when the test acts, however busy the machine is.
    void heldGets(const std::string& path) {
        jrxtest::FixtureReply r = slowReply(path, 4096, 0, 206);
        r.piecesOnRelease = true;
        ASSERT_TRUE(server.script(r));
    }
    std::vector<std::string> ranges(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.target == path) out.push_back(r.header("Range"));
        return out;
    }
    // Waits until `pred` holds (or `ms` pass: only a test whose event never
    // comes waits that long).
    template <class F>
    bool eventually(F pred, int ms = 60000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// Without byte ranges the engine falls back to one stream; the segment pool
// must then be sized for the stream's chunks (it never was), and a retry of
// the stream must not reuse chunk slots that queued writes still hold.
TEST_F(ManagerTest, ServerWithoutRangesDownloadsAsOneStreamAndSurvivesADroppedStream) {
    const std::string content = patternBytes(5 * 0x10000 + 777, 3);
    FixtureReply drop;
    drop.method = "GET";
    drop.path = "/norange.bin";
    drop.body = content;
    drop.drop = FixtureReply::Drop::kAfterBytes;
    drop.dropAfterBytes = 3 * 0x10000 + 100;
    ASSERT_TRUE(server.script(drop));
    FixtureReply whole;
    whole.path = "/norange.bin";
    whole.body = content;
    whole.times = 0;
    ASSERT_TRUE(server.script(whole));

    ASSERT_EQ(0, begin(input(server.url("/norange.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    EXPECT_FALSE(exists(out() + ".prvdownload.prvd"));
    // The probe, the dropped stream and its retry; no ranged segment GETs.
    for (const std::string& r : ranges("/norange.bin"))
        EXPECT_TRUE(r.empty() ||
                    r == "bytes=" + std::to_string(content.size() - 2) + "-" + std::to_string(content.size() - 1))
            << r;
}

TEST_F(ManagerTest, ZeroSizeAnswerGivesAnEmptyFile) {
    ASSERT_TRUE(server.addFile("empty.bin", ""));
    ASSERT_EQ(0, begin(input(server.url("/empty.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_TRUE(exists(out()));
    EXPECT_EQ("", readWhole(out()));
}

TEST_F(ManagerTest, GzipStreamIsInflatedAndABrokenOneIsReportedAsAFailure) {
    const std::string plain = patternBytes(300000, 4) + std::string(2000000, 'z');
    FixtureReply good;
    good.method = "GET";
    good.path = "/gz.bin";
    good.body = plain;
    good.gzip = true;
    good.times = 0;
    ASSERT_TRUE(server.script(good));
    DLEInputStruct in = input(server.url("/gz.bin"));
    in.preferences.singleStreamDownload = true;
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(plain, readWhole(out()));
    closeFileDownloader(&dl);

    // A body that claims gzip but is cut short: the finish fails, the
    // client hears of it, and no half-inflated file is left at the target.
    std::string broken = gzipBytes(plain);
    broken.resize(broken.size() / 2);
    ASSERT_TRUE(server.script(gzipAnswer("/bad.bin", broken)));
    DLEInputStruct in2 = input(server.url("/bad.bin"), "bad.bin");
    in2.preferences.singleStreamDownload = true;
    const size_t errorsBefore = recorder.errorList().size();
    ASSERT_EQ(0, begin(in2));
    ASSERT_EQ(DLE_STATE_FINISH_FAILED, waitEnd());
    EXPECT_FALSE(exists(out("bad.bin")));
    ASSERT_GT(recorder.errorList().size(), errorsBefore);
    EXPECT_NE(0, recorder.errorList().back().errorCode);
}

// A gzip answer is held to the bound its client gives on what it inflates
// to: a few KiB that inflate past it fail for good, as a segment the client
// refuses, and leave nothing in the folder; at the bound, or without one,
// the file is whole.
TEST_F(ManagerTest, GzipStreamIsHeldToItsInflatedBound) {
    const std::string plain(8 << 20, '\0');
    ASSERT_TRUE(server.script(gzipAnswer("/bomb.bin", gzipBytes(plain))));
    const struct {
        const char* what;
        uint64_t bound;
        bool whole;
    } cases[] = {
        {"far past the bound", 1 << 20, false},
        {"a byte past the bound", plain.size() - 1, false},
        {"at the bound", plain.size(), true},
        {"no bound", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "bomb" + std::to_string(&c - cases);
        DLEInputStruct in = input(server.url("/bomb.bin"), name);
        in.preferences.singleStreamDownload = true;
        in.maxInflatedBytes = c.bound;
        const std::vector<std::string> before = namesIn(target);
        const size_t errorsBefore = recorder.errorList().size();
        ASSERT_EQ(0, begin(in));
        if (c.whole) {
            ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
            EXPECT_TRUE(readWhole(out(name)) == plain);
        } else {
            ASSERT_EQ(DLE_STATE_FINISH_FAILED, waitEnd());
            ASSERT_GT(recorder.errorList().size(), errorsBefore);
            const DLEErrorInfo error = recorder.errorList().back();
            EXPECT_EQ(DLE_CODE_SEGMENT_VALIDATION, error.errorCode);
            EXPECT_FALSE(error.retryable);
            EXPECT_EQ(before, namesIn(target));
        }
        closeFileDownloader(&dl);
    }
}

// A server without ranges answers with a gzip body shorter than the size
// its HEAD gave: what arrived is inflated, not the zeros the file was made
// ready with beyond it.
TEST_F(ManagerTest, GzipStreamShorterThanTheAnnouncedSizeIsInflatedAsReceived) {
    const std::string plain = patternBytes(200000, 9) + std::string(600000, 'q');
    const std::string gz = gzipBytes(plain);
    FixtureReply head;
    head.method = "HEAD";
    head.path = "/short.bin";
    head.headers = {{"Content-Length", std::to_string(gz.size() * 4)}};
    head.times = 0;
    ASSERT_TRUE(server.script(head));
    ASSERT_TRUE(server.script(gzipAnswer("/short.bin", gz)));
    ASSERT_EQ(0, begin(input(server.url("/short.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_TRUE(readWhole(out()) == plain);
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, namesIn(target));
}

// Without a bound of its own, what a gzip answer inflates to keeps to the
// room the volume has, as every file the engine makes: on a small volume
// the client hears of a full disk, and no part of the file is left.
TEST_F(ManagerTest, GzipStreamWithoutABoundStopsWhereTheVolumeHasNoRoom) {
    const std::string vol = target + "/vol";
    ASSERT_EQ(0, mkdir(vol.c_str(), 0755));
    SmallVolume volume(vol);
    if (!volume.mounted) GTEST_SKIP() << "no tmpfs here";
    ASSERT_TRUE(server.script(gzipAnswer("/bomb.bin", gzipZeros(4 << 20))));
    DLEInputStruct in = input(server.url("/bomb.bin"));
    in.targetFolder = vol;
    in.preferences.singleStreamDownload = true;
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_FINISH_FAILED, waitEnd());
    ASSERT_FALSE(recorder.errorList().empty());
    EXPECT_EQ(DLE_CODE_DISK_FULL, recorder.errorList().back().errorCode);
    EXPECT_TRUE(namesIn(vol).empty());
}

TEST_F(ManagerTest, StormOf503IsRetriedAndTheFileIsRight) {
    const std::string content = patternBytes(6 * 0x10000, 5);
    ASSERT_TRUE(server.addFile("storm.bin", content));
    FixtureReply busy;
    busy.method = "GET";
    busy.path = "/storm.bin";
    busy.status = 503;
    busy.retryAfter = 1;
    busy.times = 8;
    // The range probe goes first, before the storm.
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    DLEInputStruct in = input(server.url("/storm.bin"));
    ASSERT_EQ(0, dl->init(&in));
    uint64_t size = 0;
    bool ranges = false;
    ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
    ASSERT_TRUE(server.script(busy));
    ASSERT_EQ(0, dl->start());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
}

TEST_F(ManagerTest, RetryAfterOnASingleStreamIsWaitedFor) {
    const std::string content = patternBytes(200000, 6);
    ASSERT_TRUE(server.addFile("later.bin", content));
    for (int status : {503, 429, 408}) {
        SCOPED_TRACE(status);
        FixtureReply r;
        r.method = "GET";
        r.path = "/later.bin";
        r.status = status;
        r.retryAfter = 20;
        r.times = 1;
        ASSERT_TRUE(server.script(r));
        DLEInputStruct in = input(server.url("/later.bin"), "later" + std::to_string(status));
        in.preferences.singleStreamDownload = true;
        in.preferences.addCompressionHeader = false;
        ASSERT_EQ(0, begin(in));
        ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
        EXPECT_EQ(content, readWhole(out("later" + std::to_string(status))));
        EXPECT_EQ(2, countRequests("GET", "/later.bin"));
        closeFileDownloader(&dl);
        server.clearLog();
    }
}

TEST_F(ManagerTest, SegmentedDownloadRetries408AndStopsFatallyOn429) {
    const std::string content = patternBytes(4 * 0x10000, 7);
    ASSERT_TRUE(server.addFile("t.bin", content));
    FixtureReply timeout;
    timeout.method = "GET";
    timeout.path = "/t.bin";
    timeout.status = 408;
    timeout.times = 2;
    // Let the range probe through first.
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    dl->addIntercept(7, &recorder);
    DLEInputStruct in = input(server.url("/t.bin"));
    ASSERT_EQ(0, dl->init(&in));
    uint64_t size = 0;
    bool ranges = false;
    ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
    EXPECT_EQ(content.size(), size);
    EXPECT_TRUE(ranges);
    ASSERT_TRUE(server.script(timeout));
    ASSERT_EQ(0, dl->start());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    closeFileDownloader(&dl);

    FixtureReply tooMany;
    tooMany.method = "GET";
    tooMany.path = "/t.bin";
    tooMany.status = 429;
    tooMany.times = 0;
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    dl->addIntercept(7, &recorder);
    DLEInputStruct in2 = input(server.url("/t.bin"), "t2.bin");
    ASSERT_EQ(0, dl->init(&in2));
    ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
    ASSERT_TRUE(server.script(tooMany));
    ASSERT_EQ(0, dl->start());
    ASSERT_EQ(DLE_STATE_FATAL, waitEnd());
    DLEErrorInfo err;
    dl->getLastError(&err);
    EXPECT_FALSE(err.retryable);
    EXPECT_EQ(429, err.extendedErrorCode);
    ASSERT_FALSE(recorder.errorList().empty());
    EXPECT_FALSE(recorder.errorList().back().retryable);
}

// A connection that stops sending is cancelled once it has been silent for
// 101 seconds (the test moves the clock) and its segment fetched again.
TEST_F(ManagerTest, StalledConnectionIsCancelledAndItsSegmentFetchedAgain) {
    const std::string content = patternBytes(3 * 0x10000, 8);
    ASSERT_TRUE(server.addFile("stall.bin", content));
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    DLEInputStruct in = input(server.url("/stall.bin"));
    in.adaptiveThreadCount = false;
    ASSERT_EQ(0, dl->init(&in));
    uint64_t size = 0;
    bool ranges = false;
    ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
    FixtureReply stall;
    stall.method = "GET";
    stall.path = "/stall.bin";
    stall.file = "stall.bin";
    stall.status = 206;
    stall.stallAfterHeadersMs = 60000;
    stall.times = 1;
    ASSERT_TRUE(server.script(stall));
    ASSERT_EQ(0, dl->start());
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/stall.bin") >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(DLE_STATE_COMPLETED, dl->manager()->getState());
    clock.offsetMs += 200000;
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    EXPECT_GE(countRequests("GET", "/stall.bin"), 4);
}

TEST_F(ManagerTest, ResumeAfterTheFileChangedOnTheServerIsRefused) {
    const std::string content = patternBytes(8 * 0x10000, 9);
    ASSERT_TRUE(server.addFile("chg.bin", content));
    heldGets("/chg.bin");
    ASSERT_EQ(0, begin(input(server.url("/chg.bin"))));
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/chg.bin") >= 2; }));
    ASSERT_EQ(0, dl->pause());
    EXPECT_EQ(DLE_PAUSE_REFUSED, dl->pause());
    ASSERT_TRUE(server.setEtag("/chg.bin", "\"changed\""));
    EXPECT_EQ(DLE_RESUME_FILE_CHANGED, dl->resume());
    DLEErrorInfo err;
    dl->getLastError(&err);
    EXPECT_EQ(DLE_CODE_FILE_CHANGED, err.errorCode);
    EXPECT_EQ(DLE_ACTION_FILE_CHANGED, err.errorAction);
    EXPECT_EQ(DLE_STATE_PAUSED, dl->manager()->getState());
}

TEST_F(ManagerTest, PauseAndResumeFinishTheFile) {
    const std::string content = patternBytes(8 * 0x10000, 10);
    ASSERT_TRUE(server.addFile("pr.bin", content));
    heldGets("/pr.bin");
    ASSERT_EQ(0, begin(input(server.url("/pr.bin"))));
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/pr.bin") >= 2; }));
    EXPECT_EQ(DLE_OK, dl->resume());  // running: nothing to resume
    ASSERT_EQ(0, dl->pause());
    EXPECT_EQ(DLE_STATE_PAUSED, dl->manager()->getState());
    EXPECT_EQ(0, dl->setPreference(&dl->manager()->globalData().prefs.pref));
    ASSERT_TRUE(server.releaseEveryPiece());
    ASSERT_EQ(0, dl->resume());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
}

TEST_F(ManagerTest, RejectedSegmentIsFetchedAgainAndElevenRejectionsEndFatally) {
    const std::string content = patternBytes(4 * 0x10000, 11);
    ASSERT_TRUE(server.addFile("rej.bin", content));
    int rejections = 0;
    recorder.rejectSegment = [&](uint32_t index, uint32_t) { return index == 2 && rejections++ < 2; };
    ASSERT_EQ(0, begin(input(server.url("/rej.bin"))));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    int segment2 = 0;
    for (const std::string& r : ranges("/rej.bin")) segment2 += r == "bytes=131072-196607";
    EXPECT_EQ(3, segment2);
    closeFileDownloader(&dl);

    recorder.rejectSegment = [](uint32_t index, uint32_t) { return index == 1; };
    ASSERT_EQ(0, begin(input(server.url("/rej.bin"), "rej2.bin")));
    ASSERT_EQ(DLE_STATE_FATAL, waitEnd(30000));
    DLEErrorInfo err;
    dl->getLastError(&err);
    EXPECT_EQ(DLE_CODE_SEGMENT_VALIDATION, err.errorCode);
    int segment1 = 0;
    for (const std::string& r : ranges("/rej.bin")) segment1 += r == "bytes=65536-131071";
    EXPECT_GE(segment1, 11);
    EXPECT_FALSE(exists(out("rej2.bin")));
}

TEST_F(ManagerTest, ExistingTargetIsNeverReplaced) {
    const std::string content = patternBytes(2 * 0x10000 + 5, 12);
    ASSERT_TRUE(server.addFile("ex.bin", content));
    {
        std::ofstream f(out());
        f << "keep me";
    }
    ASSERT_EQ(0, begin(input(server.url("/ex.bin"))));
    ASSERT_EQ(DLE_STATE_FINISH_FAILED, waitEnd());
    EXPECT_EQ("keep me", readWhole(out()));
    EXPECT_EQ(content, readWhole(out() + ".prvdownload"));
    DLEErrorInfo err;
    dl->getLastError(&err);
    EXPECT_EQ(DLE_CODE_TARGET_EXISTS, err.errorCode);
    ASSERT_FALSE(recorder.errorList().empty());
    EXPECT_EQ(DLE_CODE_TARGET_EXISTS, recorder.errorList().back().errorCode);
}

TEST_F(ManagerTest, ResumeFileWithAnotherSegmentSizeStartsOver) {
    const std::string content = patternBytes(6 * 0x10000, 13);
    ASSERT_TRUE(server.addFile("seg.bin", content));
    slowGets("/seg.bin");
    ASSERT_EQ(0, begin(input(server.url("/seg.bin"))));
    ASSERT_TRUE(eventually([&] {
        PRVDFileManager m;
        uint32_t r = 0;
        return m.open(out() + ".prvdownload.prvd") && m.readRecord(0, r) && r == 0x10000;
    }));
    ASSERT_EQ(0, dl->close());
    closeFileDownloader(&dl);
    ASSERT_TRUE(exists(out() + ".prvdownload.prvd"));
    server.clearScripts();
    server.clearLog();

    DLEInputStruct in = input(server.url("/seg.bin"));
    in.preferences.segmentSize = 0x20000;
    ASSERT_EQ(0, begin(in));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    int fromStart = 0;
    for (const std::string& r : ranges("/seg.bin")) fromStart += r == "bytes=0-131071";
    EXPECT_EQ(1, fromStart);
}

TEST_F(ManagerTest, CloseDuringABackOffReturnsPromptly) {
    // The real clock: a back-off of minutes must end at close.
    const std::string content = patternBytes(100000, 14);
    ASSERT_TRUE(server.addFile("wait.bin", content));
    FixtureReply r;
    r.method = "GET";
    r.path = "/wait.bin";
    r.status = 503;
    r.retryAfter = 50;
    r.times = 0;
    ASSERT_TRUE(server.script(r));
    ASSERT_EQ(0, createFileDownloader(lib, &dl));
    DLEInputStruct in = input(server.url("/wait.bin"));
    in.preferences.singleStreamDownload = true;
    ASSERT_EQ(0, dl->init(&in));
    ASSERT_EQ(0, dl->start());
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/wait.bin") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, dl->close());
    // Far below the 50 s back-off, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    EXPECT_EQ(DLE_STATE_IDLE, dl->manager()->getState());
}

TEST_F(ManagerTest, CloseDuringAPauseReturnsPromptlyAndKeepsTheResumeFile) {
    const std::string content = patternBytes(8 * 0x10000, 15);
    ASSERT_TRUE(server.addFile("cp.bin", content));
    heldGets("/cp.bin");
    ASSERT_EQ(0, begin(input(server.url("/cp.bin"))));
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/cp.bin") >= 2; }));
    ASSERT_EQ(0, dl->pause());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, dl->close());
    // A close that waited for a resume would not return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(exists(out() + ".prvdownload"));
    EXPECT_TRUE(exists(out() + ".prvdownload.prvd"));
}

// The download thread may need the manager lock for a decision while the
// client closes: close must neither wait on it forever nor free the workers
// while that thread still uses them.
TEST_F(ManagerTest, CloseWhileTheDownloadThreadTakesADecisionDoesNotDeadlock) {
    const std::string content = patternBytes(8 * 0x10000, 16);
    ASSERT_TRUE(server.addFile("dl.bin", content));
    slowGets("/dl.bin");
    struct Blocker : IDleIntercept {
        std::atomic<bool> armed{false};
        std::atomic<bool> inside{false};
        int32_t onEvent(int32_t, void*, int32_t) override {
            if (armed.exchange(false)) {
                inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            return 0;
        }
    } blocker;
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    dl->addIntercept(DLE_EVENT_PROGRESS, &blocker);
    DLEInputStruct in = input(server.url("/dl.bin"));
    ASSERT_EQ(0, dl->init(&in));
    ASSERT_EQ(0, dl->start());
    ASSERT_TRUE(eventually([&] { return countRequests("GET", "/dl.bin") >= 2; }));
    // A recorded error whose decision is "pause and report", decided right
    // after the blocked progress event, while close runs.
    DLEErrorReport report;
    report.errorType = DLE_ERR_DEAD_CONNECTIONS;
    report.code = 503;
    dl->manager()->globalData().addError(report);
    blocker.armed = true;
    ASSERT_TRUE(eventually([&] { return blocker.inside.load(); }));
    auto closing = std::async(std::launch::async, [&] { return dl->close(); });
    // A deadlock never ends; a busy machine's close does.
    ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(0, closing.get());
    EXPECT_EQ(DLE_STATE_IDLE, dl->manager()->getState());
}

// A volume that fills up while the file is written: the client hears of a
// full disk (retryable), and after room is made the download resumes and the
// file is whole: no chunk that failed to be written is counted as on disk.
TEST_F(ManagerTest, FullDiskPausesAndTheResumedFileIsWhole) {
    const std::string vol = target + "/vol";
    ASSERT_EQ(0, mkdir(vol.c_str(), 0755));
    SmallVolume volume(vol);
    if (!volume.mounted) GTEST_SKIP() << "no tmpfs here";
    const std::string content = patternBytes(8 * 0x10000, 17);
    ASSERT_TRUE(server.addFile("full.bin", content));
    slowGets("/full.bin", 8192, 20);
    DLEInputStruct in = input(server.url("/full.bin"));
    in.targetFolder = vol;
    ASSERT_EQ(0, begin(in));
    // Fill the volume once the (sparse) temporary file exists.
    const std::string filler = vol + "/filler";
    {
        std::ofstream f(filler, std::ios::binary);
        std::string block(4096, 'x');
        for (int i = 0; i < 1024 && f.good(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_EQ(DLE_STATE_PAUSED, waitEnd(20000));
    ASSERT_FALSE(recorder.errorList().empty());
    EXPECT_EQ(DLE_CODE_DISK_FULL, recorder.errorList().back().errorCode);
    EXPECT_TRUE(recorder.errorList().back().retryable);
    unlink(filler.c_str());
    ASSERT_EQ(0, dl->resume());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd(20000));
    EXPECT_EQ(content, readWhole(vol + "/out.bin"));
}

}  // namespace
