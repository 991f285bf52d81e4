/*
 * Tests DMGAsset::extract on images built per test under a private temporary folder. The tests
 * check the copy into the target folder, detaching when the asset is destroyed, failure on an
 * occupied target and on images that cannot be attached, reuse of an attachment that already
 * exists, and the caps from the asset's size and from free space. InspectDMG exposes the asset's
 * protected attachment state, and CaptureLogger, installed for the package download manager,
 * records what the asset layer and the disk-image layer log.
 */
#include "pdm/assets/DMGAsset.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <memory>

#include "pdm/assets/AssetTestSupport.h"
#include "platform/DiskImages.h"
#include "platform/Settings.h"
#include "testing/support/GuidFormat.h"
#include "util/FileUtils.h"

namespace {

using namespace tarvo::PackageDownloadManager;
using namespace assettest;

// A disk-image asset whose attachment can be looked at.
class InspectDMG : public DMGAsset {
public:
    bool isMounted() const { return mounted; }
    bool wasMountedHere() const { return mountedHere; }
    const std::string& at() const { return mountedAt; }
    // Sets the declared size that extractionLimit multiplies by kExpansionFactor. The cap tests
    // set it to the image file's own size.
    void setSize(int64_t size) { assetSize = size; }
};

// Matches mount points exactly against the current attachment list, so that a test can tell
// whether the destructor detached.
bool attached(const std::string& mountPoint) {
    std::vector<platform::DiskImages::Attachment> list;
    platform::DiskImages::info(list);
    for (const auto& a : list) {
        if (a.mountPoint == mountPoint) return true;
    }
    return false;
}

// "/tmp/" and an upper-case GUID in the 8-4-4-4-12 grouping.
bool isTmpGuidPath(const std::string& path) {
    const std::string prefix = "/tmp/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return testsupport::isGuid(path.substr(prefix.size()), false);
}

// helper's mode 04755 carries the set-uid bit, which the copy must not keep; the folders and the
// nested file check that the tree is copied whole.
const std::vector<Entry> kVolume = {
    {"SLD.app/", ""},
    {"SLD.app/Contents/", ""},
    {"SLD.app/Contents/Info.plist", "<plist/>"},
    {"SLD.app/Contents/helper", "bin", 04755},
    {"README", "read me"},
};

class DMGAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        image = tmp.path() + "/SLD.dmg";
        ASSERT_TRUE(makeImage(image, kVolume));
    }
    // Members are built in declaration order, so log exists before scope takes its address. They
    // are destroyed in reverse, so the logger is unset before log goes away.
    CaptureLogger log;
    LoggerScope scope{&log};
    TempFolder tmp;
    std::string image;
};

