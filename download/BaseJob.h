// BaseJob: one unit of work of the download engine, popped from a job queue
// and executed by a worker thread (WorkerThread). Its state may be changed
// from other threads only through pauseJob, resumeJob, stopJob and
// forceTerminate, called under the owning worker's lock; the running job
// polls its state between reads. The state is atomic.
#pragma once

#include <atomic>
#include <cstdint>

enum DLEJobState : int32_t {
    JOB_PAUSED = 0,
    JOB_READY = 1,
    JOB_STOPPING = 2,
    JOB_STOPPED = 3,
    JOB_RUNNING = 4,
    JOB_FINISHED = 5,
    JOB_ERROR = 7,
    JOB_WAITING_FOR_SERVER = 8,
};

// Results of execute.
enum DLEJobResult : int32_t {
    JOB_RESULT_DONE = 0,
    JOB_RESULT_FAILED = 1,
    JOB_RESULT_HAND_BACK = 2,
    JOB_RESULT_CANCELLED = 3,
};

class BaseJob {
public:
    explicit BaseJob(uint32_t jobNumber) : jobNumber_(jobNumber) {}
    virtual ~BaseJob() = default;
    BaseJob(const BaseJob&) = delete;
    BaseJob& operator=(const BaseJob&) = delete;

    // Runs the job on the worker of `threadIndex`: 0 done, 1 failed, 2 hand
    // back for later, 3 cancelled (DLEJobResult).
    virtual int32_t execute(int32_t threadIndex) = 0;
    // Refused (false) while stopping, stopped or finished; a running job
    // becomes paused, any other ready.
    virtual bool pauseJob();
    // Refused (false) while stopping, stopped or finished; else running.
    virtual bool resumeJob();
    // Stopped when already stopped or finished, else stopping; true.
    virtual bool stopJob();
    // Ends a running job at once (cancels its transfer); true.
    virtual bool forceTerminate() = 0;
    // Makes the job ready to run again from its start; true.
    virtual bool resetForRetry() = 0;

    int32_t getState() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    uint32_t getJobNumber() const { return jobNumber_; }

protected:
    uint32_t jobNumber_;
    std::atomic<int32_t> state_{JOB_READY};
    std::atomic<bool> forceTerminated_{false};
};
