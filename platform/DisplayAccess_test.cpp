// ctest-labels: unit slow
// The display handed from the installer's unprivileged copy to its elevated
// copy: what the unprivileged copy finds (as the X library would), which
// display names the elevated copy takes, which cookie it takes from an
// authority file, and which files it refuses to read.
#include "platform/DisplayAccess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/ProcessInfo.h"
#include "platform/SlowFileSystem.h"
#include "testing/support/TempFolder.h"

namespace {

using platform::DisplayAccess;
using platform_test::endOf;
using platform_test::ends;
using platform_test::look;
using platform_test::SlowFileSystem;

// One entry of an authority file.
std::string entry(unsigned family, const std::string& address, const std::string& number, const std::string& name,
                  const std::string& data) {
    std::string out;
    auto put16 = [&](size_t n) {
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
    };
    put16(family);
    for (const std::string* field : {&address, &number, &name, &data}) {
        put16(field->size());
        out += *field;
    }
    return out;
}

const unsigned kLocal = 256, kWild = 65535, kInternet = 0;
const std::string kMit = "MIT-MAGIC-COOKIE-1";

TEST(DisplayAccessTest, OnlyLocalDisplayNamesAreTaken) {
    for (const char* name : {":0", ":1", ":100", ":12.0", ":99999.3"}) {
        std::string number;
        EXPECT_TRUE(DisplayAccess::isLocalDisplay(name, &number)) << name;
        EXPECT_EQ(number, std::string(name).substr(1, std::string(name).find('.') - 1)) << name;
    }
    for (const char* name : {"",          ":",       "0",
                             "::0",       "host:0",  "localhost:10.0",
                             "unix:0",    ":0.",     ":.0",
                             ":a",        ":0x1",    ":-1",
                             ":+1",       ":0 ",     " :0",
                             ":0\n",      ":1/../0", ":123456",
                             ":0.123456", ":0.0.0",  "/tmp/.X11-unix/X0",
                             ":0/"}) {
        EXPECT_FALSE(DisplayAccess::isLocalDisplay(name)) << "\"" << name << "\"";
    }
}

TEST(DisplayAccessTest, TheCookieForThisHostAndDisplayIsTaken) {
    const std::string host = "desk";
    const std::string file =
        entry(kLocal, "other", "5", kMit, "cookie-of-other-host") + entry(kLocal, host, "4", kMit, "cookie-of-4") +
        entry(kInternet, host, "5", kMit, "cookie-over-tcp") + entry(kLocal, host, "5", "XDM-AUTHORIZATION-1", "xdm") +
        entry(kLocal, host, "5", kMit, "") + entry(kLocal, host, "5", kMit, "the-cookie") +
        entry(kLocal, host, "5", kMit, "a-later-cookie");
    std::string cookie;
    ASSERT_TRUE(DisplayAccess::findCookie(file, host, "5", cookie));
    EXPECT_EQ(cookie, "the-cookie");
    ASSERT_TRUE(DisplayAccess::findCookie(file, host, "4", cookie));
    EXPECT_EQ(cookie, "cookie-of-4");
    EXPECT_FALSE(DisplayAccess::findCookie(file, host, "6", cookie));
    EXPECT_FALSE(DisplayAccess::findCookie(file, "third", "5", cookie));

    // An entry for any host, and one for any display.
    ASSERT_TRUE(DisplayAccess::findCookie(entry(kWild, "", "7", kMit, "wild"), host, "7", cookie));
    EXPECT_EQ(cookie, "wild");
    ASSERT_TRUE(DisplayAccess::findCookie(entry(kLocal, host, "", kMit, "any-display"), host, "3", cookie));
    EXPECT_EQ(cookie, "any-display");
}

TEST(DisplayAccessTest, AMalformedEntryEndsTheSearch) {
    const std::string good = entry(kLocal, "desk", "5", kMit, "the-cookie");
    std::string cookie = "unchanged";
    for (size_t cut = 1; cut < good.size(); ++cut)
        EXPECT_FALSE(DisplayAccess::findCookie(good.substr(0, cut), "desk", "5", cookie)) << cut;
    // A length that runs past the end.
    EXPECT_FALSE(DisplayAccess::findCookie(std::string("\x01\x00\xff\xff", 4) + "desk", "desk", "5", cookie));
    // Entries before the broken one still count.
    ASSERT_TRUE(DisplayAccess::findCookie(good + "\x01", "desk", "5", cookie));
    EXPECT_EQ(cookie, "the-cookie");
    EXPECT_FALSE(DisplayAccess::findCookie("", "desk", "5", cookie));
}

class DisplayAccessFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char host[256] = {0};
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        file = folder.path() + "/Xauthority";
        ASSERT_TRUE(testsupport::writeFile(file, entry(kLocal, host, "42", kMit, "sixteen-bytes-42"), 0600));
    }
    std::string read(const std::string& display, const std::string& path, uid_t owner, std::string* why = nullptr) {
        std::string cookie;
        std::string reason;
        const bool ok = DisplayAccess::readCookie(display, path, owner, cookie, &reason);
        if (why) *why = reason;
        return ok ? cookie : "refused: " + reason;
    }
    testsupport::TempFolder folder{"displayaccess"};
    std::string file;
};