TEST_F(DMGAssetTest, CopiesTheVolumeIntoTheTargetFolderAndDetachesWhenDestroyed) {
    struct Case {
        const char* name;
        bool makeEmptyTarget;
    } cases[] = {{"missing target", false}, {"empty target is replaced", true}};
    for (const Case& c : cases) {
        // The case's index in the array gives each case its own target, "ops-0" or "ops-1".
        const std::string target = tmp.path() + "/ops-" + std::to_string(&c - cases);
        if (c.makeEmptyTarget) {
            ASSERT_EQ(0, mkdir(target.c_str(), 0755));
        }
        std::string mountPoint;
        {
            InspectDMG asset;
            asset.setExtractionPaths(image, target);
            EXPECT_EQ(ASSET_STEP_DONE, asset.extract()) << c.name;
            EXPECT_TRUE(asset.isMounted());
            // The image was not attached before, so this extract made the attachment.
            EXPECT_TRUE(asset.wasMountedHere());
            mountPoint = asset.at();
            EXPECT_TRUE(isTmpGuidPath(mountPoint)) << mountPoint;
            EXPECT_TRUE(attached(mountPoint));
            // Reading through the mount point shows the attachment is live while the asset exists.
            EXPECT_EQ("<plist/>", readFile(mountPoint + "/SLD.app/Contents/Info.plist"));
        }
        // The asset was destroyed at the closing brace, so the attachment must be gone.
        EXPECT_FALSE(attached(mountPoint)) << c.name;
        EXPECT_FALSE(pathExists(mountPoint)) << c.name;
        EXPECT_EQ("<plist/>", readFile(target + "/SLD.app/Contents/Info.plist")) << c.name;
        EXPECT_EQ("read me", readFile(target + "/README")) << c.name;
        // 06000 masks the set-uid and set-gid bits; the copied helper must have neither.
        EXPECT_EQ(0u, modeOf(target + "/SLD.app/Contents/helper") & 06000) << c.name;
    }
    // A successful extraction logs nothing through the package download manager's logger.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(DMGAssetTest, AnOccupiedTargetFailsTheCopyKeepsItsFilesAndTheImageIsStillDetached) {
    struct Case {
        const char* name;
        bool folder;
    } cases[] = {{"non-empty folder", true}, {"a file", false}};
    for (const Case& c : cases) {
        const std::string target = tmp.path() + "/busy-" + std::to_string(&c - cases);
        if (c.folder) {
            ASSERT_EQ(0, mkdir(target.c_str(), 0755));
            writeFile(target + "/keep.txt", "mine");
        } else {
            writeFile(target, "mine");
        }
        std::string mountPoint;
        {
            InspectDMG asset;
            asset.setExtractionPaths(image, target);
            EXPECT_EQ(ASSET_STEP_FAILED, asset.extract()) << c.name;
            // The attach succeeded before the copy was refused, so the asset still holds the
            // attachment.
            EXPECT_TRUE(asset.isMounted()) << c.name;
            mountPoint = asset.at();
            EXPECT_TRUE(attached(mountPoint)) << c.name;
        }
        EXPECT_FALSE(attached(mountPoint)) << c.name;
        EXPECT_EQ("mine", readFile(c.folder ? target + "/keep.txt" : target)) << c.name;
        // README is absent because the copy wrote nothing rather than mixing old and new files.
        EXPECT_FALSE(pathExists(target + "/README")) << c.name;
    }
}

TEST_F(DMGAssetTest, AnImageThatCannotBeAttachedFailsAndNothingIsDetached) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;  // empty: a file that is no image
    } cases[] = {
        {"not an image", {}},
        {"entry leaving the volume", {{"ok", "x"}, {"../escaped-by-image", "evil"}}},
    };
    for (const Case& c : cases) {
        // Cleared per case, so the log checks below only see this case's lines.
        log.lines.clear();
        const std::string bad = tmp.path() + "/bad-" + std::to_string(&c - cases) + ".dmg";
        if (c.entries.empty()) {
            writeFile(bad, "no image here");
        } else {
            // false makes a tar image, whose "../" entry would point outside the mount point.
            ASSERT_TRUE(makeImage(bad, c.entries, false));
        }
        std::vector<platform::DiskImages::Attachment> before;
        platform::DiskImages::info(before);
        {
            InspectDMG asset;
            asset.setExtractionPaths(bad, tmp.path() + "/never");
            EXPECT_EQ(ASSET_STEP_FAILED, asset.extract()) << c.name;
            // extract returns before any attachment state is set, so mounted stays false and
            // mountedAt stays empty.
            EXPECT_FALSE(asset.isMounted()) << c.name;
            EXPECT_TRUE(asset.at().empty()) << c.name;
        }
        std::vector<platform::DiskImages::Attachment> after;
        platform::DiskImages::info(after);
        // An equal count shows that a failed attach left no attachment behind.
        EXPECT_EQ(before.size(), after.size()) << c.name;
        EXPECT_FALSE(pathExists(tmp.path() + "/never")) << c.name;
        // The "../" entry, taken relative to a mount point under /tmp, would have landed here.
        EXPECT_FALSE(pathExists("/tmp/escaped-by-image")) << c.name;
        // The package download manager's log says why.
        EXPECT_TRUE(log.has("Error Failed to attach the disk image " + bad + ": ")) << c.name << "\n" << log.all();
        EXPECT_TRUE(log.has("The disk image " + bad + " is not attached anywhere")) << c.name << "\n" << log.all();
    }
}

