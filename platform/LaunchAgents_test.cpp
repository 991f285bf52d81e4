// ctest-labels: unit concurrency
#include "platform/LaunchAgents.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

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

}  // namespace
