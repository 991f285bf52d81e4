#include "core/support/OwnedFile.h"
#include "testing/support/TempFolder.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OwnedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-ownedfile", "/tmp");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }
    std::string dir_;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(OwnedFileTest, FoldersAreMadeWithParentsAndNotWorldWritable) {
    OwnedFile::Owner me;
    me.valid = true;
    me.uid = geteuid();
    me.gid = getegid();
    const std::string deep = dir_ + "/a/b/c/";
    ASSERT_TRUE(OwnedFile::ensureFolder(deep, me));
    for (const std::string& p : {dir_ + "/a", dir_ + "/a/b", dir_ + "/a/b/c"}) {
        EXPECT_EQ(modeOf(p), 0755u) << p;
    }
    // An existing folder is left as it is; a file or a link in the way fails.
    chmod((dir_ + "/a").c_str(), 0700);
    EXPECT_TRUE(OwnedFile::ensureFolder(dir_ + "/a", me));
    EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
    std::ofstream(dir_ + "/file") << "x";
    EXPECT_FALSE(OwnedFile::ensureFolder(dir_ + "/file", me));
    ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
    EXPECT_FALSE(OwnedFile::ensureFolder(dir_ + "/link", me));
    EXPECT_FALSE(OwnedFile::ensureFolder("relative/path", me));
}

TEST_F(OwnedFileTest, LinksAreFollowedOnlyInFoldersNobodyElseCanChange) {
    const OwnedFile::Owner none;
    const std::string real = dir_ + "/real";
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    chmod(dir_.c_str(), 0755);
    // A link in a folder only this user (or root) can change is followed.
    ASSERT_EQ(symlink(real.c_str(), (dir_ + "/trusted").c_str()), 0);
    EXPECT_TRUE(OwnedFile::write(dir_ + "/trusted/file", "x", 0644, none));
    EXPECT_EQ(access((real + "/file").c_str(), F_OK), 0);
    EXPECT_TRUE(OwnedFile::ensureFolder(dir_ + "/trusted/sub", none));

    // A link planted in a folder others can write is never followed: not to
    // write, read, make folders or remove.
    const std::string open = dir_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    chmod(open.c_str(), 0777);
    ASSERT_EQ(symlink(outside.c_str(), (open + "/planted").c_str()), 0);
    std::ofstream(outside + "/victim") << "keep";
    std::string text;
    EXPECT_FALSE(OwnedFile::write(open + "/planted/new", "evil", 0644, none));
    EXPECT_FALSE(OwnedFile::write(open + "/planted/victim", "evil", 0644, none));
    EXPECT_FALSE(OwnedFile::read(open + "/planted/victim", text, 100));
    EXPECT_FALSE(OwnedFile::ensureFolder(open + "/planted/sub", none));
    EXPECT_FALSE(OwnedFile::removeTree(open + "/planted/victim"));
    EXPECT_NE(access((outside + "/new").c_str(), F_OK), 0);
    EXPECT_NE(access((outside + "/sub").c_str(), F_OK), 0);
    ASSERT_TRUE(OwnedFile::read(outside + "/victim", text, 100));
    EXPECT_EQ(text, "keep");
    // The link itself may still be removed.
    EXPECT_TRUE(OwnedFile::removeTree(open + "/planted"));
    EXPECT_EQ(access((outside + "/victim").c_str(), F_OK), 0);
}

TEST_F(OwnedFileTest, WritesOnlyItsOwnRegularFiles) {
    const OwnedFile::Owner none;
    const std::string file = dir_ + "/own.xml";
    ASSERT_TRUE(OwnedFile::write(file, "first", 0644, none));
    EXPECT_EQ(modeOf(file), 0644u);
    ASSERT_TRUE(OwnedFile::write(file, "2nd", 0644, none));  // rewriting its own file
    std::string text;
    ASSERT_TRUE(OwnedFile::read(file, text, 100));
    EXPECT_EQ(text, "2nd");

    // A link is never followed, neither to write nor to read.
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    std::string error;
    EXPECT_FALSE(OwnedFile::write(dir_ + "/link", "evil", 0644, none, &error));
    EXPECT_FALSE(OwnedFile::read(dir_ + "/link", text, 100));
    // A second name of a file (a hard link) is refused too.
    ASSERT_EQ(link(target.c_str(), (dir_ + "/hard").c_str()), 0);
    EXPECT_FALSE(OwnedFile::write(dir_ + "/hard", "evil", 0644, none));
    ASSERT_TRUE(OwnedFile::read(target, text, 100));
    EXPECT_EQ(text, "keep");
    // Not a regular file.
    EXPECT_FALSE(OwnedFile::write(dir_, "x", 0644, none));
    EXPECT_FALSE(OwnedFile::read(dir_, text, 100));
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(OwnedFile::write(dir_ + "/fifo", "x", 0644, none));
    EXPECT_FALSE(OwnedFile::read(dir_ + "/fifo", text, 100));
    // Reads stop at the limit.
    ASSERT_TRUE(OwnedFile::read(file, text, 2));
    EXPECT_EQ(text, "2n");
}

