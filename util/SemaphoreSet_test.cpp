// ctest-labels: unit concurrency
// The locks' sets when processes die or race at the bad moment: a creator
// killed before its set has values, processes of the older convention
// (SETVAL by the creator, no IPC_EXCL) sharing the same sets, and the last
// user of a counting lock removing its set while another process joins it.
#include "util/SemaphoreSet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/support/SemaphoreKeyFile.h"
#include "util/BinarySemaphoreLock.h"
#include "util/SemaphoreLock.h"

namespace {

using testsupport::inChild;

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

const uint32_t kId = 0x232AEA8;
const int kMax = 3;  // counting locks: three holders

// The two lock kinds behind one face: the binary lock, and a counting lock
// of kMax units with its count semaphore at index 0.
struct Kind {
    const char* name;
    bool binary;
    int semaphores() const { return binary ? 1 : 2; }
    int freeValue() const { return binary ? 1 : kMax; }
};
const Kind kKinds[] = {{"binary", true}, {"counting", false}};

// Takes the lock of `kind` in this process and keeps it (and the set's
// registration) until the process ends; true when taken.
bool takeAndKeep(const Kind& kind, const std::string& key) {
    if (kind.binary) return (new BinarySemaphoreLock(kId, key.c_str()))->tryAcquire();
    return (new SemaphoreLock(kId, kMax, 2, key.c_str(), 0))->tryAcquire();
}

bool probeHeld(const Kind& kind, const std::string& key) {
    return kind.binary ? utilIsBinarySemaphoreLockHeld(kId, key.c_str())
                       : utilIsSemaphoreLockHeld(kId, kMax, 2, key.c_str(), 0);
}

// A process of the older convention: opens the set, or creates it without
// IPC_EXCL and sets its values with SETVAL; then registers (counting lock)
// and takes one unit, with undo. `stopAt` ends it by SIGKILL after the step
// of that name ("created", "set"). True when it holds the lock.
bool olderConventionTake(const Kind& kind, const std::string& key, const char* stopAt = "") {
    const key_t k = ftok(key.c_str(), static_cast<int>(kId));
    int id = semget(k, kind.semaphores(), 0666);
    if (id == -1) {
        id = semget(k, kind.semaphores(), IPC_CREAT | 0666);
        if (id == -1) return false;
        if (std::strcmp(stopAt, "created") == 0) raise(SIGKILL);
        SemArg arg;
        arg.val = kind.freeValue();
        if (semctl(id, 0, SETVAL, arg) != 0) return false;
        if (std::strcmp(stopAt, "set") == 0) raise(SIGKILL);
    }
    if (!kind.binary) {
        struct sembuf join = {1, 1, SEM_UNDO};
        if (semop(id, &join, 1) != 0) return false;
    }
    struct sembuf take = {0, -1, SEM_UNDO | IPC_NOWAIT};
    return semop(id, &take, 1) == 0;
}

// Runs `take` in a child that keeps what it took until release() (or the
// object's end) kills it; taken() says whether it got the lock.
class ChildHolder {
public:
    explicit ChildHolder(const std::function<bool()>& take) {
        int up[2];
        if (pipe(up) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            const char got = take() ? '1' : '0';
            if (write(up[1], &got, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(up[1]);
        char got = 0;
        if (read(up[0], &got, 1) != 1) ADD_FAILURE() << "the child gave no answer";
        close(up[0]);
        taken_ = got == '1';
    }
    ~ChildHolder() { release(); }
    bool taken() const { return taken_; }
    // Ends the child; the kernel's undo gives back what it held.
    void release() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

class SemaphoreSetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(keyFile.path().empty()); }
    void TearDown() override { semaphoreSetTestHook = nullptr; }

    // sem_otime of the lock's set; -1 when there is none.
    long operatedAt() {
        const int id = keyFile.setOf(kId);
        if (id == -1) return -1;
        struct semid_ds ds;
        SemArg arg;
        arg.buf = &ds;
        return semctl(id, 0, IPC_STAT, arg) == 0 ? static_cast<long>(ds.sem_otime) : -1;
    }

    testsupport::SemaphoreKeyFile keyFile{"semset"};
    const std::string& key = keyFile.path();
};

// A creator that dies before its set has values (the installer's own, at the
// moment between making the set and giving it values; or one of the older
// convention, before or after its SETVAL) leaves a set that neither reads as
// held for ever nor stops the next taker.
TEST_F(SemaphoreSetTest, ACreatorKilledBeforeItsFirstOperationLeavesNothingHeld) {
    struct Creator {
        const char* what;
        std::function<void(const Kind&, const std::string&)> dieWhileCreating;
    } creators[] = {
        {"the installer's creator, before the values",
         [](const Kind& kind, const std::string& key) {
             semaphoreSetTestHook = [](const char* moment, int) {
                 if (std::strcmp(moment, "created") == 0) raise(SIGKILL);
             };
             takeAndKeep(kind, key);
         }},
        {"an older creator, before its SETVAL",
         [](const Kind& kind, const std::string& key) { olderConventionTake(kind, key, "created"); }},
        {"an older creator, after its SETVAL",
         [](const Kind& kind, const std::string& key) { olderConventionTake(kind, key, "set"); }},
    };
    for (const Kind& kind : kKinds) {
        for (const Creator& creator : creators) {
            SCOPED_TRACE(std::string(kind.name) + ": " + creator.what);
            keyFile.removeSets();
            EXPECT_EQ(inChild([&] {
                          creator.dieWhileCreating(kind, key);
                          return 0;
                      }),
                      -1)
                << "the creator was not killed";
            ASSERT_TRUE(keyFile.setExists(kId));
            EXPECT_EQ(operatedAt(), 0) << "nobody operated on the set yet";

            EXPECT_FALSE(probeHeld(kind, key));
            EXPECT_EQ(inChild([&] { return takeAndKeep(kind, key) ? 1 : 0; }), 1);
            // The kernel gave the unit back as the taker exited: free again.
            EXPECT_FALSE(probeHeld(kind, key));
            ChildHolder holder([&] { return takeAndKeep(kind, key); });
            EXPECT_TRUE(holder.taken());
            EXPECT_TRUE(probeHeld(kind, key));
        }
    }
}

// Processes of the older convention and of this installer share one lock,
// whichever of them made the set.
TEST_F(SemaphoreSetTest, OlderConventionAndThisInstallerKeepEachOtherOut) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const int holders = kind.binary ? 1 : kMax;
        for (bool olderFirst : {true, false}) {
            SCOPED_TRACE(olderFirst ? "older convention first" : "this installer first");
            keyFile.removeSets();
            std::vector<std::unique_ptr<ChildHolder>> held;
            for (int i = 0; i < holders; ++i) {
                const bool older = (i % 2 == 0) == olderFirst;
                held.emplace_back(
                    new ChildHolder([&] { return older ? olderConventionTake(kind, key) : takeAndKeep(kind, key); }));
                EXPECT_TRUE(held.back()->taken()) << "holder " << i;
            }
            EXPECT_TRUE(probeHeld(kind, key));
            EXPECT_EQ(inChild([&] { return olderConventionTake(kind, key) ? 1 : 0; }), 0);
            EXPECT_EQ(inChild([&] { return takeAndKeep(kind, key) ? 1 : 0; }), 0);
            held.front()->release();
            EXPECT_EQ(inChild([&] { return takeAndKeep(kind, key) ? 1 : 0; }), 1);
            held.clear();
            EXPECT_FALSE(probeHeld(kind, key));
        }
    }
}

// The joining process stops at `moment` until the pipe `resumeFd` delivers
// a byte, after telling `pausedFd` that it got there. Once only.
int gPausedFd = -1, gResumeFd = -1;
const char* gPauseMoment = "";
void pauseOnce(const char* moment, int) {
    static bool paused = false;
    if (paused || std::strcmp(moment, gPauseMoment) != 0) return;
    paused = true;
    char c = 'P';
    if (write(gPausedFd, &c, 1) != 1) _exit(3);
    if (read(gResumeFd, &c, 1) != 1) _exit(4);
}

// A counting lock's last user removes its set while another process joins
// it: the joiner, whether it had found the set or already joined it, takes
// the lock on the set that takes its place instead of reporting it held.
TEST_F(SemaphoreSetTest, JoiningWhileTheLastUserRemovesTheSetIsNoFalseHeld) {
    // The joiner found the set; its last user removes it before the joiner
    // registers.
    {
        int paused[2], resume[2];
        ASSERT_EQ(pipe(paused), 0);
        ASSERT_EQ(pipe(resume), 0);
        std::unique_ptr<SemaphoreLock> last(new SemaphoreLock(kId, 1, 2, key.c_str(), 0));
        ASSERT_TRUE(last->isOpen());
        const pid_t joiner = fork();
        if (joiner == 0) {
            gPausedFd = paused[1];
            gResumeFd = resume[0];
            gPauseMoment = "found";
            semaphoreSetTestHook = pauseOnce;
            bool taken = false;
            {
                SemaphoreLock lock(kId, 1, 2, key.c_str(), 0);
                taken = lock.tryAcquire();
            }
            _exit(taken ? 1 : 0);
        }
        char c = 0;
        ASSERT_EQ(read(paused[0], &c, 1), 1);
        const int before = keyFile.setOf(kId);
        last.reset();  // the last user leaves: the set goes
        EXPECT_NE(keyFile.setOf(kId), before);
        ASSERT_EQ(write(resume[1], "G", 1), 1);
        int status = 0;
        waitpid(joiner, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the joiner reported the lock held";
        for (int fd : {paused[0], paused[1], resume[0], resume[1]}) close(fd);
    }
    EXPECT_FALSE(keyFile.setExists(kId)) << "the joiner, the last user, removed its set";

    // The joiner registers on the set after its last user found itself last
    // and before it removes the set.
    {
        static int joinedFd[2], goFd[2];
        static pid_t joiner = -1;
        static std::string keyPath;
        keyPath = key;
        ASSERT_EQ(pipe(joinedFd), 0);
        ASSERT_EQ(pipe(goFd), 0);
        semaphoreSetTestHook = [](const char* moment, int) {
            if (std::strcmp(moment, "removing") != 0 || joiner != -1) return;
            joiner = fork();
            if (joiner == 0) {
                semaphoreSetTestHook = nullptr;
                bool taken = false;
                {
                    SemaphoreLock lock(kId, 1, 2, keyPath.c_str(), 0);
                    if (!lock.isOpen() || write(joinedFd[1], "J", 1) != 1) _exit(2);
                    char c;
                    if (read(goFd[0], &c, 1) != 1) _exit(3);
                    taken = lock.tryAcquire();
                }
                _exit(taken ? 1 : 0);
            }
            char c;
            if (read(joinedFd[0], &c, 1) != 1) ADD_FAILURE() << "the joiner did not join";
        };
        { SemaphoreLock last(kId, 1, 2, key.c_str(), 0); }
        semaphoreSetTestHook = nullptr;
        ASSERT_GT(joiner, 0);
        EXPECT_FALSE(keyFile.setExists(kId)) << "the set the joiner joined is gone";
        ASSERT_EQ(write(goFd[1], "G", 1), 1);
        int status = 0;
        waitpid(joiner, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the joiner reported the lock held";
        for (int fd : {joinedFd[0], joinedFd[1], goFd[0], goFd[1]}) close(fd);
    }
    EXPECT_FALSE(keyFile.setExists(kId));
}

}  // namespace
