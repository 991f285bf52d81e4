// The preference store's string, file, folder and Base64 helpers.
#include "prefs/util/NativeUtils.h"

#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempFolder;

// The test home is registered once for the whole program, and the folder lookups below resolve
// into it.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

class NativeUtilsTest : public ::testing::Test {
protected:
    // Settings are restored after each test because the folder test points folders.root elsewhere.
    void TearDown() override { prefstest::useSettings(); }
    TempFolder folder{"native-utils"};
};

TEST_F(NativeUtilsTest, StringConversionsCopyAndPrintDecimal) {
    std::string out = "old";
    EXPECT_TRUE(utilNativeStringToString("text", out));
    EXPECT_EQ("text", out);
    EXPECT_TRUE(utilCStringToString(nullptr, out));
    EXPECT_EQ("", out);
    // The copy keeps bytes after an embedded NUL, unlike the const char* conversions.
    EXPECT_TRUE(utilCopyNativeString(std::string("a\0b", 3), out));
    EXPECT_EQ(std::string("a\0b", 3), out);
    EXPECT_TRUE(utilIntToNativeString(-5, out));
    EXPECT_EQ("-5", out);
    EXPECT_TRUE(utilIntToNativeString(1418675309, out));
    EXPECT_EQ("1418675309", out);
}

TEST_F(NativeUtilsTest, CreateDirectoryMakesTheMissingFoldersAndAcceptsWhatExists) {
    const std::string deep = folder.file("a/b/c");
    ASSERT_TRUE(utilCreateDirectory(deep));
    EXPECT_TRUE(testsupport::isFolder(folder.file("a")));
    EXPECT_TRUE(testsupport::isFolder(folder.file("a/b")));
    EXPECT_TRUE(testsupport::isFolder(deep));
    EXPECT_TRUE(utilCreateDirectory(deep));
    const std::string file = folder.write("file", "x");
    // A file already at the path counts as success and stays a file. Creating something below it
    // then fails.
    EXPECT_TRUE(utilCreateDirectory(file));
    EXPECT_FALSE(testsupport::isFolder(file));
    EXPECT_FALSE(utilCreateDirectory(file + "/below"));
}

TEST_F(NativeUtilsTest, FoldersAreNotFilesAndAreNeverDeleted) {
    EXPECT_FALSE(utilFileExistsAtPath(folder.path()));
    // Deleting a folder reports success and leaves the folder in place.
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(folder.path()));
    EXPECT_TRUE(testsupport::isFolder(folder.path()));
    EXPECT_FALSE(utilFileExistsAtPath(folder.file("missing")));
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(folder.file("missing")));

    const std::string file = folder.write("file", "x");
    EXPECT_TRUE(utilFileExistsAtPath(file));
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(file));
    EXPECT_FALSE(testsupport::pathExists(file));
}

TEST_F(NativeUtilsTest, DeletingALinkRemovesTheLinkNotWhatItNames) {
    const std::string target = folder.write("target", "keep");
    const std::string link = folder.file("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_TRUE(utilFileExistsAtPath(link));
    // The link counts as a file, and removing it leaves the target's contents as they were.
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(link));
    EXPECT_FALSE(testsupport::pathExists(link));
    EXPECT_EQ("keep", testsupport::readFile(target));
}

TEST_F(NativeUtilsTest, DeleteFailureIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root may remove files from a read-only folder";
    ASSERT_TRUE(utilCreateDirectory(folder.file("locked")));
    const std::string file = folder.write("locked/file", "x");
    // Without write permission on the folder, a non-root process cannot unlink the file inside it.
    ASSERT_EQ(0, chmod(folder.file("locked").c_str(), 0500));
    EXPECT_FALSE(utilDeleteFileIfExitsAtPath(file));
    EXPECT_TRUE(testsupport::pathExists(file));
    // The folder's permissions are restored so the temporary folder can be cleaned up.
    chmod(folder.file("locked").c_str(), 0700);
}

TEST_F(NativeUtilsTest, RemoveLastPathComponent) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/tmp/scratch.tiff", "/tmp"},
        {"/tmp/lock/", "/tmp"},
        {"/tmp/", "/"},
        {"/tmp", "/"},
        {"scratch.tiff", ""},
        {"/", "/"},
        {"a/b//c", "a/b"},
        {"", ""},
        {"/Users/x/Library/Application Support/Tarvo/QUIL/opm.db", "/Users/x/Library/Application Support/Tarvo/QUIL"},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        EXPECT_TRUE(utilRemoveLastPathComponent(path)) << c.in;
        EXPECT_EQ(c.out, path) << c.in;
    }
    // 0xFF can never appear in UTF-8, so the path is rejected and left exactly as it was.
    std::string invalid = "/tmp/\xff\xfe/x";
    EXPECT_FALSE(utilRemoveLastPathComponent(invalid));
    EXPECT_EQ("/tmp/\xff\xfe/x", invalid);
    std::string accented = "/tmp/caf\xc3\xa9/x";
    EXPECT_TRUE(utilRemoveLastPathComponent(accented));
    EXPECT_EQ("/tmp/caf\xc3\xa9", accented);
}

TEST_F(NativeUtilsTest, UserFoldersLieInTheConsoleUsersHome) {
    std::string out;
    ASSERT_TRUE(utilGetConsoleUserHomeFolder(out));
    EXPECT_EQ(prefstest::testHome(), out);
    ASSERT_TRUE(utilGetUserAppDataFolder(out));
    EXPECT_EQ(prefstest::testHome() + "/Library/Application Support", out);
    EXPECT_TRUE(testsupport::isFolder(out));
    // Pointing folders.root at the temporary folder lets the test see that the common folder's
    // parent is created but "Tarvo" itself is not.
    prefstest::useSettings({{"folders.root", folder.path()}});
    ASSERT_TRUE(utilGetCommonAppDataFolder(out));
    EXPECT_EQ(folder.path() + "/Library/Application Support/Tarvo", out);
    EXPECT_TRUE(testsupport::isFolder(folder.path() + "/Library/Application Support"));
    EXPECT_FALSE(testsupport::pathExists(out));
    ASSERT_TRUE(utilGetHomeFolder(out));
    EXPECT_FALSE(out.empty());
}

TEST_F(NativeUtilsTest, Base64OfTextsUpToTheirEndNeverBeyondTheLengthGiven) {
    const struct {
        const char* data;
        uint32_t length;
        const char* appended;
    } cases[] = {
        {"a", 1, "YQ=="},
        {"ab", 2, "YWI="},
        {"abc", 3, "YWJj"},
        {"abcd", 4, "YWJjZA=="},
        {"\xfb\xff", 2, "+/8="},
        {"abc\0def", 7, "YWJj"},  // the text ends at its NUL
        {"abcdef", 3, "YWJj"},    // the length bounds the read
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        std::string out = "kept:";
        EXPECT_TRUE(utilEncodeDataInBase64(c.data, c.length, out)) << c.data;
        EXPECT_EQ(std::string("kept:") + c.appended, out) << c.data;
    }
    // No NUL within the length: only `length` bytes are read.
    const char unterminated[3] = {'x', 'y', 'z'};
    std::string out;
    EXPECT_TRUE(utilEncodeDataInBase64(unterminated, 3, out));
    EXPECT_EQ("eHl6", out);
    out = "kept";
    // A zero length or a null pointer returns false before anything is appended, so out keeps
    // "kept".
    EXPECT_FALSE(utilEncodeDataInBase64("abc", 0, out));
    EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
    EXPECT_EQ("kept", out);
}

}  // namespace
