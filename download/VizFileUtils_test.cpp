/*
 * Exercises the file utilities in a temporary folder per test. It covers the number parsing and
 * conversion rules, file-name checks, and creation with exact modes that refuses links. It also
 * covers deletion, folder trees removed without following links, renames that never replace,
 * atomic writes and home-folder lookup against the test home environment.
 */
#include "download/VizFileUtils.h"
#include "download/EngineTestHome.h"
#include "testing/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Set up during static initialisation so the home environment exists before any test runs;
// HomeFolders compares against env->home.
static auto* env = engine_test::homeEnvironment();

namespace {

using testsupport::readFile;
using testsupport::writeFile;

class VizFileUtilsTest : public ::testing::Test {
protected:
    // Each fixture test gets a fresh folder, and TearDown removes the whole tree afterwards.
    void SetUp() override { dir = engine_test::makeTempFolder("vizfiles"); }
    void TearDown() override { engine_test::removeTree(dir); }
    std::string dir;
};

}  // namespace

TEST(VizFileUtils, ParseUInt64) {
    struct {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"", true, 0},
        {"0", true, 0},
        {"5242880", true, 5242880},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", true, 0},  // wraps
        {"12a", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
    };
    for (const auto& c : cases) {
        // Seeding out with 99 shows each call overwrites it, with 0 on failure.
        uint64_t out = 99;
        EXPECT_EQ(c.ok, vizParseUInt64(c.text, static_cast<uint32_t>(strlen(c.text)), out)) << c.text;
        EXPECT_EQ(c.value, out) << c.text;
    }
    uint64_t out = 1;
    EXPECT_FALSE(vizParseUInt64(nullptr, 3, out));
    // A null pointer is accepted only with length 0.
    EXPECT_TRUE(vizParseUInt64(nullptr, 0, out));
}

TEST(VizFileUtils, Conversions) {
    std::string s;
    EXPECT_TRUE(vizUInt64ToString(18446744073709551615ull, s));
    EXPECT_EQ("18446744073709551615", s);
    int n = 0;
    EXPECT_TRUE(vizStringToInt("42abc", n));
    EXPECT_EQ(42, n);
    std::string copy;
    EXPECT_TRUE(vizCopyString("x", copy));
    EXPECT_EQ("x", copy);
}

TEST(VizFileUtils, PlainFileNames) {
    EXPECT_TRUE(vizIsPlainFileName("a.bin"));
    // A name that merely starts with dots is still plain.
    EXPECT_TRUE(vizIsPlainFileName("..a"));
    EXPECT_FALSE(vizIsPlainFileName(""));
    EXPECT_FALSE(vizIsPlainFileName("."));
    EXPECT_FALSE(vizIsPlainFileName(".."));
    EXPECT_FALSE(vizIsPlainFileName("a/b"));
    EXPECT_FALSE(vizIsPlainFileName(std::string("a\0b", 3)));
}

