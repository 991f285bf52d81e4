// ctest-labels: integration
// A silent install by the real jrx, as root, against the local package
// service: the applications XML request, the install-library package
// (manifest, validation data, archive) downloaded, checked, unpacked, signer
// checked and loaded, the installation run by the test install library, and
// what the run leaves behind (installed files, logs without secrets, no work
// folder). Also the runs that must fail, with their exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testing/package-service/PackageService.h"
#include "testing/support/GzipBytes.h"
#include "util/BinarySemaphoreLock.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::JrxBundle;
using jrxtest::JrxResult;
using jrxtest::PackageService;

const char kApiKey[] = "e2e-api-key-Q7Z2";
const auto kLimit = std::chrono::seconds(120);

class SilentInstallTest : public jrxtest::RootRunTest {
protected:
    std::map<std::string, std::string> settings(const PackageService& service) {
        return {{"productinfo.packageserviceurl", service.applicationsUrl()}, {"packageservice.api_key", kApiKey}};
    }
};

// The requests the service received, as "METHOD target" lines.
std::string requestLines(PackageService& service) {
    std::string lines;
    for (const auto& r : service.server().requests()) lines += r.method + " " + r.target + "\n";
    return lines;
}

TEST_F(SilentInstallTest, InstallsFromThePackageService) {
    PackageService service;
    // The scenario installs the library where the installed copy belongs.
    const std::string installed = installedLibrary();
    ASSERT_TRUE(service.start("good", "call 4 0\ncall 4 50\ncopyself " + installed + "\ncall 4 100\nfinal 0\n"));
    JrxBundle run(dir_, settings(service));
    ASSERT_TRUE(run.ok());
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;

    // The applications request: both names, the platform, the emulated
    // system version, and the API key from the settings.
    auto log = service.server().requests();
    ASSERT_FALSE(log.empty()) << r.err;
    EXPECT_EQ(log[0].target,
              "/tarvo-ffc-external/core/v1/applications?name=Skyloom&name=DADAR&osVersion=10.9.5&platform=osx10")
        << requestLines(service);
    EXPECT_EQ(log[0].header("x-api-key"), kApiKey);
    const std::string lines = requestLines(service);
    EXPECT_NE(lines.find("GET /dxl/manifest.xml"), std::string::npos) << lines;
    EXPECT_NE(lines.find("GET /dxl/validation.xml"), std::string::npos) << lines;
    EXPECT_NE(lines.find("GET /dxl/TarvoDXL.zip"), std::string::npos) << lines;

    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
    EXPECT_NE(r.journal.find("start runMode=0"), std::string::npos) << r.journal;
    EXPECT_NE(r.journal.find("copyself ok"), std::string::npos) << r.journal;
    EXPECT_NE(r.journal.find("end status=0"), std::string::npos) << r.journal;
    EXPECT_TRUE(jrxtest::pathExists(installed)) << r.journal;

    const std::string logs = run.logs();
    EXPECT_NE(logs.find("JRX launched in LEGACY mode"), std::string::npos);
    EXPECT_NE(logs.find("Downloading latest DADAR"), std::string::npos);
    EXPECT_NE(logs.find("PDM successfully downloaded DXL"), std::string::npos);
    EXPECT_EQ(logs.find(kApiKey), std::string::npos) << "the API key reached a log";
    EXPECT_EQ(r.err.find(kApiKey), std::string::npos);
    EXPECT_EQ(r.out.find(kApiKey), std::string::npos);

    // The run's work folder (downloads, the unpacked library) is gone.
    ASSERT_FALSE(r.dxlFolder.empty());
    EXPECT_FALSE(jrxtest::pathExists(r.dxlFolder)) << r.dxlFolder;
}

