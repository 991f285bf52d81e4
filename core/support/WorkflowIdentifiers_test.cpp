// ctest-labels: unit concurrency
#include "core/support/WorkflowIdentifiers.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "testing/support/GuidFormat.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::isGuid;
using testsupport::readFile;

// Runs `body` in a child process and returns what it wrote to the pipe.
template <typename Body>
std::string inChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

class WorkflowIdentifiersTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testsupport::TempFolder::make("jrx-ids", "/tmp");
        ASSERT_FALSE(home_.empty());
        platform::Settings::useValues({{"users.home", home_}, {"folders.root", home_ + "/root"}});
        folder_ = home_ + "/Library/Application Support/Tarvo/QUIL";
    }
    void TearDown() override {
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(home_);
    }
    std::string home_, folder_;
};

TEST_F(WorkflowIdentifiersTest, MadeOnceAndSharedAcrossProcesses) {
    const std::string first = getWorkflowId(nullptr, kJrxWorkflowId);
    EXPECT_TRUE(isGuid(first, true)) << first;
    EXPECT_EQ(readFile(folder_ + "/temp_jrx_wid"), first);
    EXPECT_EQ(getWorkflowId(nullptr, kJrxWorkflowId), first);
    EXPECT_EQ(inChild([] { return getWorkflowId(nullptr, kJrxWorkflowId); }), first);

    // The other kind has its own file and its own identifier.
    const std::string installer = getWorkflowId(nullptr, kInstallerWorkflowId);
    EXPECT_TRUE(isGuid(installer, true));
    EXPECT_NE(installer, first);
    EXPECT_EQ(readFile(folder_ + "/temp_ins_jrx_wid"), installer);

    // Folders made for the identifiers are not writable by others.
    for (const std::string& f : {home_ + "/Library/Application Support/Tarvo", folder_}) {
        struct stat st;
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0022, 0u) << f;
    }
}

TEST_F(WorkflowIdentifiersTest, ShortFilesAreReplacedLongOnesCut) {
    getWorkflowId(nullptr, kJrxWorkflowId);  // makes the folders
    const std::string file = folder_ + "/temp_jrx_wid";
    std::ofstream(file) << std::string(37, 'A');
    const std::string replaced = getWorkflowId(nullptr, kJrxWorkflowId);
    EXPECT_TRUE(isGuid(replaced, true));
    EXPECT_EQ(readFile(file), replaced);

    const std::string forty = "{11111111-2222-3333-4444-555555555555}XY";
    std::ofstream(file) << forty;
    EXPECT_EQ(getWorkflowId(nullptr, kJrxWorkflowId), forty.substr(0, 38));
    EXPECT_EQ(readFile(file), forty);  // a readable file is never rewritten
}

TEST_F(WorkflowIdentifiersTest, UnknownKindAndPlantedLinks) {
    // Kind 3 names the folder itself: nothing can be stored, so every call
    // makes a new identifier.
    const std::string a = getWorkflowId(nullptr, 3);
    const std::string b = getWorkflowId(nullptr, 3);
    EXPECT_TRUE(isGuid(a, true));
    EXPECT_NE(a, b);
    EXPECT_EQ(getWorkflowIdFilePath(nullptr, 3), folder_);

    // A link planted in place of the file is neither read nor written through.
    const std::string secret = home_ + "/secret";
    std::ofstream(secret) << "{SECRET-SECRET-SECRET-SECRET-SECRETSECRET}";
    const std::string file = folder_ + "/temp_ins_jrx_wid";
    ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
    const std::string id = getWorkflowId(nullptr, kInstallerWorkflowId);
    EXPECT_TRUE(isGuid(id, true)) << id;
    EXPECT_EQ(readFile(secret), "{SECRET-SECRET-SECRET-SECRET-SECRETSECRET}");
}

// The identifier goes to the log and to telemetry: a file that is not the
// user's own is never read, and it is left as it is.
TEST_F(WorkflowIdentifiersTest, FilesThatAreNotTheUsersOwnAreLeftUntouched) {
    getWorkflowId(nullptr, kJrxWorkflowId);  // makes the folders
    const std::string file = folder_ + "/temp_jrx_wid";
    const std::string secret = "{SECRET-SECRET-SECRET-SECRET-SECRETSECRET}";
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<std::string()> plant;  // the file to keep as it is
    } cases[] = {
        {"a second name of another file", false,
         [&] {
             const std::string victim = home_ + "/victim";
             std::ofstream(victim) << secret;
             EXPECT_EQ(link(victim.c_str(), file.c_str()), 0);
             return victim;
         }},
        {"another user's file", true,
         [&] {
             std::ofstream(file) << secret;
             EXPECT_EQ(chown(file.c_str(), 12345, 12345), 0);
             return file;
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped (" << c.what << "): only root can give a file to another user\n";
            continue;
        }
        unlink(file.c_str());
        unlink((home_ + "/victim").c_str());
        const std::string kept = c.plant();
        ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
        struct stat before;
        ASSERT_EQ(lstat(kept.c_str(), &before), 0);

        const std::string first = getWorkflowId(nullptr, kJrxWorkflowId);
        const std::string second = getWorkflowId(nullptr, kJrxWorkflowId);
        EXPECT_TRUE(isGuid(first, true)) << c.what << ": " << first;
        EXPECT_TRUE(isGuid(second, true)) << c.what << ": " << second;
        EXPECT_NE(first, second) << c.what << ": stored in a file that is not the user's";
        EXPECT_EQ(readFile(kept), secret) << c.what;
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0) << c.what << ": removed";
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode & 0777, 0600u) << c.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    }
}

