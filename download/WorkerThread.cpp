/*
 * Runs one thread that takes jobs from a single queue of a JobPoolContainer and executes them one
 * at a time. Control calls from other threads change the atomic state and wake the worker; loop
 * reads the state before each job, so pause and stop take effect between jobs, while lock_ guards
 * current_ so those calls also reach the job being executed. close also waits for the current job
 * to end, forcing it after about three seconds, and joins the thread. Jobs the worker cannot
 * finish go back to the front of the download queue.
 */
#include "download/WorkerThread.h"

#include <cerrno>

#include "download/VizLogger.h"

namespace {
// Longest idle wait before the state and queue are checked again; a wake ends it sooner.
const int64_t kIdlePollMs = 100;
const int64_t kClosePollMs = 10;
// close polls every 10 ms: the job is forced at poll 299 (about 3 s) and abandoned at poll 999
// (about 10 s).
const int kForcePoll = 299;
const int kGiveUpPoll = 999;
}  // namespace

WorkerThread::WorkerThread(uint32_t threadIndex, Clock& clock) : threadIndex_(threadIndex), clock_(clock) {
    lock_.init();
}

WorkerThread::~WorkerThread() {
    // A started thread is asked to stop and then joined; unlike close, a running job is asked to
    // stop but not polled until it ends.
    if (thread_.isStarted()) {
        stop();
        wakeup_.wake();
        vizGetLogger()->info("trying to close the thread handle (%d)", static_cast<int>(threadIndex_));
        int joinResult = 0;
        if (!thread_.stop(&joinResult, false) || joinResult != 0)
            vizGetLogger()->error(nullptr, "failed to join with the current worker thread (%d)",
                                  static_cast<int>(threadIndex_));
    }
    lock_.destroy();
}

bool WorkerThread::init(uint32_t queue, JobPoolContainer* container) {
    if (queue == 2 || !container) {
        vizGetLogger()->error(nullptr, "WorkerThread::init : invalid paramters");
        initialised_ = false;
        return false;
    }
    queue_ = queue;
    container_ = container;
    initialised_ = true;
    return true;
}

bool WorkerThread::run() {
    if (!initialised_) {
        vizGetLogger()->error(nullptr, "Thread is not initialized, so it cannot run");
        return false;
    }
    if (thread_.isStarted()) {
        vizGetLogger()->info("thread (%d) is already running. Closing it first", static_cast<int>(threadIndex_));
        close();
    }
    // The thread starts idle and takes no job until resume sets the running state; the reset drops
    // a wake left by an earlier stop or close.
    state_.store(WORKER_IDLE);
    wakeup_.reset();
    if (!thread_.start(&WorkerThread::threadProc, this)) {
        vizGetLogger()->error(nullptr, "failed to create a new thread. Fatal Error. %d", errno);
        return false;
    }
    return true;
}

// On failure compare_exchange_weak reloads s, so a stop stored concurrently is seen on the next
// pass and never overwritten; spurious failures just retry.
bool WorkerThread::setStateUnlessStopped(int32_t state) {
    int32_t s = state_.load();
    for (;;) {
        if (s == WORKER_STOPPING || s == WORKER_STOPPED) return false;
        if (state_.compare_exchange_weak(s, state)) return true;
    }
}

bool WorkerThread::pause() {
    if (!initialised_ || !setStateUnlessStopped(WORKER_PAUSING)) {
        vizGetLogger()->info("thread is either stopped or not initialized");
        return false;
    }
    vizGetLogger()->trace("pausing the thread (%d)", static_cast<int>(threadIndex_));
    DLEMutexLocker locker(lock_);
    // The job is asked to pause under lock_, so current_ cannot be cleared or replaced during the
    // call.
    if (current_) current_->pauseJob();
    return true;
}

bool WorkerThread::resume() {
    if (!initialised_ || !setStateUnlessStopped(WORKER_RUNNING)) {
        vizGetLogger()->info("thread is either stopped or not initialized");
        return false;
    }
    vizGetLogger()->trace("running the thread (%d)", static_cast<int>(threadIndex_));
    {
        DLEMutexLocker locker(lock_);
        if (current_) current_->resumeJob();
    }
    // Ends the idle wait so the next job is taken at once rather than after up to 100 ms.
    wakeup_.wake();
    return true;
}

bool WorkerThread::stop() {
    if (!initialised_ || state_.load() == WORKER_STOPPED) return true;
    // A plain store, unlike pause and resume, so a stop always wins over them; the thread is not
    // joined here.
    state_.store(WORKER_STOPPING);
    {
        DLEMutexLocker locker(lock_);
        if (current_) current_->stopJob();
    }
    wakeup_.wake();
    return true;
}

