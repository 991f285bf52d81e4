#include "core/session/JRXSessionProxy.h"
#include "platform/LoginSessions.h"
#include "platform/Settings.h"
#include "platform/Users.h"
#include "testing/support/DictionaryFolder.h"
#include "testing/support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sessions made here, outside a bundle, read their texts from this folder.
const std::string& dictionaryFolder() {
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
    EXPECT_GT(s.startTime.load(), 0);
}

TEST(JRXSessionProxyTest, InitMakesAPrivateWorkFolderThatTheRecordRemoves) {
    std::string folder;
    {
        JRXSessionProxy s;
        s.utils.setDictionaryFolder(dictionaryFolder());
        ASSERT_TRUE(s.init());
        EXPECT_NE(s.commBridge, nullptr);
        folder = s.tempWorkFolder;
        ASSERT_EQ(folder.size(), 5u + 36u) << folder;
        EXPECT_EQ(folder.compare(0, 5, "/tmp/"), 0);
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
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
    char a0[] = "jrx", a1[] = "--mode=silent", a2[] = "--mode=update", a3[] = "-psn_0_1";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    s.parseCommandLine(4, argv);
    std::string mode;
    ASSERT_TRUE(s.commandLine.getValue("mode", mode));
    EXPECT_EQ(mode, "silent");  // the first value wins
}

class ApplicationXmlRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-session", "/tmp");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }
    std::string dir_;
};

// Root must not delete files that others name: only the run's own download
// goes, whatever the mode; a file named on the command line or by the
// desktop application stays, wherever it lies.
TEST_F(ApplicationXmlRemovalTest, OnlyTheRunsOwnDownloadIsRemoved) {
    for (int mode = 0; mode <= 4; ++mode) {
        std::string own, named;
        {
            JRXSessionProxy s;
            s.utils.setDictionaryFolder(dictionaryFolder());
            ASSERT_TRUE(s.init());
            own = s.downloadedApplicationXmlPath();
            EXPECT_EQ(own, s.tempWorkFolder + "/applications.xml");
            named = s.tempWorkFolder + ".xml";  // directly in /tmp
            std::ofstream(own) << "<a/>";
            std::ofstream(named) << "<a/>";
            s.runMode = mode;
            s.applicationXmlPath = named;
        }
        EXPECT_TRUE(exists(named)) << "mode " << mode;
        EXPECT_FALSE(exists(own)) << "mode " << mode;
        unlink(named.c_str());
    }
    // A file of another user in /tmp, named by a peer: kept.
    if (geteuid() == 0) {
        const std::string theirs = dir_ + "-theirs.xml";
        std::ofstream(theirs) << "<a/>";
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        {
            JRXSessionProxy s;
            s.utils.setDictionaryFolder(dictionaryFolder());
            ASSERT_TRUE(s.init());
            s.runMode = 3;
            s.applicationXmlPath = theirs;
        }
        EXPECT_TRUE(exists(theirs));
        unlink(theirs.c_str());
    }
}

TEST_F(ApplicationXmlRemovalTest, OtherPathsAreNeverRemoved) {
    const std::string elsewhere = dir_ + "/sub";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string precious = elsewhere + "/applications.xml";
    std::ofstream(precious) << "<a/>";
    const std::string link = dir_ + "-link.xml";  // a link directly in /tmp
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    JRXSessionProxy s;
    EXPECT_FALSE(s.isRemovableApplicationXml(""));  // no work folder yet
    s.utils.setDictionaryFolder(dictionaryFolder());
    ASSERT_TRUE(s.init());
    for (const std::string& path : {precious, link, dir_, std::string("relative.xml"), std::string(),
                                    s.tempWorkFolder + "/other.xml", s.tempWorkFolder}) {
        EXPECT_FALSE(s.isRemovableApplicationXml(path)) << path;
    }
    EXPECT_TRUE(s.isRemovableApplicationXml(s.tempWorkFolder + "/applications.xml"));
    EXPECT_TRUE(exists(precious));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(dir_));
    unlink(link.c_str());
}

// Who may have written the application XML that root reads: the run itself
// (its download), the console user (a named file), root or the console user
// (the media in ESD mode).
TEST_F(ApplicationXmlRemovalTest, ReadsOnlyFilesOfTheirRightfulOwners) {
    struct NoSeatSession : platform::LoginSessions {
        bool activeUser(const std::string&, uid_t&) const override { return false; }
    } noSession;
    platform::Users::useLoginSessions(&noSession);
    JRXSessionProxy s;
    s.utils.setDictionaryFolder(dictionaryFolder());
    ASSERT_TRUE(s.init());
    std::ofstream(s.downloadedApplicationXmlPath()) << "<a/>";
    const std::string mine = dir_ + "/mine.xml";
    std::ofstream(mine) << "<a/>";
    const std::string link = dir_ + "/link.xml";
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    auto opens = [&](const std::string& path) {
        std::string why;
        const int fd = s.openApplicationXml(path, &why);
        if (fd >= 0) close(fd);
        return fd >= 0;
    };
    // This user is the console user.
    platform::Settings::useValues({});
    EXPECT_TRUE(opens(s.downloadedApplicationXmlPath()));
    EXPECT_TRUE(opens(mine));
    EXPECT_FALSE(opens(link));
    if (geteuid() == 0) {
        // Another console user: root's own files, named by others, are not
        // read, but the run's own download and the media's file are.
        platform::Settings::useValues({{"users.console_user", "nobody"}});
        EXPECT_TRUE(opens(s.downloadedApplicationXmlPath()));
        EXPECT_FALSE(opens(mine));
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(opens(mine));
        platform::Settings::useValues({{"users.console_user", "root"}});
        EXPECT_FALSE(opens(mine));
        s.runMode = JRXRunMode::ESD;
        EXPECT_FALSE(opens(mine));
        ASSERT_EQ(chown(mine.c_str(), 0, 0), 0);
        platform::Settings::useValues({{"users.console_user", "nobody"}});
        EXPECT_TRUE(opens(mine));
    }
    platform::Settings::useValues({});
    platform::Users::useLoginSessions(nullptr);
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
