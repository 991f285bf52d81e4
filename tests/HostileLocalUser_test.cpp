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
#include <map>
#include <string>
#include <vector>

#include "testing/event-service/EventService.h"
#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::EventService;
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
    EXPECT_NE(r.err.find("SLD.log refused: it is not a regular file"), std::string::npos) << r.err;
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

// Files of root's that the console user renamed into their own folders
// before a root run, one group of paths per run: at the store's database and
// its journal, the workflow-identifier files, the log files and the level
// marker files. Each is left exactly as it was (same file, root's, mode
// 0600, same bytes), and its text reaches no log, no output and no
// telemetry event.
TEST_F(HostileLocalUserTest, RootFilesRenamedIntoTheUsersFoldersAreLeftAsTheyAre) {
    PackageService service;
    // The install library's calls that the run reports as telemetry events.
    ASSERT_TRUE(service.start(
        "good", "call 1 0\ncall 2 40\ncall 5 50\ncopyself " + installedLibrary() + "\ncall 4 100\nfinal 0\n"));
    EventService events;
    ASSERT_TRUE(events.start());
    const std::string secret = "root-only secret text 0123456789 ABCDEFGHIJKLMNOP";
    const std::string store = "Library/Application Support/Tarvo/QUIL";
    const std::string logs = "Library/Logs";
    struct Case {
        const char* what;
        std::vector<std::string> paths;  // below the console user's home
        bool savedStore;                 // the user's store is there already
    } cases[] = {
        {"the store's database", {store + "/opm.db"}, false},
        {"the store's journal", {store + "/opm.db-journal"}, true},
        {"the workflow-identifier files", {store + "/temp_jrx_wid", store + "/temp_ins_jrx_wid"}, false},
        {"the log files",
         {logs + "/Skyloom/SLD/SLD.log", logs + "/Skyloom/SLD/TarvoDownload/DLM.log", logs + "/Vexapp.log"},
         false},
        {"the level marker files", {logs + "/SLD.trace", logs + "/rzk.debug"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ + "/case" + std::to_string(++n);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::map<std::string, std::string> values = settings(service);
        values["telemetry.host.production"] = events.host();
        values["telemetry.drain_limit_ms"] = "600000";
        JrxBundle run(folder, values);
        ASSERT_TRUE(run.ok());
        if (c.savedStore) {
            const std::string save = std::string(JRX_BINARY_DIR) + "/testing/prefs-store/jrx_test_prefs_store" +
                                     " --settings='" + run.path() + "/Contents/Resources/platform.ini'" +
                                     " --user=u --password=p > '" + folder + "/save.out' 2>&1";
            ASSERT_EQ(std::system(save.c_str()), 0) << jrxtest::readWhole(folder + "/save.out");
        }
        for (const std::string& relative : c.paths)
            ASSERT_TRUE(makeUserFolders(run.home(), relative.substr(0, relative.find_last_of('/'))));
        std::vector<struct stat> before;
        for (const std::string& relative : c.paths) {
            // Made in place by root here; a user gets the same by renaming a
            // root file that lies in a folder they can write.
            const std::string path = run.home() + "/" + relative;
            {
                std::ofstream out(path);
                out << secret;
            }
            ASSERT_EQ(chown(path.c_str(), 0, 0), 0) << path;
            ASSERT_EQ(chmod(path.c_str(), 0600), 0) << path;
            before.emplace_back();
            ASSERT_EQ(lstat(path.c_str(), &before.back()), 0) << path;
        }
        const size_t eventsBefore = events.eventBodies().size();

        JrxResult r = run.run({"--mode=silent"}, kLimit);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (size_t i = 0; i < c.paths.size(); ++i) {
            const std::string path = run.home() + "/" + c.paths[i];
            struct stat after;
            if (lstat(path.c_str(), &after) != 0) {
                ADD_FAILURE() << path << ": deleted";
                continue;
            }
            EXPECT_EQ(after.st_ino, before[i].st_ino) << path;
            EXPECT_EQ(after.st_uid, 0u) << path << ": handed to another owner";
            EXPECT_EQ(after.st_mode & 07777, 0600u) << path << ": given another mode";
            EXPECT_TRUE(jrxtest::readWhole(path) == secret) << path << ": its content changed";
        }
        // Every log but the planted files themselves.
        std::vector<std::string> files;
        jrxtest::listFiles(run.logFolder(), files);
        std::string written;
        for (const std::string& f : files) {
            bool planted = false;
            for (const std::string& relative : c.paths) planted = planted || f == run.home() + "/" + relative;
            if (!planted) written += jrxtest::readWhole(f);
        }
        const std::string part = secret.substr(0, 20);
        EXPECT_EQ(written.find(part), std::string::npos) << "the secret reached a log";
        EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(part), std::string::npos) << r.out;
        const std::vector<std::string> bodies = events.eventBodies();
        EXPECT_GT(bodies.size(), eventsBefore) << "no telemetry event arrived";
        for (size_t i = eventsBefore; i < bodies.size(); ++i)
            EXPECT_EQ(bodies[i].find(part), std::string::npos) << "the secret reached telemetry: " << bodies[i];
    }
}

}  // namespace
