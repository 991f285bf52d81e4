// ctest-labels: integration
// Package assets taken from a manifest and extracted the way the package
// download's extraction step drives them: the asset is made from its node
// of the manifest, given the downloaded file and the operation folder, and
// its actions are run until they finish or fail; a failure becomes the
// status the client sees.
#include <gtest/gtest.h>

#include <memory>

#include "pdm/assets/AssetFactory.h"
#include "pdm/assets/AssetTestSupport.h"
#include "pdm/assets/DMGAsset.h"
#include "platform/DiskImages.h"
#include "util/XMLParser.h"

namespace {

using namespace tarvo::PackageDownloadManager;
using namespace assettest;

// Statuses the driver returns: the first two from a failed action step, chosen by the failing
// action's type, and kPackageInvalid from a manifest that cannot be read.
const int kActionFailed = -230;
const int kTypeZeroActionFailed = -201;
const int kPackageInvalid = -3;

// Stands in for the download workflow around the asset: manifest parsing,
// the extraction paths and the extraction step with its status mapping.
class ExtractionDriver {
public:
    ExtractionDriver(std::string downloadFolder_, std::string operationFolder_)
        : downloadFolder(std::move(downloadFolder_)), operationFolder(std::move(operationFolder_)) {}

    // Reads the manifest and makes its (last) asset; kPackageInvalid when it
    // cannot.
    int parseManifest(const std::string& manifestXml, const std::string& assetBaseUrl) {
        // Unparsable XML, a missing version, no asset element or any asset the factory refuses all
        // give kPackageInvalid; each asset made replaces the previous one, so only the last is
        // kept and extracted.
        XMLParser parser;
        if (!parser.initWithXMLString(manifestXml)) return kPackageInvalid;
        std::string version;
        if (!parser.stringValueForXQuery("//manifest/version", version)) return kPackageInvalid;
        unsigned count = 0;
        TVNodeList list = parser.getNodeListForXQuery("//manifest/asset_list/asset", &count);
        if (count == 0) return kPackageInvalid;
        for (unsigned i = 0; i < count; ++i) {
            std::string xml;
            parser.getNodeXMLStringOfNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i)), xml);
            std::unique_ptr<AssetBase> made = factory.create(xml, assetBaseUrl);
            if (!made) return kPackageInvalid;
            asset = std::move(made);
        }
        // After the validation step: the file lies in the download folder
        // under the last component of the asset's location.
        const std::string& url = asset->getAssetPath();
        asset->setExtractionPaths(downloadFolder + "/" + url.substr(url.rfind('/') + 1), operationFolder);
        return 0;
    }

    // One extraction step: 1 when it must run again, else the status code.
    int extractionStep() {
        // type starts as all ones so a failure maps to kTypeZeroActionFailed only when
        // runNextAction actually reported type 0.
        uint32_t type = 0xffffffffu, error = 0;
        const uint32_t result = asset->runNextAction(&type, &error);
        if (result == ASSET_STEP_FAILED) return type == 0 ? kTypeZeroActionFailed : kActionFailed;
        return 0;
    }

    std::string downloadFolder;
    std::string operationFolder;
    AssetFactory factory;
    std::unique_ptr<AssetBase> asset;
};

// One asset at sequence 1 and size 2048 with relative locations, so its path is the base URL
// joined to file; type is inserted as given, which lets a test pass an unknown one.
std::string manifest(const std::string& type, const std::string& file, const std::string& actions) {
    return "<manifest><version>3.1</version><asset_list><asset>"
           "<asset_type>" +
           type +
           "</asset_type>"
           "<validation_data_rel_url>validation.xml</validation_data_rel_url>"
           "<asset_rel_path>" +
           file +
           "</asset_rel_path>"
           "<sequence_no>1</sequence_no><asset_size>2048</asset_size>"
           "<actions>" +
           actions + "</actions></asset></asset_list></manifest>";
}

// A single extract action at sequence 1 carrying one data pair; every extracting test uses it.
const char kExtract[] =
    "<action><name>extract</name><type>0</type><sequence_no>1</sequence_no>"
    "<action_data><data><key>mode</key><value>all</value></data></action_data></action>";

class AssetExtractionTest : public ::testing::Test {
protected:
    // Only the download folder is made; ops is left for the extraction to create, which the status
    // test uses to see that no case extracted anything.
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        downloads = tmp.path() + "/download";
        ops = tmp.path() + "/ops";
        ASSERT_EQ(0, mkdir(downloads.c_str(), 0700));
    }
    // log is declared before scope, so the scope that installs it is destroyed before the logger
    // itself.
    CaptureLogger log;
    LoggerScope scope{&log};
    TempFolder tmp;
    std::string downloads;
    std::string ops;
};