TEST_F(DisplayAccessFileTest, TheUsersOwnFileIsRead) {
    EXPECT_EQ(read(":42", file, getuid()), "sixteen-bytes-42");
    EXPECT_EQ(read(":42.0", file, getuid()), "sixteen-bytes-42");
    EXPECT_EQ(read(":43", file, getuid()), "refused: the authority file " + file + " holds no cookie for display :43");
}

// Whatever keeps the file out, the reason is the same one.
std::string refusal(const std::string& path, const std::string& user) {
    return "refused: the authority file " + path + " is refused: user " + user +
           " cannot open it as a regular file of their own with one name";
}

std::string nameOf(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : "";
}

TEST_F(DisplayAccessFileTest, FilesThatAreNotTheUsersOwnAreRefused) {
    const std::string me = nameOf(getuid());
    ASSERT_FALSE(me.empty());
    const std::string link = folder.path() + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(read(":42", link, getuid()), refusal(link, me));
    ASSERT_EQ(::link(file.c_str(), (folder.path() + "/second").c_str()), 0);
    EXPECT_EQ(read(":42", file, getuid()), refusal(file, me));
    unlink((folder.path() + "/second").c_str());
    // A FIFO is not waited on.
    const std::string fifo = folder.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read(":42", fifo, getuid()), refusal(fifo, me));
    EXPECT_EQ(read(":42", folder.path(), getuid()), refusal(folder.path(), me));
    EXPECT_EQ(read(":42", folder.path() + "/none", getuid()), refusal(folder.path() + "/none", me));
    const std::string large = folder.path() + "/large";
    ASSERT_TRUE(testsupport::writeFile(large, std::string(DisplayAccess::kMaxAuthorityBytes + 1, 'x'), 0600));
    EXPECT_EQ(read(":42", large, getuid()),
              "refused: the authority file " + large + " is refused: it is larger than 65536 bytes");
    EXPECT_EQ(read(":42", "Xauthority", getuid()), "refused: no authority file is named for display :42");
    EXPECT_EQ(read("desk:42", file, getuid()), "refused: \"desk:42\" is not the name of a local display");
    EXPECT_EQ(read(":42", file, static_cast<uid_t>(-1)),
              "refused: the authority file " + file + " is refused: there is no user 4294967295 to read it as");
    if (getuid() != 0) {
        // Only root can take on another user's rights.
        EXPECT_EQ(read(":42", file, 0), "refused: the authority file " + file +
                                            " is refused: this process cannot take on the rights of "
                                            "user root");
    }
}

// A cookie file whose open never answers (on a file system the user made)
// is given up after 10 s, while the open is still held: the reader, killed
// then, cannot end before its open returns and is not waited for. A later
// read reaps it once it has ended.
TEST_F(DisplayAccessFileTest, AFileWhoseOpenNeverAnswersIsGivenUpAfterTenSeconds) {
    const std::string slowFolder = folder.file("slow");
    SlowFileSystem slow;
    JRX_MOUNT_SLOW_FILE_SYSTEM(slow, slowFolder);
    const std::string held = slowFolder + "/file";
    auto reading = std::async(std::launch::async, [&] { return read(":42", held, getuid()); });
    const pid_t reader = slow.heldOpen();
    // The open is answered only once the read has given up, or once it has
    // waited far longer than it may.
    const bool gaveUp = reading.wait_for(SlowFileSystem::kBound) == std::future_status::ready;
    slow.release();
    const std::string result = reading.get();
    EXPECT_TRUE(gaveUp) << "the read still waited for a file whose open did not answer after "
                        << SlowFileSystem::kBound.count() << " s";
    EXPECT_EQ(result, "refused: the authority file " + held + " is refused: it could not be read within 10 seconds");
    ASSERT_GT(reader, 0) << "the stand-in saw no open of its file";

    // Once its open is answered the reader ends; it is still this process's
    // child, not yet reaped.
    const int end = endOf(reader);
    ASSERT_GE(end, 0) << "the reader is gone already: " << std::strerror(errno);
    EXPECT_TRUE(ends(end)) << "the reader did not end once its open was answered";
    close(end);
    ASSERT_EQ(look(reader), reader) << "the reader was reaped before a later call";
    // The next read reaps it.
    EXPECT_EQ(read(":42", file, getuid()), "sixteen-bytes-42");
    const pid_t looked = look(reader);
    const int error = errno;
    EXPECT_EQ(looked, -1) << "the reader was left unreaped";
    EXPECT_EQ(error, ECHILD);
}

