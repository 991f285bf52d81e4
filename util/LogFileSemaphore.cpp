#include "util/LogFileSemaphore.h"

#include "platform/SysVSemaphore.h"
#include "util/SemaphoreSet.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

namespace quil {

namespace {

const int kAttachedSem = 0;
const int kWriteLockSem = 1;

}  // namespace

LogFileSemaphore::LogFileSemaphore() : semid_(-1), projectId_(0) {}

LogFileSemaphore::~LogFileSemaphore() {
    detach();
}

bool LogFileSemaphore::attach(const std::string& path, int projectId) {
    if (semid_ >= 0) return true;
    key_t key = ftok(path.c_str(), projectId);
    if (key == -1) return false;
    // The creator's first operation frees the write lock; nobody is attached
    // yet.
    unsigned short initial[2];
    initial[kAttachedSem] = 0;
    initial[kWriteLockSem] = 1;
    const int id = semaphoreSetJoin(key, 2, initial, kAttachedSem);
    if (id == -1) return false;
    semid_ = id;
    path_ = path;
    projectId_ = projectId;
    return true;
}

bool LogFileSemaphore::detach() {
    if (semid_ < 0) return true;
    const int id = semid_;
    semid_ = -1;
    return semaphoreSetLeave(id, kAttachedSem);
}

bool LogFileSemaphore::lock(int64_t timeoutMs) {
    if (semid_ < 0) return false;
    struct sembuf take = {kWriteLockSem, -1, SEM_UNDO};
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        if (platform::semaphoreOperation(semid_, &take, 1, timeoutMs) == 0) return true;
        if (!semaphoreSetGone(errno)) return false;
        // The set went away under us: its last user removed it as we joined
        // it. Attach to the set that takes its place.
        semid_ = -1;
        if (path_.empty() || !attach(path_, projectId_)) return false;
    }
    return false;
}

bool LogFileSemaphore::unlock() {
    if (semid_ < 0) return false;
    struct sembuf give = {kWriteLockSem, 1, SEM_UNDO};
    // A set that is gone holds no lock any more.
    return semop(semid_, &give, 1) == 0 || semaphoreSetGone(errno);
}

}  // namespace quil
