// ctest-labels: integration concurrency
#include "pdm/PDMHandle.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "pdm/PDMTestSupport.h"
#include "testing/support/GzipBytes.h"
#include "testing/support/TestSigner.h"

using namespace pdm_test;
using engine_test::patternBytes;
using engine_test::readWhole;

namespace {

// Members such as server, folder, logger, clock and intercept come from the PDMTest base.
class PDMHandleTest : public PDMTest {};

TEST_F(PDMHandleTest, NewHandleReportsStartRecordsAndRefusesUninitialisedCalls) {
    // The default constructor is used here, without the test clock.
    PDMHandle handle;
    PDMProgress progress;
    PDMStatus status;
    EXPECT_EQ(0, handle.getProgress(&progress));
    EXPECT_EQ(0, handle.getStatus(&status));
    EXPECT_EQ(-1, progress.percent);
    EXPECT_EQ(0u, progress.assetSize);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
    EXPECT_EQ(0, status.code);
    EXPECT_TRUE(status.retryable);
    EXPECT_EQ("", status.codeList);
    EXPECT_EQ("", status.failedUrl);

    // Before a successful init, all three of these return not-initialised.
    EXPECT_EQ(PDM_RESULT_NOT_INITIALISED, handle.run());
    EXPECT_EQ(PDM_RESULT_NOT_INITIALISED, handle.resume());
    EXPECT_EQ(PDM_RESULT_NOT_INITIALISED, handle.cancel());

    // A failed init leaves the handle uninitialised.
    PDMInitiatorInfo bad = singleFile("/f.bin");
    // Emptying the operation URL of an otherwise valid single-file request makes init fail with a
    // log line, and the handle stays uninitialised.
    bad.operationUrl.clear();
    EXPECT_EQ(PDM_RESULT_INVALID_REQUEST, handle.init(&bad));
    EXPECT_TRUE(logger.contains("Failed to Init PDM instance as the operation URL is empty"));
    EXPECT_EQ(PDM_RESULT_NOT_INITIALISED, handle.run());
    handle.getProgress(&progress);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
}

TEST_F(PDMHandleTest, InitChecksTheRequest) {
    // For types 0 and 1 an empty initiator URL is refused. Type 1 with a URL still needs an
    // operation URL. Type 2 needs initiator data and then an operation URL.
    struct Case {
        int type;
        std::string url, operation, data, message;
    } cases[] = {
        {1, "", "/x", "", "the initiator URL is empty"},         {0, "", "/x", "", "the initiator URL is empty"},
        {1, "http://h/f", "", "", "the operation URL is empty"}, {2, "", "/x", "", "the initiator data is empty"},
        {2, "", "", "<m/>", "the operation URL is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PDMHandle handle;
        PDMInitiatorInfo info;
        info.initiatorType = c.type;
        info.initiatorUrl = c.url;
        info.operationUrl = c.operation;
        info.initiatorData = c.data;
        EXPECT_EQ(PDM_RESULT_INVALID_REQUEST, handle.init(&info));
        EXPECT_TRUE(logger.contains(c.message));
    }
    // Type 2 needs no initiator URL: data and an operation URL are enough.
    PDMHandle handle;
    PDMInitiatorInfo info;
    info.initiatorType = 2;
    info.operationUrl = folder;
    info.initiatorData = "<manifest/>";
    EXPECT_EQ(0, handle.init(&info));
}

TEST_F(PDMHandleTest, SingleFileIsStoredUnderItsNameWithProgressRisingTo100) {
    const std::string content = patternBytes(300000);
    ASSERT_TRUE(server.addFile("app/desc.xml", content));
    // The second pass gives no name, so the stored name must come from the URL.
    for (const std::string& name : {std::string("given.xml"), std::string()}) {
        SCOPED_TRACE(name.empty() ? "name from URL" : name);
        CopyingIntercept seen;
        PDMHandle handle(clock);
        // The query and fragment must be left out of the stored name, which the read below expects
        // to be "desc.xml".
        PDMInitiatorInfo info = singleFile("/app/desc.xml?x=1#frag", name);
        // The file is expected under these nested folders afterwards, whether they existed before
        // or not.
        info.operationUrl = folder + "/deep/er/" + (name.empty() ? "b" : "a");
        info.intercept = &seen;
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        // A second run while the download runs returns already-running and writes the log line
        // checked at the end.
        EXPECT_EQ(PDM_RESULT_ALREADY_RUNNING, handle.run());
        const PDMProgress end = waitStopped(handle);
        ASSERT_EQ(PDM_STATE_COMPLETE, end.stateBits);
        EXPECT_EQ(100, end.percent);
        // A single-file download reports an asset size of 0.
        EXPECT_EQ(0u, end.assetSize);
        EXPECT_EQ(content, readWhole(info.operationUrl + "/" + (name.empty() ? "desc.xml" : name)));

        const std::vector<int> percents = seen.percents();
        ASSERT_FALSE(percents.empty());
        // Each notified percent must be higher than the one before.
        for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
        EXPECT_EQ(100, percents.back());
        // Every progress notification carries a 16-byte payload.
        for (int size : seen.sizes) EXPECT_EQ(16, size);
        // A successful download sends no status notification.
        EXPECT_TRUE(seen.statusList().empty());

        // Cancel after completion changes nothing.
        EXPECT_EQ(0, handle.cancel());
        PDMProgress after;
        handle.getProgress(&after);
        EXPECT_EQ(PDM_STATE_COMPLETE, after.stateBits);
    }
    EXPECT_TRUE(logger.contains("PDM is either running already or closed"));
}

TEST_F(PDMHandleTest, SingleFileWithRangesAndSegments) {
    // 5 × 65536 + 77 bytes cut at 0x10000 gives 6 segments, the last of 77 bytes.
    const std::string content = patternBytes(5 * 0x10000 + 77);
    ASSERT_TRUE(server.addFile("dxl/lib.bin", content));
    PDMHandle handle(clock);
    PDMInitiatorInfo info = singleFile("/dxl/lib.bin");
    info.preferences.singleStreamDownload = false;
    info.preferences.segmentSize = 0x10000;
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    ASSERT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits);
    EXPECT_EQ(content, readWhole(info.operationUrl + "/lib.bin"));
}

TEST_F(PDMHandleTest, UrlThatNamesNoFileIsRefusedBeforeAnyThreadStarts) {
    // A trailing slash, "..", "." and an empty path all name no file.
    for (const std::string& path :
         {std::string("/dir/"), std::string("/dir/.."), std::string("/dir/."), std::string("")}) {
        SCOPED_TRACE(path);
        PDMHandle handle(clock);
        PDMInitiatorInfo info = singleFile(path);
        // The initiator URL is set from the raw path, so nothing else changes these paths.
        info.initiatorUrl = "http://127.0.0.1:" + std::to_string(server.port()) + path;
        ASSERT_EQ(0, handle.init(&info));
        // run refuses with failure, and the state stays idle.
        EXPECT_EQ(PDM_RESULT_FAILURE, handle.run());
        PDMProgress progress;
        handle.getProgress(&progress);
        EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
    }
    // No request reached the server, so the refusal came before any download.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PDMHandleTest, MissingFileFailsWithTheEngineCodeAndItsCodeList) {
    PDMHandle handle(clock);
    PDMInitiatorInfo info = singleFile("/nothing.bin");
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    const PDMProgress end = waitStopped(handle);
    // Either stop state is accepted; the retryable flag below must agree with the one reached.
    EXPECT_TRUE(end.stateBits == PDM_STATE_FAILED || end.stateBits == PDM_STATE_PAUSED_RETRYABLE);
    PDMStatus status;
    handle.getStatus(&status);
    EXPECT_EQ(PDM_STATUS_HTTP_INVALID_URL, status.code);
    EXPECT_EQ(status.retryable, end.stateBits == PDM_STATE_PAUSED_RETRYABLE);
    // The code list must start with the P entry and hold a G entry, both carrying the engine's -4.
    EXPECT_EQ(0u, status.codeList.find("P:-4,PS:")) << status.codeList;
    EXPECT_NE(std::string::npos, status.codeList.find(",G:-4")) << status.codeList;
    EXPECT_EQ(info.initiatorUrl, status.failedUrl);
    const std::vector<PDMStatus> told = intercept.statusList();
    // Exactly one status notification is sent, with the same code list as the polled status.
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(status.codeList, told[0].codeList);
}

}  // namespace

