// ctest-labels: integration concurrency
// Manifest packages end to end: manifest, validation data and a ZIP asset
// fetched from the fixture server, validated per segment and extracted.
#include <fstream>

#include "core/validation/MD5Validator.h"
#include "pdm/PDMTestSupport.h"
#include "pdm/assets/AssetTestSupport.h"

using namespace pdm_test;
using engine_test::exists;
using engine_test::patternBytes;
using engine_test::readWhole;

namespace {

// Each test starts with a served package: a ZIP holding a folder, a short text file and a
// 300000-byte patterned file, the MD5 validation data cut from that ZIP, and a manifest naming the
// ZIP with its exact byte size.
class PDMPackageTest : public PDMTest {
protected:
    void SetUp() override {
        PDMTest::SetUp();
        // The short-segment test asserts the ZIP is longer than three 0x10000-byte segments, so
        // this content must stay large enough after compression for that to hold.
        big = patternBytes(300000, 7);
        const std::string zip = folder + "/pkg.zip";
        ASSERT_TRUE(assettest::makeZip(zip, {{"app/", ""}, {"app/readme.txt", "hello"}, {"app/big.bin", big}}));
        zipBytes = readWhole(zip);
        MD5Validator validator;
        // Segments of 0x10000 bytes, the smallest segment size the workflow manager accepts; the
        // damaged-segment tests step through the ZIP in the same unit.
        ASSERT_TRUE(validator.generateFromFile(zip, folder + "/validation.xml", 0x10000));
        ASSERT_TRUE(server.addFile("pkg/pkg.zip", zipBytes));
        ASSERT_TRUE(server.addFile("pkg/validation.xml", readWhole(folder + "/validation.xml")));
        // The manifest carries the real ZIP size, so the size check against the validation data
        // passes unless a test serves another manifest.
        ASSERT_TRUE(server.addFile("pkg/manifest.xml", manifest(zipBytes.size())));
    }
    // One asset with a validation data URL, the relative path pkg.zip, its size and a single
    // extract action; `type` lets a test name an asset type the factory does not support.
    std::string manifest(size_t size, const std::string& type = "ZIP") {
        return "<manifest><version>1.0</version><asset_list><asset><asset_type>" + type +
               "</asset_type><validation_data_rel_url>validation.xml</validation_data_rel_url>"
               "<asset_rel_path>pkg.zip</asset_rel_path><sequence_no>1</sequence_no><asset_size>" +
               std::to_string(size) +
               "</asset_size><actions><action><name>extract</name><sequence_no>1</sequence_no>"
               "</action></actions></asset></asset_list></manifest>";
    }
    // A manifest-URL request whose extraction target is `installed` under the test folder, created
    // here; EEXIST is accepted because one test builds several requests in the same folder.
    PDMInitiatorInfo package() {
        PDMInitiatorInfo info;
        info.initiatorType = PDM_INITIATOR_MANIFEST_URL;
        info.initiatorUrl = server.url("/pkg/manifest.xml");
        info.assetBaseUrl = server.url("/pkg/");
        info.operationUrl = folder + "/installed";
        EXPECT_TRUE(mkdir(info.operationUrl.c_str(), 0755) == 0 || errno == EEXIST);
        info.validateSignature = false;
        info.intercept = &intercept;
        info.preferences.threadCount = 2;
        return info;
    }
    // The temporary folder the instance named in its log.
    std::string tempFolder() {
        // The manager thread may still be logging, so the lines are read under the logger's lock.
        std::lock_guard<std::mutex> g(logger.mutex);
        // The folder name follows this marker in the log line, and the test takes it to lie
        // directly under /tmp.
        const std::string marker = "GUID String generated for download operations is ";
        for (const std::string& l : logger.lines)
            if (l.find(marker) != std::string::npos) return "/tmp/" + l.substr(l.find(marker) + marker.size());
        // Empty when no such line was logged, which the callers assert against.
        return "";
    }
    // Counts how many download folders were made; the cancel test expects one across two runs of
    // the same handle.
    int guidLines() {
        std::lock_guard<std::mutex> g(logger.mutex);
        int n = 0;
        for (const std::string& l : logger.lines)
            n += l.find("GUID String generated for download operations is ") != std::string::npos;
        return n;
    }
    PDMStatus statusOf(PDMHandle& handle) {
        PDMStatus status;
        handle.getStatus(&status);
        return status;
    }

