// ObjectQueue<T>: a double-ended queue used first-in first-out, paired with
// its own (unnamed, plain) Mutex. push() runs under the mutex; consumers
// lock getMutex() themselves, test emptiness and pop from getQueue() while
// holding it. Pointer elements are not owned.
//
// Thread safety: safe for concurrent use under the rules above; the mutex
// is not recursive, so do not call push() while holding getMutex().
#ifndef JRX_UTIL_OBJECTQUEUE_H
#define JRX_UTIL_OBJECTQUEUE_H

#include "util/Mutex.h"
#include "util/MutexLocker.h"

#include <deque>

template <typename T>
class ObjectQueue {
public:
    typedef std::deque<T> QueueType;

    ObjectQueue() : mutex_("") {}
    virtual ~ObjectQueue() = default;
    ObjectQueue(const ObjectQueue&) = delete;
    ObjectQueue& operator=(const ObjectQueue&) = delete;

    // Appends at the back; true.
    bool push(const T& item) {
        MutexLocker locker(&mutex_);
        queue_.push_back(item);
        return true;
    }

    Mutex& getMutex() { return mutex_; }
    // Only while holding getMutex().
    QueueType& getQueue() { return queue_; }

private:
    QueueType queue_;
    Mutex mutex_;
};

#endif