namespace {

TEST_F(PDMHandleTest, ResumeAfterARetryableFailureContinuesWithNewPreferences) {
    // The server answers 503 first, then serves the file: a retryable
    // failure, resume with new proxy credentials, completion.
    const std::string content = patternBytes(200000, 3);
    PDMHandle handle(clock);
    PDMInitiatorInfo info = singleFile("/later/file.bin");
    info.preferences.singleStreamDownload = false;
    info.preferences.segmentSize = 0x10000;
    jrxtest::FixtureReply refuse;
    refuse.path = "/later/file.bin";
    refuse.status = 503;
    refuse.times = 0;
    ASSERT_TRUE(server.script(refuse));
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    // The longer wait leaves room for the engine's retries before it stops.
    PDMProgress end = waitStopped(handle, 60000);
    PDMStatus status;
    handle.getStatus(&status);
    ASSERT_EQ(PDM_STATE_PAUSED_RETRYABLE, end.stateBits) << status.code << " " << status.codeList;
    EXPECT_TRUE(status.retryable);
    EXPECT_EQ(info.initiatorUrl, status.failedUrl);
    // While stopped on a retryable failure, the handle still refuses run as already running.
    EXPECT_EQ(PDM_RESULT_ALREADY_RUNNING, handle.run());

    // With the scripts cleared, the next requests are served from the added file.
    server.clearScripts();
    ASSERT_TRUE(server.addFile("later/file.bin", content));
    DLEPrefStruct prefs = info.preferences;
    prefs.proxyUserName = "user";
    prefs.proxyPassword = "secret";
    // The new preferences are stored before resume, so the continued download uses them.
    EXPECT_EQ(0, handle.setPreferences(&prefs));
    ASSERT_EQ(0, handle.resume());
    // resume clears the status code and code list at once, before the download ends.
    handle.getStatus(&status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ("", status.codeList);
    end = waitStopped(handle);
    ASSERT_EQ(PDM_STATE_COMPLETE, end.stateBits);
    EXPECT_EQ(content, readWhole(info.operationUrl + "/file.bin"));
}

TEST_F(PDMHandleTest, CancelWhileStoppedOnARetryableFailure) {
    jrxtest::FixtureReply refuse;
    refuse.path = "/x.bin";
    refuse.status = 503;
    refuse.times = 0;
    ASSERT_TRUE(server.script(refuse));
    PDMHandle handle(clock);
    PDMInitiatorInfo info = singleFile("/x.bin");
    info.preferences.singleStreamDownload = false;
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    ASSERT_EQ(PDM_STATE_PAUSED_RETRYABLE, waitStopped(handle, 60000).stateBits);
    // Cancel from the retryable stop returns the state to idle.
    EXPECT_EQ(0, handle.cancel());
    PDMProgress progress;
    handle.getProgress(&progress);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
    // After the cancel there is nothing to resume, so resume fails rather than reporting
    // not-initialised.
    EXPECT_EQ(PDM_RESULT_FAILURE, handle.resume());
}

}  // namespace

namespace {

// Signs `path` in place with a signer of the test CA; true on success.
bool sign(const std::string& path, const std::string& signer) {
    // TestSigner reports success with 0.
    return testsupport::TestSigner::sign(path, signer) == 0;
}

TEST_F(PDMHandleTest, SignatureCheckAcceptsOnlyAVerifiedMakerSigner) {
    const struct {
        const char* signer;  // null: unsigned
        bool tamper;
        int bits;
        const char* reason;  // why no verified signer was found, when none was
    } table[] = {
        {"signer-maker", false, PDM_STATE_COMPLETE, nullptr},
        {"signer-maker", true, PDM_STATE_FAILED, "signature does not match the content"},
        {"signer-other", false, PDM_STATE_FAILED, nullptr},
        {"signer-expired", false, PDM_STATE_FAILED, "signer not trusted: certificate has expired"},
        {nullptr, false, PDM_STATE_FAILED, "not signed"},
    };
    int n = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.signer ? row.signer : "unsigned") + (row.tamper ? " tampered" : ""));
        // Each row gets its own file name, so its log lines can be told apart from earlier rows.
        const std::string name = "lib" + std::to_string(n++) + ".so";
        const std::string local = folder + "/" + name;
        std::ofstream(local, std::ios::binary) << patternBytes(100000, 9);
        if (row.signer) {
            ASSERT_TRUE(sign(local, row.signer));
        }
        std::string bytes = readWhole(local);
        // One bit is flipped after signing, so the signature no longer matches the served bytes.
        if (row.tamper) bytes[10] ^= 1;
        ASSERT_TRUE(server.addFile("sig/" + name, bytes));

