#include "pdm/assets/ZIPAsset.h"

#include <gtest/gtest.h>

#include "pdm/assets/AssetTestSupport.h"
#include "platform/Settings.h"
#include "testing/support/SparseZip.h"
#include "testing/support/ZipEndRecord.h"
#include "testing/support/ZipEntryHeaders.h"
#include "util/UnzipHandler.h"

namespace {

using namespace tarvo::PackageDownloadManager;
using namespace assettest;

// A ZIP asset that counts its attempts and can fail the first ones before
// any work is done.
class CountingZIPAsset : public ZIPAsset {
public:
    explicit CountingZIPAsset(int failFirst_ = 0) : failFirst(failFirst_) {}
    void setSize(int64_t size) { assetSize = size; }
    bool extractOnce(UnzipHandler& handler) override {
        ++attempts;
        if (attempts <= failFirst) return false;
        return ZIPAsset::extractOnce(handler);
    }
    int failFirst;
    int attempts = 0;
};

class ZIPAssetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
    CaptureLogger log;
    LoggerScope scope{&log};
    TempFolder tmp;
};

TEST_F(ZIPAssetTest, ExtractsTheArchiveIntoTheTargetFolderWithStoredModesButNoSetId) {
    const std::string zip = tmp.path() + "/pkg.zip";
    ASSERT_TRUE(makeZip(zip, {{"App/", "", 0755},
                              {"App/run", "#!/bin/sh\n", 0755},
                              {"App/setid", "x", 04755},
                              {"App/readme.txt", "hello", 0644},
                              {"App/current", "readme.txt", 0777, true}}));
    const std::string target = tmp.path() + "/ops/Install";
    CountingZIPAsset asset;
    asset.setExtractionPaths(zip, target);
    EXPECT_EQ(ASSET_STEP_DONE, asset.extract());
    EXPECT_EQ(1, asset.attempts);
    EXPECT_EQ("hello", readFile(target + "/App/readme.txt"));
    EXPECT_EQ(0755u, modeOf(target + "/App/run") & 07777);
    EXPECT_EQ(0755u, modeOf(target + "/App/setid") & 07777);
    EXPECT_TRUE(S_ISLNK(modeOf(target + "/App/current")));
    EXPECT_EQ("hello", readFile(target + "/App/current"));
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(ZIPAssetTest, AnArchiveThatExtractsOnTheSecondAttemptSucceedsSilently) {
    const std::string zip = tmp.path() + "/pkg.zip";
    ASSERT_TRUE(makeZip(zip, {{"f.txt", "data"}}));
    CountingZIPAsset asset(1);
    asset.setExtractionPaths(zip, tmp.path() + "/out");
    EXPECT_EQ(ASSET_STEP_DONE, asset.extract());
    EXPECT_EQ(2, asset.attempts);
    EXPECT_EQ("data", readFile(tmp.path() + "/out/f.txt"));
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

// The two closing lines follow the unzip handler's own, which say why.
TEST_F(ZIPAssetTest, ABadArchiveFailsAfterThreeAttemptsSayingWhy) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;  // empty: a file that is not an archive
        const char* why;
    } cases[] = {
        {"not an archive", {}, "Failed to open the archive"},
        {"entry leaving the target", {{"ok.txt", "x"}, {"../escaped.txt", "evil"}}, "Refused archive entry"},
        {"absolute entry", {{"/tmp/escaped-abs.txt", "evil"}}, "Refused archive entry"},
        {"link leaving the target", {{"up", "../..", 0777, true}}, "Refused archive entry"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        const std::string zip = tmp.path() + "/bad.zip";
        unlink(zip.c_str());
        if (c.entries.empty()) {
            writeFile(zip, "PK\x03\x04 this is no archive");
        } else {
            ASSERT_TRUE(makeZip(zip, c.entries)) << c.name;
        }
        const std::string target = tmp.path() + "/t/" + std::to_string(&c - cases);
        CountingZIPAsset asset;
        asset.setExtractionPaths(zip, target);
        EXPECT_EQ(ASSET_STEP_FAILED, asset.extract()) << c.name;
        EXPECT_EQ(ZIPAsset::kExtractAttempts, asset.attempts) << c.name;
        ASSERT_GT(log.lines.size(), 2u) << c.name << "\n" << log.all();
        const size_t n = log.lines.size();
        EXPECT_EQ("40 ZIPAsset|Error in unZip even after 3 attempts. Source Package to unzip was: " + zip,
                  log.lines[n - 2]);
        EXPECT_EQ("40 ZIPAsset|Error in creating the process for extraction.", log.lines[n - 1]);
        EXPECT_TRUE(log.has(c.why)) << c.name << "\n" << log.all();
        EXPECT_FALSE(pathExists(tmp.path() + "/t/escaped.txt")) << c.name;
        EXPECT_FALSE(pathExists(tmp.path() + "/escaped.txt")) << c.name;
    }
    EXPECT_FALSE(pathExists("/tmp/escaped-abs.txt"));
}

// The asset's own cap, a small multiple of its declared size: a bomb of five
// 2 GiB entries in a "10 MB" package is refused before anything of it is
// written, and once: another attempt would be refused again.
TEST_F(ZIPAssetTest, ABombIsRefusedOnceBeforeAnythingIsWritten) {
    const std::string zip = tmp.path() + "/bomb.zip";
    std::vector<testsupport::SparseZipEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back({"zeros" + std::to_string(i), uint64_t(2) << 30});
    ASSERT_TRUE(testsupport::writeSparseZip(zip, entries));
    const std::string target = tmp.path() + "/out";
    CountingZIPAsset asset;
    asset.setSize(10 << 20);
    EXPECT_EQ(asset.extractionLimit(), int64_t(80) << 20);
    asset.setExtractionPaths(zip, target);
    EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
    EXPECT_EQ(1, asset.attempts);
    // The handler's reason comes first, then the two closing lines.
    ASSERT_EQ(3u, log.lines.size()) << log.all();
    EXPECT_NE(log.lines[0].find("Refused archive entry 'zeros0': its 2147483648 bytes exceed"), std::string::npos)
        << log.all();
    EXPECT_EQ("40 ZIPAsset|Error in unZip even after 1 attempts. Source Package to unzip was: " + zip, log.lines[1]);
    EXPECT_FALSE(pathExists(target + "/zeros0"));

    // A package that unpacks within the multiple is extracted.
    const std::string good = tmp.path() + "/good.zip";
    // Bytes that hardly compress, as a built library's do.
    std::string bytes(50000, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(makeZip(good, {{"lib.bin", bytes}}));
    CountingZIPAsset fits;
    fits.setSize(static_cast<int64_t>(readFile(good).size()));
    fits.setExtractionPaths(good, target);
    EXPECT_EQ(ASSET_STEP_DONE, fits.extract());
    EXPECT_TRUE(bytes == readFile(target + "/lib.bin"));

    // The setting replaces the multiple.
    platform::Settings::useValues({{CompressedAssetBase::kMaxExtractedBytesKey, "49999"}});
    CountingZIPAsset capped;
    capped.setSize(static_cast<int64_t>(readFile(good).size()));
    capped.setExtractionPaths(good, tmp.path() + "/capped");
    EXPECT_EQ(ASSET_STEP_FAILED, capped.extract());
    EXPECT_EQ(1, capped.attempts);
    platform::Settings::useValues({});
}

// An archive whose end record hides entries, a folder and a file of the same
// name, an archive damaged in its end records or in an entry's data: another
// attempt would fail the same way, so there is only one, and the asset
// fails.
TEST_F(ZIPAssetTest, AFailureThatWouldRecurIsNotRetried) {
    const std::string hidden = tmp.path() + "/hidden.zip";
    ASSERT_TRUE(makeZip(hidden, {{"a.txt", "a"}, {"b.txt", "b"}, {"hidden.txt", "h"}}));
    std::string bytes = readFile(hidden);
    ASSERT_TRUE(testsupport::setDeclaredEntries(bytes, 2));
    ASSERT_TRUE(writeFile(hidden, bytes));
    const std::string clash = tmp.path() + "/clash.zip";
    ASSERT_TRUE(makeZip(clash, {{"App/", ""}, {"App", "a file where the folder is"}}));
    // A damaged archive: the ZIP library refuses it without saying why.
    const std::string longer = tmp.path() + "/longer.zip";
    ASSERT_TRUE(makeZip(longer, {{"b.txt", "b"}, {"hidden.txt", "h"}}));
    bytes = readFile(longer);
    ASSERT_TRUE(testsupport::changeDirectorySize(bytes, 10));
    ASSERT_TRUE(writeFile(longer, bytes));
    // End records that disagree: the ZIP64 one declares an entry more.
    const std::string zip64 = tmp.path() + "/zip64.zip";
    ASSERT_TRUE(testsupport::writeSparseZip(zip64, {{"b.txt", 1, 0100644, "b"}, {"hidden.txt", 1, 0100644, "h"}}));
    bytes = readFile(zip64);
    ASSERT_TRUE(testsupport::setDeclaredEntries(bytes, 1));
    ASSERT_TRUE(writeFile(zip64, bytes));
    // Both headers of the entry declare 17 bytes and their CRC; its data
    // inflates to 9.
    const std::string cut = tmp.path() + "/cut.zip";
    const std::string declared = "seventeen bytes!!";
    ASSERT_TRUE(makeZip(cut, {{"cut.txt", declared.substr(0, 9)}}));
    bytes = readFile(cut);
    ASSERT_TRUE(testsupport::setDeclaredData(
        bytes, "cut.txt", 17, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(declared.data()), 17))));
    ASSERT_TRUE(writeFile(cut, bytes));
    struct Case {
        const char* name;
        std::string zip;
        std::string why;
    } cases[] = {
        {"entries hidden from the end record", hidden,
         "the end record declares 2 entries, the central directory holds 3"},
        {"a folder and a file of one name", clash, "for writing: Error 21 "},
        {"a central directory ten bytes longer than the end record says", longer,
         "which does not end where the end record begins"},
        {"a ZIP64 end record that declares more entries than the end record", zip64,
         "the end record gives 1 as its count of entries on this disk, the ZIP64 end record 2"},
        {"an entry whose data ends before its declared size", cut,
         "Data of entry cut.txt holds 9 bytes, not the 17 bytes its headers declare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        const std::string target = tmp.path() + "/t/" + std::to_string(&c - cases);
        CountingZIPAsset asset;
        asset.setExtractionPaths(c.zip, target);
        EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
        EXPECT_EQ(1, asset.attempts);
        EXPECT_TRUE(log.has(c.why)) << log.all();
        EXPECT_TRUE(log.has("Error in unZip even after 1 attempts. Source Package to unzip was: " + c.zip))
            << log.all();
        EXPECT_FALSE(pathExists(target + "/hidden.txt"));
        EXPECT_FALSE(pathExists(target + "/a.txt"));
    }
}

TEST_F(ZIPAssetTest, AMissingArchiveFails) {
    ZIPAsset asset;
    asset.setExtractionPaths(tmp.path() + "/absent.zip", tmp.path() + "/out");
    EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
    EXPECT_TRUE(log.has("Error in unZip even after 3 attempts"));
    EXPECT_TRUE(log.has("Failed to open the archive " + tmp.path() + "/absent.zip: ")) << log.all();
}

}  // namespace
