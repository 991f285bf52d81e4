#include "util/BinarySemaphoreLock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include "util/SemaphoreSet.h"

namespace {

bool change(int semid, int delta) {
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    return semop(semid, &op, 1) == 0;
}

}  // namespace

BinarySemaphoreLock::BinarySemaphoreLock(uint32_t projId_, const char* keyFile_)
    : projId(projId_), semid(-1), held(false), keyFile(keyFile_ ? keyFile_ : "") {}

BinarySemaphoreLock::~BinarySemaphoreLock() {
    if (held && semid != -1 && change(semid, +1)) {
        semid = -1;
        held = false;
    }
}

bool BinarySemaphoreLock::tryAcquire() {
    if (held) return true;
    if (keyFile.empty()) return false;
    key_t key = ftok(keyFile.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    bool created = false;
    int id = semaphoreSetOpenOrCreate(key, 1, &created);
    if (id == -1) return false;
    // Only the creator makes the lock free; a process that found the set
    // leaves its value to whoever holds it.
    if (created && semctl(id, 0, SETVAL, 1) == -1) {
        semctl(id, 0, IPC_RMID);  // a set left at 0 would read as held for ever
        semid = -1;
        return false;
    }
    semid = id;
    if (!change(semid, -1)) return false;
    held = true;
    return true;
}

bool BinarySemaphoreLock::release() {
    if (!held) return true;
    if (semid == -1) return false;
    if (!change(semid, +1)) return false;
    semid = -1;
    held = false;
    return true;
}

bool BinarySemaphoreLock::isHeldElsewhere() {
    if (keyFile.empty()) return false;
    key_t key = ftok(keyFile.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    int id = semget(key, 0, 0);
    if (id == -1) return false;
    return semctl(id, 0, GETVAL) == 0;  // -1 (unreadable) counts as free
}

bool utilIsBinarySemaphoreLockHeld(uint32_t projId, const char* keyFile) {
    BinarySemaphoreLock probe(projId, keyFile);
    return probe.isHeldElsewhere();
}
