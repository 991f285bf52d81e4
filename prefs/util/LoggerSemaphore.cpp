#include "prefs/util/LoggerSemaphore.h"

#include "platform/SysVSemaphore.h"
#include "platform/Users.h"
#include "prefs/util/NativeUtils.h"
#include "util/Clock.h"
#include "util/SemaphoreSet.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// How long a process waits for the creator of a new set to free its mutex.
const int64_t kReadyWaitMs = 2000;
// Attempts to attach when sets vanish under us (removed by their last user).
const int kAttachAttempts = 5;

bool setGone() {
    return errno == EINVAL || errno == EIDRM;
}

// The creator's first semop sets sem_otime: until then the mutex is not free.
// 1 ready, 0 never made ready within the bound, -1 the set is gone or unusable.
int waitUntilReady(int semid) {
    const int64_t deadline = Clock::real().nowMs() + kReadyWaitMs;
    for (;;) {
        struct semid_ds ds;
        SemArg arg;
        arg.buf = &ds;
        if (semctl(semid, 0, IPC_STAT, arg) != 0) return -1;
        if (ds.sem_otime != 0) return 1;
        if (Clock::real().nowMs() >= deadline) return 0;
        Clock::real().sleepMs(1);
    }
}

// A set that root creates is the console user's, so that the user's own
// processes can remove it when they are the last to detach.
void giveToConsoleUser(int semid) {
    if (geteuid() != 0) return;
    uid_t uid;
    gid_t gid;
    std::string name;
    if (!platform::Users::consoleUser(uid, name, gid) || uid == 0) return;
    struct semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    if (semctl(semid, 0, IPC_STAT, arg) != 0) return;
    ds.sem_perm.uid = uid;
    ds.sem_perm.gid = gid;
    ds.sem_perm.mode = 0666;
    semctl(semid, 0, IPC_SET, arg);
}

}  // namespace

LoggerSemaphore::LoggerSemaphore() : semid_(-1), held_(false), projectId_(0) {}

LoggerSemaphore::~LoggerSemaphore() {
    release();
    detach();
}

bool LoggerSemaphore::attach(const std::string& path, int projectId) {
    if (semid_ != -1) return true;
    const key_t key = ftok(path.c_str(), projectId);
    if (key == -1) return false;
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        bool created = false;
        const int id = semaphoreSetOpenOrCreate(key, 2, &created);
        if (id == -1) return false;
        if (created) {
            giveToConsoleUser(id);
            struct sembuf free = {1, 1, IPC_NOWAIT};
            if (semop(id, &free, 1) != 0) {
                if (setGone()) continue;
                semctl(id, 0, IPC_RMID);
                return false;
            }
        } else {
            const int ready = waitUntilReady(id);
            if (ready < 0) {
                if (setGone()) continue;
                return false;
            }
            if (ready == 0) {
                // Its creator ended before freeing the mutex: nobody ever will.
                semctl(id, 0, IPC_RMID);
                continue;
            }
        }
        if (!semaphoreSetRegister(id, 0)) {
            if (setGone()) continue;
            return false;
        }
        semid_ = id;
        path_ = path;
        projectId_ = projectId;
        return true;
    }
    return false;
}

bool LoggerSemaphore::attachToConsoleHome() {
    std::string home;
    if (!utilGetConsoleUserHomeFolder(home)) return false;
    return attach(home, kProjectId);
}

bool LoggerSemaphore::detach() {
    if (semid_ == -1) return true;
    const int id = semid_;
    semid_ = -1;
    held_ = false;
    return semaphoreSetLeave(id, 0);
}

bool LoggerSemaphore::acquire(int64_t timeoutMs) {
    if (semid_ == -1) return false;
    if (timeoutMs < 0) timeoutMs = kAcquireTimeoutMs;
    struct sembuf take = {1, -1, SEM_UNDO};
    if (platform::semaphoreOperation(semid_, &take, 1, timeoutMs) != 0) {
        if (!setGone()) return false;
        // The set was removed by a process that saw itself as the last one
        // while we were joining: attach again and try once more.
        semid_ = -1;
        if (!attach(path_, projectId_) || platform::semaphoreOperation(semid_, &take, 1, timeoutMs) != 0) return false;
    }
    held_ = true;
    return true;
}

bool LoggerSemaphore::release() {
    if (!held_) return true;
    held_ = false;
    struct sembuf give = {1, 1, SEM_UNDO};
    if (semop(semid_, &give, 1) != 0) {
        held_ = true;
        return false;
    }
    return true;
}
