// MutexLocker: a scoped lock on a Mutex: locks in its constructor, unlocks
// in its destructor. A NULL mutex is ignored. One thread at a time.
#ifndef JRX_UTIL_MUTEXLOCKER_H
#define JRX_UTIL_MUTEXLOCKER_H

#include "util/Mutex.h"

class MutexLocker {
public:
    explicit MutexLocker(Mutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~MutexLocker() {
        if (mutex_) mutex_->unlock();
    }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex* mutex_;
};

#endif
