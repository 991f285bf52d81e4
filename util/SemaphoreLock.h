// SemaphoreLock: a counting inter-process lock on a System V semaphore set,
// shared with other installers of the same maker that use the same key file
// and id. It admits up to a maximum number of holders; a lock is taken at
// once or refused, never waited for. Every operation is made with SEM_UNDO,
// so the kernel gives back what a process holds when it exits or crashes.
//
// The set holds two semaphores: the count semaphore (free units; maxCount
// when the set is created) and the user semaphore (lock objects that have
// the set open, in all processes). The last object to let go removes the
// set; a process that was joining it at that moment joins the set that takes
// its place. A set whose creator died before giving it its values is
// replaced (see SemaphoreSet.h). Sets are created with mode 0666: processes
// of other users must open them, and they hold only counts.
//
// Key: ftok(key file, projId), so ids that agree in their low 8 bits name
// the same lock on the same key file.
//
// Thread safety: one object is used by one thread; the semaphores themselves
// synchronise processes.
#ifndef JRX_UTIL_SEMAPHORELOCK_H
#define JRX_UTIL_SEMAPHORELOCK_H

#include <cstdint>
#include <string>

class SemaphoreLock {
public:
    // pathKind selects the key file: 0 "/tmp" (or "/tmp/" + name when name is
    // not empty), 1 the process's home folder (or that folder + "/" + name),
    // any other value `name` itself. When nothing exists at the key file it is
    // created for the moment of opening and removed again. The constructor
    // already opens the set and registers this object as one of its users.
    SemaphoreLock(uint32_t projId, int32_t maxCount, int32_t pathKind, const char* name, int32_t countSem);
    // Gives back a held unit, unregisters, and removes the set when this was
    // its last user.
    virtual ~SemaphoreLock();
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

    // Opens (creating when needed) the set and registers this object as a
    // user. True when the set is open.
    bool open();
    // Takes one unit without waiting. True when taken.
    bool tryAcquire();
    // Gives back the unit this object holds. True when nothing is held any
    // more (also when nothing was held); false leaves the unit held.
    bool release();
    // True when at least one unit is taken by anybody (an unreadable count
    // counts as taken).
    bool isHeldElsewhere();

    bool isHeld() const { return held; }
    bool isOpen() const { return semid != -1; }
    const std::string& getPath() const { return path; }

private:
    uint32_t projId;
    int32_t semid;
    int32_t maxCount;
    bool held;
    std::string path;
    int32_t countSem;
    int32_t userSem;
};

// Whether somebody holds a unit of the counting lock these arguments name.
// A set that cannot be opened counts as held. A set created only to answer
// is removed again before returning.
bool utilIsSemaphoreLockHeld(uint32_t projId, int32_t maxCount, int32_t pathKind, const char* name, int32_t countSem);

#endif  // JRX_UTIL_SEMAPHORELOCK_H