TEST_F(VizFileUtilsTest, CreateFileNeverFollowsALink) {
    const std::string file = dir + "/new.bin";
    int err = 0;
    ASSERT_TRUE(vizCreateLocalFile(file, &err));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);

    const std::string target = dir + "/target";
    writeFile(target, "keep");
    const std::string link = dir + "/link";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // Creating through a link fails and leaves the link target's content intact.
    EXPECT_FALSE(vizCreateLocalFile(link, &err));
    EXPECT_EQ(62, err);  // too many levels of links, in the reported numbering
    EXPECT_EQ("keep", readFile(target));

    EXPECT_FALSE(vizCreateLocalFile(dir + "/no/such/folder/f", &err));
    // A missing parent folder is not created; the error is the mapped open error.
    EXPECT_EQ(2, err);

    ASSERT_TRUE(vizCreatePrivateFile(dir + "/meta.prvd", &err));
    ASSERT_EQ(0, stat((dir + "/meta.prvd").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(VizFileUtilsTest, DeleteFile) {
    int err = 0;
    EXPECT_FALSE(deleteFile(nullptr, &err));
    EXPECT_EQ(-80, err);
    EXPECT_TRUE(deleteFile((dir + "/nothing").c_str(), &err));
    const std::string file = dir + "/f";
    writeFile(file, "x");
    EXPECT_TRUE(deleteFile(file.c_str(), &err));
    EXPECT_FALSE(vizFileExists(file));
}

TEST_F(VizFileUtilsTest, FolderTreesGoWithoutFollowingLinks) {
    const std::string outside = dir + "/outside";
    ASSERT_TRUE(vizCreateFolder(outside, nullptr));
    writeFile(outside + "/precious", "keep");

    const std::string tree = dir + "/a/b/c";
    int err = 0;
    ASSERT_TRUE(vizCreateFolder(tree, &err));
    EXPECT_TRUE(vizFolderExists(tree));
    EXPECT_TRUE(vizCreateFolder(tree, &err));  // existing folder
    writeFile(tree + "/f", "x");
    // The link inside the tree points outside it; the check after removal shows that the walk
    // removed the link without entering the link's target.
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/link").c_str()));
    ASSERT_TRUE(vizRemoveFolder(dir + "/a", &err));
    EXPECT_FALSE(vizFolderExists(dir + "/a"));
    EXPECT_EQ("keep", readFile(outside + "/precious"));

    writeFile(dir + "/file", "x");
    // An existing file at the path makes vizCreateFolder fail, and so does creating a folder
    // beneath that file.
    EXPECT_FALSE(vizCreateFolder(dir + "/file", &err));
    EXPECT_FALSE(vizCreateFolder(dir + "/file/sub", &err));
    EXPECT_TRUE(vizFolderExists(dir + "/file"));  // a file counts
    EXPECT_FALSE(vizRemoveFolder(dir + "/none", &err));
    // Removing a missing folder fails with the same code as renaming a missing source below.
    EXPECT_EQ(4, err);
}

TEST_F(VizFileUtilsTest, RenameNeverReplaces) {
    const std::string from = dir + "/f.prvdownload";
    const std::string to = dir + "/f";
    writeFile(from, "new");
    writeFile(to, "old");
    int err = 0;
    EXPECT_FALSE(renameFile(to.c_str(), from.c_str(), &err));
    // The existing target blocks the rename, and both files keep their content.
    EXPECT_EQ(516, err);
    EXPECT_EQ("old", readFile(to));
    EXPECT_EQ("new", readFile(from));

    ASSERT_EQ(0, unlink(to.c_str()));
    EXPECT_TRUE(renameFile(to.c_str(), from.c_str(), &err));
    EXPECT_EQ("new", readFile(to));
    EXPECT_FALSE(vizFileExists(from));

    EXPECT_FALSE(renameFile(nullptr, from.c_str(), &err));
    EXPECT_FALSE(renameFile(to.c_str(), (dir + "/missing").c_str(), &err));
    EXPECT_EQ(4, err);
}

TEST_F(VizFileUtilsTest, WriteDataAtomically) {
    const std::string file = dir + "/out";
    EXPECT_FALSE(vizWriteDataToFile("", "x"));
    // The embedded NUL is written through, since the write uses the data's size rather than
    // stopping at the first zero byte.
    ASSERT_TRUE(vizWriteDataToFile(file, std::string("a\0b", 3)));
    EXPECT_EQ(std::string("a\0b", 3), readFile(file));
    ASSERT_TRUE(vizWriteDataToFile(file, "second"));
    EXPECT_EQ("second", readFile(file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // A missing folder makes the temporary file fail, so nothing is written.
    EXPECT_FALSE(vizWriteDataToFile(dir + "/no/such/out", "x"));
}

TEST(VizFileUtils, HomeFolders) {
    std::string home;
    ASSERT_TRUE(vizGetConsoleUserHomeFolder(home));
    EXPECT_EQ(env->home, home);
    std::string own;
    EXPECT_TRUE(vizGetHomeFolder(own));
    EXPECT_FALSE(own.empty());
}
