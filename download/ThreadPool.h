// ThreadPool: the download workers of one download (all on the download
// queue), of which a varying number is active. Workers are created idle and
// set to work by resumeAll or activateNextThread.
//
// Threads: every operation takes the pool's lock (lock order: pool, then a
// worker's lock, then a queue's lock), so operations from the download
// thread and the client's thread never interleave; pauseAllAndWait holds it
// until every worker is idle. getActiveCount and getThreadCount read atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "download/DLEMutex.h"
#include "download/JobPoolContainer.h"
#include "download/WorkerThread.h"
#include "util/Clock.h"

class ThreadPool {
public:
    ThreadPool(JobPoolContainer* container, Clock& clock = Clock::real());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Replaces the workers by `count` new idle ones (thread indexes 0 ..
    // count-1, started 10 ms apart). False, with no workers left, when one
    // cannot be started. True for 0.
    bool createThreads(uint32_t count);
    // Stops, joins and destroys every worker; `promptly` force-terminates
    // running jobs at once.
    void stopAll(bool promptly = false);
    // Pauses every worker and returns once none is still working (a worker
    // that is stopping counts as done).
    void pauseAllAndWait();
    // Sets the first inactive worker (in index order) to work.
    void activateNextThread();
    // Pauses the last active worker.
    void deactivateLastThread();
    // Sets every worker to work and marks all active.
    void resumeAll();
    // Sets the workers marked active to work again.
    void resumeActiveThreads();
    // Force-terminates the current job of worker `threadIndex` (a hung connection).
    void restartThreadJob(uint32_t threadIndex);
    // The state of worker `threadIndex`, or -1 when there is none.
    int32_t getWorkerState(uint32_t threadIndex);

    uint32_t getActiveCount() const { return activeCount_.load(); }
    uint32_t getThreadCount() const { return threadCount_.load(); }

private:
    struct Entry {
        std::unique_ptr<WorkerThread> worker;
        bool active = false;
    };
    void stopAllLocked(bool promptly);

    std::atomic<uint32_t> threadCount_{0};
    std::atomic<uint32_t> activeCount_{0};
    JobPoolContainer* container_;
    DLEMutex lock_;
    bool created_ = false;
    std::map<uint32_t, Entry> workers_;
    Clock& clock_;
};
