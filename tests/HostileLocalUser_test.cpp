// ctest-labels: integration
// A silent install by the real jrx, as root, while an ordinary local user
// (the console user, here "nobody") plays tricks in the folders that user
// can write: what root opens there must not stop the run. Runs only as root;
// skipped elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::JrxBundle;
using jrxtest::JrxResult;
using jrxtest::PackageService;

const auto kLimit = std::chrono::seconds(120);
const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

class HostileLocalUserTest : public jrxtest::RootRunTest {
protected:
    HostileLocalUserTest() : RootRunTest("the install under attack runs as root", "jrx-hostile") {}

    std::map<std::string, std::string> settings(const PackageService& service) {
        return {{"productinfo.packageserviceurl", service.applicationsUrl()}, {"users.console_user", "nobody"}};
    }
    // Makes the folders of `path` below the console user's home, as that
    // user would.
    static bool makeUserFolders(const std::string& home, const std::string& relative) {
        return std::system(
                   ("cd '" + home + "' && mkdir -p '" + relative + "' && chown -R nobody:nogroup '" + home + "'")
                       .c_str()) == 0;
    }
};

// FIFOs planted at the installer's and the download engine's log paths:
// the run goes on without those logs and installs.
TEST_F(HostileLocalUserTest, FifosAtTheLogPathsDoNotStopTheInstall) {
    PackageService service;
    const std::string installed = installedLibrary();
    ASSERT_TRUE(service.start("good", "copyself " + installed + "\n"));
    JrxBundle run(dir_, settings(service));
    ASSERT_TRUE(run.ok());
    const std::string logs = "Library/Logs/Skyloom/SLD";
    ASSERT_TRUE(makeUserFolders(run.home(), logs + "/TarvoDownload"));
    for (const std::string& fifo : {logs + "/SLD.log", logs + "/TarvoDownload/DLM.log"}) {
        const std::string path = run.home() + "/" + fifo;
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
    }
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << "the run hung: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(jrxtest::pathExists(installed)) << r.journal;
    EXPECT_NE(r.err.find("SLD.log refused: not a regular file"), std::string::npos) << r.err;
}

// Application XML files named on the command line, directly in /tmp: one of
// the console user, one of root. Root reads only the console user's, and
// deletes neither.
TEST_F(HostileLocalUserTest, NamedApplicationXmlFilesAreNeverDeleted) {
    PackageService service;
    ASSERT_TRUE(service.start("good", "copyself " + installedLibrary() + "\n"));
    struct Case {
        const char* what;
        uid_t owner;
        int exitCode;
    } cases[] = {{"the console user's", kNobody, 48}, {"root's", 0, 48}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ + "/case" + std::to_string(++n);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        JrxBundle run(folder, settings(service));
        ASSERT_TRUE(run.ok());
        const std::string named = dir_ + "-named" + std::to_string(n) + ".xml";
        {
            std::ofstream out(named);
            out << "<applications><application><name>DADAR</name></application></applications>";
        }
        ASSERT_EQ(chown(named.c_str(), c.owner, c.owner == 0 ? 0 : kNogroup), 0);
        JrxResult r = run.run({"--mode=silent", "--applicationXmlPath=" + named}, kLimit, std::to_string(n));
        const bool kept = jrxtest::pathExists(named);
        unlink(named.c_str());
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err << "\n" << run.logs();
        EXPECT_TRUE(kept) << "the named file was deleted";
        const bool refused = run.logs().find("The application XML at " + named + " is not read") != std::string::npos;
        EXPECT_EQ(refused, c.owner == 0) << run.logs();
    }
}

}  // namespace
