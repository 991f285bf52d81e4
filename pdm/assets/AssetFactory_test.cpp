/*
 * Tests AssetFactory::create on single asset elements. It checks that each type makes its kind,
 * how locations are joined to the base URL, how the two numbers are parsed, and which bad elements
 * are refused and with which log lines. It also checks that a node copied out of a whole manifest
 * reads the same. The fixture's CaptureLogger collects the log lines for comparison.
 */
#include "pdm/assets/AssetFactory.h"

#include <gtest/gtest.h>

#include "pdm/assets/AssetTestSupport.h"
#include "pdm/assets/BinaryAsset.h"
#include "pdm/assets/DMGAsset.h"
#include "pdm/assets/ZIPAsset.h"
#include "util/XMLParser.h"

namespace {

using namespace tarvo::PackageDownloadManager;
using assettest::CaptureLogger;
using assettest::LoggerScope;

// An asset element with the given children, or with the defaults for those
// not given (an empty text leaves the child out).
std::string assetXml(const std::string& type, const std::string& locations,
                     const std::string& sequence = "<sequence_no>1</sequence_no>",
                     const std::string& size = "<asset_size>100</asset_size>", const std::string& actions = "") {
    // type is left out when empty; the other pieces are spliced in verbatim, so an empty string
    // drops that child, as the missing sequence and size cases do.
    return "<asset>" + (type.empty() ? "" : "<asset_type>" + type + "</asset_type>") + locations + sequence + size +
           actions + "</asset>";
}

// Both locations relative, so with base b/ the asset path becomes b/a.zip.
const char kLocations[] =
    "<validation_data_rel_url>v.xml</validation_data_rel_url><asset_rel_path>a.zip</asset_rel_path>";

class AssetFactoryTest : public ::testing::Test {
protected:
    CaptureLogger log;
    LoggerScope scope{&log};
    AssetFactory factory;
};

// Besides the kinds, the ZIP asset shows what was read (sequence 1, size 100) and empty extraction
// paths until set; getExtractionPaths returns the same pointer each time.
TEST_F(AssetFactoryTest, TypesMakeTheirAssetKinds) {
    std::unique_ptr<AssetBase> binary = factory.create(assetXml("BINARY", kLocations), "b/");
    std::unique_ptr<AssetBase> zip = factory.create(assetXml("ZIP", kLocations), "b/");
    std::unique_ptr<AssetBase> dmg = factory.create(assetXml("DMG", kLocations), "b/");
    ASSERT_TRUE(binary && zip && dmg) << log.all();
    EXPECT_NE(nullptr, dynamic_cast<BinaryAsset*>(binary.get()));
    EXPECT_NE(nullptr, dynamic_cast<ZIPAsset*>(zip.get()));
    EXPECT_NE(nullptr, dynamic_cast<DMGAsset*>(dmg.get()));
    EXPECT_EQ(1u, zip->getSequenceNumber());
    EXPECT_EQ(100, zip->getAssetSize());
    EXPECT_TRUE(zip->getExtractionPaths()->packagePath.empty());
    EXPECT_TRUE(zip->getExtractionPaths()->targetFolder.empty());
    zip->setExtractionPaths("/d/a.zip", "/ops");
    EXPECT_EQ("/d/a.zip", zip->getExtractionPaths()->packagePath);
    EXPECT_EQ("/ops", zip->getExtractionPaths()->targetFolder);
    EXPECT_EQ(zip->getExtractionPaths(), zip->getExtractionPaths());
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(AssetFactoryTest, LocationsJoinTheBaseAsWrittenAndPreferRelativeOnes) {
    struct Case {
        const char* locations;
        const char* base;
        const char* validation;
        const char* asset;
    } cases[] = {
        {"<validation_data_rel_url>v.xml</validation_data_rel_url>"
         "<validation_data>http://abs/v.xml</validation_data>"
         "<asset_rel_path>a.zip</asset_rel_path><asset_path>http://abs/a.zip</asset_path>",
         "http://h/p/", "http://h/p/v.xml", "http://h/p/a.zip"},
        {kLocations, "http://h/p", "http://h/pv.xml", "http://h/pa.zip"},
        {"<validation_data>http://abs/v.xml</validation_data><asset_path>/local/a.zip</asset_path>", "http://h/p/",
         "http://abs/v.xml", "/local/a.zip"},
        {"<validation_data_rel_url/><asset_rel_path></asset_rel_path>", "http://h/p/", "http://h/p/", "http://h/p/"},
        {"<validation_data/><asset_path/>", "http://h/p/", "", ""},
        {kLocations, "", "v.xml", "a.zip"},
        {"<validation_data_rel_url>sub/v.xml?x=1&amp;y=2</validation_data_rel_url>"
         "<asset_rel_path>../a b.zip</asset_rel_path>",
         "http://h/p/", "http://h/p/sub/v.xml?x=1&y=2", "http://h/p/../a b.zip"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<AssetBase> asset = factory.create(assetXml("BINARY", c.locations), c.base);
        ASSERT_NE(nullptr, asset) << c.locations << "\n" << log.all();
        EXPECT_EQ(c.validation, asset->getValidationDataPath()) << c.locations;
        EXPECT_EQ(c.asset, asset->getAssetPath()) << c.locations;
    }
}

// Only leading digits count: 12abc reads as 12, and a leading space or plus sign is accepted; the
// largest uint32 sequence and INT64_MAX size are kept, as are sizes above 32 bits.
TEST_F(AssetFactoryTest, NumbersAreReadAsLeadingDigitsAndKeepSixtyFourBits) {
    struct Case {
        const char* sequence;
        const char* size;
        uint32_t sequenceNumber;
        int64_t assetSize;
    } cases[] = {
        {"12abc", "100", 12, 100},
        {" 7", "5000000000", 7, 5000000000LL},
        {"4294967295", "9223372036854775807", 4294967295u, INT64_MAX},
        {"+3", "4294967296", 3, 4294967296LL},
    };
    for (const Case& c : cases) {
        std::unique_ptr<AssetBase> asset =
            factory.create(assetXml("ZIP", kLocations, std::string("<sequence_no>") + c.sequence + "</sequence_no>",
                                    std::string("<asset_size>") + c.size + "</asset_size>"),
                           "");
        ASSERT_NE(nullptr, asset) << c.sequence << " " << c.size << "\n" << log.all();
        EXPECT_EQ(c.sequenceNumber, asset->getSequenceNumber());
        EXPECT_EQ(c.assetSize, asset->getAssetSize());
    }
}

// message is the expected log line, or null when create must log nothing. The first three fail
// before the type is known: an unclosed element, non-XML text and no asset_type. Lower-case zip
// shows the type is compared exactly. The rest fail inside initFromXML: a missing location, a
// sequence that is 0, non-numeric, negative or above 32 bits, a size that is missing, 0,
// non-numeric, negative or above INT64_MAX, and actions with a wrong-case name or sequence 0.
TEST_F(AssetFactoryTest, BadAssetElementsGiveNoAssetWithTheirMessages) {
    const std::string seq1 = "<sequence_no>1</sequence_no>";
    const std::string size1 = "<asset_size>1</asset_size>";
    struct Case {
        std::string xml;
        const char* message;  // null: nothing logged at all
    } cases[] = {
        {"<asset><asset_type>ZIP</asset_type>", nullptr},
        {"not xml", nullptr},
        {assetXml("", kLocations), nullptr},
        {assetXml("zip", kLocations), "40 AssetFactory|The type zip does not correspond to any asset type"},
        {assetXml("EXE", kLocations), "40 AssetFactory|The type EXE does not correspond to any asset type"},
        {assetXml("ZIP", "<asset_rel_path>a</asset_rel_path>"),
         "40 Asset|Neither relative nor absolute Validation data not found for asset."},
        {assetXml("ZIP", "<validation_data>v</validation_data>"),
         "40 Asset|Neither relative nor absolute Asset path not found for asset."},
        {assetXml("ZIP", kLocations, ""), "40 Asset|Sequence number is not found or is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>0</sequence_no>"), "40 Asset|Sequence number (0) is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>abc</sequence_no>"), "40 Asset|Sequence number (abc) is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>-</sequence_no>"), "40 Asset|Sequence number (-) is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>-2</sequence_no>"), "40 Asset|Sequence number (-2) is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>4294967296</sequence_no>"),
         "40 Asset|Sequence number (4294967296) is invalid"},
        {assetXml("ZIP", kLocations, "<sequence_no>4294967297</sequence_no>"),
         "40 Asset|Sequence number (4294967297) is invalid"},
        {assetXml("ZIP", kLocations, seq1, ""), "40 Asset|Asset size not specified for asset"},
        {assetXml("ZIP", kLocations, seq1, "<asset_size>0</asset_size>"),
         "40 Asset|Specified asset size (0) is invalid"},
        {assetXml("ZIP", kLocations, seq1, "<asset_size>big</asset_size>"),
         "40 Asset|Specified asset size (big) is invalid"},
        {assetXml("ZIP", kLocations, seq1, "<asset_size>-1</asset_size>"),
         "40 Asset|Specified asset size (-1) is invalid"},
        {assetXml("ZIP", kLocations, seq1, "<asset_size>9223372036854775808</asset_size>"),
         "40 Asset|Specified asset size (9223372036854775808) is invalid"},
        {assetXml("ZIP", kLocations, seq1, "<asset_size>18446744073709551617</asset_size>"),
         "40 Asset|Specified asset size (18446744073709551617) is invalid"},
        {assetXml("ZIP", kLocations, seq1, size1,
                  "<actions><action><name>extract</name><sequence_no>1</sequence_no></action>"
                  "<action><name>Extract</name><sequence_no>2</sequence_no></action></actions>"),
         "40 Asset|Actions specified for asset are invalid"},
        {assetXml("ZIP", kLocations, seq1, size1,
                  "<actions><action><name>extract</name><sequence_no>0</sequence_no></action></actions>"),
         "40 Asset|Actions specified for asset are invalid"},
    };
    for (const Case& c : cases) {
        // Cleared per case so each expected line, or its absence, is checked against that case
        // alone.
        log.lines.clear();
        EXPECT_EQ(nullptr, factory.create(c.xml, "http://h/")) << c.xml;
        if (c.message == nullptr) {
            EXPECT_TRUE(log.lines.empty()) << c.xml << "\n" << log.all();
            continue;
        }
        EXPECT_TRUE(log.has(c.message)) << c.xml << "\n" << log.all();
        // A line tagged Asset rather than AssetFactory comes from initFromXML, and only then must
        // the factory add its initialization line; " Asset|" with its leading space cannot match "
        // AssetFactory|".
        const bool initFailed = std::string(c.message).find(" Asset|") != std::string::npos;
        EXPECT_EQ(initFailed, log.has("40 AssetFactory|The asset initialization failed")) << c.xml;
    }
}

