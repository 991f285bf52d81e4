// Thread: a joinable thread that runs a plain function with one argument.
// An exception that escapes the function is caught and logged (library log
// rule, component "Thread") instead of ending the process.
//
// Thread safety: one Thread object is used by the thread that starts and
// stops it; it is not locked.
#ifndef JRX_UTIL_THREAD_H
#define JRX_UTIL_THREAD_H

#include <pthread.h>

typedef void (*ThreadFunction)(void* argument);

class Thread {
public:
    Thread();
    // Forgets the handle; neither joins nor cancels a running thread.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts function(argument) on a new joinable thread. False, with nothing
    // started and the handle unchanged, for a NULL function or when the
    // thread cannot be created. On success the handle is kept and, when
    // outThreadId is not NULL, written there too.
    bool start(ThreadFunction function, void* argument, pthread_t* outThreadId = nullptr);

    // With cancel: cancels the thread (true and the handle cleared when the
    // cancel succeeds; the thread is not joined). Otherwise, or when the
    // cancel fails: joins it; true and the handle cleared on success; when
    // joinResult is not NULL it receives the join's error number (0 on
    // success). False, with joinResult untouched, when no thread is held.
    bool stop(int* joinResult, bool cancel);

    bool isStarted() const { return started_; }
    pthread_t getHandle() const { return handle_; }

private:
    pthread_t handle_;
    bool started_;  // pthread_t has no portable "none" value
};

#endif
