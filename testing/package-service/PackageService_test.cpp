// ctest-labels: integration
// The local package service: the applications XML it answers, the manifest,
// the validation data (MD5 per segment) and the archive it serves over TLS
// with ranges and ETags, for the packages built from the test install library.
#include "testing/package-service/PackageService.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/validation/ValidatorBase.h"
#include "core/validation/ValidatorFactory.h"
#include "testing/support/CommandOutput.h"
#include "testing/support/TempFolder.h"
#include "util/UnzipHandler.h"

namespace {

using testsupport::readFile;

// Runs curl against the service, trusting only the test CA; returns what it
// printed (headers first with -i).
std::string curl(const std::string& options, const std::string& url) {
    std::string command = "curl -sS --cacert '" + jrxtest::PackageService::caFile() + "' " + options + " '" + url + "'";
    return testsupport::commandOutput(command);
}

class PackageServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("package-service");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }
    std::string dir_;
};

TEST_F(PackageServiceTest, AnswersTheApplicationsRequestAndServesTheManifest) {
    jrxtest::PackageService service;
    ASSERT_TRUE(service.start());
    const std::string base = service.server().tlsUrl("");
    std::string apps = curl("-H 'x-api-key: test'",
                            service.applicationsUrl() + "?name=Skyloom&name=DADAR&platform=osx10&osVersion=10.9.5");
    EXPECT_NE(apps.find("<secure>" + base + "</secure>"), std::string::npos) << apps;
    EXPECT_NE(apps.find("<name>DADAR</name>"), std::string::npos);
    EXPECT_NE(apps.find("<name>Skyloom</name>"), std::string::npos);
    EXPECT_NE(apps.find("<manifestUrl>/dxl/manifest.xml</manifestUrl>"), std::string::npos);
    EXPECT_NE(apps.find("<version>2.0.0.0</version>"), std::string::npos);

    const std::string zip = readFile(jrxtest::PackageService::packageFolder("good") + "/TarvoDXL.zip");
    ASSERT_FALSE(zip.empty());
    std::string manifest = curl("", base + "/dxl/manifest.xml");
    EXPECT_NE(manifest.find("<asset_type>ZIP</asset_type>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<asset_size>" + std::to_string(zip.size()) + "</asset_size>"), std::string::npos);
    EXPECT_NE(manifest.find("<asset_path>" + base + "/dxl/TarvoDXL.zip</asset_path>"), std::string::npos);
    EXPECT_NE(manifest.find("<name>extract</name>"), std::string::npos);

    // The request the service received carries the query as sent.
    auto log = service.server().requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].target,
              "/tarvo-ffc-external/core/v1/applications?name=Skyloom&name=DADAR&platform=osx10&osVersion=10.9.5");
    EXPECT_EQ(log[0].header("x-api-key"), "test");
}

TEST_F(PackageServiceTest, ServesTheArchiveWithRangesAndEtags) {
    jrxtest::PackageService service;
    ASSERT_TRUE(service.start());
    const std::string url = service.server().tlsUrl("/dxl/TarvoDXL.zip");
    const std::string zip = readFile(jrxtest::PackageService::packageFolder("good") + "/TarvoDXL.zip");
    ASSERT_GT(zip.size(), 300u);
    std::string head = curl("-i -r 100-299", url);
    EXPECT_NE(head.find(" 206 "), std::string::npos) << head.substr(0, 400);
    EXPECT_NE(head.find("Content-Range: bytes 100-299/" + std::to_string(zip.size())), std::string::npos);
    EXPECT_NE(head.find("ETag: "), std::string::npos);
    EXPECT_EQ(head.substr(head.size() - 200), zip.substr(100, 200));
    EXPECT_EQ(curl("", url), zip);
}

// Each package's validation data: a segment size between 64 KiB and 4 MiB, a
// total size equal to the archive's, and segment sums that pass (or, in the
// bad-digest package, that fail for exactly one segment).
TEST_F(PackageServiceTest, ValidationDataMatchesTheArchive) {
    struct Case {
        const char* package;
        int failing;
    } cases[] = {{"good", 0}, {"bad-digest", 1}, {"other-maker", 0}, {"tampered", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const std::string folder = jrxtest::PackageService::packageFolder(c.package);
        const std::string zip = readFile(folder + "/TarvoDXL.zip");
        ValidatorFactory factory;
        std::unique_ptr<ValidatorBase> validator(factory.initialize(folder + "/validation.xml"));
        ASSERT_NE(validator, nullptr);
        const uint32_t segment = validator->getSegmentSize();
        EXPECT_GE(segment, 64u * 1024);
        EXPECT_LE(segment, 4u * 1024 * 1024);
        EXPECT_EQ(validator->getTotalSize(), zip.size());
        int failing = 0;
        for (size_t i = 0, n = 0; i < zip.size(); i += segment, ++n) {
            const size_t length = std::min<size_t>(segment, zip.size() - i);
            if (!validator->validateSegment(reinterpret_cast<const unsigned char*>(zip.data() + i),
                                            static_cast<uint32_t>(length), static_cast<int>(n)))
                ++failing;
        }
        EXPECT_EQ(failing, c.failing);
    }
}

TEST_F(PackageServiceTest, ArchiveHoldsTheLibraryAndItsMarker) {
    const std::string folder = jrxtest::PackageService::packageFolder("good");
    UnzipHandler unzip;
    ASSERT_TRUE(unzip.extract((folder + "/TarvoDXL.zip").c_str(), dir_.c_str(), false, -1));
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/DADAR/TarvoDXL.dylib").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(stat((dir_ + "/DADAR/TarvoDXL.dxlx").c_str(), &st), 0);
}

// A scenario re-packs the library: the served archive holds it beside the
// library, and the served validation data and manifest describe that archive.
TEST_F(PackageServiceTest, ScenarioIsPackedBesideTheLibrary) {
    jrxtest::PackageService service;
    ASSERT_TRUE(service.start("good", "final 7\n"));
    const std::string served = service.server().root() + "/dxl";
    const std::string zip = readFile(served + "/TarvoDXL.zip");
    ValidatorFactory factory;
    std::unique_ptr<ValidatorBase> validator(factory.initialize(served + "/validation.xml"));
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->getTotalSize(), zip.size());
    EXPECT_NE(readFile(served + "/manifest.xml").find("<asset_size>" + std::to_string(zip.size()) + "<"),
              std::string::npos);
    UnzipHandler unzip;
    ASSERT_TRUE(unzip.extract((served + "/TarvoDXL.zip").c_str(), dir_.c_str(), false, -1));
    EXPECT_EQ(readFile(dir_ + "/DADAR/TarvoDXL.scenario"), "final 7\n");
    EXPECT_EQ(readFile(dir_ + "/DADAR/TarvoDXL.dylib"),
              readFile(jrxtest::PackageService::packageFolder("good") + "/TarvoDXL.dylib"));
}

}  // namespace
