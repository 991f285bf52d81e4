/*
 * Two locked job queues plus a list of idle-worker wakeups for each queue. Producers append or
 * push jobs to the front, and workers pop from the front, so ordinary jobs run first in, first
 * out. Idle workers register a ClockWakeup so that wakeWaiters can end their wait. Every operation
 * first rejects a queue index above 1, and every access to a queue's jobs or waiters happens under
 * that queue's own lock.
 */
#include "download/JobPoolContainer.h"

#include <algorithm>

#include "download/VizLogger.h"

JobPoolContainer::JobPoolContainer() {
    // The locks are initialised before any method can lock them.
    for (Queue& q : queues_) q.lock.init();
}

JobPoolContainer::~JobPoolContainer() {
    // The jobs are cleared while the locks still exist, because clearJobs takes them. The locks
    // are destroyed last.
    clearJobs();
    for (Queue& q : queues_) q.lock.destroy();
}

bool JobPoolContainer::popNextJob(BaseJob** job, uint32_t queue) {
    // queue is unsigned, so "> 1" alone rejects every index except 0 and 1. On failure *job is
    // left untouched.
    if (!job || queue > 1) {
        vizGetLogger()->error(nullptr, "JobPoolContainer::popNextJob : invalid parameters. ");
        return false;
    }
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    if (q.jobs.empty()) return false;
    *job = q.jobs.front();
    q.jobs.pop_front();
    return true;
}

bool JobPoolContainer::enqueueJob(BaseJob* job, uint32_t queue) {
    if (!job || queue > 1) {
        vizGetLogger()->error(nullptr, "JobPoolContainer::enqueueJob : invalid parameters. ");
        return false;
    }
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    q.jobs.push_back(job);
    return true;
}

bool JobPoolContainer::enqueueJobAtFront(BaseJob* job, uint32_t queue) {
    if (!job || queue > 1) {
        vizGetLogger()->error(nullptr, "JobPoolContainer::enqueueJobAtFront : invalid parameters. ");
        return false;
    }
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    // The job becomes the next one that popNextJob returns, ahead of those already queued.
    q.jobs.push_front(job);
    return true;
}

uint32_t JobPoolContainer::getJobCount(uint32_t queue) {
    if (queue > 1) return 0;
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    return static_cast<uint32_t>(q.jobs.size());
}

void JobPoolContainer::clearJobs() {
    for (uint32_t queue = 0; queue < 2; ++queue) clearJobs(queue);
}

void JobPoolContainer::clearJobs(uint32_t queue) {
    if (queue > 1) return;
    Queue& q = queues_[queue];
    // Each job is taken under the lock and deleted after the lock is released, so a job's
    // destructor never runs while the lock is held. Jobs queued meanwhile are cleared as well.
    for (;;) {
        BaseJob* job = nullptr;
        {
            DLEMutexLocker locker(q.lock);
            if (q.jobs.empty()) break;
            job = q.jobs.front();
            q.jobs.pop_front();
        }
        delete job;
    }
}

void JobPoolContainer::addWaiter(uint32_t queue, ClockWakeup* wakeup) {
    if (!wakeup || queue > 1) return;
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    // Duplicates are not checked for; removeWaiter erases every copy of the pointer.
    q.waiters.push_back(wakeup);
}

void JobPoolContainer::removeWaiter(uint32_t queue, ClockWakeup* wakeup) {
    if (!wakeup || queue > 1) return;
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    q.waiters.erase(std::remove(q.waiters.begin(), q.waiters.end(), wakeup), q.waiters.end());
}

void JobPoolContainer::wakeWaiters(uint32_t queue) {
    if (queue > 1) return;
    Queue& q = queues_[queue];
    DLEMutexLocker locker(q.lock);
    // The wakeups are called under the same lock that removeWaiter takes, so a waiter cannot be
    // removed while it is being woken.
    for (ClockWakeup* w : q.waiters) w->wake();
}
