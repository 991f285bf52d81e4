// Several processes and threads writing one log file: no torn and no lost
// line; a holder of the file lock that dies or hangs does not stop the
// others. The child processes are this test program itself, started again
// with JRX_LOG_CHILD naming what it should do.
// ctest-labels: integration concurrency
#include "util/LogFileSemaphore.h"
#include "util/LogTargetDefault.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"

#include "util/Clock.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const int kProcesses = 4;
const int kThreads = 8;
const int kLines = 10000;

std::string selfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return buf;
}

// Starts this program again running only `test` with the given child
// settings in its environment.
pid_t spawnChild(const std::string& test, const std::vector<std::string>& env) {
    std::string filter = "--gtest_filter=" + test;
    std::string exe = selfPath();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.push_back(*e);
    for (const std::string& s : env) envStrings.push_back(s);
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* childEnv(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Child: kThreads threads each write kLines numbered lines.
TEST(LogFileLockChild, Writer) {
    if (std::string(childEnv("JRX_LOG_CHILD")) != "writer") GTEST_SKIP();
    const std::string dir = childEnv("JRX_LOG_DIR");
    const std::string id = childEnv("JRX_LOG_ID");
    quil::LogTargetDefault target("STRESS");
    ASSERT_TRUE(target.setLogFile("stress.log", dir.c_str()));
    ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));
    // Start together with the other processes.
    while (!fileExists(dir + "/go")) Clock::real().sleepMs(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&id, t] {
            quil::Logger logger("STRESS", "", "SLD", "JRX", "Stress");
            for (int n = 0; n < kLines; ++n) logger.info("p%s t%d n%d end", id.c_str(), t, n);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));
}

// Child: takes the file lock of the log, says so, and then waits to be
// killed.
TEST(LogFileLockChild, Holder) {
    if (std::string(childEnv("JRX_LOG_CHILD")) != "holder") GTEST_SKIP();
    const std::string path = childEnv("JRX_LOG_PATH");
    quil::LogFileSemaphore lock;
    ASSERT_TRUE(lock.attach(path, quil::LogTargetDefault::kProjectId));
    ASSERT_TRUE(lock.lock(-1));
    std::ofstream(path + ".held") << "held\n";
    for (;;) pause();
}

// A holder killed while attached leaves its count behind, so the set would
// outlive the test: remove it.
void removeSemaphoreSet(const std::string& path) {
    key_t key = ftok(path.c_str(), quil::LogTargetDefault::kProjectId);
    if (key == -1) return;
    int id = semget(key, 2, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(LogFileLock, FourProcessesOfEightThreadsLoseAndTearNoLine) {
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = spawnChild("LogFileLockChild.Writer",
                               {"JRX_LOG_CHILD=writer", "JRX_LOG_DIR=" + dir, "JRX_LOG_ID=" + std::to_string(p)});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::ofstream(dir + "/go") << "";
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));

    // Every file of the folder (the live log and any roll-over archive).
    std::set<std::string> seen;
    size_t total = 0;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.find("stress") != 0) continue;
        for (const std::string& line : readLines(dir + "/" + name)) {
            ++total;
            // One whole line: header, our fields, one message with its end mark.
            size_t msg = line.rfind(" | ");
            ASSERT_NE(std::string::npos, msg) << line;
            std::string text = line.substr(msg + 3);
            ASSERT_GT(line.size(), 24u) << line;
            ASSERT_TRUE(line[2] == '/' && line[5] == '/' && line[8] == ' ' && line[17] == ':' &&
                        line.compare(21, 3, " | ") == 0)
                << line;
            ASSERT_NE(std::string::npos, line.find(" | [INFO] |  | SLD | JRX | Stress |  |  | ")) << line;
            ASSERT_EQ('p', text[0]) << line;
            ASSERT_EQ(" end", text.substr(text.size() - 4)) << line;
            ASSERT_TRUE(seen.insert(text).second) << "duplicate " << line;
        }
    }
    closedir(d);
    EXPECT_EQ(static_cast<size_t>(kProcesses * kThreads * kLines), total);
    EXPECT_EQ(static_cast<size_t>(kProcesses * kThreads * kLines), seen.size());
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

TEST(LogFileLock, HolderKilledWithSigkillDoesNotStopTheOthers) {
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/killed.log";
    quil::LogTargetDefault target("KILLED");
    ASSERT_TRUE(target.setLogFile("killed.log", dir.c_str()));
    ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));

    pid_t holder = spawnChild("LogFileLockChild.Holder", {"JRX_LOG_CHILD=holder", "JRX_LOG_PATH=" + path});
    ASSERT_GT(holder, 0);
    RealClock clock;
    const int64_t deadline = clock.nowMs() + 30000;
    while (!fileExists(path + ".held") && clock.nowMs() < deadline) clock.sleepMs(2);
    ASSERT_TRUE(fileExists(path + ".held"));

    // While it is held, another process cannot take it at once...
    quil::LogFileSemaphore probe;
    ASSERT_TRUE(probe.attach(path, quil::LogTargetDefault::kProjectId));
    EXPECT_FALSE(probe.lock(0));
    ASSERT_EQ(0, kill(holder, SIGKILL));
    EXPECT_EQ(128 + SIGKILL, waitChild(holder));
    // ...and once its holder died, the kernel gave it back.
    EXPECT_TRUE(probe.lock(0));
    EXPECT_TRUE(probe.unlock());

    quil::Logger logger("KILLED");
    for (int i = 0; i < 100; ++i) logger.info("after %d", i);
    EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));
    EXPECT_EQ(100u, readLines(path).size());
    probe.detach();
    removeSemaphoreSet(path);
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

TEST(LogFileLock, HungHolderDelaysButLosesNoLine) {
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/hung.log";
    quil::LogTargetDefault target("HUNG");
    target.setLockTimeoutMs(100);
    ASSERT_TRUE(target.setLogFile("hung.log", dir.c_str()));
    ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));

    pid_t holder = spawnChild("LogFileLockChild.Holder", {"JRX_LOG_CHILD=holder", "JRX_LOG_PATH=" + path});
    ASSERT_GT(holder, 0);
    RealClock clock;
    int64_t deadline = clock.nowMs() + 30000;
    while (!fileExists(path + ".held") && clock.nowMs() < deadline) clock.sleepMs(2);
    ASSERT_TRUE(fileExists(path + ".held"));

    quil::Logger logger("HUNG");
    const int64_t start = clock.nowMs();
    for (int i = 0; i < 20; ++i) logger.info("while hung %d", i);
    const int64_t took = clock.nowMs() - start;
    // One full bound, then short waits: far less than 20 full bounds.
    EXPECT_LT(took, 20 * 100);
    ASSERT_EQ(0, kill(holder, SIGKILL));
    EXPECT_EQ(128 + SIGKILL, waitChild(holder));
    logger.info("after");
    EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));
    EXPECT_EQ(21u, readLines(path).size());
    removeSemaphoreSet(path);
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

}  // namespace
