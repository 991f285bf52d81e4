// ctest-labels: unit concurrency
#include "download/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/EngineTestHome.h"

namespace {

// A job that runs until it is paused or stopped, or returns a set result.
class TestJob : public BaseJob {
public:
    TestJob(std::atomic<int>* runs, int32_t result, int32_t endState = JOB_FINISHED)
        : BaseJob(0), runs_(runs), result_(result), endState_(endState) {}
    int32_t execute(int32_t) override {
        state_ = JOB_RUNNING;
        runs_->fetch_add(1);
        if (result_ >= 0) {
            state_ = endState_;
            return result_;
        }
        while (state_ == JOB_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int32_t s = state_;
        state_ = JOB_STOPPED;
        return s == JOB_PAUSED || s == JOB_READY ? JOB_RESULT_HAND_BACK : JOB_RESULT_CANCELLED;
    }
    bool forceTerminate() override {
        state_ = JOB_STOPPING;
        return true;
    }
    bool resetForRetry() override { return true; }

private:
    std::atomic<int>* runs_;
    int32_t result_;
    int32_t endState_;
};

template <class F>
bool eventually(F pred) {
    for (int i = 0; i < 12000; ++i) {  // 60 s: only an event that never comes waits that long
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { engine_test::homeEnvironment(); }
    JobPoolContainer jobs;
    std::atomic<int> runs{0};
};

TEST_F(PoolTest, PauseWaitsForTheRunningJobAndHandsItBack) {
    ThreadPool pool(&jobs);
    ASSERT_TRUE(pool.createThreads(2));
    EXPECT_EQ(2u, pool.getThreadCount());
    ASSERT_TRUE(jobs.enqueueJob(new TestJob(&runs, -1), 0));
    // One of the two workers runs. A second running worker could take the
    // job as the first hands it back and, paused a moment later, hold it to
    // run first on resume, out of the queue's sight; how often depends on
    // how the machine schedules the pausing thread.
    pool.activateNextThread();
    EXPECT_EQ(1u, pool.getActiveCount());
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    pool.pauseAllAndWait();
    EXPECT_EQ(WORKER_IDLE, pool.getWorkerState(0));
    EXPECT_EQ(WORKER_IDLE, pool.getWorkerState(1));
    // The paused job is back at the front of the queue.
    EXPECT_EQ(1u, jobs.getJobCount(0));
    pool.resumeActiveThreads();
    ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
    pool.stopAll();
    EXPECT_EQ(0u, pool.getThreadCount());
}

TEST_F(PoolTest, FailedJobsAreRequeuedUnlessUnrecoverable) {
    ThreadPool pool(&jobs);
    ASSERT_TRUE(pool.createThreads(1));
    ASSERT_TRUE(jobs.enqueueJob(new TestJob(&runs, JOB_RESULT_FAILED, JOB_ERROR), 0));
    ASSERT_TRUE(jobs.enqueueJob(new TestJob(&runs, JOB_RESULT_DONE), 0));
    pool.activateNextThread();
    ASSERT_TRUE(eventually([&] { return runs.load() == 2 && jobs.getJobCount(0) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2, runs.load());
}

TEST_F(PoolTest, ActivationFollowsIndexOrder) {
    ThreadPool pool(&jobs);
    ASSERT_TRUE(pool.createThreads(0));
    pool.deactivateLastThread();
    EXPECT_EQ(0u, pool.getActiveCount());
    ASSERT_TRUE(pool.createThreads(3));
    pool.deactivateLastThread();
    EXPECT_EQ(0u, pool.getActiveCount());
    pool.activateNextThread();
    pool.activateNextThread();
    EXPECT_EQ(2u, pool.getActiveCount());
    EXPECT_EQ(WORKER_RUNNING, pool.getWorkerState(0));
    EXPECT_EQ(WORKER_RUNNING, pool.getWorkerState(1));
    EXPECT_EQ(WORKER_IDLE, pool.getWorkerState(2));
    pool.deactivateLastThread();
    EXPECT_EQ(1u, pool.getActiveCount());
    EXPECT_TRUE(eventually([&] { return pool.getWorkerState(1) == WORKER_IDLE; }));
}

TEST_F(PoolTest, WorkerRefusesBadSetUpAndStopsAJobOnClose) {
    WorkerThread bad;
    EXPECT_FALSE(bad.init(2, &jobs));
    EXPECT_FALSE(bad.run());
    EXPECT_FALSE(bad.pause());

    WorkerThread w;
    ASSERT_TRUE(w.init(0, &jobs));
    ASSERT_TRUE(w.run());
    ASSERT_TRUE(jobs.enqueueJob(new TestJob(&runs, -1), 0));
    ASSERT_TRUE(w.resume());
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(WORKER_STOPPED, w.getState());
    EXPECT_FALSE(w.resume());
    // A stopped job is put back, not lost.
    EXPECT_EQ(1u, jobs.getJobCount(0));
}

}  // namespace
