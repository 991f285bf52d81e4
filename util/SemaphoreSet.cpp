#include "util/SemaphoreSet.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/Clock.h"
#include "util/FileUtils.h"

void (*semaphoreSetTestHook)(const char* moment, int semid) = nullptr;

namespace {

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

void testMoment(const char* moment, int semid) {
    if (semaphoreSetTestHook != nullptr) semaphoreSetTestHook(moment, semid);
}

// The first values, through one semop (never SETVAL), so that sem_otime
// tells the others the set is ready. No SEM_UNDO: the values belong to the
// set, not to this process.
bool initialise(int semid, int count, const unsigned short* initial) {
    std::vector<struct sembuf> ops;
    for (int i = 0; i < count; ++i) {
        if (initial[i] == 0) continue;
        struct sembuf op;
        op.sem_num = static_cast<unsigned short>(i);
        op.sem_op = static_cast<short>(initial[i]);
        op.sem_flg = 0;
        if (op.sem_op <= 0) {
            errno = ERANGE;
            return false;
        }
        ops.push_back(op);
    }
    if (ops.empty()) ops.push_back(sembuf{0, 0, IPC_NOWAIT});  // stamps sem_otime all the same
    return semop(semid, ops.data(), ops.size()) == 0;
}

enum class Readiness { Ready, Gone, Abandoned };

Readiness waitUntilReady(int semid) {
    const int64_t start = Clock::real().nowMs();
    for (;;) {
        struct semid_ds ds;
        SemArg arg;
        arg.buf = &ds;
        // A set this process may not look at is left to the operation that
        // follows, which fails or succeeds as it would have.
        if (semctl(semid, 0, IPC_STAT, arg) != 0) return semaphoreSetGone(errno) ? Readiness::Gone : Readiness::Ready;
        if (ds.sem_otime != 0) return Readiness::Ready;
        std::vector<unsigned short> values(ds.sem_nsems);
        arg.array = values.data();
        if (values.empty()) return Readiness::Ready;
        if (semctl(semid, 0, GETALL, arg) != 0) return semaphoreSetGone(errno) ? Readiness::Gone : Readiness::Ready;
        for (unsigned short v : values)
            if (v != 0) return Readiness::Ready;  // given its values with SETVAL
        if (Clock::real().nowMs() - start >= kSemaphoreSetReadyWaitMs) return Readiness::Abandoned;
        Clock::real().sleepMs(1);
    }
}

}  // namespace

bool semaphoreSetRemove(int semid) {
    testMoment("removing", semid);
    return semctl(semid, 0, IPC_RMID) == 0 || semaphoreSetGone(errno);
}

bool semaphoreSetRegister(int semid, int userSem) {
    struct sembuf op;
    op.sem_num = static_cast<unsigned short>(userSem);
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    return semop(semid, &op, 1) == 0;
}

int semaphoreSetJoin(key_t key, int count, const unsigned short* initial, int userSem) {
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        const int id = semaphoreSetOpenReady(key, count, initial, true);
        if (id == -1) return -1;
        if (semaphoreSetRegister(id, userSem)) return id;
        if (!semaphoreSetGone(errno)) return -1;
    }
    errno = EAGAIN;
    return -1;
}

bool semaphoreSetLeave(int semid, int userSem) {
    // With undo as well: the registration's undo and this cancel out, so the
    // kernel takes nothing more when the process ends.
    struct sembuf op;
    op.sem_num = static_cast<unsigned short>(userSem);
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    if (semop(semid, &op, 1) != 0) return semaphoreSetGone(errno);
    if (semctl(semid, userSem, GETVAL) != 0) return true;  // others are registered (or it is gone)
    return semaphoreSetRemove(semid);
}

bool semaphoreSetGone(int error) {
    return error == EIDRM || error == EINVAL;
}

int semaphoreSetOpenOrCreate(key_t key, int count, bool* created) {
    *created = false;
    int id = semget(key, 0, 0);
    if (id != -1 || errno != ENOENT) return id;
    // IPC_EXCL: of several processes that find no set, one creates it and the
    // others open that one.
    id = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
    if (id != -1) {
        *created = true;
        return id;
    }
    if (errno == EEXIST) return semget(key, 0, 0);
    return -1;
}

int semaphoreSetOpenReady(key_t key, int count, const unsigned short* initial, bool create) {
    for (int attempt = 0; attempt < kSemaphoreSetAttempts; ++attempt) {
        int id = semget(key, 0, 0);
        if (id == -1) {
            if (errno != ENOENT || !create) return -1;
            // IPC_EXCL: of several processes that find no set, one creates it
            // and the others open that one.
            id = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
            if (id == -1) {
                if (errno == EEXIST) continue;
                return -1;
            }
            testMoment("created", id);
            if (initialise(id, count, initial)) return id;
            // Removed meanwhile as abandoned (this process was very slow):
            // start again on whatever set is there now.
            if (semaphoreSetGone(errno)) continue;
            const int error = errno;
            semctl(id, 0, IPC_RMID);
            errno = error;
            return -1;
        }
        switch (waitUntilReady(id)) {
            case Readiness::Ready:
                testMoment("found", id);
                return id;
            case Readiness::Gone:
                continue;
            case Readiness::Abandoned:
                // Nobody can hold a set that was never initialised: its
                // creator died between making it and giving it its values.
                semctl(id, 0, IPC_RMID);
                continue;
        }
    }
    errno = EAGAIN;
    return -1;
}

void semaphoreKeyFileEnsure(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd != -1) ::close(fd);
}

bool semaphoreKeyHome(std::string& home) {
    return FileUtils::getSpecialFolderPath(9, home);  // the process's home folder
}
