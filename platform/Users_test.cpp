// The console user and home folder, and the thread id.
// ctest-labels: unit concurrency
#include "platform/Users.h"

#include "platform/Settings.h"
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class UsersTest : public ::testing::Test {
protected:
    void TearDown() override { platform::Settings::useValues({}); }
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
    // A graphical session, when one exists, takes precedence.
    if (access("/tmp/.X11-unix/X0", F_OK) != 0 && uid != getuid()) {
        EXPECT_EQ(nobody, uid);
        EXPECT_EQ("nobody", name);
        EXPECT_EQ(nogroup, gid);
    }
    platform::Settings::useValues({{"users.console_user", "no-such-user-xyz"}});
    ASSERT_TRUE(platform::Users::consoleUser(uid, name));
    platform::Settings::useValues({{"users.home", "/some/home"}});
    std::string home;
    ASSERT_TRUE(platform::Users::consoleUserHome(home));
    EXPECT_EQ("/some/home", home);
    EXPECT_FALSE(platform::Users::uidOf("", uid, gid));
    EXPECT_FALSE(platform::Users::uidOf("no-such-user-xyz", uid, gid));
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