    std::string big;
    std::string zipBytes;
};

TEST_F(PDMPackageTest, ManifestPackageIsDownloadedValidatedAndExtracted) {
    std::string temp;
    {
        PDMHandle handle(clock);
        PDMInitiatorInfo info = package();
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        // waitStopped returns once the state is paused retryable, failed or complete, or after 60
        // s, which only a hung download uses up.
        const PDMProgress end = waitStopped(handle);
        // On failure the status code list is printed to show why the download stopped.
        ASSERT_EQ(PDM_STATE_COMPLETE, end.stateBits) << statusOf(handle).codeList;
        EXPECT_EQ(100, end.percent);
        EXPECT_EQ(zipBytes.size(), end.assetSize);
        EXPECT_EQ("hello", readWhole(info.operationUrl + "/app/readme.txt"));
        EXPECT_EQ(big, readWhole(info.operationUrl + "/app/big.bin"));
        // The temporary folder keeps the manifest, the validation data and the ZIP exactly as
        // served until the handle is destroyed.
        temp = tempFolder();
        ASSERT_FALSE(temp.empty());
        EXPECT_TRUE(exists(temp + "/manifest.xml"));
        EXPECT_TRUE(exists(temp + "/validation.xml"));
        EXPECT_EQ(zipBytes, readWhole(temp + "/pkg.zip"));
    }
    EXPECT_FALSE(exists(temp));
    // Progress sent to the intercept must rise strictly at every notification and end at 100.
    const std::vector<int> percents = intercept.percents();
    ASSERT_FALSE(percents.empty());
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
    EXPECT_EQ(100, percents.back());
    EXPECT_TRUE(logger.contains("Download Start pkg"));
    EXPECT_TRUE(logger.contains("Extraction End pkg"));
}

TEST_F(PDMPackageTest, SegmentWithAWrongDigestIsFetchedAgain) {
    std::string bad = zipBytes;
    // One byte flipped at offset 100 of each segment (100, 65636, 131172, ...), so every segment
    // fails its digest while the length stays right.
    for (size_t i = 100; i < bad.size(); i += 0x10000) bad[i] ^= 0x5a;
    ASSERT_TRUE(server.addFile("pkg/bad.zip", bad));
    // Bytes damaged on the way: the answers carry the file's own ETag (one
    // of another file would be a changed file, which ends the download).
    ASSERT_TRUE(server.setEtag("/pkg/pkg.zip", "\"pkg-1\""));
    jrxtest::FixtureReply reply;
    reply.method = "GET";
    reply.path = "/pkg/pkg.zip";
    reply.file = "pkg/bad.zip";
    reply.etag = "\"pkg-1\"";
    // The damaged answer is scripted for two requests of the asset; after those the server serves
    // the real file, which lets the fetch succeed when it is made again.
    reply.times = 2;
    ASSERT_TRUE(server.script(reply));

    PDMHandle handle(clock);
    PDMInitiatorInfo info = package();
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    ASSERT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits) << statusOf(handle).codeList;
    // A segment whose digest does not match is logged as invalid before it is fetched again.
    EXPECT_TRUE(logger.contains("is Invalid"));
    EXPECT_EQ(big, readWhole(info.operationUrl + "/app/big.bin"));
}

