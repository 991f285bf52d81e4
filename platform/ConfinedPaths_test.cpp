/*
 * Tests ConfinedPaths::openFolder in a fresh mkdtemp folder per test, opened as root_ and removed
 * afterwards. It checks that each descriptor it returns is close-on-exec, and that links and files
 * in the path are refused.
 */
#include "platform/ConfinedPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class ConfinedPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails harmlessly when the folder exists; mkdtemp then fills in the X's of dir_ in place.
        mkdir(JRX_TEST_TMP, 0755);
        dir_ = std::string(JRX_TEST_TMP) + "/confined-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&dir_[0]));
        root_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_, 0);
    }
    void TearDown() override {
        if (root_ >= 0) close(root_);
        ASSERT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str()));
    }
    std::string dir_;
    int root_ = -1;
};

// Every descriptor handed out, the destination itself included (no
// components), is close-on-exec: a program started by another thread while
// an image or archive is extracted must not inherit a handle on the tree.
TEST_F(ConfinedPathsTest, FoldersAreOpenedCloseOnExecAtEveryDepth) {
    const std::vector<std::string> parts = {"a", "b"};
    // Counts 0, 1 and 2 cover the copy of root itself and each folder created below it.
    for (size_t count = 0; count <= parts.size(); ++count) {
        const int fd = platform::ConfinedPaths::openFolder(root_, parts, count, true);
        ASSERT_GE(fd, 0) << "count " << count;
        const int flags = fcntl(fd, F_GETFD);
        EXPECT_NE(0, flags & FD_CLOEXEC) << "count " << count;
        close(fd);
    }
    struct stat st;
    EXPECT_EQ(0, stat((dir_ + "/a/b").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ConfinedPathsTest, LinksAndFilesInTheWayAreRefused) {
    // Followed, this link would reach the system root's etc, so openFolder must refuse at the
    // link.
    ASSERT_EQ(0, symlink("/", (dir_ + "/link").c_str()));
    int fd = platform::ConfinedPaths::openFolder(root_, {"link", "etc"}, 2, false);
    EXPECT_EQ(-1, fd);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    close(open((dir_ + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // create does not help here: only a missing component is made, so a file in the way gives
    // ENOTDIR.
    fd = platform::ConfinedPaths::openFolder(root_, {"file", "x"}, 2, true);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(ENOTDIR, errno);
}

}  // namespace