// The node is copied out as XML text; the action whose type is x is still accepted, and the size
// 6000000000 needs more than 32 bits.
TEST_F(AssetFactoryTest, AnAssetNodeTakenFromAManifestIsReadWhole) {
    XMLParser manifest;
    ASSERT_TRUE(
        manifest.initWithXMLString("<manifest><version>1.0</version><asset_list>"
                                   "<asset><asset_type>ZIP</asset_type>"
                                   "<validation_data_rel_url>v.xml</validation_data_rel_url>"
                                   "<asset_rel_path>pkg.zip</asset_rel_path><sequence_no>4</sequence_no>"
                                   "<asset_size>6000000000</asset_size><actions>"
                                   "<action><name>extract</name><type>x</type><sequence_no>2</sequence_no></action>"
                                   "<action><name>extract</name><sequence_no>1</sequence_no></action>"
                                   "</actions></asset></asset_list></manifest>"));
    unsigned count = 0;
    TVNodeList list = manifest.getNodeListForXQuery("//manifest/asset_list/asset", &count);
    ASSERT_EQ(1u, count);
    std::string xml;
    ASSERT_TRUE(manifest.getNodeXMLStringOfNode(manifest.getNodeAtIndexFromNodeList(list, 0), xml));
    std::unique_ptr<AssetBase> asset = factory.create(xml, "https://cdn/x/");
    ASSERT_NE(nullptr, asset) << log.all();
    EXPECT_EQ("https://cdn/x/pkg.zip", asset->getAssetPath());
    EXPECT_EQ("https://cdn/x/v.xml", asset->getValidationDataPath());
    EXPECT_EQ(4u, asset->getSequenceNumber());
    EXPECT_EQ(6000000000LL, asset->getAssetSize());
}

// No LoggerScope is set up here; the failing paths that log must still return null, and a good
// element must still make an asset.
TEST(AssetFactoryNoLoggerTest, WorksWithoutALogger) {
    AssetFactory factory;
    EXPECT_EQ(nullptr, factory.create(assetXml("zip", kLocations), ""));
    EXPECT_EQ(nullptr, factory.create(assetXml("ZIP", kLocations, "<sequence_no>0</sequence_no>"), ""));
    EXPECT_NE(nullptr, factory.create(assetXml("ZIP", kLocations), ""));
}

}  // namespace
