// ctest-labels: unit concurrency
#include "util/ProcessUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::readFile;
using testsupport::RecordingLogger;
using testsupport::writeFile;

// Waits (bounded: 60 s, which only a file that never comes uses up) for a
// file that a started program writes.
std::string waitForFile(const std::string& path) {
    // 6000 rounds of 10 ms each make the 60 s bound.
    for (int i = 0; i < 6000; ++i) {
        std::string text = readFile(path);
        // Text only counts once it ends in a newline, so an empty or half-written file keeps the
        // loop waiting; every program these tests start writes through echo or printf followed by
        // echo, which end the text with '\n'.
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty string on timeout makes the caller's comparison with the expected text fail instead
    // of hanging.
    return std::string();
}

// No child of this process is left, running or unreaped.
bool noChildrenLeft() {
    int status;
    // With WNOHANG, a running child gives 0 and an exited but unreaped child gives its pid; only a
    // process with no children at all gets -1 with ECHILD.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class ProcessUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Not removed afterwards: a program a test started may still be looking
        // for its gate file there.
        dir_ = testsupport::TempFolder::make("processutils");
        ASSERT_FALSE(dir_.empty());
        // The effective user's own name, so that a root run also launches as itself here.
        struct passwd* self = getpwuid(geteuid());
        ASSERT_NE(nullptr, self);
        // The console user is this process's own user unless a test says so.
        platform::Settings::useValues({{"users.console_user", self->pw_name}});
    }
    // Cleared so that the console-user value does not reach later tests.
    void TearDown() override { platform::Settings::useValues({}); }
    std::string dir_;
};

