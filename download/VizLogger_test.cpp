/*
 * Tests the engine logger against a temporary home whose console user is "nobody": the log lands
 * in DLM.log under that home, the folders get the expected modes and owners, the logger is rebuilt
 * after a shutdown, and a planted link ends the folder chain instead of being followed.
 */
#include "download/VizLogger.h"
#include "download/EngineTestHome.h"
#include "platform/Users.h"
#include "testing/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using testsupport::readFile;

class VizLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shutting down first makes the next vizGetLogger build a fresh logger and folder chain
        // under this test's home, not reuse one from an earlier test.
        vizShutdownLogger();
        home = engine_test::makeTempFolder("vizlog");
        platform::Settings::useValues({{"users.home", home}, {"users.console_user", "nobody"}});
        folder = home + "/Library/Logs/Skyloom/SLD/TarvoDownload";
    }
    void TearDown() override {
        vizShutdownLogger();
        engine_test::removeTree(home);
    }
    std::string home;
    std::string folder;
};

}  // namespace

TEST_F(VizLoggerTest, WritesDLMLogInTheConsoleUsersFolder) {
    vizGetLogger()->info("engine says %d", 42);
    // Trace is below the target's info level, so this line must not reach the file.
    vizGetLogger()->trace("not at info level");
    const std::string log = readFile(folder + "/DLM.log");
    EXPECT_NE(std::string::npos, log.find("engine says 42")) << log;
    EXPECT_EQ(std::string::npos, log.find("not at info level"));

    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
    // Only root can hand the folders to the console user; others make them their own.
    if (geteuid() != 0) {
        uid = geteuid();
        gid = getegid();
    }
    for (const char* sub :
         {"/Library/Logs/Skyloom", "/Library/Logs/Skyloom/SLD", "/Library/Logs/Skyloom/SLD/TarvoDownload"}) {
        struct stat st;
        ASSERT_EQ(0, stat((home + sub).c_str(), &st)) << sub;
        EXPECT_EQ(0755u, st.st_mode & 07777) << sub;
        EXPECT_EQ(uid, st.st_uid) << sub;
        EXPECT_EQ(gid, st.st_gid) << sub;
    }
    // The user's own folders, made here because they were missing, are the user's.
    for (const char* sub : {"/Library", "/Library/Logs"}) {
        struct stat st;
        ASSERT_EQ(0, stat((home + sub).c_str(), &st)) << sub;
        EXPECT_EQ(0700u, st.st_mode & 07777) << sub;
        EXPECT_EQ(uid, st.st_uid) << sub;
    }
}

TEST_F(VizLoggerTest, LoggingAfterShutdownCreatesItAgain) {
    quil::Logger* first = vizGetLogger();
    // A second call returns the cached pointer, not a new logger.
    EXPECT_EQ(first, vizGetLogger());
    first->info("before");
    vizShutdownLogger();
    vizShutdownLogger();  // nothing left to shut down
    // The first call after the shutdown builds a new logger; the test expects it to write to the
    // same DLM.log with the earlier line still there.
    vizGetLogger()->warn(nullptr, "after");
    const std::string log = readFile(folder + "/DLM.log");
    EXPECT_NE(std::string::npos, log.find("before"));
    EXPECT_NE(std::string::npos, log.find("after"));
}

TEST_F(VizLoggerTest, NeverFollowsALinkInTheUsersFolders) {
    const std::string elsewhere = home + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, mkdir((home + "/Library").c_str(), 0755));
    ASSERT_EQ(0, mkdir((home + "/Library/Logs").c_str(), 0755));
    // The third folder is a link, so mkdirat finds it existing and the O_NOFOLLOW openat fails;
    // folder preparation stops and nothing below it is made.
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (home + "/Library/Logs/Skyloom").c_str()));
    vizGetLogger()->info("must not land elsewhere");
    struct stat st;
    // The link's target must gain no SLD folder and keep its mode and owner.
    EXPECT_NE(0, stat((elsewhere + "/SLD").c_str(), &st));
    ASSERT_EQ(0, stat(elsewhere.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(getuid(), st.st_uid);
}
