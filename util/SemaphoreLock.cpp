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
        if (semid == -1 || change(semid, countSem, +1) || semaphoreSetGone(errno)) held = false;
    }
    if (semid != -1) {
        semaphoreSetLeave(semid, userSem);
        semid = -1;
    }
}

bool SemaphoreLock::open() {
    if (semid != -1) return true;
    if (path.empty() || maxCount < 0 || (countSem != 0 && countSem != 1)) return false;
    key_t key = ftok(path.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    unsigned short initial[2];
    initial[countSem] = static_cast<unsigned short>(maxCount);
    initial[userSem] = 0;
    semid = semaphoreSetJoin(key, 2, initial, userSem);
    return semid != -1;
}

bool SemaphoreLock::tryAcquire() {
    // A second take would cost a unit that only the process's exit gives back.
    if (held) return true;
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        if (!open()) return false;
        if (change(semid, countSem, -1)) {
            held = true;
            return true;
        }
        // A set removed under us is not a held lock: our registration went
        // with it, so open and join the set that takes its place.
        if (!semaphoreSetGone(errno)) return false;
        semid = -1;
    }
    return false;
}

bool SemaphoreLock::release() {
    if (!held) return true;
    if (semid != -1 && !change(semid, countSem, +1)) {
        if (!semaphoreSetGone(errno)) return false;
        semid = -1;  // the set and the unit in it are gone
    }
    held = false;
    return true;
}

bool SemaphoreLock::isHeldElsewhere() {
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        if (semid == -1) return 0 < maxCount;  // nothing to read: counts as held
        const int value = semctl(semid, countSem, GETVAL);
        if (value != -1) return value < maxCount;
        if (!semaphoreSetGone(errno)) return true;  // unreadable counts as held
        semid = -1;
        held = false;
        if (!open()) return true;
    }
    return true;
}

bool utilIsSemaphoreLockHeld(uint32_t projId, int32_t maxCount, int32_t pathKind, const char* name, int32_t countSem) {
    SemaphoreLock probe(projId, maxCount, pathKind, name, countSem);
    if (!probe.isOpen()) return true;
    return probe.isHeldElsewhere();
}
