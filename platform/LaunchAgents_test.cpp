// ctest-labels: unit concurrency slow
#include "platform/LaunchAgents.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "platform/Settings.h"
#include "platform/SlowFileSystem.h"
#include "testing/support/TempFolder.h"

namespace {

using platform_test::endOf;
using platform_test::ends;
using platform_test::look;
using platform_test::SlowFileSystem;
using testsupport::readFile;

class LaunchAgentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-agents", "/tmp");
        ASSERT_FALSE(dir_.empty());
        script_ = dir_ + "/loader.sh";
        record_ = dir_ + "/args";
        std::ofstream out(script_);
        // Records each argument on its own line, then the user it ran as.
        out << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_ << "'\n"
            << "id -u >> '" << record_ << "'\n"
            << "exit 3\n";
        out.close();
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(dir_);
    }
    std::string dir_, script_, record_;
};

TEST_F(LaunchAgentsTest, RunsTheLoaderWithAnArgumentVector) {
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "/bin/sh " + script_}});
    // Blanks, quotes and shell characters stay inside the one argument.
    const std::string plist = dir_ + "/My Agents/a \"b\"; rm -rf x.plist";
    const std::vector<std::string> argv = platform::LaunchAgents::loaderArguments(plist);
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], "/bin/sh");
    EXPECT_EQ(argv[2], "load");
    EXPECT_EQ(argv[3], "-wF");
    EXPECT_EQ(argv[4], plist);

    EXPECT_EQ(platform::LaunchAgents::load(plist, geteuid(), getegid()), 3);
    std::ostringstream expected;
    expected << "load\n-wF\n" << plist << "\n" << geteuid() << "\n";
    EXPECT_EQ(readFile(record_), expected.str());
}

TEST_F(LaunchAgentsTest, RootRunsTheLoaderAsTheUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    chmod(dir_.c_str(), 0777);  // the user must be able to write the record
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "/bin/sh " + script_}});
    EXPECT_EQ(platform::LaunchAgents::load("/x.plist", 65534, 65534), 3);
    EXPECT_EQ(readFile(record_), "load\n-wF\n/x.plist\n65534\n");
}

TEST_F(LaunchAgentsTest, MissingOrRelativeLoaderFails) {
    std::string error;
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, dir_ + "/missing"}});
    EXPECT_EQ(platform::LaunchAgents::load("/x.plist", geteuid(), getegid(), &error), -1);
    EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "sh"}});
    EXPECT_EQ(platform::LaunchAgents::load("/x.plist", geteuid(), getegid(), &error), -1);
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, ""}});
    EXPECT_TRUE(platform::LaunchAgents::loaderArguments("/x.plist").empty());
    EXPECT_EQ(platform::LaunchAgents::load("/x.plist", geteuid(), getegid()), -1);
}

// The loader gets standard input, output and error only: a descriptor this
// process holds without close-on-exec does not reach it.
TEST_F(LaunchAgentsTest, TheLoaderInheritsNoOtherDescriptor) {
    const int leaked = fcntl(0, F_DUPFD, 57);  // no close-on-exec
    ASSERT_GE(leaked, 57);
    const std::string probe = dir_ + "/probe.sh";
    {
        std::ofstream out(probe);
        out << "[ -e /proc/self/fd/" << leaked << " ] && exit 9\nexit 0\n";
    }
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "/bin/sh " + probe}});
    EXPECT_EQ(platform::LaunchAgents::load(dir_ + "/a.plist", geteuid(), getegid()), 0);
    close(leaked);
    unlink(probe.c_str());
}

// A loader whose open of the property list never answers (on a file system
// the user made in their own folders) is given up at the time-out, while
// the open is still held: killed then, it cannot end before its open
// returns and is not waited for. A later load reaps it once it has ended.
TEST_F(LaunchAgentsTest, ALoaderWhoseOpenNeverAnswersIsGivenUpAtTheTimeOut) {
    const std::string slowFolder = dir_ + "/slow";
    SlowFileSystem slow;
    JRX_MOUNT_SLOW_FILE_SYSTEM(slow, slowFolder);
    // The loader opens the property list, its third argument ("load -wF
    // <plist>"), as the program it stands for would.
    const std::string opener = dir_ + "/opener.sh";
    ASSERT_TRUE(testsupport::writeFile(opener, "exec 3< \"$3\"\n"));
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "/bin/sh " + opener}});
    const std::string plist = slowFolder + "/file";
    std::string error;
    auto loading = std::async(std::launch::async,
                              [&] { return platform::LaunchAgents::load(plist, geteuid(), getegid(), &error); });
    const pid_t loader = slow.heldOpen();
    // The open is answered only once the load has given up, or once it has
    // waited far longer than it may.
    const bool gaveUp = loading.wait_for(SlowFileSystem::kBound) == std::future_status::ready;
    slow.release();
    const int result = loading.get();
    EXPECT_TRUE(gaveUp) << "the load still waited for a loader whose open did not answer after "
                        << SlowFileSystem::kBound.count() << " s";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, "the loader did not finish in time");
    ASSERT_GT(loader, 0) << "the stand-in saw no open of its file";

    // Once its open is answered the loader ends; it is still this process's
    // child, not yet reaped.
    const int end = endOf(loader);
    ASSERT_GE(end, 0) << "the loader is gone already: " << std::strerror(errno);
    EXPECT_TRUE(ends(end)) << "the loader did not end once its open was answered";
    close(end);
    ASSERT_EQ(look(loader), loader) << "the loader was reaped before a later call";
    // The next load reaps it.
    platform::Settings::useValues({{platform::LaunchAgents::kLoaderKey, "/bin/sh " + script_}});
    EXPECT_EQ(platform::LaunchAgents::load(dir_ + "/a.plist", geteuid(), getegid()), 3);
    const pid_t looked = look(loader);
    const int lookError = errno;
    EXPECT_EQ(looked, -1) << "the loader was left unreaped";
    EXPECT_EQ(lookError, ECHILD);
}

}  // namespace
