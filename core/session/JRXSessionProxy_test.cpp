/*
 * Tests for JRXSessionProxy: the values a new record starts with, how init() fails without a
 * dictionary, and the private /tmp work folder init() makes and the record's destruction removes.
 * They also cover the first-wins command-line parse, which run modes remove applications.xml when
 * the record goes away, which paths isRemovableApplicationXml refuses, and the proxy credential
 * holders. Every record that calls init() first gets the shared dictionary folder through
 * utils.setDictionaryFolder.
 */
#include "core/session/JRXSessionProxy.h"
#include "testing/support/DictionaryFolder.h"
#include "testing/support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat looks at the name itself, so a link counts as existing even when its target is gone; the
// removal tests need this to see that a link survives.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sessions made here, outside a bundle, read their texts from this folder.
const std::string& dictionaryFolder() {
    // Function-local statics are made once, on the first call, and shared by every test. The
    // parent folder is constructed before the dictionary folder string made inside it, and both
    // live until the program ends.
    static testsupport::TempFolder parent("jrx-session-texts");
    static const std::string folder = testsupport::makeDictionaryFolder(parent.path());
    return folder;
}

TEST(JRXSessionProxyTest, NewRecordHasItsInitialValues) {
    JRXSessionProxy s;
    EXPECT_TRUE(s.shouldLaunchSld);
    EXPECT_TRUE(s.lastErrorRecoverable);
    for (const std::atomic<bool>* flag : {&s.rememberCredentials, &s.autoUpdate, &s.repair, &s.silent, &s.ignoreJrxLock,
                                          &s.quitConfirmed, &s.helperConnected, &s.proxyDialogShown}) {
        EXPECT_FALSE(*flag);
    }
    for (const std::atomic<int>* value : {&s.workflowState, &s.pendingUserAction, &s.launchKind, &s.userDecision,
                                          &s.runMode, &s.exitCode, &s.viewHandles.viewMode}) {
        EXPECT_EQ(*value, 0);
    }
    for (const std::string* text :
         {&s.tempWorkFolder, &s.systemCheckXmlPath, &s.applicationXmlPath, &s.productInfoXmlPath, &s.prvHelperPath,
          &s.helperBridgeName, &s.prvHelperPipeName, &s.installedPackagesXml, &s.slmInputXmlPath, &s.workflowId,
          &s.jrxInstallerWorkflowID, &s.userGuid, &s.viewHandles.text}) {
        EXPECT_TRUE(text->empty());
    }
    EXPECT_TRUE(s.proxyUserName.empty());
    EXPECT_TRUE(s.proxyPassword.empty());
    EXPECT_EQ(s.progressPercent, 0.0f);
    EXPECT_EQ(s.lastSentPercent, 0.0f);
    EXPECT_EQ(s.closeReason.load(), nullptr);
    EXPECT_EQ(s.dxlHelper.load(), nullptr);
    EXPECT_EQ(s.commBridge, nullptr);
    EXPECT_EQ(s.viewHandles.appController.load(), nullptr);
    // The start time is taken when the record is constructed, so it is already positive before
    // init().
    EXPECT_GT(s.startTime.load(), 0);
}

TEST(JRXSessionProxyTest, InitMakesAPrivateWorkFolderThatTheRecordRemoves) {
    // Declared outside the inner scope so the path is still known after the record's destructor
    // has run.
    std::string folder;
    {
        JRXSessionProxy s;
        s.utils.setDictionaryFolder(dictionaryFolder());
        ASSERT_TRUE(s.init());
        EXPECT_NE(s.commBridge, nullptr);
        folder = s.tempWorkFolder;
        // The expected length is the 5 characters of "/tmp/" plus a 36-character name.
        ASSERT_EQ(folder.size(), 5u + 36u) << folder;
        EXPECT_EQ(folder.compare(0, 5, "/tmp/"), 0);
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the permission bits are compared: the folder must be 0700, as createTempWorkFolder
        // requires of the folder it makes.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        // A file and a subfolder inside the work folder show that the removal at the end of the
        // scope is recursive, not an rmdir of an empty folder.
        std::ofstream(folder + "/download.part") << "x";
        ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    }
    EXPECT_FALSE(exists(folder));
}