TEST_F(OwnedFileTest, RootNeverOverwritesAnotherUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string file = dir_ + "/theirs";
    std::ofstream(file) << "theirs";
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(OwnedFile::write(file, "mine", 0644, OwnedFile::Owner()));
    // The file given to the owner named by the caller may be rewritten, and
    // a new file is handed to that owner.
    OwnedFile::Owner user;
    user.valid = true;
    user.uid = 65534;
    user.gid = 65534;
    EXPECT_TRUE(OwnedFile::write(file, "mine", 0644, user));
    const std::string fresh = dir_ + "/fresh";
    ASSERT_TRUE(OwnedFile::write(fresh, "x", 0644, user));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A file named by someone else is opened once and judged by what was opened:
// a link, a second name, a FIFO or a file of another owner is refused.
TEST_F(OwnedFileTest, OpensForReadingOnlyAPlainFileOfTheGivenOwners) {
    const std::vector<uid_t> self{geteuid()};
    const std::string file = dir_ + "/named.xml";
    std::ofstream(file) << "<a/>";
    std::string why;
    int fd = OwnedFile::openForReading(file, self, &why);
    ASSERT_GE(fd, 0) << why;
    char buffer[8] = {};
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    close(fd);

    ASSERT_EQ(mkfifo((dir_ + "/fifo.xml").c_str(), 0666), 0);
    ASSERT_EQ(symlink(file.c_str(), (dir_ + "/link.xml").c_str()), 0);
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "secret";
    ASSERT_EQ(link(target.c_str(), (dir_ + "/hard.xml").c_str()), 0);
    const std::string open = dir_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    chmod(open.c_str(), 0777);
    ASSERT_EQ(symlink(dir_.c_str(), (open + "/planted").c_str()), 0);
    struct Case {
        std::string path;
        std::vector<uid_t> owners;
        const char* why;
    } cases[] = {
        {dir_ + "/fifo.xml", self, "it is not a regular file"},
        {dir_ + "/link.xml", self, "it is a symbolic link"},
        {dir_ + "/hard.xml", self, "it has more than one name"},
        {open + "/planted/named.xml", self, "its folder is reached through a link"},
        {dir_, self, "it is not a regular file"},
        {file, {geteuid() + 1}, "it belongs to another user"},
        {dir_ + "/missing.xml", self, "No such file or directory"},
        {"relative.xml", self, "Invalid argument"},
    };
    for (const Case& c : cases) {
        why.clear();
        EXPECT_EQ(OwnedFile::openForReading(c.path, c.owners, &why), -1) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
}

TEST_F(OwnedFileTest, RemovesTreesWithoutFollowingLinks) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/precious") << "x";
    const std::string tree = dir_ + "/tree";
    ASSERT_TRUE(OwnedFile::ensureFolder(tree + "/sub/deeper", OwnedFile::Owner()));
    std::ofstream(tree + "/sub/file") << "x";
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/link").c_str()), 0);
    chmod((tree + "/sub/deeper").c_str(), 0500);

    EXPECT_TRUE(OwnedFile::removeTree(tree));
    EXPECT_NE(access(tree.c_str(), F_OK), 0);
    EXPECT_EQ(access((outside + "/precious").c_str(), F_OK), 0);
    // A link given as the path is removed itself.
    ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/l").c_str()), 0);
    EXPECT_TRUE(OwnedFile::removeTree(dir_ + "/l"));
    EXPECT_EQ(access((outside + "/precious").c_str(), F_OK), 0);
    EXPECT_TRUE(OwnedFile::removeTree(dir_ + "/missing"));
    EXPECT_FALSE(OwnedFile::removeTree(""));
}

}  // namespace