TEST_F(PDMPackageTest, TamperedPackageIsRefusedAndNothingExtracted) {
    std::string bad = zipBytes;
    // A single flipped bit in the middle of the file, with no scripted replies, so every fetch
    // returns the same damaged bytes.
    bad[bad.size() / 2] ^= 0x01;
    ASSERT_TRUE(server.addFile("pkg/pkg.zip", bad));
    PDMHandle handle(clock);
    PDMInitiatorInfo info = package();
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    const PDMProgress end = waitStopped(handle, 60000);
    // Either end is accepted: failed, or paused so the client may retry.
    EXPECT_TRUE(end.stateBits == PDM_STATE_FAILED || end.stateBits == PDM_STATE_PAUSED_RETRYABLE);
    const PDMStatus status = statusOf(handle);
    EXPECT_EQ(PDM_STATUS_DOWNLOAD_FILE_INVALID, status.code) << status.codeList;
    // The status names the asset URL as the file that failed.
    EXPECT_EQ(server.url("/pkg/pkg.zip"), status.failedUrl);
    // Nothing is extracted from a package that fails validation.
    EXPECT_FALSE(exists(info.operationUrl + "/app"));
}

// A server that serves the package short of its last segments: every
// segment that came validates, but the package is downloaded only when
// every segment of the validation data has been checked. It never reaches
// the extraction.
TEST_F(PDMPackageTest, PackageShortOfSegmentsIsRefusedBeforeExtraction) {
    // The package must be longer than three segments for the cut below to leave segments missing.
    ASSERT_GT(zipBytes.size(), 3u * 0x10000);
    // The served file is the first three segments, each of which matches its digest.
    ASSERT_TRUE(server.addFile("pkg/pkg.zip", zipBytes.substr(0, 3 * 0x10000)));
    PDMHandle handle(clock);
    PDMInitiatorInfo info = package();
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    const PDMProgress end = waitStopped(handle);
    EXPECT_EQ(PDM_STATE_FAILED, end.stateBits);
    const PDMStatus status = statusOf(handle);
    EXPECT_EQ(PDM_STATUS_DOWNLOAD_FILE_INVALID, status.code) << status.codeList;
    // A package short of segments is not retryable: fetching it again cannot complete it.
    EXPECT_FALSE(status.retryable);
    EXPECT_EQ(server.url("/pkg/pkg.zip"), status.failedUrl);
    EXPECT_TRUE(logger.contains("does not match its validation data in full"));
    EXPECT_FALSE(logger.contains("Extraction Start"));
    EXPECT_FALSE(exists(info.operationUrl + "/app"));
}

TEST_F(PDMPackageTest, BadManifestsAndValidationDataFailWithPackageInvalid) {
    const std::string goodValidation = readWhole(folder + "/validation.xml");
    MD5Validator wide;
    ASSERT_TRUE(wide.generateFromFile(folder + "/pkg.zip", folder + "/wide.xml", 0x800000));
    // Each row pairs a manifest and validation data with the log text expected; wide.xml uses
    // 0x800000-byte segments, above the 0x400000 the workflow manager accepts, hence "lies outside
    // the download".
    const struct {
        std::string manifest, validation, message;
    } table[] = {
        {"<manifest><asset_list/></manifest>", goodValidation, "Could not find manifest version"},
        {"<manifest><version>1</version></manifest>", goodValidation, "Could not find the asset info in manifest file"},
        {manifest(zipBytes.size(), "RAR"), goodValidation, "This asset type is not supported"},
        {"not xml", goodValidation, "Could not init xml parser with download manifest file"},
        {manifest(zipBytes.size() + 1), goodValidation,
         "The size of asset does not match with the size in the validator"},
        {manifest(zipBytes.size()), "<garbage/>", "could not be initialized"},
        {manifest(zipBytes.size()), readWhole(folder + "/wide.xml"), "lies outside the download"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.message);
        // Every row replaces both served files and runs a fresh handle against them.
        ASSERT_TRUE(server.addFile("pkg/manifest.xml", row.manifest));
        ASSERT_TRUE(server.addFile("pkg/validation.xml", row.validation));
        PDMHandle handle(clock);
        PDMInitiatorInfo info = package();
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        EXPECT_EQ(PDM_STATE_FAILED, waitStopped(handle).stateBits);
        const PDMStatus status = statusOf(handle);
        EXPECT_EQ(PDM_STATUS_PACKAGE_INVALID, status.code);
        EXPECT_FALSE(status.retryable);
        // Only the "P" entry is present: no download failed, so no engine entries follow.
        EXPECT_EQ("P:-3", status.codeList);
        EXPECT_TRUE(logger.contains(row.message));
    }
}

