// The store's logger: its verbosity table, fields and cut, its bounded
// cross-process lock, two processes writing one log, and a log file that is
// a planted link. Child processes are this program started again to run
// one of its child entries.
// ctest-labels: integration concurrency
#include "prefs/util/Logger.h"

#include "prefs/util/LoggerSemaphore.h"
#include "prefs/util/PrefsTestSupport.h"
#include "testing/support/ChildTest.h"
#include "util/Clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so spawnChild can copy this process's environment into each child it starts.
extern char** environ;

namespace {

using testsupport::TempFolder;

// The variable only exists so the test home is registered at static start-up. Google Test takes
// ownership of the environment object.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

// Each Writer child logs this many lines, so the two-process test expects exactly twice this many
// distinct messages.
const int kChildLines = 3000;

std::string envOr(const char* name) {
    const char* v = getenv(name);
    // An unset variable reads as an empty string.
    return v ? v : "";
}

// A log file that is missing or unreadable gives no lines.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The lines of the test home's log that hold `text`.
int countLines(const std::string& text) {
    int n = 0;
    // The comparison adds 0 or 1 per line, so a line holding the text more than once still counts
    // once.
    for (const std::string& line : readLines(prefstest::logPath())) n += line.find(text) != std::string::npos;
    return n;
}

// Polls every 2 ms. Returns false once the deadline passes with the file still absent, 60 seconds
// by default.
bool waitForFile(const std::string& path, int64_t ms = 60000) {
    const int64_t deadline = Clock::real().nowMs() + ms;
    while (access(path.c_str(), F_OK) != 0) {
        if (Clock::real().nowMs() > deadline) return false;
        Clock::real().sleepMs(2);
    }
    return true;
}

// Starts this same executable again, with a filter that runs only the named child test. The child
// gets the parent's environment, plus `env`, plus the variable that marks it as that child.
// Returns the pid, or -1 if the start fails.
pid_t spawnChild(const std::string& test, const std::vector<std::string>& env) {
    char exe[4096];
    // readlink does not NUL-terminate, which is why one byte is held back and the terminator is
    // added below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = '\0';
    std::string filter = testsupport::childTestFilter(test);
    char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) strings.push_back(*e);
    strings.insert(strings.end(), env.begin(), env.end());
    strings.push_back(testsupport::childTestEnvironment(test));
    std::vector<char*> envp;
    // These pointers point into `strings`, so that vector must not change until posix_spawn has
    // returned.
    for (std::string& s : strings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A normal exit gives its status; death by a signal gives 128 plus the signal number, so
    // SIGKILL gives 137. If waitpid fails the result is -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The log's lock set of `home`, or -1.
int lockSetOf(const std::string& home) {
    // semget with zero semaphores and no flags only looks up a set and never creates one. The key
    // is built from the home and kProjectId, so it finds the set the logger uses for that home.
    return semget(ftok(home.c_str(), LoggerSemaphore::kProjectId), 0, 0);
}

// Child: logs kChildLines numbered lines into the log of JRX_PREFS_HOME once
// "go" is there, says "done-<id>", and leaves when "exit-<id>" is there.
JRX_CHILD_TEST(LoggerChild, Writer) {
    const std::string dir = envOr("JRX_PREFS_HOME");
    const std::string id = envOr("JRX_PREFS_ID");
    platform::Settings::useValues({{"users.home", dir}});
    Logger* log = Logger::getInstance();
    log->setVerbosity(4, "OPM", nullptr);
    // Both children wait for "go" so they log at the same time and compete for the lock.
    ASSERT_TRUE(waitForFile(dir + "/go"));
    for (int i = 0; i < kChildLines; ++i) log->logInfo("Writer", "p%s n%d end", id.c_str(), i);
    std::ofstream(dir + "/done-" + id) << "";
    // The child stays attached until told to exit, so the parent can check that the set outlives
    // the first child to leave.
    ASSERT_TRUE(waitForFile(dir + "/exit-" + id));
}

TEST(LoggerTest, VerbosityChoosesTheLevelAndTheEntriesThatWrite) {
    Logger* log = Logger::getInstance();
    const struct {
        int verbosity;
        int level;
    } table[] = {{1, 60}, {2, 50}, {3, 40}, {4, 30}, {5, 20}, {6, 10}, {7, 10}, {0, 10}, {4, 30}, {-1, 30}};
    int round = 0;
    for (const auto& row : table) {
        log->setVerbosity(row.verbosity, nullptr, nullptr);
        EXPECT_EQ(row.level, log->level()) << "verbosity " << row.verbosity;
        // A distinct tag per round keeps each round's counts from seeing lines written in earlier
        // rounds.
        const std::string tag = "round" + std::to_string(round++) + "-";
        log->logTrace("T", "%strace", tag.c_str());
        log->logDebug("T", "%sdebug", tag.c_str());
        log->logInfo("T", "%sinfo", tag.c_str());
        log->logWarn("T", "%swarn", tag.c_str());
        log->logError("T", "%serror", tag.c_str());
        log->logFatal("T", "%sfatal", tag.c_str());
        const char* names[] = {"trace", "debug", "info", "warn", "error", "fatal"};
        for (int i = 0; i < 6; ++i) {
            // Trace is 10 and fatal is 60, so an entry is written when its level is at least the
            // logger's level. At verbosity 3 (level 40), only warn, error and fatal are written.
            const int entryLevel = 10 * (i + 1);
            EXPECT_EQ(entryLevel >= row.level ? 1 : 0, countLines(tag + names[i]))
                << "verbosity " << row.verbosity << " entry " << names[i];
        }
    }
}

TEST(LoggerTest, ADebugMarkerLowersTheLevel) {
    Logger* log = Logger::getInstance();
    const std::string marker = prefstest::testHome() + "/Library/Logs/Vexapp.debug";
    ASSERT_TRUE(testsupport::writeFile(marker, ""));
    // With the marker present, verbosity 4 gives level 20 instead of 30, so debug lines are
    // written.
    log->setVerbosity(4, nullptr, nullptr);
    EXPECT_EQ(20, log->level());
    log->logDebug("T", "debug under the marker");
    EXPECT_EQ(1, countLines("debug under the marker"));
    unlink(marker.c_str());
    // The level goes back to 30 only when setVerbosity runs again after the marker is removed.
    log->setVerbosity(4, nullptr, nullptr);
    EXPECT_EQ(30, log->level());
}

TEST(LoggerTest, LinesCarryTheFieldsAndTheVersion) {
    Logger* log = Logger::getInstance();
    // Setting the verbosity with a component writes two lines, the build-version line and then the
    // verbosity line, which the checks below find as the last two lines.
    log->setVerbosity(4, "OPM", nullptr);
    std::vector<std::string> lines = readLines(prefstest::logPath());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("| [INFO] | RZK | RZK | OPM | OPM |  |  | "))
        << lines[lines.size() - 2];
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("| Build Version - 10.0.0.99"));
    EXPECT_NE(std::string::npos, lines.back().find("| Logging Level verbosity Set  to 4"));

