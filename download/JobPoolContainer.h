// JobPoolContainer: the two job queues of one download, queue 0 for
// download jobs and queue 1 for serializer jobs. It owns the queued jobs.
// Thread safety: safe for concurrent use; each queue has its own lock, held
// only while a job is taken or inserted or its waiters are changed or woken
// (lock order: after the pool and the worker locks, before a waiter's own
// lock).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "download/BaseJob.h"
#include "download/DLEMutex.h"
#include "util/Clock.h"

class JobPoolContainer {
public:
    static constexpr uint32_t kDownloadQueue = 0;
    static constexpr uint32_t kSerializerQueue = 1;

    JobPoolContainer();
    // Destroys every queued job.
    ~JobPoolContainer();
    JobPoolContainer(const JobPoolContainer&) = delete;
    JobPoolContainer& operator=(const JobPoolContainer&) = delete;

    // Takes the front job of queue `queue` into *job (the caller owns it);
    // false when the queue is empty, the pointer is null or the index is not 0 or 1.
    bool popNextJob(BaseJob** job, uint32_t queue);
    // Appends (or inserts at the front) a job; the container owns it from
    // then on. False (job not taken) for a null job or an unknown queue.
    bool enqueueJob(BaseJob* job, uint32_t queue);
    bool enqueueJobAtFront(BaseJob* job, uint32_t queue);
    // Number of queued jobs (0 for an unknown queue).
    uint32_t getJobCount(uint32_t queue);
    // Destroys every queued job of both queues, one at a time outside the lock.
    void clearJobs();
    // The same for queue `queue` only (nothing for an unknown queue).
    void clearJobs(uint32_t queue);

    // The idle workers of queue `queue` register their wakeups here, so
    // that wakeWaiters can end their idle wait (before their next poll).
    // Removed before the wakeup goes away; unknown queues and null are
    // ignored.
    void addWaiter(uint32_t queue, ClockWakeup* wakeup);
    void removeWaiter(uint32_t queue, ClockWakeup* wakeup);
    // Wakes the registered waiters of queue `queue`: its idle workers look
    // at the queue at once.
    void wakeWaiters(uint32_t queue);

private:
    struct Queue {
        std::deque<BaseJob*> jobs;
        std::vector<ClockWakeup*> waiters;
        DLEMutex lock;
    };

    Queue queues_[2];
};
