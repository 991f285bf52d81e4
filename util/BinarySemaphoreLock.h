// BinarySemaphoreLock: a one-holder inter-process lock on a single System V
// semaphore (value 1 free, 0 held), shared with other installers of the
// same maker through the key file "/tmp" and an id. It is taken at once or
// refused, never waited for; every change is made with SEM_UNDO, so a
// holder that exits or crashes frees it. The set is never removed, unless
// its creator died before giving it its value (see SemaphoreSet.h); it is
// created with mode 0666 because processes of other users must open it.
//
// Thread safety: one object is used by one thread; the semaphore itself
// synchronises processes.
#ifndef JRX_UTIL_BINARYSEMAPHORELOCK_H
#define JRX_UTIL_BINARYSEMAPHORELOCK_H

#include <cstdint>
#include <string>

class BinarySemaphoreLock {
public:
    // Nothing is opened yet. `keyFile` names the ftok key file; the installer
    // always uses "/tmp" (tests pass a file of their own).
    explicit BinarySemaphoreLock(uint32_t projId, const char* keyFile = "/tmp");
    // Frees the lock when this object holds it; the set stays.
    virtual ~BinarySemaphoreLock();
    BinarySemaphoreLock(const BinarySemaphoreLock&) = delete;
    BinarySemaphoreLock& operator=(const BinarySemaphoreLock&) = delete;

    // Opens (creating when needed) the set and takes the lock without
    // waiting. True when this object holds it (also when it already did).
    bool tryAcquire();
    // Frees the lock. True when nothing is held any more (also when nothing
    // was held); false when the lock could not be given back.
    bool release();
    // True when the lock is taken by anybody; false when it is free or its
    // set does not exist (nothing is created to answer).
    bool isHeldElsewhere();

    bool isHeld() const { return held; }

private:
    uint32_t projId;
    int32_t semid;
    bool held;
    std::string keyFile;
};

// Whether somebody holds the binary lock of `projId`; nothing is taken or
// created.
bool utilIsBinarySemaphoreLockHeld(uint32_t projId, const char* keyFile = "/tmp");

#endif  // JRX_UTIL_BINARYSEMAPHORELOCK_H
