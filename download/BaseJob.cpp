/*
 * Implements the shared job state changes as compare-and-swap loops on the atomic state, so a
 * change that races with another update is retried on the fresh value.
 */
#include "download/BaseJob.h"

#include "download/VizLogger.h"

bool BaseJob::pauseJob() {
    int32_t s = state_.load();
    for (;;) {
        if (s == JOB_STOPPING || s == JOB_STOPPED || s == JOB_FINISHED) {
            vizGetLogger()->info("BaseJob::pauseJob: job is either stopped or getting stopped");
            return false;
        }
        // Paused, error and waiting states all become ready here.
        const int32_t next = s == JOB_RUNNING ? JOB_PAUSED : JOB_READY;
        // On failure compare_exchange_weak loads the current state into s, so the refusal check
        // reruns against it; spurious failures just retry.
        if (state_.compare_exchange_weak(s, next)) return true;
    }
}

bool BaseJob::resumeJob() {
    int32_t s = state_.load();
    for (;;) {
        if (s == JOB_STOPPING || s == JOB_STOPPED || s == JOB_FINISHED) {
            vizGetLogger()->info("BaseJob::resumeJob : job is either stopped or getting stopped");
            return false;
        }
        if (state_.compare_exchange_weak(s, JOB_RUNNING)) return true;
    }
}

bool BaseJob::stopJob() {
    int32_t s = state_.load();
    for (;;) {
        const int32_t next = (s == JOB_STOPPED || s == JOB_FINISHED) ? JOB_STOPPED : JOB_STOPPING;
        if (state_.compare_exchange_weak(s, next)) return true;
    }
}