    log->logWarn("Native-Utils", "fields of a caller");
    lines = readLines(prefstest::logPath());
    // The caller's component fills the last field, while the field set by setVerbosity stays OPM.
    EXPECT_NE(std::string::npos, lines.back().find("| [WARN] | RZK | RZK | OPM | Native-Utils |  |  | "))
        << lines.back();

    // Verbosity 7 keeps the level and still logs the version lines.
    const size_t before = lines.size();
    // The third argument, KEY, replaces the bracketed level field in the lines that follow, as the
    // checks here and below show.
    log->setVerbosity(7, "Other", "KEY");
    EXPECT_EQ(30, log->level());
    lines = readLines(prefstest::logPath());
    ASSERT_EQ(before + 2, lines.size());
    EXPECT_NE(std::string::npos, lines.back().find("| KEY | RZK | Other | Other |  |  | ")) << lines.back();
    EXPECT_NE(std::string::npos, lines.back().find(" | Logging Level verbosity Set  to 7")) << lines.back();

    // No component: no line, fields kept.
    log->setVerbosity(4, nullptr, nullptr);
    EXPECT_EQ(before + 2, readLines(prefstest::logPath()).size());
    log->logInfo("C", "after a silent change");
    EXPECT_NE(std::string::npos, readLines(prefstest::logPath()).back().find("| KEY | RZK | Other | C |  |  | "));
    // The Logger is one shared instance, so its fields are put back for the tests that run after
    // this one.
    log->setVerbosity(4, "OPM", "RZK");
}

TEST(LoggerTest, LongMessagesAreCutTo1022Characters) {
    Logger* log = Logger::getInstance();
    log->setVerbosity(4, nullptr, nullptr);
    // The leading 'L' shows that the cut keeps the start of the message. The message itself
    // contains no " | ", so the text after the last one is the whole message.
    const std::string text = "L" + std::string(1999, 'x');
    log->logInfo("T", "%s", text.c_str());
    const std::string last = readLines(prefstest::logPath()).back();
    const std::string message = last.substr(last.rfind(" | ") + 3);
    EXPECT_EQ(text.substr(0, 1022), message);
}

