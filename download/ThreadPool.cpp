/*
 * Manages the download workers of one download in a map keyed by thread index, each with an active
 * flag. createThreads replaces all workers with new ones on the download queue. activateNextThread
 * walks the map from the low end and deactivateLastThread from the high end, so workers start in
 * index order and pause in reverse. Each call holds lock_ while it calls into the workers, and
 * created_ gates stopAllLocked and pauseAllAndWait. The atomics threadCount_ and activeCount_ are
 * changed only under the lock, so the getters can read them without it.
 */
#include "download/ThreadPool.h"

#include "download/VizLogger.h"

namespace {
// The wait comes before each worker starts, so creating count workers takes at least count × 10
// ms.
const int64_t kStartSpacingMs = 10;
const int64_t kPausePollMs = 10;
}  // namespace

ThreadPool::ThreadPool(JobPoolContainer* container, Clock& clock) : container_(container), clock_(clock) {
    lock_.init();
}

ThreadPool::~ThreadPool() {
    stopAll(true);
    lock_.destroy();
}

bool ThreadPool::createThreads(uint32_t count) {
    DLEMutexLocker locker(lock_);
    // Existing workers are stopped without prompt termination before new ones are created.
    stopAllLocked(false);
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<WorkerThread> worker(new WorkerThread(i, clock_));
        clock_.sleepMs(kStartSpacingMs);
        // On failure the workers already started are stopped and removed, and the failing worker
        // is destroyed by its unique_ptr, so the pool ends with none.
        if (!worker->init(JobPoolContainer::kDownloadQueue, container_) || !worker->run()) {
            vizGetLogger()->error(nullptr, "Failed to create a new worker thead .");
            stopAllLocked(false);
            created_ = false;
            return false;
        }
        Entry& e = workers_[i];
        e.worker = std::move(worker);
        e.active = false;
        created_ = true;
    }
    // With count 0 the loop never runs, the map stays empty, and the call still returns true.
    threadCount_.store(static_cast<uint32_t>(workers_.size()));
    activeCount_.store(0);
    created_ = true;
    return true;
}

void ThreadPool::stopAll(bool promptly) {
    DLEMutexLocker locker(lock_);
    stopAllLocked(promptly);
}

void ThreadPool::stopAllLocked(bool promptly) {
    if (!created_) return;
    // Every worker is told to stop before any is closed, so they wind down together rather than
    // one at a time.
    for (auto& kv : workers_) kv.second.worker->stop();
    for (auto& kv : workers_) kv.second.worker->close(promptly);
    workers_.clear();
    threadCount_.store(0);
    activeCount_.store(0);
    created_ = false;
}

void ThreadPool::pauseAllAndWait() {
    DLEMutexLocker locker(lock_);
    if (!created_) return;
    for (auto& kv : workers_) kv.second.worker->pause();
    if (workers_.empty()) return;
    for (;;) {
        bool busy = false;
        for (auto& kv : workers_) {
            const int32_t s = kv.second.worker->getState();
            // Only idle, stopping and stopped count as done. Any other state keeps the loop
            // polling every 10 ms, with the pool lock held throughout.
            if (s != WORKER_IDLE && s != WORKER_STOPPING && s != WORKER_STOPPED) busy = true;
        }
        if (!busy) return;
        clock_.sleepMs(kPausePollMs);
    }
}

void ThreadPool::activateNextThread() {
    vizGetLogger()->trace("inside activate next thread api");
    DLEMutexLocker locker(lock_);
    for (auto& kv : workers_) {
        if (kv.second.active) continue;
        vizGetLogger()->info("activating a thread - %d", static_cast<int>(kv.second.worker->getThreadIndex()));
        kv.second.worker->resume();
        kv.second.active = true;
        activeCount_.fetch_add(1);
        return;
    }
}

void ThreadPool::deactivateLastThread() {
    DLEMutexLocker locker(lock_);
    // Reverse iteration picks the active worker with the highest index.
    for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) {
        if (!it->second.active) continue;
        vizGetLogger()->info("deactivating a thread - %d", static_cast<int>(it->second.worker->getThreadIndex()));
        it->second.worker->pause();
        it->second.active = false;
        activeCount_.fetch_sub(1);
        return;
    }
}

void ThreadPool::resumeAll() {
    DLEMutexLocker locker(lock_);
    for (auto& kv : workers_) {
        kv.second.worker->resume();
        kv.second.active = true;
    }
    // Every worker counts as active afterwards, whatever its flag was before.
    activeCount_.store(static_cast<uint32_t>(workers_.size()));
    vizGetLogger()->info("thread count is %d and active thread count is %d", static_cast<int>(threadCount_.load()),
                         static_cast<int>(activeCount_.load()));
}

void ThreadPool::resumeActiveThreads() {
    DLEMutexLocker locker(lock_);
    for (auto& kv : workers_) {
        // Workers marked inactive stay paused.
        if (kv.second.active) kv.second.worker->resume();
    }
}

void ThreadPool::restartThreadJob(uint32_t threadIndex) {
    DLEMutexLocker locker(lock_);
    auto it = workers_.find(threadIndex);
    if (it != workers_.end()) it->second.worker->forceTerminateJob();
}

int32_t ThreadPool::getWorkerState(uint32_t threadIndex) {
    DLEMutexLocker locker(lock_);
    auto it = workers_.find(threadIndex);
    return it == workers_.end() ? -1 : it->second.worker->getState();
}
