// LoggerSemaphore: the cross-process write lock of the preference store's
// log. A System V semaphore set of two, keyed by ftok(console user's home,
// 0x7FFFFF9B) and so shared by every process that logs for that user:
// semaphore 0 counts the attached processes (the last to detach removes the
// set), semaphore 1 is the write mutex (1 free, 0 held).
//
// Exactly one process creates the set (IPC_EXCL) and frees its mutex; the
// others wait, bounded, until it has. The set holds only counts and is
// shared with processes of other users, so it keeps mode 0666, and it
// belongs to the console user (a set that root creates is handed over), so
// that whichever of the user's processes detaches last may remove it. Every
// wait on it is bounded; SEM_UNDO gives back the count and the mutex of a
// process that ends without detaching.
//
// Thread safety: one thread at a time (the store's Logger serialises its
// callers).
#ifndef JRX_PREFS_UTIL_LOGGERSEMAPHORE_H
#define JRX_PREFS_UTIL_LOGGERSEMAPHORE_H

#include <cstdint>
#include <string>

class LoggerSemaphore {
public:
    // Project id of the set (ftok uses its low 8 bits).
    static constexpr int kProjectId = 0x7FFFFF9B;
    // How long acquire() waits by default for another process's line.
    static constexpr int64_t kAcquireTimeoutMs = 2000;

    LoggerSemaphore();
    ~LoggerSemaphore();  // detaches
    LoggerSemaphore(const LoggerSemaphore&) = delete;
    LoggerSemaphore& operator=(const LoggerSemaphore&) = delete;

    // Attaches to the set of (path, projectId), creating it when there is
    // none, and counts this process in. True when attached (at once when
    // already attached); false when ftok or the set fails.
    bool attach(const std::string& path, int projectId);
    // attach() with the console user's home folder and kProjectId.
    bool attachToConsoleHome();
    // Counts this process out; the last process removes the set. True when
    // not attached or done; false (still attached) when the count failed.
    bool detach();
    // Takes the write mutex, waiting at most `timeoutMs` (negative: the
    // default bound). False when not attached or the time ran out.
    bool acquire(int64_t timeoutMs = -1);
    // Gives the mutex back; true when it was not held or was given back.
    bool release();

    int semid() const { return semid_; }
    bool isHeld() const { return held_; }

private:
    int semid_;
    bool held_;
    std::string path_;
    int projectId_;
};

#endif