// Two assets alive at once must get two distinct fresh mount points.
TEST_F(DMGAssetTest, TwoExtractionsUseTwoMountPoints) {
    const std::string image2 = tmp.path() + "/Other.dmg";
    ASSERT_TRUE(makeImage(image2, {{"other.txt", "2"}}));
    InspectDMG first, second;
    first.setExtractionPaths(image, tmp.path() + "/one");
    second.setExtractionPaths(image2, tmp.path() + "/two");
    ASSERT_EQ(ASSET_STEP_DONE, first.extract());
    ASSERT_EQ(ASSET_STEP_DONE, second.extract());
    EXPECT_NE(first.at(), second.at());
    // rfind with position 0 returning 0 means the path starts with "/tmp/".
    EXPECT_EQ(0u, first.at().rfind("/tmp/", 0));
    EXPECT_EQ(0u, second.at().rfind("/tmp/", 0));
    EXPECT_EQ("2", readFile(tmp.path() + "/two/other.txt"));
}

TEST_F(DMGAssetTest, AnImageAttachedAlreadyIsCopiedFromWhereItIsAttached) {
    const std::string existing = tmp.path() + "/mounted-before";
    std::string at;
    bool here = false;
    ASSERT_TRUE(FileUtils::mountDiskImage(image, existing, at, 1, here));
    {
        InspectDMG asset;
        asset.setExtractionPaths(image, tmp.path() + "/copy");
        EXPECT_EQ(ASSET_STEP_DONE, asset.extract());
        // extract found the image attached already and uses that mount point instead of its fresh
        // one.
        EXPECT_EQ(existing, asset.at());
        EXPECT_FALSE(asset.wasMountedHere());
        EXPECT_EQ("read me", readFile(tmp.path() + "/copy/README"));
    }
    // The asset held the attachment it used and detached it.
    EXPECT_FALSE(attached(existing));
}

TEST_F(DMGAssetTest, ExtractingAgainAfterAFailedCopyReusesTheAttachment) {
    const std::string target = tmp.path() + "/retry";
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    writeFile(target + "/stale", "old");
    std::vector<platform::DiskImages::Attachment> before;
    platform::DiskImages::info(before);
    std::string firstMount;
    {
        InspectDMG asset;
        asset.setExtractionPaths(image, target);
        ASSERT_EQ(ASSET_STEP_FAILED, asset.extract());
        firstMount = asset.at();
        // Removing the stale file leaves an empty folder, which the second copy may replace.
        ASSERT_EQ(0, unlink((target + "/stale").c_str()));
        EXPECT_EQ(ASSET_STEP_DONE, asset.extract());
        // The second extract found the first attachment and kept using it, without attaching
        // again.
        EXPECT_EQ(firstMount, asset.at());
        EXPECT_EQ("read me", readFile(target + "/README"));
    }
    std::vector<platform::DiskImages::Attachment> after;
    platform::DiskImages::info(after);
    // Only the one attachment was made, and it was released.
    EXPECT_EQ(before.size(), after.size());
    EXPECT_FALSE(pathExists(firstMount));
}

// A sparse file in an image counts with its full size against the asset's
// cap: refused at the attach, nothing copied.
TEST_F(DMGAssetTest, ASparseBombIsRefusedAtTheAttach) {
    const std::string bomb = tmp.path() + "/bomb.dmg";
    // 20 << 30 is 21,474,836,480 bytes, with only the last byte stored, so the image stays far
    // smaller than its content.
    ASSERT_TRUE(makeSparseImage(bomb, {{"huge.bin", int64_t(20) << 30}}));
    const std::string target = tmp.path() + "/out";
    InspectDMG asset;
    // With the image file's size as the declared size, the cap is eight times that, far below 20
    // GiB.
    asset.setSize(static_cast<int64_t>(readFile(bomb).size()));
    asset.setExtractionPaths(bomb, target);
    EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
    EXPECT_FALSE(asset.isMounted());
    // The attach refused the image, so the target folder was never created.
    EXPECT_FALSE(pathExists(target));
}

