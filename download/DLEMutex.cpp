#include "download/DLEMutex.h"

#include <unistd.h>

#include "download/VizLogger.h"

namespace {

[[noreturn]] void fail(const char* what, int err, int status) {
    vizGetLogger()->fatal(nullptr, "%s - %d", what, err);
    // A lock that cannot be trusted leaves nothing safe to unwind: no static
    // destructors run while other engine threads may still be working.
    _exit(status);
}

}  // namespace

bool DLEMutex::init() {
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    // Error checking turns a second lock by the holder into a reported
    // failure instead of a deadlock.
    if (err == 0) err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (err == 0) err = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (err != 0) fail("Error initializing mutex", err, -21);
    return true;
}

void DLEMutex::lock() {
    int err = pthread_mutex_lock(&mutex_);
    if (err != 0) fail("Error acquiring mutex", err, -22);
}

void DLEMutex::unlock() {
    int err = pthread_mutex_unlock(&mutex_);
    if (err != 0) fail("Error releasing mutex", err, -23);
}

void DLEMutex::destroy() {
    int err = pthread_mutex_destroy(&mutex_);
    if (err != 0) fail("Error deleting mutex", err, -24);
}