// Root reads the file for the console user with that user's rights alone:
// through the folders that user can pass (a folder link among them), never
// through folders only root can read, and only a file that user can open.
// Whatever kept it out, the reason is the same, so it says nothing of what
// lies in root's folders.
TEST(DisplayAccessUserTest, TheFileIsReadWithTheUsersRightsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
    struct passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody on this machine";
    const uid_t user = pw->pw_uid;
    const gid_t group = pw->pw_gid;
    char host[256] = {0};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string good = entry(kLocal, host, "42", kMit, "sixteen-bytes-42");

    // In /tmp, which every user can pass through, wherever the build lies.
    testsupport::TempFolder top("jrx-displayaccess", "/tmp");
    ASSERT_FALSE(top.path().empty());
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string t = top.path();
    auto folder = [](const std::string& path, uid_t owner, gid_t grp, mode_t mode) {
        return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, grp) == 0 && chmod(path.c_str(), mode) == 0;
    };
    auto file = [&](const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
        return testsupport::writeFile(path, text, mode) && chown(path.c_str(), owner, owner == 0 ? 0 : group) == 0;
    };
    // The user's own folder: their cookie file, one that only root can
    // read (no access for its owner), a FIFO and a link of theirs.
    ASSERT_TRUE(folder(t + "/user", user, group, 0700));
    ASSERT_TRUE(file(t + "/user/Xauthority", good, user, 0600));
    ASSERT_TRUE(file(t + "/user/locked", good, user, 0000));
    ASSERT_EQ(mkfifo((t + "/user/fifo").c_str(), 0600), 0);
    ASSERT_EQ(chown((t + "/user/fifo").c_str(), user, group), 0);
    ASSERT_EQ(symlink("Xauthority", (t + "/user/link").c_str()), 0);
    ASSERT_EQ(lchown((t + "/user/link").c_str(), user, group), 0);
    // A folder of root's as /root: a file of root's (.bashrc), a folder
    // (.ssh), and a cookie file of the user's own.
    ASSERT_TRUE(folder(t + "/root", 0, 0, 0700));
    ASSERT_TRUE(file(t + "/root/.bashrc", good, 0, 0600));
    ASSERT_TRUE(folder(t + "/root/.ssh", 0, 0, 0700));
    ASSERT_TRUE(file(t + "/root/Xauthority", good, user, 0600));
    // A folder that only root's group may pass.
    ASSERT_TRUE(folder(t + "/group", 0, getegid(), 0710));
    ASSERT_TRUE(file(t + "/group/Xauthority", good, user, 0600));
    // Folder links: into root's folder, and into the user's own.
    ASSERT_EQ(symlink((t + "/root").c_str(), (t + "/toRoot").c_str()), 0);
    ASSERT_EQ(symlink((t + "/user").c_str(), (t + "/toUser").c_str()), 0);

    const std::string name = nameOf(user);
    auto read = [&](const std::string& path) {
        std::string cookie, why;
        return DisplayAccess::readCookie(":42", path, user, cookie, &why) ? cookie : "refused: " + why;
    };
    for (const char* path : {"/root/.bashrc", "/root/no-such-file", "/root/.ssh", "/toRoot/Xauthority",
                             "/root/Xauthority", "/user/locked", "/group/Xauthority", "/user/fifo", "/user/link"}) {
        EXPECT_EQ(read(t + path), refusal(t + path, name)) << path;
    }
    EXPECT_EQ(read(t + "/user/Xauthority"), "sixteen-bytes-42");
    EXPECT_EQ(read(t + "/toUser/Xauthority"), "sixteen-bytes-42");
}

TEST(DisplayAccessCurrentTest, TheDisplayAndAuthorityFileAreFoundAsTheXLibraryFindsThem) {
    const char* display = getenv("DISPLAY");
    const char* authority = getenv("XAUTHORITY");
    const std::string savedDisplay = display ? display : "", savedAuthority = authority ? authority : "";
    std::string name, file;

    setenv("DISPLAY", ":7", 1);
    setenv("XAUTHORITY", "/run/user/1000/xauth", 1);
    ASSERT_TRUE(DisplayAccess::current(name, file));
    EXPECT_EQ(name, ":7");
    EXPECT_EQ(file, "/run/user/1000/xauth");

    unsetenv("XAUTHORITY");
    std::string home;
    ASSERT_TRUE(platform::ProcessInfo::homeFolder(home));
    ASSERT_TRUE(DisplayAccess::current(name, file));
    EXPECT_EQ(file, home + "/.Xauthority");

    unsetenv("DISPLAY");
    EXPECT_FALSE(DisplayAccess::current(name, file));

    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (authority) setenv("XAUTHORITY", savedAuthority.c_str(), 1);
}

}  // namespace
