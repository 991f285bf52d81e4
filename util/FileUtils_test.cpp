/*
 * Tests FileUtils' path-text helpers, special-folder lookup, folder creation and deletion, search
 * by extension, text reading and writing, and file copying and removal, all inside a temporary
 * folder. The FileUtilsTest fixture points the platform settings at a fake local root and at a
 * fake console user's home under that folder, so special-folder lookups resolve there; TearDown
 * resets the settings to empty. Checks that need ownership changes or links planted across users
 * skip or stop early unless the effective uid is 0. Results are checked through file modes,
 * owners, contents, and the exact lines a RecordingLogger kept.
 */
#include "util/FileUtils.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "platform/Users.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::isFolder;
using testsupport::pathExists;
using testsupport::readFile;
using testsupport::RecordingLogger;
using testsupport::writeFile;

// Keeps only the permission and special bits (07777). lstat reports a link's own mode, not its
// target's. Returns 0 when the path is missing.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Reports the owner of the path itself, not of a link's target, and (uid_t)-1 when lstat fails.
uid_t ownerOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A temporary local root and a fake console user whose home lies under it.
class FileUtilsTest : public ::testing::Test {
protected:
    // Makes the root and home folders, then installs the settings. consoleUser reads the
    // configured user back into consoleUid_ and consoleGid_, and the ownership checks compare
    // against those values.
    void SetUp() override {
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        home_ = dir_ + "/home/user";
        ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir_ + "/home").c_str(), 0755));
        ASSERT_EQ(0, mkdir(home_.c_str(), 0755));
        platform::Settings::useValues(
            {{"folders.root", root_}, {"users.console_user", "nobody"}, {"users.home", home_}});
        std::string name;
        ASSERT_TRUE(platform::Users::consoleUser(consoleUid_, name, consoleGid_));
        // The home belongs to its user, as a real one does.
        if (geteuid() == 0) {
            ASSERT_EQ(0, chown(home_.c_str(), consoleUid_, consoleGid_));
        }
    }
    // Empty settings keep one test's root and home from reaching the next test.
    void TearDown() override { platform::Settings::useValues({}); }

    // Member initialisers run before SetUp, so the folder exists by the time SetUp reads its path.
    testsupport::TempFolder folder_{"fileutils"};
    std::string dir_, root_, home_;
    uid_t consoleUid_ = 0;
    gid_t consoleGid_ = 0;
};