TEST_F(ProcessUtilsTest, WaitsForTheExitStatus) {
    RecordingLogger logger;
    struct Case {
        std::string script;
        int status;
    };
    // "kill -TERM $$" makes the shell end itself with SIGTERM, so the expected 15 is the signal
    // number, which launchProcess stores in place of an exit status.
    for (const Case& c : std::vector<Case>{{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 15}}) {
        SCOPED_TRACE(c.script);
        int status = -1;
        EXPECT_TRUE(ProcessUtils::launchProcess("/bin/sh", {"-c", c.script}, 0, true, &status, false, 0, &logger));
        EXPECT_EQ(c.status, status);
    }
    // The expected lines take the form level|component|message, from the logger passed as the last
    // argument.
    EXPECT_TRUE(logger.has("20|ProcessUtils|Launch Process at path /bin/sh"));
    EXPECT_TRUE(logger.has("20|ProcessUtils|Launch Process With Arg 0 : -c"));
    // "exit 3" is the second case's script, so arguments are logged on each launch and not only on
    // the first.
    EXPECT_TRUE(logger.has("20|ProcessUtils|Launch Process With Arg 1 : exit 3"));
    EXPECT_TRUE(logger.has("30|ProcessUtils|Launch Process With Task "));
    // All three waited programs were reaped.
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(ProcessUtilsTest, LaunchesFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> statuses(8, -1);
    std::vector<int> results(8, 0);
    for (int i = 0; i < 8; ++i) {
        // Each thread writes only its own slot of statuses and results, so the vectors need no
        // lock; i is captured by value.
        threads.emplace_back([i, &statuses, &results, this] {
            // Even threads wait and odd ones do not, so only even slots get a status.
            const bool wait = i % 2 == 0;
            const std::string out = dir_ + "/t" + std::to_string(i);
            results[i] = ProcessUtils::launchProcess(
                "/bin/sh", {"-c", "echo " + std::to_string(i) + " > " + out + "; exit " + std::to_string(i)}, 0, wait,
                &statuses[i], false, 0);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // results holds the bool as an int, so 1 means the launch started.
        EXPECT_EQ(1, results[i]);
        // waitForFile, because an unwaited launch may return before its program has written the
        // file.
        EXPECT_EQ(std::to_string(i) + "\n", waitForFile(dir_ + "/t" + std::to_string(i)));
        // For example, i = 4 waited and expects 4; i = 3 did not wait, so its slot keeps the -1 it
        // started with.
        EXPECT_EQ(i % 2 == 0 ? i : -1, statuses[i]);
    }
    // The unwaited launches are not left as children of this process either.
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(ProcessUtilsTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    const std::string out = dir_ + "/args.txt";
    // Text a shell would expand or split is passed through as it stands.
    const std::vector<std::string> args = {
        "-c", "printf '%s|' \"$@\" > \"$0\"; echo >> \"$0\"", out, "two words", "$(touch " + dir_ + "/pwned)", "*;|&"};
    int status = -1;
    // With sh -c, the word after the script becomes $0 (the output file) and the rest become "$@";
    // printf writes each argument followed by '|', and echo adds the newline.
    ASSERT_TRUE(ProcessUtils::launchProcess("/bin/sh", args, 0, true, &status, false, 0));
    EXPECT_EQ(0, status);
    // Each argument arrives whole: the space is not split, $(...) is not run, and *;|& is not
    // expanded.
    EXPECT_EQ("two words|$(touch " + dir_ + "/pwned)|*;|&|\n", readFile(out));
    struct stat st;
    // The file is missing, so the command substitution never ran.
    EXPECT_NE(0, stat((dir_ + "/pwned").c_str(), &st));
}

TEST_F(ProcessUtilsTest, StartsWithoutWaitingAndLeavesNoChild) {
    const std::string out = dir_ + "/started.txt";
    // A sentinel that only a write to the status would change.
    int status = 77;
    // The 0.2 s sleep lets the call return before the script writes its pid and its session id, as
    // ps reports them.
    ASSERT_TRUE(ProcessUtils::launchProcess("/bin/sh", {"-c", "sleep 0.2; echo $$ $(ps -o sid= -p $$) > " + out}, 0,
                                            false, &status, false, 0));
    EXPECT_EQ(77, status);  // not waited for, not written
    // The started program still runs, yet it is no child of this process.
    EXPECT_TRUE(noChildrenLeft());
    std::string text = waitForFile(out);
    ASSERT_FALSE(text.empty());
    // It runs in a session of its own.
    int pid = 0, sid = 0;
    ASSERT_EQ(2, sscanf(text.c_str(), "%d %d", &pid, &sid));
    // A pid equal to its session id makes the program the leader of its own session.
    EXPECT_EQ(pid, sid);
}

TEST_F(ProcessUtilsTest, ActivationReturnsOnceStartedEvenWhenAskedToWait) {
    RecordingLogger logger;
    // A bundle whose Info.plist names its executable.
    const std::string bundle = dir_ + "/Viewer.app";
    ASSERT_EQ(0, system(("mkdir -p '" + bundle + "/Contents/MacOS'").c_str()));
    // CFBundleExecutable names RealViewer, unlike the bundle name Viewer, so a run of RealViewer
    // proves the plist was read.
    writeFile(bundle + "/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>RealViewer</string></dict></plist>",
              0644);
    const std::string out = dir_ + "/bundle.txt";
    const std::string gate = dir_ + "/gate";
    // The script writes its first argument, then loops until the gate file exists, so it keeps
    // running after the launch call.
    writeFile(bundle + "/Contents/MacOS/RealViewer",
              "#!/bin/sh\necho \"$1\" > '" + out +
                  "'\n"
                  "while [ ! -e '" +
                  gate + "' ]; do sleep 0.05; done\n",
              0755);
    int status = 55;
    const auto before = std::chrono::steady_clock::now();
    // waitForExit is true together with activate, which must make the wait be ignored.
    ASSERT_TRUE(ProcessUtils::launchProcess(bundle, {"hello"}, 0, true, &status, true, 0, &logger));
    // It returned while the program still runs (it waits for the gate for
    // ever).
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    // 55 is unchanged: an activated launch never writes the status.
    EXPECT_EQ(55, status);
    EXPECT_EQ("hello\n", waitForFile(out));
    // Writing the gate lets the script end.
    writeFile(gate, "", 0644);
    EXPECT_TRUE(noChildrenLeft());
    // The level-30 task line comes only from launches without activate.
    EXPECT_FALSE(logger.has("30|ProcessUtils|Launch Process With Task "));

    // A bundle without Info.plist runs the executable named after it.
    const std::string plain = dir_ + "/Plain.app";
    ASSERT_EQ(0, system(("mkdir -p '" + plain + "/Contents/MacOS'").c_str()));
    const std::string out2 = dir_ + "/plain.txt";
    // Without Info.plist, the executable name is the bundle name, Plain, taken from Plain.app.
    writeFile(plain + "/Contents/MacOS/Plain", "#!/bin/sh\necho plain > '" + out2 + "'\n", 0755);
    // A null exitStatus is allowed when nothing waits.
    ASSERT_TRUE(ProcessUtils::launchProcess(plain, {}, 0, false, nullptr, true, 0));
    EXPECT_EQ("plain\n", waitForFile(out2));
}

TEST_F(ProcessUtilsTest, ProgramsThatCannotRunReturnFalse) {
    RecordingLogger logger;
    int status = 9;
    EXPECT_FALSE(ProcessUtils::launchProcess("", {}, 0, true, &status, false, 0, &logger));
    EXPECT_FALSE(ProcessUtils::launchProcess(dir_ + "/missing", {}, 0, true, &status, false, 0, &logger));
    EXPECT_FALSE(ProcessUtils::launchProcess(dir_ + "/missing", {}, 0, false, &status, true, 0, &logger));
    // A path where nothing exists is refused without any log message.
    EXPECT_TRUE(logger.lines.empty());  // nothing there: no message
    // Exists but cannot run: a file without execute permission, a folder
    // that is no bundle, a bundle without its executable.
    writeFile(dir_ + "/text", "just text\n", 0644);
    ASSERT_EQ(0, system(("mkdir -p '" + dir_ + "/Empty.app/Contents/MacOS'").c_str()));
    // Three paths, each with and without activate and wait, give 12 launches, each one refused
    // with a level-40 message.
    for (const std::string& path : {dir_ + "/text", dir_, dir_ + "/Empty.app"}) {
        for (bool activate : {false, true}) {
            for (bool wait : {false, true}) {
                SCOPED_TRACE(path + (activate ? " activate" : "") + (wait ? " wait" : ""));
                // Cleared so that back() is this launch's own message.
                logger.lines.clear();
                EXPECT_FALSE(ProcessUtils::launchProcess(path, {}, 0, wait, &status, activate, 0, &logger));
                ASSERT_FALSE(logger.lines.empty());
                // A find result of 0 means the message starts with the failure prefix.
                EXPECT_EQ(0u, logger.lines.back().find("40|ProcessUtils|Launch Process failed ("));
            }
        }
    }
    // 9 is unchanged: no failed launch, waited or not, wrote a status.
    EXPECT_EQ(9, status);
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(ProcessUtilsTest, ARootProcessStartsProgramsAsTheConsoleUser) {
    // Only a root process starts programs as another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const uid_t uid = nobody->pw_uid;
    // The console user becomes nobody, a user other than this root process.
    platform::Settings::useValues({{"users.console_user", "nobody"}});
    // A folder the console user can reach and write into, wherever the build
    // tree lies.
    const std::string shared = testsupport::TempFolder::make("jrx-launch", "/tmp");
    ASSERT_FALSE(shared.empty());
    // 0777 lets nobody write the output files.
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    const std::string waited = shared + "/waited.txt";
    int status = -1;
    // The script writes its uid, its number of groups and $USER.
    ASSERT_TRUE(ProcessUtils::launchProcess("/bin/sh", {"-c", "echo $(id -u) $(id -G | wc -w) $USER > " + waited}, 0,
                                            true, &status, false, 0));
    EXPECT_EQ(0, status);
    std::string text = readFile(waited);
    // The text must start with nobody's uid followed by a space.
    EXPECT_EQ(0u, text.find(std::to_string(uid) + " ")) << text;
    EXPECT_NE(std::string::npos, text.find(" nobody")) << text;
    const std::string started = shared + "/started.txt";
    // An activated launch also runs as the console user.
    ASSERT_TRUE(ProcessUtils::launchProcess("/bin/sh", {"-c", "id -u > " + started}, 0, false, nullptr, true, 0));
    EXPECT_EQ(std::to_string(uid) + "\n", waitForFile(started));
    EXPECT_TRUE(testsupport::TempFolder::remove(shared));
    // The user switch happened only in the started programs.
    EXPECT_EQ(0u, geteuid());  // this process never changed its own user
    EXPECT_TRUE(noChildrenLeft());
}

}  // namespace
