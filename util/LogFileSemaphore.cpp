#include "util/LogFileSemaphore.h"

#include "platform/SysVSemaphore.h"

#include <cerrno>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace quil {

namespace {

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// How long a process waits for another to finish initialising a new set.
const int kReadyWaitMs = 2000;

bool waitUntilReady(int semid) {
    for (int waited = 0; waited <= kReadyWaitMs; ++waited) {
        struct semid_ds ds;
        SemArg arg;
        arg.buf = &ds;
        if (semctl(semid, 0, IPC_STAT, arg) != 0) return false;
        // The creator's first semop sets sem_otime: until then the write lock
        // is not yet released for use.
        if (ds.sem_otime != 0) return true;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

}  // namespace

LogFileSemaphore::LogFileSemaphore() : semid_(-1), projectId_(0) {}

LogFileSemaphore::~LogFileSemaphore() {
    detach();
}

bool LogFileSemaphore::attach(const std::string& path, int projectId) {
    if (semid_ >= 0) return true;
    key_t key = ftok(path.c_str(), projectId);
    if (key == -1) return false;
    // A set removed by its last user between our lookup and our count is
    // looked up again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int id = semget(key, 2, 0);
        if (id < 0 && errno == ENOENT) {
            // Shared with processes of other users: holds only counts, see header.
            id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
            if (id >= 0) {
                // Initialise with semop (not SETVAL) so that sem_otime tells the
                // others the set is ready.
                struct sembuf init = {1, 1, 0};
                if (semop(id, &init, 1) != 0) {
                    semctl(id, 0, IPC_RMID);
                    return false;
                }
            } else if (errno == EEXIST) {
                continue;  // another process created it first
            } else {
                return false;
            }
        } else if (id < 0) {
            return false;
        } else if (!waitUntilReady(id)) {
            if (errno == EINVAL || errno == EIDRM) continue;
            return false;
        }
        struct sembuf join = {0, 1, IPC_NOWAIT};
        if (semop(id, &join, 1) != 0) {
            if (errno == EINVAL || errno == EIDRM) continue;
            return false;
        }
        semid_ = id;
        path_ = path;
        projectId_ = projectId;
        return true;
    }
    return false;
}

bool LogFileSemaphore::detach() {
    if (semid_ < 0) return true;
    int id = semid_;
    semid_ = -1;
    struct sembuf leave = {0, -1, IPC_NOWAIT};
    if (semop(id, &leave, 1) != 0) return false;
    if (semctl(id, 0, GETVAL) == 0 && semctl(id, 0, IPC_RMID) != 0) return false;
    return true;
}

bool LogFileSemaphore::lock(int64_t timeoutMs) {
    if (semid_ < 0) return false;
    struct sembuf take = {1, -1, SEM_UNDO};
    if (platform::semaphoreOperation(semid_, &take, 1, timeoutMs) == 0) return true;
    if (errno == EINVAL || errno == EIDRM) {
        // The set went away under us (removed by a process that miscounted):
        // attach again and retry once.
        semid_ = -1;
        if (!path_.empty() && attach(path_, projectId_))
            return platform::semaphoreOperation(semid_, &take, 1, timeoutMs) == 0;
    }
    return false;
}

bool LogFileSemaphore::unlock() {
    if (semid_ < 0) return false;
    struct sembuf give = {1, 1, SEM_UNDO};
    return semop(semid_, &give, 1) == 0;
}

}  // namespace quil
