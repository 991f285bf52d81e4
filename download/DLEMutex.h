// DLEMutex: the download engine's lock. It is not recursive, and a refused
// lock operation means the engine's state can no longer be trusted, so every
// failure is logged and ends the process (exit statuses -21 to -24). Locking
// it twice from one thread is such a failure rather than a silent hang.
//
// Constructing or destroying the object does not touch the system mutex: the
// owner calls init once before use and destroy once after.
// Thread safety: lock and unlock may be called from any thread; init and
// destroy by the owner only, while no other thread uses the lock.
#pragma once

#include <pthread.h>

class DLEMutex {
public:
    DLEMutex() = default;
    virtual ~DLEMutex() = default;
    DLEMutex(const DLEMutex&) = delete;
    DLEMutex& operator=(const DLEMutex&) = delete;

    // Creates the system mutex. Returns true; on failure logs
    // "Error initializing mutex" and ends the process with status -21.
    bool init();
    // Failure (including a second lock by the holder): "Error acquiring mutex", status -22.
    void lock();
    // Failure (including an unlock by a thread that does not hold it):
    // "Error releasing mutex", status -23.
    void unlock();
    // Failure: "Error deleting mutex", status -24.
    void destroy();

private:
    pthread_mutex_t mutex_{};
};

// Holds a DLEMutex for one scope.
class DLEMutexLocker {
public:
    explicit DLEMutexLocker(DLEMutex& m) : m_(m) { m_.lock(); }
    ~DLEMutexLocker() { m_.unlock(); }
    DLEMutexLocker(const DLEMutexLocker&) = delete;
    DLEMutexLocker& operator=(const DLEMutexLocker&) = delete;

private:
    DLEMutex& m_;
};
