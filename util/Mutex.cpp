/*
 * Wraps one pthread mutex. An empty name gives a plain mutex with default attributes, and any
 * other name gives a recursive one. lock and unlock call the pthread functions directly, and the
 * destructor destroys the mutex.
 */
#include "util/Mutex.h"

Mutex::Mutex(const std::string& name) : name_(name), usesPthread_(name.empty()) {
    if (usesPthread_) {
        pthread_mutex_init(&mutex_, nullptr);
    } else {
        // The named form is recursive; the name serves diagnostics only.
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&mutex_);
}

void Mutex::lock() {
    pthread_mutex_lock(&mutex_);
}

void Mutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}
