// The console user and home folder, and the thread id.
// ctest-labels: unit concurrency
// ctest-resource-lock: x-display-0
#include "platform/Users.h"

#include "platform/LoginSessions.h"
#include "platform/Settings.h"
#include "platform/ThreadId.h"
#include "testing/support/PrivateFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The login manager as a test wants it: a seat with the given active user,
// or none.
class FakeLoginSessions : public platform::LoginSessions {
public:
    bool activeUser(const std::string& seat, uid_t& uid) const override {
        seenSeat = seat;
        if (!hasUser) return false;
        uid = user;
        return true;
    }
    bool hasUser = false;
    uid_t user = 0;
    mutable std::string seenSeat;
};

class UsersTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Users::useLoginSessions(&sessions_); }
    void TearDown() override {
        platform::Users::useLoginSessions(nullptr);
        platform::Settings::useValues({});
    }
    // A user name other than the one running the test.
    static std::string otherUser() { return getuid() == 65534 ? "root" : "nobody"; }

    FakeLoginSessions sessions_;
};

TEST_F(UsersTest, HomeComesFromTheUserDatabaseNotTheEnvironment) {
    setenv("HOME", "/nonexistent/from-environment", 1);
    uid_t uid;
    std::string name;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    std::string home;
    ASSERT_TRUE(platform::Users::consoleUserHome(home));
    EXPECT_NE("/nonexistent/from-environment", home);
    struct passwd* pw = getpwuid(uid);
    ASSERT_NE(nullptr, pw);
    EXPECT_EQ(pw->pw_dir, home);
    EXPECT_EQ(pw->pw_name, name);
    std::string viaUid;
    ASSERT_TRUE(platform::Users::homeFolderOf(uid, viaUid));
    EXPECT_EQ(home, viaUid);
}

TEST_F(UsersTest, SettingsNameTheUserAndHomeWhereNoSessionExists) {
    uid_t nobody;
    gid_t nogroup;
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    platform::Settings::useValues({{"users.console_user", "nobody"}});
    uid_t uid;
    std::string name;
    gid_t gid;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
    EXPECT_EQ(nobody, uid);
    EXPECT_EQ("nobody", name);
    EXPECT_EQ(nogroup, gid);
    EXPECT_EQ("seat0", sessions_.seenSeat);
    platform::Settings::useValues({{"users.console_user", "no-such-user-xyz"}});
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    platform::Settings::useValues({{"users.home", "/some/home"}});
    std::string home;
    ASSERT_TRUE(platform::Users::consoleUserHome(home));
    EXPECT_EQ("/some/home", home);
    EXPECT_FALSE(platform::Users::uidOf("", uid, gid));
    EXPECT_FALSE(platform::Users::uidOf("no-such-user-xyz", uid, gid));
}

TEST_F(UsersTest, TheActiveSessionOfTheSeatComesFirstThenTheSettingThenTheRealUser) {
    uid_t uid;
    std::string name;
    uid_t nobody;
    gid_t nogroup;
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    sessions_.hasUser = true;
    sessions_.user = nobody;
    platform::Settings::useValues({{"users.console_user", "root"}});
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    EXPECT_EQ(nobody, uid);
    // A seat user without a user record does not count.
    sessions_.user = 4000000000u;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    EXPECT_EQ(0u, uid);
    sessions_.hasUser = false;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    EXPECT_EQ(0u, uid);
    platform::Settings::useValues({});
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    EXPECT_EQ(getuid(), uid);
}

// Whoever creates the display socket first (any user may: /tmp is open to
// all) must not become the console user.
TEST_F(UsersTest, TheOwnerOfADisplaySocketIsNotTheConsoleUser) {
    // As root, in a /tmp of its own: the first display's socket is the
    // machine's, and a display server or another copy of the suite may be
    // making it now.
    testsupport::usePrivateFolder("/tmp");
    const char* folder = "/tmp/.X11-unix";
    const char* socketPath = "/tmp/.X11-unix/X0";
    struct stat st;
    if (lstat(socketPath, &st) == 0) GTEST_SKIP() << "a display server owns " << socketPath;
    const bool madeFolder = mkdir(folder, 01777) == 0;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socketPath);
    const bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    const int bindError = errno;
    struct stat mine;
    const bool made = bound && lstat(socketPath, &mine) == 0;

    platform::Settings::useValues({{"users.console_user", otherUser()}});
    uid_t uid = 0;
    std::string name;
    const bool found = platform::Users::consoleUser(uid, name);

    // Remove only what this test made: a display server started meanwhile
    // may have replaced the socket.
    if (made && lstat(socketPath, &st) == 0 && st.st_ino == mine.st_ino && st.st_dev == mine.st_dev) unlink(socketPath);
    close(fd);
    if (madeFolder) rmdir(folder);
    if (!bound && bindError == EADDRINUSE) GTEST_SKIP() << "a display server took " << socketPath << " meanwhile";
    ASSERT_TRUE(bound) << std::strerror(bindError);
    ASSERT_TRUE(found);
    EXPECT_EQ(otherUser(), name);
    EXPECT_NE(getuid(), uid);
}

TEST(LoginSessionsTest, TheSystemAnswersWithoutFailing) {
    // Here a seat may or may not have a session; either answer is fine, but
    // a seat that does not exist never has one.
    uid_t uid = 12345;
    platform::LoginSessions::system().activeUser("seat0", uid);
    EXPECT_FALSE(platform::LoginSessions::system().activeUser("no-such-seat", uid));
}

TEST_F(UsersTest, ThreadIdsDifferPerThread) {
    std::vector<int64_t> ids(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&ids, i] { ids[i] = platform::currentThreadId(); });
    for (std::thread& t : threads) t.join();
    std::set<int64_t> unique(ids.begin(), ids.end());
    unique.insert(platform::currentThreadId());
    EXPECT_EQ(5u, unique.size());
    EXPECT_EQ(static_cast<int64_t>(getpid()), platform::currentThreadId());
}

}  // namespace