        PDMHandle handle(clock);
        PDMInitiatorInfo info = singleFile("/sig/" + name);
        info.validateSignature = true;
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        EXPECT_EQ(row.bits, waitStopped(handle).stateBits);
        PDMStatus status;
        handle.getStatus(&status);
        if (row.bits == PDM_STATE_COMPLETE) {
            EXPECT_EQ(0, status.code);
        } else {
            // Every refused row reports the signature status, not retryable, with the code list
            // exactly "P:-220".
            EXPECT_EQ(PDM_STATUS_SIGNATURE_INVALID, status.code);
            EXPECT_FALSE(status.retryable);
            EXPECT_EQ("P:-220", status.codeList);
        }
        if (row.reason) {
            // The logger is not cleared between rows; the name in the next check ties the reason
            // to this row.
            EXPECT_TRUE(logger.contains("No verified signer found for ")) << logger.lines.size();
            EXPECT_TRUE(logger.contains("/" + name + ": " + row.reason)) << logger.lines.size();
        }
    }
}

TEST_F(PDMHandleTest, DestroyingARunningHandleStopsItsDownload) {
    const std::string content = patternBytes(400000, 5);
    ASSERT_TRUE(server.addFile("slow.bin", content));
    // Any method; the body stops after its first piece, so the download
    // still runs when the handle goes, however busy the machine.
    jrxtest::FixtureReply held = engine_test::slowReply("/slow.bin", 2048, 0, 200, "");
    held.piecesOnRelease = true;
    ASSERT_TRUE(server.script(held));
    PDMInitiatorInfo info = singleFile("/slow.bin");
    {
        PDMHandle handle(clock);
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        // The wait lets the download start before the handle goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Polling from another thread while notifications arrive.
        PDMProgress progress;
        // Repeated polls must keep returning the running state while notifications arrive.
        for (int i = 0; i < 20; ++i) handle.getProgress(&progress);
        EXPECT_EQ(PDM_STATE_RUNNING, progress.stateBits);
    }
    // The destructor stopped the download, so the file on disk is not the whole content.
    EXPECT_NE(content, readWhole(info.operationUrl + "/slow.bin"));
}

}  // namespace