TEST(LoggerTest, ALineWaitsForTheLockAtMostItsBoundAndIsThenDropped) {
    Logger* log = Logger::getInstance();
    log->setVerbosity(4, nullptr, nullptr);
    ASSERT_NE(-1, log->semaphore()->semid());
    LoggerSemaphore other;
    // Attaching through the console home reaches the same set as the logger, so holding it here
    // blocks the logger's writes.
    ASSERT_TRUE(other.attachToConsoleHome());
    ASSERT_EQ(log->semaphore()->semid(), other.semid());
    ASSERT_TRUE(other.acquire());
    const int64_t start = Clock::real().nowMs();
    EXPECT_FALSE(log->write(30, "A", "B", "C", "D", "", "", "while the lock is held"));
    const int64_t waited = Clock::real().nowMs() - start;
    // The write gives up only after roughly the semaphore's timeout; 100 ms of slack allows for
    // clock granularity.
    EXPECT_GE(waited, LoggerSemaphore::kAcquireTimeoutMs - 100);
    EXPECT_LT(waited, 60000);
    EXPECT_EQ(0, countLines("while the lock is held"));
    ASSERT_TRUE(other.release());
    EXPECT_TRUE(log->write(30, "A", "B", "C", "D", "", "", "once it is free"));
    EXPECT_EQ(1, countLines("once it is free"));
}

TEST(LoggerTest, TwoProcessesWriteWholeLinesAndTheLastOneRemovesTheSet) {
    TempFolder dir("prefs-log-two");
    ASSERT_FALSE(dir.path().empty());
    std::vector<pid_t> children;
    for (const char* id : {"a", "b"}) {
        const pid_t pid =
            spawnChild("LoggerChild.Writer", {"JRX_PREFS_HOME=" + dir.path(), std::string("JRX_PREFS_ID=") + id});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    dir.write("go", "");
    EXPECT_TRUE(waitForFile(dir.file("done-a")));
    EXPECT_TRUE(waitForFile(dir.file("done-b")));
    // Both children are still attached here, so the set must exist.
    EXPECT_NE(-1, lockSetOf(dir.path()));
    dir.write("exit-a", "");
    EXPECT_EQ(0, waitChild(children[0]));
    EXPECT_NE(-1, lockSetOf(dir.path())) << "the second process is still attached";
    dir.write("exit-b", "");
    EXPECT_EQ(0, waitChild(children[1]));
    // Once the last child has detached, the set is gone.
    EXPECT_EQ(-1, lockSetOf(dir.path()));

    std::set<std::string> seen;
    int versionLines = 0;
    for (const std::string& line : readLines(dir.path() + "/Library/Logs/Vexapp.log")) {
        // A date-like prefix with '/' at columns 2 and 5 and " | " at column 21 shows that each
        // line is whole, with no writes mixed into it.
        ASSERT_TRUE(line.size() > 24 && line[2] == '/' && line[5] == '/' && line.compare(21, 3, " | ") == 0) << line;
        const std::string message = line.substr(line.rfind(" | ") + 3);
        // Each child's setVerbosity call with a component writes two such lines, so two children
        // give the four counted below.
        if (line.find("| RZK | RZK | OPM | OPM |") != std::string::npos) {
            ++versionLines;
            continue;
        }
        ASSERT_NE(std::string::npos, line.find("| [INFO] | RZK | RZK | OPM | Writer |  |  | ")) << line;
        ASSERT_TRUE(message[0] == 'p' && message.size() > 4 && message.substr(message.size() - 4) == " end") << line;
        // A message seen twice would mean a duplicated write. Together with the final count, this
        // shows no line was lost or repeated.
        ASSERT_TRUE(seen.insert(message).second) << "twice: " << line;
    }
    EXPECT_EQ(4, versionLines);
    EXPECT_EQ(static_cast<size_t>(2 * kChildLines), seen.size());
}

// Child: logs one line into the log of JRX_PREFS_HOME.
JRX_CHILD_TEST(LoggerChild, OneLine) {
    platform::Settings::useValues({{"users.home", envOr("JRX_PREFS_HOME")}});
    Logger::getInstance()->setVerbosity(4, "OPM", nullptr);
    Logger::getInstance()->logInfo("Child", "one line");
}

TEST(LoggerTest, ALinkPlantedAtTheLogIsNotFollowed) {
    TempFolder dir("prefs-log-link");
    ASSERT_FALSE(dir.path().empty());
    const std::string outside = dir.write("outside", "untouched\n");
    // The placeholder file makes Library/Logs exist, so the link can be planted inside it.
    dir.write("home/Library/Logs/.keep", "");
    // The log path is a link pointing to a file outside the home; the child logs as if nothing
    // were there.
    ASSERT_EQ(0, symlink(outside.c_str(), dir.file("home/Library/Logs/Vexapp.log").c_str()));
    const pid_t pid = spawnChild("LoggerChild.OneLine", {"JRX_PREFS_HOME=" + dir.file("home")});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, waitChild(pid));
    EXPECT_EQ("untouched\n", testsupport::readFile(outside));
    // The child also leaves no lock set behind for that home.
    EXPECT_EQ(-1, lockSetOf(dir.file("home")));
}

}  // namespace