// A run killed while it downloads the install library, then a second run:
// the second downloads afresh into its own work folder and completes.
TEST_F(SilentInstallTest, RunKilledDuringTheDownloadThenRunAgain) {
    PackageService service;
    const std::string installed = installedLibrary();
    ASSERT_TRUE(service.start("good", "copyself " + installed + "\n"));
    // The archive stops after its first piece, so the first run is still
    // downloading it when it is killed, however busy the machine.
    jrxtest::FixtureReply slow;
    slow.method = "GET";
    slow.path = "/dxl/TarvoDXL.zip";
    slow.file = "dxl/TarvoDXL.zip";
    slow.times = 0;
    slow.chunkBytes = 1024;
    slow.piecesOnRelease = true;
    ASSERT_TRUE(service.server().script(slow));
    JrxBundle run(dir_, settings(service));
    ASSERT_TRUE(run.ok());
    pid_t first = run.start({"--mode=silent"}, "first");
    bool downloading = false;
    for (int i = 0; i < 3000 && !downloading; ++i) {
        for (const auto& req : service.server().requests())
            if (req.target == "/dxl/TarvoDXL.zip") downloading = true;
        if (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(downloading) << requestLines(service);
    kill(first, SIGKILL);
    JrxResult killed = run.wait(first, kLimit);
    EXPECT_EQ(killed.exitCode, -SIGKILL);
    EXPECT_FALSE(jrxtest::pathExists(installed));

    ASSERT_TRUE(service.server().clearScripts());
    ASSERT_TRUE(service.server().clearLog());
    JrxResult second = run.run({"--mode=silent"}, kLimit, "second");
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 0) << second.err << "\n" << run.logs();
    // Afresh: the whole archive again, from its first byte.
    bool whole = false;
    for (const auto& req : service.server().requests())
        if (req.target == "/dxl/TarvoDXL.zip" &&
            (req.header("Range").empty() || req.header("Range").compare(0, 8, "bytes=0-") == 0))
            whole = true;
    EXPECT_TRUE(whole) << requestLines(service);
    EXPECT_TRUE(jrxtest::pathExists(installed));
    ASSERT_FALSE(second.dxlFolder.empty());
    EXPECT_FALSE(jrxtest::pathExists(second.dxlFolder));
}

// An install-library status that is a multiple of 256 would reach the
// parent as 0, a success: the run ends with 1 instead.
TEST_F(SilentInstallTest, ALibraryStatusOfAMultipleOf256StillFails) {
    PackageService service;
    ASSERT_TRUE(service.start("good", "final 512\n"));
    JrxBundle run(dir_, settings(service));
    ASSERT_TRUE(run.ok());
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.journal.find("end status=512"), std::string::npos) << r.journal;
    EXPECT_EQ(r.exitCode, 1) << r.err << "\n" << run.logs();
    EXPECT_NE(r.err.find("Installer returning with erro code 512"), std::string::npos) << r.err;
}

// An applications XML that comes gzip-encoded, a few KiB that inflate far
// past its bound, ends the run as one over its bound on the wire does: the
// download is refused (205), rather than the document after it is inflated.
TEST_F(SilentInstallTest, ApplicationsXmlThatInflatesPastItsBoundEndsWith205) {
    PackageService service;
    ASSERT_TRUE(service.start("good"));
    jrxtest::FixtureReply bomb;
    bomb.method = "GET";
    bomb.path = "/tarvo-ffc-external/core/v1/applications";
    bomb.times = 0;
    bomb.body = testsupport::gzipZeros(64 << 20);
    bomb.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "application/xml"}};
    ASSERT_TRUE(service.server().script(bomb));
    std::map<std::string, std::string> s = settings(service);
    s["applicationxml.max_bytes"] = "1048576";
    JrxBundle run(dir_, s);
    ASSERT_TRUE(run.ok());
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 205) << r.err << "\n" << run.logs();
    EXPECT_NE(run.logs().find("DXL Error Code: 205"), std::string::npos);
    EXPECT_FALSE(jrxtest::pathExists(installedLibrary()));
}

// Runs that must fail, each with its exit code: the failures leave no
// installed copy and no work folder behind. One test a case, so that the
// runs go in parallel.
struct FailureCase {
    const char* name;
    const char* package;  // "" : the service is down
    int exitCode;
    bool holdLock;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentInstallFailureTest : public SilentInstallTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SilentInstallFailureTest, EndsWithItsExitCode) {
    const FailureCase& c = GetParam();
    PackageService service;
    ASSERT_TRUE(service.start(*c.package ? c.package : "good"));
    std::map<std::string, std::string> s = settings(service);
    if (!*c.package) service.stop();
    JrxBundle run(dir_, s);
    ASSERT_TRUE(run.ok());
    // Another installer holding the bootstrapper lock in the run's own IPC
    // namespace: the lock is taken by the process that then becomes the run,
    // and the kernel keeps that hold across exec, so the run finds it taken
    // by somebody else.
    const auto takeTheLock = [] { return (new BinarySemaphoreLock(0x232AEA8, "/tmp"))->tryAcquire(); };
    JrxResult r = c.holdLock ? run.runInNamespace({"--mode=silent"}, kLimit, "run", takeTheLock)
                             : run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << "\n" << run.logs();
    EXPECT_FALSE(jrxtest::pathExists(installedLibrary()));
    if (!r.dxlFolder.empty()) {
        EXPECT_FALSE(jrxtest::pathExists(r.dxlFolder));
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, SilentInstallFailureTest,
                         ::testing::Values(FailureCase{"SegmentSumWrong", "bad-digest", 201, false},
                                           FailureCase{"SignatureDoesNotVerify", "tampered", 42, false},
                                           FailureCase{"SignedByAnotherMaker", "other-maker", 72, false},
                                           FailureCase{"PackageServiceDown", "", 207, false},
                                           FailureCase{"EntryHiddenFromTheArchivesEndRecord", "hidden-entry", 201,
                                                       false},
                                           FailureCase{"BootstrapperLockHeld", "good", 81, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
