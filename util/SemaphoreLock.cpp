#include "util/SemaphoreLock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "util/SemaphoreSet.h"

namespace {

// Adds `delta` to semaphore `index`, with undo on exit; never waits.
bool change(int semid, int index, int delta) {
    struct sembuf op;
    op.sem_num = static_cast<unsigned short>(index);
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    return semop(semid, &op, 1) == 0;
}

}  // namespace

SemaphoreLock::SemaphoreLock(uint32_t projId_, int32_t maxCount_, int32_t pathKind, const char* name, int32_t countSem_)
    : projId(projId_), semid(-1), maxCount(maxCount_), held(false), countSem(countSem_), userSem(1 - countSem_) {
    bool named = name != nullptr && name[0] != '\0';
    if (pathKind == 0) {
        path = named ? std::string("/tmp/") + name : "/tmp";
    } else if (pathKind == 1) {
        std::string home;
        if (semaphoreKeyHome(home)) path = named ? home + "/" + name : home;
    } else if (named) {
        path = name;
    }
    // The key file is left in place: another process that made its own file
    // anew would get a different inode, and so a different key and set.
    semaphoreKeyFileEnsure(path);
    open();
}

SemaphoreLock::~SemaphoreLock() {
    if (held) {
        if (semid == -1 || change(semid, countSem, +1)) held = false;
    }
    if (semid != -1) {
        if (change(semid, userSem, -1) && semctl(semid, userSem, GETVAL) == 0) {
            semctl(semid, 0, IPC_RMID);
        }
        semid = -1;
    }
}

bool SemaphoreLock::open() {
    if (semid != -1) return true;
    if (path.empty()) return false;
    key_t key = ftok(path.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    bool created = false;
    int id = semaphoreSetOpenOrCreate(key, 2, &created);
    if (id == -1) return false;
    // Only the creator sets the count: a process that found the set must not
    // refill units that others already hold.
    if (created && semctl(id, countSem, SETVAL, maxCount) == -1) {
        semctl(id, 0, IPC_RMID);
        return false;
    }
    if (!change(id, userSem, +1)) return false;
    semid = id;
    return true;
}

bool SemaphoreLock::tryAcquire() {
    if (!open()) return false;
    // A second take would cost a unit that only the process's exit gives back.
    if (held) return true;
    if (!change(semid, countSem, -1)) return false;
    held = true;
    return true;
}

bool SemaphoreLock::release() {
    if (!held) return true;
    if (semid != -1 && !change(semid, countSem, +1)) return false;
    held = false;
    return true;
}

bool SemaphoreLock::isHeldElsewhere() {
    int value = 0;
    if (semid != -1) value = semctl(semid, countSem, GETVAL);
    return value < maxCount;  // -1 (unreadable) counts as held
}

bool utilIsSemaphoreLockHeld(uint32_t projId, int32_t maxCount, int32_t pathKind, const char* name, int32_t countSem) {
    SemaphoreLock probe(projId, maxCount, pathKind, name, countSem);
    if (!probe.isOpen()) return true;
    return probe.isHeldElsewhere();
}