TEST_F(FileUtilsTest, SpecialFolderTableResolvesIntoTheLocalAndUserTrees) {
    const std::string support = root_ + "/Library/Application Support";
    const std::string userSupport = home_ + "/Library/Application Support";
    const std::string shared = root_ + "/Users/Shared";
    // Maps each id that should resolve to the exact expected text: local paths under root_, user
    // paths under home_, shared paths under root_/Users/Shared, and one fixed /tmp. The comparison
    // is exact text, so a trailing slash on two of the entries is part of the expected result.
    const std::map<int, std::string> table = {
        {0, root_ + "/Applications"},
        {2, support},
        {3, support},
        {10, home_ + "/Documents"},
        {12, userSupport},
        {13, shared},
        {15, "/tmp"},
        {18, support + "/Tarvo"},
        {19, userSupport + "/Tarvo"},
        {20, shared + "/Tarvo"},
        {21, support + "/Tarvo/QUIL"},
        {22, userSupport + "/Tarvo/QUIL"},
        {23, shared + "/Tarvo/QUIL"},
        {24, root_ + "/Applications/Utilities/Pravik/"},
        {25, support + "/Tarvo/QUIL/Vexapp"},
        {26, userSupport + "/Tarvo/QUIL/Vexapp"},
        {27, support + "/Tarvo/Pravik/PRVRefs"},
        {28, support + "/Tarvo/HSTRefs"},
        {29, support + "/Tarvo/Hearthset"},
        {30, root_ + "/Applications/Utilities/Tarvo Skyloom/"},
        {31, root_ + "/Library/Preferences"},
        {32, home_ + "/Library/Logs"},
    };
    // path starts as "before" to show that a successful lookup replaces it instead of appending to
    // it.
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.first);
        std::string path = "before";
        EXPECT_TRUE(FileUtils::getSpecialFolderPath(entry.first, path));
        EXPECT_EQ(entry.second, path);
    }
    // The base folders were made: local ones 0755, user ones 0700 and owned
    // by the console user.
    EXPECT_TRUE(isFolder(support));
    EXPECT_EQ(0755u, modeOf(support));
    EXPECT_EQ(0755u, modeOf(root_ + "/Applications/Utilities"));
    // Only base folders are made on disk; the name suffixes appended to them are not created.
    EXPECT_FALSE(pathExists(support + "/Tarvo"));  // suffixes are not created
    for (const std::string& p : {home_ + "/Library", userSupport, home_ + "/Documents", home_ + "/Library/Logs"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(isFolder(p));
        // User folders come out 0700, unlike the 0755 local ones checked above.
        EXPECT_EQ(0700u, modeOf(p));
        if (geteuid() == 0) {
            EXPECT_EQ(consoleUid_, ownerOf(p));
        }
    }
    // The process's own home folder and the program's location.
    std::string home;
    EXPECT_TRUE(FileUtils::getSpecialFolderPath(9, home));
    EXPECT_FALSE(home.empty());
    std::string program, parent, location;
    EXPECT_TRUE(FileUtils::getSpecialFolderPath(16, program));
    EXPECT_TRUE(FileUtils::getSpecialFolderPath(17, parent));
    // /proc/self/exe names the running test binary. The binary is not in a bundle, so id 16 must
    // equal that path exactly.
    char exe[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(exe, program);  // the test is not inside a bundle
    // The parent is the text before the last slash; for example, /x/y/test gives /x/y.
    EXPECT_EQ(program.substr(0, program.rfind('/')), parent);
    FileUtils::getProgramLocation(location);
    EXPECT_EQ(program, location);
    std::string tarvo;
    // Must agree with the user support path plus its suffix, the same text id 19 returns.
    FileUtils::getConsoleUserTarvoFolder(tarvo);
    EXPECT_EQ(userSupport + "/Tarvo", tarvo);
}

TEST_F(FileUtilsTest, IdsWithoutAFolderLeaveThePathAlone) {
    // Covers a negative id, gaps in the table and ids past its end. Each returns false and leaves
    // path exactly as it was.
    for (int id : {-1, 1, 4, 5, 6, 7, 8, 11, 14, 33, 1000}) {
        SCOPED_TRACE(id);
        std::string path = "unchanged";
        EXPECT_FALSE(FileUtils::getSpecialFolderPath(id, path));
        EXPECT_EQ("unchanged", path);
    }
}

TEST_F(FileUtilsTest, AFailedBaseLookupFailsInsteadOfAppendingToStaleText) {
    // "Library" is a file, so no Application Support folder can be made.
    writeFile(root_ + "/Library", "in the way");
    // Every id built on that support folder fails, instead of appending its suffix to whatever
    // text path held.
    for (int id : {2, 18, 21, 25, 27, 28, 29}) {
        SCOPED_TRACE(id);
        std::string path = "stale";
        EXPECT_FALSE(FileUtils::getSpecialFolderPath(id, path));
        EXPECT_EQ("stale", path);
    }
    // A local root that is no absolute path resolves nothing, and nothing is
    // made at the filesystem root or in the working folder.
    platform::Settings::useValues(
        {{"folders.root", "relative/root"}, {"users.console_user", "nobody"}, {"users.home", "relative/home"}});
    for (int id : {0, 13, 19, 22, 24, 26, 30, 32}) {
        SCOPED_TRACE(id);
        std::string path = "stale";
        EXPECT_FALSE(FileUtils::getSpecialFolderPath(id, path));
        EXPECT_EQ("stale", path);
    }
    EXPECT_FALSE(pathExists("relative"));
}

TEST_F(FileUtilsTest, UserFoldersNeverFollowALinkPlantedInTheHome) {
    // Root is needed so the home can belong to another user; a link inside a home owned by someone
    // else is refused.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    const std::string victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    // home_/Library becomes a link to victim, so following it would create Logs or Application
    // Support inside victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (home_ + "/Library").c_str()));
    // Every user-tree id that goes through Library fails and keeps the stale text.
    for (int id : {12, 19, 22, 26, 32}) {
        SCOPED_TRACE(id);
        std::string path = "stale";
        EXPECT_FALSE(FileUtils::getSpecialFolderPath(id, path));
        EXPECT_EQ("stale", path);
    }
    std::vector<std::string> inside;
    // The recursive search over victim must come back empty after the lookups.
    FileUtils::findFilesWithExtension(victim, "", inside, true);
    EXPECT_TRUE(inside.empty());
    EXPECT_FALSE(pathExists(victim + "/Logs"));
    EXPECT_FALSE(pathExists(victim + "/Application Support"));
}

TEST(FileUtilsPathTest, PathTextOperations) {
    struct Case {
        std::string path, component, expected;
        bool result;
    };
    // appendPathComponent joins with exactly one slash however many appear on either side, so "a/"
    // plus "//b" gives "a/b". An empty path or component returns false and leaves the path
    // unchanged.
    for (const Case& c : std::vector<Case>{{"a/", "//b", "a/b", true},
                                           {"a", "b", "a/b", true},
                                           {"/", "b", "/b", true},
                                           {"a", "", "a", false},
                                           {"", "b", "", false}}) {
        std::string p = c.path;
        EXPECT_EQ(c.result, FileUtils::appendPathComponent(p, c.component)) << c.path;
        EXPECT_EQ(c.expected, p) << c.path << " + " << c.component;
    }
    // All trailing slashes go, even down to nothing ("///" gives ""). Only empty input returns
    // false.
    for (const Case& c : std::vector<Case>{
             {"a///", "", "a", true}, {"///", "", "", true}, {"a/b", "", "a/b", true}, {"", "", "", false}}) {
        std::string p = c.path;
        EXPECT_EQ(c.result, FileUtils::removeTrailingSlashes(p)) << c.path;
        EXPECT_EQ(c.expected, p);
    }
    // A bare name's parent is ".", root stays "/", and a trailing slash is dropped first, so
    // "a/b/" gives "a". Empty input fails.
    for (const Case& c : std::vector<Case>{{"a/b", "", "a", true},
                                           {"b", "", ".", true},
                                           {"/", "", "/", true},
                                           {"/a", "", "/", true},
                                           {"a/b/", "", "a", true},
                                           {"", "", "", false}}) {
        std::string p = c.path;
        EXPECT_EQ(c.result, FileUtils::getParentFolder(p)) << c.path;
        EXPECT_EQ(c.expected, p);
    }
    std::string name = "unchanged";
    // A name with no slash still returns true but leaves name untouched. A trailing slash yields
    // an empty name.
    EXPECT_TRUE(FileUtils::getLastPathComponent("plain", name));
    EXPECT_EQ("unchanged", name);
    EXPECT_TRUE(FileUtils::getLastPathComponent("a/b/", name));
    EXPECT_EQ("", name);
    EXPECT_TRUE(FileUtils::getLastPathComponent("a/b/c.xml", name));
    EXPECT_EQ("c.xml", name);
}

TEST_F(FileUtilsTest, ExistenceAndAncestors) {
    bool isFolder = true;
    // A missing path returns false and also resets isFolder to false.
    EXPECT_FALSE(FileUtils::pathExistsWithType(dir_ + "/none", isFolder));
    EXPECT_FALSE(isFolder);
    writeFile(dir_ + "/f", "x");
    EXPECT_TRUE(FileUtils::pathExistsWithType(dir_ + "/f", isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(FileUtils::pathExistsWithType(dir_, isFolder));
    EXPECT_TRUE(isFolder);
    // Three missing levels below dir_ resolve to dir_, and an existing file is its own nearest
    // ancestor.
    EXPECT_EQ(dir_, FileUtils::findExistingAncestor(dir_ + "/x/y/z"));
    EXPECT_EQ(dir_ + "/f", FileUtils::findExistingAncestor(dir_ + "/f"));
}

TEST_F(FileUtilsTest, CreatesFoldersWithTheAncestorsOwnerAndMode0775) {
    // Root is needed to chown the starting folder to the console user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create folders for another user";
    const std::string owned = dir_ + "/owned";
    ASSERT_EQ(0, mkdir(owned.c_str(), 0755));
    ASSERT_EQ(0, chown(owned.c_str(), consoleUid_, consoleGid_));
    RecordingLogger logger;
    const std::string deep = owned + "/a/b/c";
    // With true, each new level takes the owner and group of the nearest existing ancestor, here
    // owned, and gets mode 0775.
    ASSERT_TRUE(FileUtils::createDirectory(deep, true, &logger));
    for (const std::string& p : {owned + "/a", owned + "/a/b", deep}) {
        SCOPED_TRACE(p);
        struct stat st;
        ASSERT_EQ(0, lstat(p.c_str(), &st));
        EXPECT_EQ(consoleUid_, st.st_uid);
        EXPECT_EQ(consoleGid_, st.st_gid);
        EXPECT_EQ(0775u, st.st_mode & 07777);
    }
    // Log lines are compared exactly as level|component|text, including their odd spacing, so
    // rewording a message breaks these checks.
    EXPECT_TRUE(logger.has("30|FileUtils| shouldSetPermission is true, parent folder found  =  " + owned + " "));
    EXPECT_TRUE(logger.has("30|FileUtils|shouldSetPermission is true,owner =" + std::to_string(consoleUid_) +
                           ",group =" + std::to_string(consoleGid_)));
    // Existing folders count as success; a file in the way does not.
    EXPECT_TRUE(FileUtils::createDirectoryWithPermissions(deep, &logger, true));
    writeFile(owned + "/file", "x");
    // A regular file partway along the path fails the creation and logs the full requested path.
    EXPECT_FALSE(FileUtils::createDirectory(owned + "/file/sub", false, &logger));
    EXPECT_TRUE(logger.has("50|FileUtils|Failed to create directory at path ex " + owned + "/file/sub "));
}

TEST_F(FileUtilsTest, FolderCreationWithoutPermissionsAndThroughPlantedLinks) {
    const std::string made = dir_ + "/plain/x/y";
    // Without the ownership flag, the new leaf folder gets mode 0755.
    ASSERT_TRUE(FileUtils::createDirectory(made));
    EXPECT_TRUE(isFolder(made));
    EXPECT_EQ(0755u, modeOf(made));
    // The link checks below need root to hand userdir to another user.
    if (geteuid() != 0) return;
    // A link planted in a folder that another user can write is not followed.
    const std::string victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    const std::string userDir = dir_ + "/userdir";
    ASSERT_EQ(0, mkdir(userDir.c_str(), 0755));
    // userdir belongs to the console user, so its link is refused and nothing appears in victim.
    ASSERT_EQ(0, chown(userDir.c_str(), consoleUid_, consoleGid_));
    ASSERT_EQ(0, symlink(victim.c_str(), (userDir + "/link").c_str()));
    EXPECT_FALSE(FileUtils::createDirectory(userDir + "/link/sub"));
    EXPECT_FALSE(pathExists(victim + "/sub"));
    // A link in a folder only root can write is followed.
    ASSERT_EQ(0, symlink(victim.c_str(), (dir_ + "/rootlink").c_str()));
    EXPECT_TRUE(FileUtils::createDirectory(dir_ + "/rootlink/sub"));
    EXPECT_TRUE(isFolder(victim + "/sub"));
}

TEST_F(FileUtilsTest, RootNeverFollowsLinksPlantedInAUsersFolder) {
    // Copy, delete and remove each refuse to act through a link that sits in a user-owned folder.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    writeFile(victim + "/keep", "precious");
    ASSERT_EQ(0, mkdir((victim + "/sub").c_str(), 0755));
    const std::string userDir = dir_ + "/userdir";
    ASSERT_EQ(0, mkdir(userDir.c_str(), 0755));
    ASSERT_EQ(0, chown(userDir.c_str(), consoleUid_, consoleGid_));
    ASSERT_EQ(0, symlink(victim.c_str(), (userDir + "/link").c_str()));
    writeFile(dir_ + "/src", "data");
    // Mode 0777 on the source sets up the last check: root's copy comes out 0755, without group or
    // other write.
    ASSERT_EQ(0, chmod((dir_ + "/src").c_str(), 0777));
    EXPECT_FALSE(FileUtils::copyFile(dir_ + "/src", userDir + "/link/copied", true));
    EXPECT_FALSE(pathExists(victim + "/copied"));
    EXPECT_FALSE(FileUtils::deleteDirectory(userDir + "/link/sub", true));
    EXPECT_TRUE(isFolder(victim + "/sub"));
    EXPECT_FALSE(FileUtils::removeFile(userDir + "/link/keep"));
    EXPECT_EQ("precious", readFile(victim + "/keep"));
    // The link itself may go; what it points to stays.
    EXPECT_TRUE(FileUtils::deleteDirectory(userDir, true));
    EXPECT_EQ("precious", readFile(victim + "/keep"));
    // A copy root makes is not writable by group or others.
    ASSERT_TRUE(FileUtils::copyFile(dir_ + "/src", dir_ + "/copy", false));
    EXPECT_EQ(0755u, modeOf(dir_ + "/copy"));
}

TEST_F(FileUtilsTest, DeletesFoldersWithoutFollowingLinks) {
    RecordingLogger logger;
    // An empty path fails.
    EXPECT_FALSE(FileUtils::deleteDirectory("", false));
    const std::string tree = dir_ + "/tree";
    ASSERT_TRUE(FileUtils::createDirectory(tree + "/sub/deeper"));
    writeFile(tree + "/sub/file", "x");
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    writeFile(outside + "/keep", "precious");
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/sub/link").c_str()));
    // Not recursive: a non-empty folder stays, nothing logged.
    EXPECT_FALSE(FileUtils::deleteDirectory(tree, nullptr, false, false, &logger, true));
    EXPECT_TRUE(pathExists(tree + "/sub/file"));
    EXPECT_TRUE(logger.lines.empty());
    // Recursive: the tree goes, the link's target stays.
    EXPECT_TRUE(FileUtils::deleteDirectory(tree, true, false, &logger, true));
    EXPECT_FALSE(pathExists(tree));
    EXPECT_EQ("precious", readFile(outside + "/keep"));
    EXPECT_TRUE(logger.has("30|FileUtils|Successfully deleted directory from path: " + tree + ". Recursive: 1"));
    // An empty folder goes without the flag; a missing one fails with a message.
    ASSERT_TRUE(FileUtils::createDirectory(tree));
    EXPECT_TRUE(FileUtils::deleteDirectory(tree, false));
    logger.lines.clear();
    // A missing folder logs exactly one line. Only its prefix is fixed; the system error text
    // after it is not checked.
    EXPECT_FALSE(FileUtils::deleteDirectory(tree, true, false, &logger, false));
    ASSERT_EQ(1u, logger.lines.size());
    EXPECT_EQ(0u, logger.lines[0].find("40|FileUtils|Failed to remove file. Error: "));
    // A link given as the folder is removed itself.
    ASSERT_EQ(0, symlink(outside.c_str(), (dir_ + "/dirlink").c_str()));
    // A link given as the folder itself is unlinked, and its target keeps its file.
    EXPECT_TRUE(FileUtils::deleteDirectory(dir_ + "/dirlink", true));
    EXPECT_FALSE(pathExists(dir_ + "/dirlink"));
    EXPECT_EQ("precious", readFile(outside + "/keep"));
}

TEST_F(FileUtilsTest, FindsFilesByExtension) {
    const std::string top = dir_ + "/find";
    // This makes sub/pkg.xml a folder, so the recursive results show that matching folders are
    // listed too.
    ASSERT_TRUE(FileUtils::createDirectory(top + "/sub/pkg.xml"));
    writeFile(top + "/a.xml", "");
    // ".xml" has no name before the dot and "b.XML" differs in case; neither appears in the
    // results.
    writeFile(top + "/.xml", "");
    writeFile(top + "/b.XML", "");
    writeFile(top + "/c.txt", "");
    writeFile(top + "/sub/d.xml", "");
    // A link to a folder is neither entered nor matched as a folder.
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_TRUE(FileUtils::createDirectory(elsewhere));
    writeFile(elsewhere + "/hidden.xml", "");
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (top + "/sub/link").c_str()));
    std::vector<std::string> flat, flatDot, deep;
    // The extension matches the same files with or without a leading dot.
    EXPECT_TRUE(FileUtils::findFilesWithExtension(top, "xml", flat, false));
    EXPECT_TRUE(FileUtils::findFilesWithExtension(top, ".xml", flatDot, false));
    EXPECT_EQ(std::vector<std::string>{top + "/a.xml"}, flat);
    EXPECT_EQ(flat, flatDot);
    // A trailing slash on the start folder does not double the slashes in results. The link is not
    // entered, so hidden.xml is absent, and the results must come in this order.
    EXPECT_TRUE(FileUtils::findFilesWithExtension(top + "/", "xml", deep, true));
    EXPECT_EQ((std::vector<std::string>{top + "/a.xml", top + "/sub/d.xml", top + "/sub/pkg.xml"}), deep);
    std::vector<std::string> none;
    // A missing folder is no error: true, with no results.
    EXPECT_TRUE(FileUtils::findFilesWithExtension(top + "/missing", "xml", none, true));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileUtilsTest, ReadsAndWritesText) {
    const std::string path = dir_ + "/text.txt";
    std::string content = "unchanged";
    // A missing file fails and leaves content as it was.
    EXPECT_FALSE(FileUtils::readFileToString(path, content));
    EXPECT_EQ("unchanged", content);
    // An empty path fails.
    EXPECT_FALSE(FileUtils::writeStringToFile("", "x"));
    ASSERT_TRUE(FileUtils::writeStringToFile(path, "caf\xc3\xa9\n"));
    // A second write replaces the whole earlier content.
    ASSERT_TRUE(FileUtils::writeStringToFile(path, "caf\xc3\xa9 2\n"));  // replaces
    EXPECT_TRUE(FileUtils::readFileToString(path, content));
    EXPECT_EQ("caf\xc3\xa9 2\n", content);
    // Written files get mode 0644.
    EXPECT_EQ(0644u, modeOf(path));
    // UTF-16 with a byte-order mark becomes UTF-8.
    writeFile(path, std::string("\xff\xfe"
                                "c\0a\0f\0\xe9\0",
                                10));
    EXPECT_TRUE(FileUtils::readFileToString(path, content));
    EXPECT_EQ("caf\xc3\xa9", content);
    // Neither UTF-8 nor UTF-16.
    writeFile(path, std::string("\xff\xfe\x00", 3));
    content = "unchanged";
    EXPECT_FALSE(FileUtils::readFileToString(path, content));
    EXPECT_EQ("unchanged", content);
    // Unlike copyFile, writing does not create missing parent folders.
    EXPECT_FALSE(FileUtils::writeStringToFile(dir_ + "/no/folder/x", "x"));
}

TEST_F(FileUtilsTest, CopiesAndRemovesFiles) {
    RecordingLogger logger;
    const std::string src = dir_ + "/src.txt";
    const std::string dst = dir_ + "/out/nested/dst.txt";
    writeFile(src, "one");
    ASSERT_EQ(0, chmod(src.c_str(), 0640));
    // copyFile creates the missing out/nested folders and keeps the source's mode, 0640.
    ASSERT_TRUE(FileUtils::copyFile(src, dst, false, 0, 0, &logger));
    EXPECT_EQ("one", readFile(dst));
    EXPECT_EQ(0640u, modeOf(dst));
    writeFile(src, "two");
    // Without overwrite, an existing destination fails, is logged, and keeps its old content.
    EXPECT_FALSE(FileUtils::copyFile(src, dst, false, 0, 0, &logger));
    EXPECT_TRUE(logger.has("50|FileUtils|Error Failed to copy src file '" + src + "' to dst file '" + dst + "'."));
    EXPECT_EQ("one", readFile(dst));
    EXPECT_TRUE(FileUtils::copyFile(src, dst, true, 0, 0, &logger));
    EXPECT_EQ("two", readFile(dst));

    // A link planted at the destination is never written through.
    const std::string target = dir_ + "/target";
    writeFile(target, "precious");
    const std::string planted = dir_ + "/planted";
    ASSERT_EQ(0, symlink(target.c_str(), planted.c_str()));
    // Without overwrite, the link at the destination counts as existing. With overwrite, the link
    // itself is replaced by a regular file and its target is left unchanged.
    EXPECT_FALSE(FileUtils::copyFile(src, planted, false));
    EXPECT_EQ("precious", readFile(target));
    EXPECT_TRUE(FileUtils::copyFile(src, planted, true));
    EXPECT_EQ("precious", readFile(target));
    EXPECT_EQ("two", readFile(planted));

    // Folders are copied whole, links inside as links.
    ASSERT_TRUE(FileUtils::createDirectory(dir_ + "/tree/sub"));
    writeFile(dir_ + "/tree/sub/f", "f");
    ASSERT_EQ(0, symlink("../sub/f", (dir_ + "/tree/sub/l").c_str()));
    // Folders are copied recursively, and the link l is recreated with its own relative text
    // rather than its target's content.
    ASSERT_TRUE(FileUtils::copyFile(dir_ + "/tree", dir_ + "/copy", true));
    EXPECT_EQ("f", readFile(dir_ + "/copy/sub/f"));
    char link[64] = {0};
    // readlink returns 8, the length of "../sub/f". The buffer was zero-filled, so the string
    // comparison works.
    EXPECT_EQ(8, readlink((dir_ + "/copy/sub/l").c_str(), link, sizeof link));
    EXPECT_STREQ("../sub/f", link);
    // A folder is not copied into itself.
    EXPECT_FALSE(FileUtils::copyFile(dir_ + "/tree", dir_ + "/tree/sub/again", false));
    EXPECT_FALSE(pathExists(dir_ + "/tree/sub/again"));
    // A missing source fails without touching the destination folder.
    EXPECT_FALSE(FileUtils::copyFile(dir_ + "/none", dir_ + "/copy2", false));

    // Removing: nothing there is success; a link goes, its target stays.
    EXPECT_TRUE(FileUtils::removeFile(dir_ + "/none"));
    EXPECT_TRUE(FileUtils::removeFile(planted));
    EXPECT_FALSE(pathExists(planted));
    ASSERT_EQ(0, symlink(target.c_str(), planted.c_str()));
    EXPECT_TRUE(FileUtils::removeFile(planted));
    EXPECT_EQ("precious", readFile(target));
    // removeFile removes an empty folder but fails on one that holds entries.
    EXPECT_FALSE(FileUtils::removeFile(dir_ + "/copy"));  // a folder with entries
    ASSERT_EQ(0, mkdir((dir_ + "/empty").c_str(), 0755));
    EXPECT_TRUE(FileUtils::removeFile(dir_ + "/empty"));
    // Overwriting over a folder that holds entries fails with its message.
    logger.lines.clear();
    // Overwriting fails because the destination folder cannot be deleted first, and the message
    // names that folder.
    EXPECT_FALSE(FileUtils::copyFile(src, dir_ + "/copy", true, 0, 0, &logger));
    EXPECT_TRUE(logger.has("50|FileUtils|Unable to delete destination file '" + dir_ + "/copy'."));
}

}  // namespace