// Root's files in the console user's folder may have been renamed there by
// that user: root uses one only when it holds an identifier, as the files
// root writes there do; anything else is neither used (its bytes would go to
// the log and to telemetry) nor removed nor rewritten.
TEST_F(WorkflowIdentifiersTest, RootFilesInTheUsersFolderAreUsedOnlyWhenTheyHoldAnIdentifier) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of root's in a user's folder";
    platform::Settings::useValues(
        {{"users.home", home_}, {"folders.root", home_ + "/root"}, {"users.console_user", "nobody"}});
    getWorkflowId(nullptr, kJrxWorkflowId);  // makes the folders, the console user's
    struct stat folder;
    ASSERT_EQ(lstat(folder_.c_str(), &folder), 0);
    ASSERT_NE(folder.st_uid, 0u) << "the identifiers' folder is not the console user's";
    const std::string file = folder_ + "/temp_jrx_wid";
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        bool used;
    } cases[] = {
        {"a secret as long as an identifier", "root-only secret text 0123456789 ABCDEFGHIJ", 0600, false},
        {"a short secret", "root-only secret", 0600, false},
        {"an identifier and more", "{11111111-2222-3333-4444-555555555555}XY", 0600, false},
        {"an identifier root wrote earlier", "{11111111-2222-3333-4444-555555555555}", 0644, true},
        {"the identifier root writes when no GUID can be made", kDefaultWorkflowId, 0644, true},
    };
    for (const Case& c : cases) {
        unlink(file.c_str());
        ASSERT_TRUE(testsupport::writeFile(file, c.content, c.mode)) << c.what;
        ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
        struct stat before;
        ASSERT_EQ(lstat(file.c_str(), &before), 0);

        const std::string first = getWorkflowId(nullptr, kJrxWorkflowId);
        const std::string second = getWorkflowId(nullptr, kJrxWorkflowId);
        if (c.used) {
            EXPECT_EQ(first, c.content) << c.what;
            EXPECT_EQ(second, c.content) << c.what;
        } else {
            EXPECT_TRUE(isGuid(first, true)) << c.what << ": " << first;
            EXPECT_EQ(first.find("secret"), std::string::npos) << c.what << ": " << first;
            EXPECT_NE(first, c.content.substr(0, kWorkflowIdLength)) << c.what;
            EXPECT_NE(first, second) << c.what << ": stored in root's file";
        }
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0) << c.what << ": removed";
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_uid, 0u) << c.what;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(readFile(file), c.content) << c.what;
    }
}

TEST_F(WorkflowIdentifiersTest, SessionGuidAndOutputPathPerProcess) {
    // Each child is a fresh process: the values are made once per process.
    auto report = [] {
        const std::string guid = getSessionGuid();
        const std::string path = getBSoutputXMLfilePath(nullptr);
        const bool stable = getSessionGuid() == guid && getBSoutputXMLfilePath(nullptr) == path;
        return guid + "\n" + path + "\n" + (stable ? "stable" : "changed");
    };
    const std::string one = inChild(report);
    const std::string two = inChild(report);
    const size_t n1 = one.find('\n');
    const std::string guid1 = one.substr(0, n1);
    EXPECT_TRUE(isGuid(guid1, true)) << one;
    EXPECT_EQ(one.substr(n1 + 1), folder_ + "/" + guid1 + ".xml\nstable");
    EXPECT_NE(one, two);
    struct stat st;
    EXPECT_EQ(stat(folder_.c_str(), &st), 0);
}

TEST(WorkflowIdentifierDefaults, Texts) {
    EXPECT_EQ(std::string(kDefaultSessionGuid), "{SDEFAULT-D7CA-4F31-B4C0-15DB86C98250}");
    EXPECT_EQ(std::string(kDefaultWorkflowId), "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}");
    EXPECT_EQ(std::string(kDefaultWorkflowId).size(), kWorkflowIdLength);
}

}  // namespace
