/*
 * A one-holder lock between processes, kept in a single System V semaphore whose value 1 means
 * free and 0 means taken. tryAcquire and isHeldElsewhere both derive the key from keyFile and
 * projId with ftok, then open the set through semaphoreSetOpenReady. Only tryAcquire passes true
 * as its last argument. The semid and held fields record what this object took, and release and
 * the destructor give it back. The static change helper makes every adjustment with SEM_UNDO, so
 * the kernel reverses a holder's decrement when its process exits.
 */
#include "util/BinarySemaphoreLock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "util/SemaphoreSet.h"

namespace {

// Adjusts semaphore 0 by delta. IPC_NOWAIT makes a decrement from 0 fail at once instead of
// blocking, and SEM_UNDO records the change for the kernel to reverse at exit.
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
    // Clears the state only when the increment succeeds; on failure the fields stay as they were.
    if (held && semid != -1 && change(semid, +1)) {
        semid = -1;
        held = false;
    }
}

bool BinarySemaphoreLock::tryAcquire() {
    // Returning early keeps a second call from decrementing again, so a single release restores
    // the value to 1.
    if (held) return true;
    if (keyFile.empty()) return false;
    key_t key = ftok(keyFile.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    // Starting value for a set set up here, which is the free state.
    const unsigned short freeValue[1] = {1};
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        const int id = semaphoreSetOpenReady(key, 1, freeValue, true);
        if (id == -1) return false;
        if (change(id, -1)) {
            semid = id;
            held = true;
            return true;
        }
        // An abandoned set replaced under us is not a held lock.
        if (!semaphoreSetGone(errno)) return false;
    }
    return false;
}

bool BinarySemaphoreLock::release() {
    if (!held) return true;
    if (semid == -1) return false;
    // A set that is gone holds nothing any more.
    if (!change(semid, +1) && !semaphoreSetGone(errno)) return false;
    semid = -1;
    held = false;
    return true;
}

bool BinarySemaphoreLock::isHeldElsewhere() {
    if (keyFile.empty()) return false;
    key_t key = ftok(keyFile.c_str(), static_cast<int>(projId));
    if (key == -1) return false;
    const unsigned short freeValue[1] = {1};
    const int id = semaphoreSetOpenReady(key, 1, freeValue, false);  // creates nothing
    if (id == -1) return false;
    // A value of 0 counts as held whoever holds it, this object included.
    return semctl(id, 0, GETVAL) == 0;  // -1 (unreadable) counts as free
}

bool utilIsBinarySemaphoreLockHeld(uint32_t projId, const char* keyFile) {
    BinarySemaphoreLock probe(projId, keyFile);
    return probe.isHeldElsewhere();
}
