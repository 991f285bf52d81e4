// LogFileSemaphore: the cross-process write lock of one log file. A System V
// semaphore set of two, keyed by ftok(log path, project id): semaphore 0
// counts the attached processes (the last to detach removes the set),
// semaphore 1 is the write lock (1 = free). Root's and the user's processes
// write the same log, so the set is created with mode 0666: it holds only
// counts, and every wait on it is bounded. Only one process creates and
// initialises it (IPC_EXCL); the others wait, bounded, until it is ready
// (see util/SemaphoreSet.h).
//
// The attach count and the write lock are changed with SEM_UNDO: the kernel
// drops the attach and frees the lock of a process killed while attached,
// and the next process to attach and detach removes the set. A process that
// attaches while the last one removes the set attaches to the set that
// takes its place.
//
// Thread safety: one object per open target; lock/unlock from any thread of
// the owner, which serialises its own threads before calling lock().
#ifndef JRX_UTIL_LOGFILESEMAPHORE_H
#define JRX_UTIL_LOGFILESEMAPHORE_H

#include <cstdint>
#include <string>

namespace quil {

class LogFileSemaphore {
public:
    LogFileSemaphore();
    virtual ~LogFileSemaphore();  // detaches
    LogFileSemaphore(const LogFileSemaphore&) = delete;
    LogFileSemaphore& operator=(const LogFileSemaphore&) = delete;

    // Attaches to (creating when needed) the set for `path` and `projectId`;
    // true when attached (at once when already attached). The file must
    // exist.
    bool attach(const std::string& path, int projectId);
    // Detaches; removes the set when this was the last attached process.
    // False only when the count or the removal failed (a set that is gone
    // already counts as detached).
    bool detach();
    // Takes the write lock, waiting at most `timeoutMs` (negative: no limit);
    // the lock is released by the kernel if this process dies holding it.
    // A set removed under us is replaced: the lock is taken on the set that
    // takes its place. False when the time ran out or attaching failed.
    bool lock(int64_t timeoutMs);
    // True also when the set went away while locked (nothing is held then).
    bool unlock();
    bool isAttached() const { return semid_ >= 0; }
    int semid() const { return semid_; }

private:
    int semid_;
    std::string path_;
    int projectId_;
};

}  // namespace quil

#endif