TEST_F(AssetExtractionTest, AZipAssetIsExtractedIntoTheOperationFolder) {
    // A folder entry plus an executable file; the test checks the content and that the 0755 mode
    // survives extraction.
    ASSERT_TRUE(makeZip(downloads + "/DXL.zip", {{"DXL.bundle/", ""}, {"DXL.bundle/lib.so", "ELF", 0755}}));
    ExtractionDriver driver(downloads, ops);
    ASSERT_EQ(0, driver.parseManifest(manifest("ZIP", "DXL.zip", kExtract), "https://cdn/pkg/"));
    EXPECT_EQ("https://cdn/pkg/DXL.zip", driver.asset->getAssetPath());
    EXPECT_EQ(0, driver.extractionStep());
    EXPECT_EQ("ELF", readFile(ops + "/DXL.bundle/lib.so"));
    EXPECT_EQ(0755u, modeOf(ops + "/DXL.bundle/lib.so") & 07777);
    // Done stays done.
    EXPECT_EQ(0, driver.extractionStep());
    // A successful extraction, run twice, logs nothing.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

// While the asset lives its image stays attached as one entry in the attachment list; destroying
// the asset must leave the list empty.
TEST_F(AssetExtractionTest, AnImageAssetIsCopiedIntoTheOperationFolderAndDetachedWithTheAsset) {
    ASSERT_TRUE(makeImage(downloads + "/SLD.dmg", {{"SLD.app/", ""}, {"SLD.app/bin", "run", 0755}}));
    ExtractionDriver driver(downloads, ops);
    ASSERT_EQ(0, driver.parseManifest(manifest("DMG", "SLD.dmg", kExtract), "https://cdn/pkg/"));
    EXPECT_EQ(0, driver.extractionStep());
    EXPECT_EQ("run", readFile(ops + "/SLD.app/bin"));
    std::vector<platform::DiskImages::Attachment> list;
    platform::DiskImages::info(list);
    ASSERT_EQ(1u, list.size());
    driver.asset.reset();
    list.clear();
    platform::DiskImages::info(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(AssetExtractionTest, AFailedExtractionIsRetriedThenReportedAndRunsAgainOnceRepaired) {
    // Not a ZIP archive, so extraction fails; with an empty base URL the location DXL.zip has no
    // slash and the package path is downloads/DXL.zip.
    writeFile(downloads + "/DXL.zip", "truncated download");
    ExtractionDriver driver(downloads, ops);
    ASSERT_EQ(0, driver.parseManifest(manifest("ZIP", "DXL.zip", kExtract), ""));
    EXPECT_EQ(kActionFailed, driver.extractionStep());
    // Each attempt says why, then the two closing lines.
    const std::string why = "50 |Failed to open the archive " + downloads + "/DXL.zip: not a ZIP archive or damaged";
    // Three identical reasons, one per attempt, then the retry summary and the process error, in
    // that order and with nothing else.
    EXPECT_EQ(
        (std::vector<std::string>{
            why, why, why,
            "40 ZIPAsset|Error in unZip even after 3 attempts. Source Package to unzip was: " + downloads + "/DXL.zip",
            "40 ZIPAsset|Error in creating the process for extraction."}),
        log.lines);

    // The next step starts again with the first action.
    unlink((downloads + "/DXL.zip").c_str());
    // The damaged file is removed and a valid archive written in its place; the failed step left
    // the cursor at the first action, so this step extracts again and succeeds.
    ASSERT_TRUE(makeZip(downloads + "/DXL.zip", {{"ok.txt", "fine"}}));
    EXPECT_EQ(0, driver.extractionStep());
    EXPECT_EQ("fine", readFile(ops + "/ok.txt"));
}

// Each asset is file.bin with no base URL; an asset without actions is done at once, while an
// extract action on a binary asset fails with kActionFailed.
TEST_F(AssetExtractionTest, ActionOutcomesBecomeTheClientsStatus) {
    struct Case {
        const char* name;
        std::string type;
        std::string actions;
        int status;
    } cases[] = {
        {"binary asset without actions", "BINARY", "", 0},
        {"extract on a binary asset", "BINARY", kExtract, kActionFailed},
        {"zip asset without actions", "ZIP", "", 0},
    };
    for (const Case& c : cases) {
        ExtractionDriver driver(downloads, ops);
        ASSERT_EQ(0, driver.parseManifest(manifest(c.type, "file.bin", c.actions), "")) << c.name;
        EXPECT_EQ(c.status, driver.extractionStep()) << c.name;
    }
    // None of the three cases creates the operation folder, not even the failing extract on the
    // binary asset.
    EXPECT_FALSE(pathExists(ops));
}

// Each case must be refused while the manifest is read: a lower-case type, an unknown action name,
// a size beyond int64, and a second asset whose sequence number needs 33 bits, which rejects the
// whole manifest though the first asset was good.
TEST_F(AssetExtractionTest, ManifestsWithBadAssetsAreRefusedBeforeAnyExtraction) {
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"unknown type", manifest("zip", "a.zip", kExtract)},
        {"unknown action", manifest("ZIP", "a.zip", "<action><name>run</name><sequence_no>1</sequence_no></action>")},
        {"overflowing size",
         "<manifest><version>1</version><asset_list><asset><asset_type>ZIP</asset_type>"
         "<validation_data>v</validation_data><asset_path>a</asset_path><sequence_no>1</sequence_no>"
         "<asset_size>99999999999999999999</asset_size></asset></asset_list></manifest>"},
        {"one good, one bad asset",
         "<manifest><version>1</version><asset_list><asset><asset_type>ZIP</asset_type>"
         "<validation_data>v</validation_data><asset_path>a</asset_path><sequence_no>1</sequence_no>"
         "<asset_size>1</asset_size></asset><asset><asset_type>ZIP</asset_type>"
         "<validation_data>v</validation_data><asset_path>a</asset_path><sequence_no>4294967296</sequence_no>"
         "<asset_size>1</asset_size></asset></asset_list></manifest>"},
    };
    for (const Case& c : cases) {
        ExtractionDriver driver(downloads, ops);
        EXPECT_EQ(kPackageInvalid, driver.parseManifest(c.xml, "")) << c.name;
    }
}

}  // namespace