// With an inline manifest the presence check runs before the asset download.
TEST_F(PDMPackageTest, InlineManifestSkipsTheDownloadOfAValidCopyAlreadyPresent) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "valid copy present" : "damaged copy present");
        const std::string work = folder + (present ? "/work-a" : "/work-b");
        ASSERT_EQ(0, mkdir(work.c_str(), 0755));
        std::string copy = zipBytes;
        // The damaged copy differs at byte 5, so the check fails and the asset is fetched.
        if (!present) copy[5] ^= 1;
        // The copy is written into the operation folder, and the test relies on the presence check
        // finding it there.
        std::ofstream(work + "/pkg.zip", std::ios::binary) << copy;
        // The request log is cleared so only this pass's GETs of the asset are counted.
        server.clearLog();
        PDMHandle handle(clock);
        PDMInitiatorInfo info;
        info.initiatorType = PDM_INITIATOR_MANIFEST_DATA;
        info.initiatorData = manifest(zipBytes.size());
        info.assetBaseUrl = server.url("/pkg/");
        info.operationUrl = work;
        info.intercept = &intercept;
        ASSERT_EQ(0, handle.init(&info));
        ASSERT_EQ(0, handle.run());
        ASSERT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits) << statusOf(handle).codeList;
        EXPECT_EQ(big, readWhole(work + "/app/big.bin"));
        int assetGets = 0;
        for (const auto& r : server.requests()) assetGets += r.target == "/pkg/pkg.zip" && r.method == "GET";
        // The asset is fetched exactly when no valid copy was present.
        EXPECT_EQ(present, assetGets == 0);
    }
    EXPECT_TRUE(logger.contains("Asset is already downloaded and validated at"));
}

TEST_F(PDMPackageTest, CancelDuringTheAssetDownloadThenRunAgainReusesTheFolder) {
    // The asset goes out a piece at a time as the test lets it, each once the
    // one before has gone, so the download is still running at the cancel
    // however busy the machine.
    jrxtest::FixtureReply held = engine_test::slowReply("/pkg/pkg.zip", 4096, 0);
    held.piecesOnRelease = true;
    ASSERT_TRUE(server.script(held));

    PDMHandle handle(clock);
    PDMInitiatorInfo info = package();
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    // Wait for the asset download (progress beyond the two small files).
    PDMProgress progress;
    // Filled by releasePieces with the number of released pieces not yet sent.
    int pending = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        handle.getProgress(&progress);
        // Beyond 10 percent the asset itself is downloading, since the manifest and validation
        // data alone do not get that far.
        if (progress.percent > 10 || std::chrono::steady_clock::now() > until) break;
        // A new piece is released only once the last has gone, so pieces never pile up ahead of
        // the cancel.
        ASSERT_TRUE(server.releasePieces(pending == 0 ? 1 : 0, &pending));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(progress.percent, 10);
    // Cancel puts the handle back to idle at once; a second cancel still returns 0, and resume
    // fails since nothing is paused.
    EXPECT_EQ(0, handle.cancel());
    handle.getProgress(&progress);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
    EXPECT_EQ(0, handle.cancel());
    EXPECT_EQ(PDM_RESULT_FAILURE, handle.resume());
    const std::string temp = tempFolder();
    ASSERT_FALSE(temp.empty());

    // The second run gets the full asset without held pieces.
    server.clearScripts();
    // A cancelled handle may run again without a new init.
    ASSERT_EQ(0, handle.run());
    ASSERT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits) << statusOf(handle).codeList;
    // The second run made no new folder: it went on in the first one.
    EXPECT_EQ(1, guidLines());
    EXPECT_EQ(big, readWhole(info.operationUrl + "/app/big.bin"));
}

}  // namespace