namespace {

// The bytes of every file below `folder`.
uint64_t bytesBelow(const std::string& folder) {
    uint64_t total = 0;
    std::error_code error;
    // The error_code overloads make a missing folder end the loop at once, giving 0.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) total += it->file_size(error);
    }
    return total;
}

// A single file with a bound stops before the bytes beyond the bound are
// written, whether it streams or comes in segments: an answer that claims
// 1 GiB (and sends 5 MiB before it drops the connection), or one that gives
// no size at all, with a bound of 3 MiB fails for good, with at most 3 MiB
// on disk. So does a gzip answer of 32 KiB that inflates to 32 MiB, which
// leaves nothing behind.
TEST_F(PDMHandleTest, FileLongerThanItsBoundStopsAtTheBound) {
    jrxtest::FixtureReply huge;
    huge.path = "/service/applications.xml";
    huge.times = 0;
    // The header claims 1 << 30 bytes (1 GiB); the body is 5 MiB, and the connection drops after
    // it.
    huge.headers = {{"Content-Length", std::to_string(1 << 30)}};
    huge.body = patternBytes(5 << 20, 7);
    huge.drop = jrxtest::FixtureReply::Drop::kAfterBytes;
    huge.dropAfterBytes = huge.body.size();
    // No size before the body, and a body without a length.
    jrxtest::FixtureReply unsizedHead;
    // HEAD answers without a length and GET sends the body chunked, so no size is known before the
    // body.
    unsizedHead.method = "HEAD";
    unsizedHead.path = "/service/unsized.xml";
    unsizedHead.times = 0;
    unsizedHead.noContentLength = true;
    jrxtest::FixtureReply unsized = unsizedHead;
    unsized.method = "GET";
    unsized.body = huge.body;
    unsized.noContentLength = false;
    unsized.chunked = true;
    jrxtest::FixtureReply bomb;
    bomb.method = "GET";
    bomb.path = "/service/bomb.xml";
    bomb.times = 0;
    // 32 MiB of zeros compresses to a small gzip body.
    bomb.body = testsupport::gzipZeros(32 << 20);
    bomb.headers = {{"Content-Encoding", "gzip"}};
    ASSERT_TRUE(server.script(huge));
    ASSERT_TRUE(server.script(unsizedHead));
    ASSERT_TRUE(server.script(unsized));
    ASSERT_TRUE(server.script(bomb));
    const struct {
        const char* what;
        const char* path;
        bool stream;
        bool onTheWire;  // refused by its bytes on the wire (logged here)
    } cases[] = {
        {"single stream", "/service/applications.xml", true, true},
        {"segments", "/service/applications.xml", false, true},
        {"segments asked, no size given", "/service/unsized.xml", false, true},
        {"gzip answer that inflates past the bound", "/service/bomb.xml", true, false},
    };
    // 3 << 20 = 3145728, the number in the logged refusal.
    const uint64_t bound = 3 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared per case, so the refusal line checked below belongs to this case.
        logger.lines.clear();
        PDMHandle handle(clock);
        PDMInitiatorInfo info = singleFile(c.path);
        // Each case writes below its own folder, named by its index 0 to 3, so bytesBelow counts
        // only its files.
        info.operationUrl = folder + "/case" + std::to_string(&c - cases);
        info.preferences.singleStreamDownload = c.stream;
        info.maxFileBytes = bound;
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        const PDMProgress end = waitStopped(handle, 60000);
        EXPECT_EQ(PDM_STATE_FAILED, end.stateBits);
        PDMStatus status;
        handle.getStatus(&status);
        EXPECT_EQ(PDM_STATUS_DOWNLOAD_FILE_INVALID, status.code);
        EXPECT_FALSE(status.retryable);
        // Cases refused on the wire may leave up to the bound on disk; the gzip case must leave
        // nothing.
        if (c.onTheWire) {
            EXPECT_LE(bytesBelow(info.operationUrl), bound);
            EXPECT_TRUE(logger.contains("has more than the 3145728 bytes it may have")) << logger.lines.size();
        } else {
            EXPECT_EQ(0u, bytesBelow(info.operationUrl));
        }
    }
    server.clearScripts();

    // At the bound the file is whole, as it comes or as it inflates.
    const std::string content = patternBytes(50000, 3) + std::string(50000, 'x');
    ASSERT_TRUE(server.addFile("service/small.xml", content));
    jrxtest::FixtureReply fits = bomb;
    fits.path = "/service/fits.xml";
    fits.body = testsupport::gzipBytes(content);
    ASSERT_TRUE(server.script(fits));
    for (const char* name : {"small.xml", "fits.xml"}) {
        SCOPED_TRACE(name);
        PDMHandle handle(clock);
        PDMInitiatorInfo info = singleFile(std::string("/service/") + name);
        // A bound equal to the file's size lets it complete: only more bytes than the bound are
        // refused.
        info.maxFileBytes = content.size();
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        ASSERT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits);
        // Both the plain and the inflated answer arrive whole.
        EXPECT_TRUE(readWhole(info.operationUrl + "/" + name) == content);
    }
}

}  // namespace
