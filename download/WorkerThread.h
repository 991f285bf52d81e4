// WorkerThread: a thread bound to one job queue of a JobPoolContainer that
// pops and executes jobs, and can be paused, resumed and stopped between
// jobs. The engine runs a pool of them on the download queue and one on the
// serializer queue.
//
// Threads: pause, resume, stop, close and forceTerminateJob may be called
// from any thread (the worker's lock guards its current job; the state is
// atomic and changed by compare-and-set so that a stop is never undone by a
// pause). run and close are called by the thread that owns the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "download/BaseJob.h"
#include "download/DLEMutex.h"
#include "download/IThread.h"
#include "download/JobPoolContainer.h"
#include "util/Clock.h"
#include "util/Thread.h"

enum DLEWorkerState : int32_t {
    WORKER_PAUSING = 0,
    WORKER_IDLE = 1,
    WORKER_STOPPING = 2,
    WORKER_STOPPED = 3,
    WORKER_RUNNING = 4,
};

class WorkerThread : public IThread {
public:
    // `threadIndex` is the pool's number for the worker (0 for the serializer).
    explicit WorkerThread(uint32_t threadIndex = 0, Clock& clock = Clock::real());
    // Joins a thread still running (after asking it to stop).
    ~WorkerThread() override;

    // Binds the worker to queue `queue` (0 or 1) of `container`; false for
    // queue 2 or a null container.
    bool init(uint32_t queue, JobPoolContainer* container);
    // Starts the thread idle (state 1); false when not initialised or the
    // thread cannot be created.
    bool run() override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    // Stops the thread and its current job and joins it. With
    // `promptly`, a running job is force-terminated at once instead of after
    // three seconds (used when the whole download is being closed). True.
    bool close(bool promptly = false);
    // Force-terminates the current job (a hung connection).
    void forceTerminateJob();

    int32_t getState() const { return state_.load(); }
    uint32_t getThreadIndex() const { return threadIndex_; }

private:
    static void threadProc(void* self);
    void loop();
    // Puts a job back at the front of the download queue (or destroys it
    // when it cannot be queued).
    void handBack(BaseJob* job);
    bool setStateUnlessStopped(int32_t state);

    bool initialised_ = false;
    DLEMutex lock_;
    Thread thread_;
    BaseJob* current_ = nullptr;
    uint32_t queue_ = 0;
    JobPoolContainer* container_ = nullptr;
    std::atomic<int32_t> state_{WORKER_IDLE};
    uint32_t threadIndex_;
    Clock& clock_;
    // Wakes the idle poll when the state changes.
    ClockWakeup wakeup_;
};
