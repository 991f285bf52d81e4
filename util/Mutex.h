// Mutex: the lock the installer uses instead of calling the thread library
// directly. Given a name, it is a recursive lock carrying that name (the
// thread that holds it may lock it again); given an empty name, a plain,
// non-recursive mutex with default attributes.
//
// Thread safety: lock/unlock from any thread; an unnamed mutex must not be
// locked twice by one thread.
#ifndef JRX_UTIL_MUTEX_H
#define JRX_UTIL_MUTEX_H

#include <pthread.h>
#include <string>

class Mutex {
public:
    explicit Mutex(const std::string& name = std::string());
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

    const std::string& getName() const { return name_; }
    bool isRecursive() const { return !usesPthread_; }

private:
    std::string name_;
    bool usesPthread_;
    pthread_mutex_t mutex_;
};

#endif