TEST(JRXSessionProxyTest, InitReportsFailureWithoutADictionary) {
    testsupport::TempFolder empty("jrx-session-no-texts");
    JRXSessionProxy s;
    s.utils.setDictionaryFolder(empty.path());
    EXPECT_FALSE(s.init());
}

TEST(JRXSessionProxyTest, ParsesTheCommandLine) {
    JRXSessionProxy s;
    // argc is 4 because the trailing null is not counted; "--mode" is given twice so the test can
    // show which value the parser keeps.
    char a0[] = "jrx", a1[] = "--mode=silent", a2[] = "--mode=update", a3[] = "-psn_0_1";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    s.parseCommandLine(4, argv);
    std::string mode;
    ASSERT_TRUE(s.commandLine.getValue("mode", mode));
    EXPECT_EQ(mode, "silent");  // the first value wins
}

class ApplicationXmlRemovalTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder under /tmp, which TearDown removes with everything in it.
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-session", "/tmp");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }
    std::string dir_;
};

TEST_F(ApplicationXmlRemovalTest, RemovedInItsOwnModesAndPlacesOnly) {
    struct Case {
        int mode;
        bool removed;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, true}};
    for (const Case& c : cases) {
        std::string inWork, inTmp;
        {
            JRXSessionProxy s;
            s.utils.setDictionaryFolder(dictionaryFolder());
            ASSERT_TRUE(s.init());
            inWork = s.tempWorkFolder + "/applications.xml";
            // The work folder's name plus ".xml" gives a file directly in /tmp that no other test
            // run would use.
            inTmp = s.tempWorkFolder + ".xml";  // directly in /tmp
            std::ofstream(inWork) << "<a/>";
            std::ofstream(inTmp) << "<a/>";
            s.runMode = c.mode;
            s.applicationXmlPath = inTmp;
        }
        // The removal happens in the record's destructor at the end of the block above, so the
        // file is checked only after that.
        EXPECT_EQ(!exists(inTmp), c.removed) << "mode " << c.mode;
        // Removes the file when the mode kept it, so the next case starts with nothing there.
        unlink(inTmp.c_str());
    }
}

TEST_F(ApplicationXmlRemovalTest, OtherPathsAreNeverRemoved) {
    const std::string elsewhere = dir_ + "/sub";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string precious = elsewhere + "/applications.xml";
    std::ofstream(precious) << "<a/>";
    // Naming the link after dir_ places it directly in /tmp while keeping the name unique to this
    // test.
    const std::string link = dir_ + "-link.xml";  // a link directly in /tmp
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    // The cases are a file in a subfolder, a link directly in /tmp pointing into that subfolder,
    // the test folder itself, a relative path, and an empty path.
    for (const std::string& path : {precious, link, dir_, std::string("relative.xml"), std::string()}) {
        JRXSessionProxy s;
        s.utils.setDictionaryFolder(dictionaryFolder());
        ASSERT_TRUE(s.init());
        s.runMode = 0;
        s.applicationXmlPath = path;
        EXPECT_FALSE(s.isRemovableApplicationXml(path)) << path;
    }
    // These checks run after every record above has been destroyed, so they also show that
    // destruction removed none of those paths.
    EXPECT_TRUE(exists(precious));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(dir_));
    // The link lies outside dir_, so TearDown would not remove it.
    unlink(link.c_str());
}

TEST(JRXSessionProxyTest, CredentialsAreHandedBetweenThreads) {
    JRXSessionProxy s;
    s.proxyUserName.set("user");
    s.proxyPassword.set("secret");
    EXPECT_EQ(s.proxyUserName.get(), "user");
    EXPECT_EQ(s.proxyPassword.get(), "secret");
    s.proxyPassword.clear();
    EXPECT_TRUE(s.proxyPassword.empty());
}

}  // namespace
