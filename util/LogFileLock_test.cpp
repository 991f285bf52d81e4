// Several processes and threads writing one log file: no torn and no lost
// line; a holder of the file lock that dies or hangs does not stop the
// others; a process killed while attached leaves no set behind once the
// next one has attached and detached; processes that attach while the last
// one detaches always attach. The child processes are this test program
// itself, started again to run one of its child entries.
// ctest-labels: integration concurrency
#include "util/LogFileSemaphore.h"
#include "util/LogTargetDefault.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"

#include "util/Clock.h"
#include "util/SemaphoreSet.h"
#include "testing/support/ChildTest.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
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
    std::string filter = testsupport::childTestFilter(test);
    std::string exe = selfPath();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.push_back(*e);
    for (const std::string& s : env) envStrings.push_back(s);
    envStrings.push_back(testsupport::childTestEnvironment(test));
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
JRX_CHILD_TEST(LogFileLockChild, Writer) {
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

// Child: attaches to the file lock of the log and takes it (only attaches
// when JRX_LOG_TAKE is "no"), says so, and then waits to be killed.
JRX_CHILD_TEST(LogFileLockChild, Holder) {
    const std::string path = childEnv("JRX_LOG_PATH");
    quil::LogFileSemaphore lock;
    ASSERT_TRUE(lock.attach(path, quil::LogTargetDefault::kProjectId));
    if (std::string(childEnv("JRX_LOG_TAKE")) != "no") {
        ASSERT_TRUE(lock.lock(-1));
    }
    std::ofstream(path + ".held") << "held\n";
    for (;;) pause();
}

std::atomic<int> gSetsMade{0}, gSetsRemoved{0};

// Child: attaches, (every other round) takes and gives back the lock, and
// detaches, kRounds times, as soon as JRX_LOG_DIR/go exists. Every failed
// step is counted; the counts and the sets this process made and removed
// go to JRX_LOG_DIR/churn-JRX_LOG_ID.
const int kRounds = 500;
JRX_CHILD_TEST(LogFileLockChild, Churner) {
    const std::string dir = childEnv("JRX_LOG_DIR");
    const std::string path = dir + "/churn.log";
    semaphoreSetTestHook = [](const char* moment, int) {
        if (std::strcmp(moment, "created") == 0) ++gSetsMade;
        if (std::strcmp(moment, "removing") == 0) ++gSetsRemoved;
    };
    while (!fileExists(dir + "/go")) Clock::real().sleepMs(1);
    int failedAttach = 0, failedLock = 0, failedUnlock = 0, failedDetach = 0;
    for (int round = 0; round < kRounds; ++round) {
        quil::LogFileSemaphore lock;
        if (!lock.attach(path, quil::LogTargetDefault::kProjectId)) {
            ++failedAttach;
            continue;
        }
        if (round % 2 == 1) {
            // Generous: the others hold it only for a moment each.
            if (lock.lock(30000)) {
                failedUnlock += lock.unlock() ? 0 : 1;
            } else {
                ++failedLock;
            }
        }
        failedDetach += lock.detach() ? 0 : 1;
    }
    semaphoreSetTestHook = nullptr;
    std::ofstream(dir + "/churn-" + childEnv("JRX_LOG_ID"))
        << failedAttach << " " << failedLock << " " << failedUnlock << " " << failedDetach << " " << gSetsMade.load()
        << " " << gSetsRemoved.load() << "\n";
}

// The set of the log file's lock, or -1 (errno ENOENT when there is none).
int semaphoreSetOf(const std::string& path) {
    key_t key = ftok(path.c_str(), quil::LogTargetDefault::kProjectId);
    if (key == -1) return -1;
    return semget(key, 0, 0);
}

// Removes the set of the log file's lock; true when there was one.
bool removeSemaphoreSet(const std::string& path) {
    const int id = semaphoreSetOf(path);
    return id >= 0 && semctl(id, 0, IPC_RMID) == 0;
}

// Waits (bounded) until the child that was started for `path` says it holds.
bool waitForHolder(const std::string& path) {
    RealClock clock;
    const int64_t deadline = clock.nowMs() + 60000;
    while (!fileExists(path + ".held") && clock.nowMs() < deadline) clock.sleepMs(2);
    return fileExists(path + ".held");
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Starts `count` children running LogFileLockChild.`test` in `dir`,
// numbered by JRX_LOG_ID; they start together once dir/go exists. Waits for
// them all to end, each with status 0.
void runTogether(const std::string& test, const std::string& dir, int count) {
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
        pid_t pid = spawnChild("LogFileLockChild." + test, {"JRX_LOG_DIR=" + dir, "JRX_LOG_ID=" + std::to_string(p)});
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::ofstream(dir + "/go") << "";
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));
}