// A volume whose files, holes counted, do not fit the free space of the
// target is not copied.
TEST_F(DMGAssetTest, AVolumeLargerThanTheFreeSpaceIsNotCopied) {
    struct statvfs target, temporary;
    ASSERT_EQ(statvfs(tmp.path().c_str(), &target), 0);
    ASSERT_EQ(statvfs("/tmp", &temporary), 0);
    const int64_t free = static_cast<int64_t>(uint64_t(target.f_bavail) * target.f_frsize);
    // For example, 10 GB free gives 6 GB per file: 12 GB in all, more than the target's free
    // space, while each file alone fits.
    const int64_t each = free / 10 * 6;
    // The test is skipped when a single file of that size exceeds the free bytes of /tmp's volume.
    if (each > static_cast<int64_t>(uint64_t(temporary.f_bavail) * temporary.f_frsize)) {
        GTEST_SKIP() << "the temporary folder's volume is too small for the two files";
    }
    const std::string large = tmp.path() + "/large.dmg";
    ASSERT_TRUE(makeSparseImage(large, {{"one.bin", each}, {"two.bin", each}}));
    // Both caps are raised to 2^62 so that only the free-space check can refuse.
    platform::Settings::useValues({{platform::DiskImages::kMaxBytesKey, std::to_string(int64_t(1) << 62)},
                                   {CompressedAssetBase::kMaxExtractedBytesKey, std::to_string(int64_t(1) << 62)}});
    const std::string out = tmp.path() + "/out";
    {
        InspectDMG asset;
        asset.setExtractionPaths(large, out);
        EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
        // The attach succeeded; copyFits refused the copy, so the attachment stays held until
        // destruction.
        EXPECT_TRUE(asset.isMounted());
    }
    // Puts an empty set of values back so that later tests see no overrides.
    platform::Settings::useValues({});
    // This is the free-space warning from copyFits, naming the target folder.
    EXPECT_TRUE(log.has("bytes are free at " + out)) << log.all();
    EXPECT_FALSE(pathExists(out));
}

}  // namespace

namespace {

// What the copy writes counts against the asset's limit before it starts,
// every name of a hard-linked file at its full size: 1,000 links to one file
// of 64 KiB would be copied as 1,000 files.
TEST_F(DMGAssetTest, HardLinkedNamesCountAgainstTheAssetsLimitBeforeTheCopy) {
    const std::string links = tmp.path() + "/links.dmg";
    // This builds data.bin of 65,536 bytes plus 1,000 hard links to it.
    ASSERT_TRUE(makeHardLinkImage(links, "data.bin", 64 << 10, 1000));
    const int64_t imageSize = static_cast<int64_t>(readFile(links).size());
    // The cap, the image size times 8, must fall below 1001 × 65,536 = 65,601,536 bytes, the bytes
    // a copy of every name writes.
    ASSERT_LT(imageSize * CompressedAssetBase::kExpansionFactor, int64_t(1001) * (64 << 10));

    // Attached by the asset: the attach counts the names and refuses.
    {
        InspectDMG asset;
        asset.setSize(imageSize);
        asset.setExtractionPaths(links, tmp.path() + "/out");
        EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
        // The attach refused the image, so the asset holds nothing.
        EXPECT_FALSE(asset.isMounted());
    }
    // The disk-image layer logs the hard link it refused.
    EXPECT_TRUE(log.has("refused hard link 'link")) << log.all();
    EXPECT_FALSE(pathExists(tmp.path() + "/out"));

    // Attached already, under no cap of the asset's: the copy counts the
    // names and does not start.
    const std::string existing = tmp.path() + "/mounted-before";
    std::string at;
    bool here = false;
    // This is attached by the test itself, so the attachment carries none of the asset's cap; only
    // copyFits can refuse.
    ASSERT_TRUE(FileUtils::mountDiskImage(links, existing, at, 1, here));
    log.lines.clear();
    {
        InspectDMG asset;
        asset.setSize(imageSize);
        asset.setExtractionPaths(links, tmp.path() + "/out");
        EXPECT_EQ(ASSET_STEP_FAILED, asset.extract());
        // extract reused the test's attachment, and the asset's destructor detaches it.
        EXPECT_EQ(existing, asset.at());
    }
    // The expected message gives 65,601,536 bytes against a limit of imageSize × 8, matching the
    // format in copyFits.
    EXPECT_TRUE(log.has("The image holds " + std::to_string(int64_t(1001) * (64 << 10)) +
                        " bytes, more than the asset's extraction limit of " +
                        std::to_string(imageSize * CompressedAssetBase::kExpansionFactor) + " bytes"))
        << log.all();
    EXPECT_FALSE(pathExists(tmp.path() + "/out"));
}

}  // namespace
