// The rule for files where another user may write, on real files and
// folders: the walk to the folder, what is opened, whose files are taken,
// and root's files in a folder another user can write.
#include "platform/RegularFile.h"

#include "platform/Users.h"
#include "testing/support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

class RegularFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return folder.file(name); }
    // The rule that takes this process's own files only.
    static platform::FileRule mine() {
        platform::FileRule rule;
        rule.owners = {geteuid()};
        return rule;
    }
    testsupport::TempFolder folder{"regularfile"};
};

// Links on the way to the folder are followed only where nobody but root or
// this process's user could have made them; missing folders are made on
// request.
TEST_F(RegularFileTest, TheWalkFollowsOnlyLinksNobodyElseCouldHaveMade) {
    ASSERT_EQ(0, chmod(folder.path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("real").c_str(), 0755));
    ASSERT_TRUE(writeFile(path("real/file"), "x"));
    ASSERT_EQ(0, symlink(path("real").c_str(), path("trusted").c_str()));
    std::string why;
    int fd = platform::openUnderRule(path("trusted/file"), O_RDONLY, 0, mine(), &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);
    fd = platform::openUnderRule(path("trusted/../trusted/file"), O_RDONLY, 0, mine(), &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);

    ASSERT_EQ(0, mkdir(path("open").c_str(), 0777));
    ASSERT_EQ(0, chmod(path("open").c_str(), 0777));
    ASSERT_EQ(0, symlink(path("real").c_str(), path("open/planted").c_str()));
    EXPECT_EQ(-1, platform::openUnderRule(path("open/planted/file"), O_RDONLY, 0, mine(), &why));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ("its folder is reached through a link", why);
    EXPECT_EQ(-1, platform::openFolderUnderRule(path("open/planted"), &why));

    // Made on request, each folder handed to the caller once.
    std::vector<std::string> made;
    const std::function<void(int, const std::string&)> make = [&](int, const std::string& p) { made.push_back(p); };
    fd = platform::openFolderUnderRule(path("new/deeper"), &why, &make, 0750);
    ASSERT_GE(fd, 0) << why;
    close(fd);
    EXPECT_EQ((std::vector<std::string>{path("new"), path("new/deeper")}), made);
    struct stat st;
    ASSERT_EQ(0, lstat(path("new/deeper").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    EXPECT_EQ(-1, platform::openFolderUnderRule(path("open/planted/more"), &why, &make, 0755));
    EXPECT_NE(0, access(path("real/more").c_str(), F_OK));
}

// What is opened is judged: a link, a FIFO, a second name or a file of an
// owner not taken is refused, and neither truncated nor waited on.
TEST_F(RegularFileTest, OnlyARegularFileWithOneNameOfAnOwnerTakenIsOpened) {
    ASSERT_TRUE(writeFile(path("target"), "keep"));
    ASSERT_EQ(0, symlink(path("target").c_str(), path("link").c_str()));
    ASSERT_EQ(0, link(path("target").c_str(), path("second").c_str()));
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
    ASSERT_TRUE(writeFile(path("own"), "own"));
    platform::FileRule others;
    others.owners = {geteuid() + 1};
    struct Case {
        const char* name;
        platform::FileRule rule;
        const char* why;
    } cases[] = {
        {"link", mine(), "it is a symbolic link"},
        {"second", mine(), "it has more than one name"},
        {"fifo", mine(), "it is not a regular file"},
        {"own", others, "it belongs to another user"},
    };
    for (const Case& c : cases) {
        for (int access : {O_RDONLY, O_WRONLY | O_TRUNC}) {
            std::string why;
            EXPECT_EQ(-1, platform::openUnderRule(path(c.name), access, 0, c.rule, &why)) << c.name;
            EXPECT_EQ(c.why, why) << c.name;
        }
        std::string why;
        EXPECT_FALSE(platform::removeUnderRule(path(c.name), c.rule, &why)) << c.name;
        EXPECT_TRUE(testsupport::pathExists(path(c.name))) << c.name;
    }
    EXPECT_EQ("keep", readFile(path("target")));
    EXPECT_EQ("own", readFile(path("own")));

    bool made = true;
    std::string why;
    int fd = platform::openUnderRule(path("own"), O_WRONLY | O_TRUNC | O_CREAT, 0644, mine(), &why, &made);
    ASSERT_GE(fd, 0) << why;
    close(fd);
    EXPECT_FALSE(made);
    EXPECT_EQ("", readFile(path("own")));
    fd = platform::openUnderRule(path("fresh"), O_WRONLY | O_CREAT, 0600, others, &why, &made);
    ASSERT_GE(fd, 0) << why;  // made here: this process's own, whatever the owners taken
    close(fd);
    EXPECT_TRUE(made);
    EXPECT_EQ(-1, platform::openUnderRule(path("fresh"), O_WRONLY | O_CREAT | O_EXCL, 0600, mine(), &why));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(-1, platform::openUnderRule(path("missing"), O_RDONLY, 0, mine(), &why));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(platform::removeUnderRule(path("missing"), mine(), &why));
    EXPECT_TRUE(platform::removeUnderRule(path("fresh"), mine(), &why)) << why;
    EXPECT_FALSE(testsupport::pathExists(path("fresh")));
}

// Root's files in a folder another user can write may have been renamed
// there by that user: taken only when this process made them or the caller's
// form accepts what they hold; in a folder only root can change they are
// root's own.
TEST_F(RegularFileTest, RootFilesInAUsersFolderAreTakenOnlyInTheirForm) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of root's in a user's folder";
    uid_t nobody;
    gid_t nogroup;
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    ASSERT_EQ(0, mkdir(path("users").c_str(), 0755));
    ASSERT_EQ(0, chown(path("users").c_str(), nobody, nogroup));
    ASSERT_EQ(0, mkdir(path("shared").c_str(), 0775));
    ASSERT_EQ(0, chmod(path("shared").c_str(), 0775));  // root's, but a group may write it
    ASSERT_EQ(0, mkdir(path("roots").c_str(), 0755));

    platform::FileRule noForm;
    noForm.owners = {0, nobody};
    platform::FileRule form = noForm;
    form.rootForm = [](int fd, const struct stat& st) {
        return (st.st_mode & 07777) == 0644 && platform::fileBeginsWith(fd, "FORM", false);
    };
    struct Case {
        std::string file;
        std::string content;
        mode_t mode;
        platform::FileRule rule;
        bool taken;
    } cases[] = {
        {"users/secret", "root-only secret", 0600, noForm, false},
        {"users/secret", "root-only secret", 0600, form, false},
        {"users/formed", "FORM and more", 0600, form, false},  // root made it 0644
        {"users/formed", "FORM and more", 0644, noForm, false},
        {"users/formed", "FORM and more", 0644, form, true},
        {"shared/secret", "root-only secret", 0600, form, false},
        {"roots/secret", "root-only secret", 0600, noForm, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.mode));
        ASSERT_TRUE(writeFile(path(c.file), c.content, c.mode));
        struct stat before;
        ASSERT_EQ(0, lstat(path(c.file).c_str(), &before));
        std::string why;
        const int fd = platform::openUnderRule(path(c.file), O_RDWR | O_APPEND | O_CREAT, 0644, c.rule, &why);
        EXPECT_EQ(c.taken, fd >= 0) << why;
        if (fd >= 0) {
            char first = 0;
            EXPECT_EQ(1, read(fd, &first, 1));  // the form's look left the offset at 0
            EXPECT_EQ(c.content[0], first);
            close(fd);
        } else {
            EXPECT_EQ(EPERM, errno);
            EXPECT_EQ("it is root's, lies in a folder another user can write and does not hold what belongs there",
                      why);
        }
        EXPECT_EQ(c.taken, platform::removeUnderRule(path(c.file), c.rule, &why));
        if (!c.taken) {
            struct stat after;
            ASSERT_EQ(0, lstat(path(c.file).c_str(), &after));
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_EQ(c.mode, after.st_mode & 07777);
            EXPECT_EQ(c.content, readFile(path(c.file)));
            unlink(path(c.file).c_str());
        }
    }

    // The form is looked at also when the file is opened for writing only.
    ASSERT_TRUE(writeFile(path("users/log"), "FORM", 0644));
    std::string why;
    int fd = platform::openUnderRule(path("users/log"), O_WRONLY | O_APPEND, 0, form, &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);

    // A file this process made is its own, whatever it holds now; once
    // removed, its place is a stranger's again.
    bool made = false;
    fd = platform::openUnderRule(path("users/made"), O_WRONLY | O_CREAT, 0600, noForm, &why, &made);
    ASSERT_GE(fd, 0) << why;
    ASSERT_TRUE(made);
    ASSERT_EQ(7, write(fd, "no form", 7));
    close(fd);
    fd = platform::openUnderRule(path("users/made"), O_RDONLY, 0, noForm, &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);
    EXPECT_TRUE(platform::removeUnderRule(path("users/made"), noForm, &why)) << why;
    ASSERT_TRUE(writeFile(path("users/made"), "no form", 0600));
    EXPECT_EQ(-1, platform::openUnderRule(path("users/made"), O_RDONLY, 0, noForm, &why));
}

}  // namespace