TEST(LogFileLock, FourProcessesOfEightThreadsLoseAndTearNoLine) {
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    runTogether("Writer", dir, kProcesses);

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

    pid_t holder = spawnChild("LogFileLockChild.Holder", {"JRX_LOG_PATH=" + path});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(waitForHolder(path));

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
    EXPECT_TRUE(probe.detach());
    // The kernel dropped the killed holder's attach: the last detach removed
    // the set.
    EXPECT_FALSE(removeSemaphoreSet(path)) << "the set outlived its last user";
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

TEST(LogFileLock, HungHolderDelaysButLosesNoLine) {
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/hung.log";
    quil::LogTargetDefault target("HUNG");
    target.setLockTimeoutMs(2000);
    ASSERT_TRUE(target.setLogFile("hung.log", dir.c_str()));
    ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));

    pid_t holder = spawnChild("LogFileLockChild.Holder", {"JRX_LOG_PATH=" + path});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(waitForHolder(path));

    RealClock clock;
    quil::Logger logger("HUNG");
    const int64_t start = clock.nowMs();
    for (int i = 0; i < 20; ++i) logger.info("while hung %d", i);
    const int64_t took = clock.nowMs() - start;
    // One full bound, then short waits: far less than 20 full bounds, with
    // room for a busy machine.
    EXPECT_LT(took, 10 * 2000);
    ASSERT_EQ(0, kill(holder, SIGKILL));
    EXPECT_EQ(128 + SIGKILL, waitChild(holder));
    logger.info("after");
    EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));
    EXPECT_EQ(21u, readLines(path).size());
    EXPECT_FALSE(removeSemaphoreSet(path)) << "the set outlived its last user";
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

// A process killed while attached (holding the write lock or not) leaves a
// set that counts nobody: the next process to attach and detach removes it.
TEST(LogFileLock, KilledWhileAttachedLeavesNoSetOnceTheNextDetaches) {
    for (const char* take : {"no", "yes"}) {
        SCOPED_TRACE(std::string("holding the write lock: ") + take);
        const std::string dir = testsupport::TempFolder::make("loglock");
        ASSERT_FALSE(dir.empty());
        const std::string path = dir + "/attached.log";
        std::ofstream(path) << "";
        removeSemaphoreSet(path);  // one a crashed run left on a reused inode

        pid_t child =
            spawnChild("LogFileLockChild.Holder", {"JRX_LOG_PATH=" + path, std::string("JRX_LOG_TAKE=") + take});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitForHolder(path));
        const int id = semaphoreSetOf(path);
        ASSERT_GE(id, 0);
        EXPECT_EQ(1, semctl(id, 0, GETVAL)) << "attached processes";
        ASSERT_EQ(0, kill(child, SIGKILL));
        EXPECT_EQ(128 + SIGKILL, waitChild(child));

        // The kernel took back its attach and its lock; the set stays until
        // somebody leaves it as its last user.
        EXPECT_EQ(id, semaphoreSetOf(path));
        EXPECT_EQ(0, semctl(id, 0, GETVAL)) << "attached processes";
        EXPECT_EQ(1, semctl(id, 1, GETVAL)) << "the write lock is free";
        {
            quil::LogFileSemaphore next;
            ASSERT_TRUE(next.attach(path, quil::LogTargetDefault::kProjectId));
            EXPECT_EQ(id, next.semid());
            EXPECT_TRUE(next.lock(0));
            EXPECT_TRUE(next.unlock());
            EXPECT_TRUE(next.detach());
        }
        errno = 0;
        EXPECT_EQ(-1, semaphoreSetOf(path));
        EXPECT_EQ(ENOENT, errno) << "the last detach removes the set";
        removeSemaphoreSet(path);
        ASSERT_TRUE(testsupport::TempFolder::remove(dir));
    }
}

// Processes attach and detach over and over, so that one detaches as the
// last user, and removes the set, while others are attaching to it: every
// attach, lock and detach succeeds, and no set is left at the end.
TEST(LogFileLock, AttachingWhileTheLastDetachesIsNeverRefused) {
    const int kChurners = 4;
    const std::string dir = testsupport::TempFolder::make("loglock");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/churn.log";
    std::ofstream(path) << "";
    removeSemaphoreSet(path);  // one a crashed run left on a reused inode

    runTogether("Churner", dir, kChurners);

    int made = 0, removed = 0;
    for (int p = 0; p < kChurners; ++p) {
        SCOPED_TRACE("process " + std::to_string(p));
        std::istringstream counts(readLines(dir + "/churn-" + std::to_string(p)).at(0));
        int failedAttach = -1, failedLock = -1, failedUnlock = -1, failedDetach = -1, m = 0, r = 0;
        counts >> failedAttach >> failedLock >> failedUnlock >> failedDetach >> m >> r;
        EXPECT_EQ(0, failedAttach);
        EXPECT_EQ(0, failedLock);
        EXPECT_EQ(0, failedUnlock);
        EXPECT_EQ(0, failedDetach);
        made += m;
        removed += r;
    }
    std::cout << kChurners << " processes x " << kRounds << " rounds: " << made << " sets made, " << removed
              << " removed by their last user\n";
    EXPECT_GE(removed, 1);
    EXPECT_FALSE(removeSemaphoreSet(path)) << "the set outlived its last user";
    ASSERT_TRUE(testsupport::TempFolder::remove(dir));
}

}  // namespace
