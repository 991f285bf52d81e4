// ctest-labels: unit concurrency
// The elevation layer through a recording command of testing/: the argument
// vector it runs, both forms (wait, start and reap later), exit statuses and
// signals.
#include "platform/Elevation.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

// The recorder gets an output file and a status word from the command line built by useCommand.
const std::string kRecorder = std::string(JRX_BINARY_DIR) + "/testing/record-args/jrx_test_record_args";

// TearDown clears the settings so that one test's command never reaches the next test.
class ElevationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::TempFolder::make("elev");
        ASSERT_FALSE(dir.empty());
        out = dir + "/args.txt";
    }
    void TearDown() override {
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(dir);
    }
    // Three command words, then commandLine appends the program and its arguments; the status is a
    // number to exit with, or "signal".
    void useCommand(const std::string& status) {
        platform::Settings::useValues({{platform::Elevation::kCommandKey, kRecorder + " " + out + " " + status}});
    }
    // One line per argument; the expectations show only the program and its arguments are written,
    // not the recorder's own words.
    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string dir, out;
};

TEST_F(ElevationTest, RunAndWaitPassesTheArgumentVectorAndTheExitStatus) {
    useCommand("7");
    platform::Elevation::Outcome outcome;
    std::string error;
    // A space, "$(" and ";" arrive unchanged, which holds only because no shell parses the vector.
    ASSERT_TRUE(platform::Elevation::runAndWait("/opt/prog", {"--a=1", "two words", "$(x);"}, outcome, &error))
        << error;
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(7, outcome.exitStatus);
    EXPECT_EQ((std::vector<std::string>{"/opt/prog", "--a=1", "two words", "$(x);"}), recorded());
}

TEST_F(ElevationTest, AChildEndedByASignalIsReportedAsSuch) {
    useCommand("signal");
    platform::Elevation::Outcome outcome;
    ASSERT_TRUE(platform::Elevation::runAndWait("/opt/prog", {}, outcome, nullptr));
    EXPECT_FALSE(outcome.exited);
    EXPECT_TRUE(outcome.signalled);
}

TEST_F(ElevationTest, StartedChildIsReapedLater) {
    useCommand("3");
    pid_t pid = -1;
    ASSERT_TRUE(platform::Elevation::start("/opt/helper", {"--x"}, &pid, nullptr));
    platform::Elevation::Outcome outcome;
    bool reaped = false;
    // Polls without blocking (WNOHANG) every 5 ms until the child is reaped.
    for (int i = 0; i < 12000 && !reaped; ++i) {  // 60 s, which only a child that never ends uses up
        reaped = platform::Elevation::reap(pid, false, outcome);
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reaped);
    EXPECT_EQ(3, outcome.exitStatus);
    // Reaped once: not a child any more.
    EXPECT_FALSE(platform::Elevation::reap(pid, true, outcome));
}

TEST_F(ElevationTest, MissingOrEmptyCommandStartsNothing) {
    // Empty, blank, an absolute path that does not exist, and a bare name in none of the program
    // folders.
    for (const std::string& command :
         {std::string(""), std::string("  "), dir + "/no-such-tool", std::string("no-such-elevation-tool-here")}) {
        SCOPED_TRACE(command);
        platform::Settings::useValues({{platform::Elevation::kCommandKey, command}});
        pid_t pid = -1;
        std::string error;
        EXPECT_FALSE(platform::Elevation::start("/opt/prog", {}, &pid, &error));
        EXPECT_FALSE(error.empty());
    }
}

// The elevation command gets standard input, output and error only: a
// descriptor this process holds without close-on-exec does not reach it.
TEST_F(ElevationTest, TheCommandInheritsNoOtherDescriptor) {
    // F_DUPFD gives the lowest free number of 57 or more, duplicating standard input without
    // FD_CLOEXEC.
    const int leaked = fcntl(0, F_DUPFD, 57);  // no close-on-exec
    ASSERT_GE(leaked, 57);
    const std::string probe = dir + "/probe.sh";
    {
        std::ofstream script(probe);
        // The script exits 9 if the number is open in its own /proc/self/fd, so 0 means it was
        // closed.
        script << "[ -e /proc/self/fd/" << leaked << " ] && exit 9\nexit 0\n";
    }
    // The shell runs the probe as its command; "/opt/prog" only becomes a positional argument the
    // script ignores.
    platform::Settings::useValues({{platform::Elevation::kCommandKey, "/bin/sh " + probe}});
    platform::Elevation::Outcome outcome;
    std::string error;
    ASSERT_TRUE(platform::Elevation::runAndWait("/opt/prog", {}, outcome, &error)) << error;
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(0, outcome.exitStatus);
    // Closed so the duplicate is not held into later tests.
    close(leaked);
}

}  // namespace