bool WorkerThread::close(bool promptly) {
    if (!initialised_) return true;
    state_.store(WORKER_STOPPING);
    wakeup_.wake();
    {
        // lock_ is held while polling; when execute returns, the loop blocks on clearing current_
        // until close releases it, so current_ stays valid throughout.
        DLEMutexLocker locker(lock_);
        if (current_) {
            current_->stopJob();
            if (promptly) current_->forceTerminate();
            for (int poll = 0;; ++poll) {
                const int32_t js = current_->getState();
                if (js == JOB_STOPPED || js == JOB_FINISHED) break;
                if (poll == kForcePoll) {
                    vizGetLogger()->info("forcing the job (%d) to terminate.",
                                         static_cast<int>(current_->getJobNumber()));
                    current_->forceTerminate();
                }
                if (poll == kGiveUpPoll) {
                    vizGetLogger()->info("job (%d) is still not terminated. Closing the thread handle now",
                                         static_cast<int>(current_->getJobNumber()));
                    break;
                }
                clock_.sleepMs(kClosePollMs);
            }
        }
    }
    if (!thread_.isStarted()) {
        state_.store(WORKER_STOPPED);
        return true;
    }
    vizGetLogger()->info("trying to close the thread handle (%d)", static_cast<int>(threadIndex_));
    int joinResult = 0;
    if (!thread_.stop(&joinResult, false) || joinResult != 0)
        vizGetLogger()->error(nullptr, "failed to join with the current worker thread (%d)",
                              static_cast<int>(threadIndex_));
    state_.store(WORKER_STOPPED);
    return true;
}

void WorkerThread::forceTerminateJob() {
    DLEMutexLocker locker(lock_);
    if (current_) current_->forceTerminate();
}

void WorkerThread::threadProc(void* self) {
    static_cast<WorkerThread*>(self)->loop();
}

void WorkerThread::handBack(BaseJob* job) {
    // Jobs always return to the download queue, whatever queue this worker serves; when the
    // container refuses one, the worker still owns it and deletes it.
    if (!container_->enqueueJobAtFront(job, JobPoolContainer::kDownloadQueue)) delete job;
}

void WorkerThread::loop() {
    // A job taken just as the worker left the running state: it is the next
    // one executed, or goes back to the queue when the worker ends.
    BaseJob* held = nullptr;
    // Waking the queue's waiters ends the worker's idle wait at once.
    container_->addWaiter(queue_, &wakeup_);
    for (;;) {
        int32_t s = state_.load();
        if (s == WORKER_STOPPING || s == WORKER_STOPPED) break;
        // Turns a pause into idle by compare-and-set, so a stop or resume stored meanwhile is
        // kept; the reload picks up whichever state won.
        if (s == WORKER_PAUSING) {
            state_.compare_exchange_strong(s, WORKER_IDLE);
            s = state_.load();
        }
        if (s == WORKER_IDLE) {
            clock_.waitMs(wakeup_, kIdlePollMs);
            wakeup_.reset();
            continue;
        }
        if (s != WORKER_RUNNING) continue;
        if (!held) {
            lock_.lock();
            const bool taken = container_->popNextJob(&held, queue_);
            lock_.unlock();
            if (!taken) {
                held = nullptr;
                clock_.waitMs(wakeup_, kIdlePollMs);
                wakeup_.reset();
                continue;
            }
        }
        BaseJob* job = held;
        {
            DLEMutexLocker locker(lock_);
            // A pause or stop between the pop and here leaves the job in held, so it runs next or
            // is handed back when the loop ends.
            if (state_.load() != WORKER_RUNNING) continue;
            current_ = job;
            held = nullptr;
        }
        // Executed without lock_, so pause, stop and forceTerminateJob can reach the job while it
        // runs.
        const int32_t result = job->execute(static_cast<int32_t>(threadIndex_));
        {
            DLEMutexLocker locker(lock_);
            current_ = nullptr;
        }
        switch (result) {
            case JOB_RESULT_DONE:
                delete job;
                break;
            case JOB_RESULT_FAILED:
                job->resetForRetry();
                if (job->getState() == JOB_ERROR) {
                    vizGetLogger()->error(
                        nullptr, "WorkerThread::ThreadProc Current job is in Error State which is not recoverable");
                    delete job;
                } else {
                    handBack(job);
                }
                break;
            case JOB_RESULT_HAND_BACK:
                // A job waiting for its server sends a running worker idle, so the job is not
                // popped straight back; the worker stays idle until resumed.
                if (job->getState() == JOB_WAITING_FOR_SERVER) {
                    int32_t running = WORKER_RUNNING;
                    state_.compare_exchange_strong(running, WORKER_IDLE);
                }
                handBack(job);
                break;
            default:
                handBack(job);
                break;
        }
    }
    container_->removeWaiter(queue_, &wakeup_);
    if (held) handBack(held);
}
