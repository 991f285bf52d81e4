// ctest-labels: unit concurrency
#include "download/JobPoolContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "download/EngineTestHome.h"
#include "download/WorkerThread.h"

static auto* env = engine_test::homeEnvironment();

namespace {

class CountingJob : public BaseJob {
public:
    explicit CountingJob(std::atomic<int>* runs) : BaseJob(0), runs_(runs) {}
    int32_t execute(int32_t) override {
        runs_->fetch_add(1);
        state_ = JOB_FINISHED;
        return JOB_RESULT_DONE;
    }
    bool forceTerminate() override { return true; }
    bool resetForRetry() override { return true; }

private:
    std::atomic<int>* runs_;
};

bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 30000; ++i) {  // 60 s: only an event that never comes waits that long
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

TEST(JobPoolContainer, WakingAQueueWakesOnlyItsOwnWaiters) {
    JobPoolContainer jobs;
    ClockWakeup serializer;
    ClockWakeup downloader;
    jobs.addWaiter(JobPoolContainer::kSerializerQueue, &serializer);
    jobs.addWaiter(JobPoolContainer::kDownloadQueue, &downloader);
    jobs.addWaiter(2, &downloader);  // unknown queue: ignored
    // Adding a job leaves the waiters to their poll.
    std::atomic<int> runs{0};
    ASSERT_TRUE(jobs.enqueueJob(new CountingJob(&runs), JobPoolContainer::kSerializerQueue));
    EXPECT_FALSE(serializer.isWoken());
    jobs.wakeWaiters(JobPoolContainer::kSerializerQueue);
    EXPECT_TRUE(serializer.isWoken());
    EXPECT_FALSE(downloader.isWoken());
    serializer.reset();
    jobs.wakeWaiters(JobPoolContainer::kDownloadQueue);
    EXPECT_TRUE(downloader.isWoken());
    EXPECT_FALSE(serializer.isWoken());

    jobs.removeWaiter(JobPoolContainer::kSerializerQueue, &serializer);
    jobs.wakeWaiters(JobPoolContainer::kSerializerQueue);
    jobs.wakeWaiters(2);
    EXPECT_FALSE(serializer.isWoken());
    jobs.removeWaiter(JobPoolContainer::kDownloadQueue, &downloader);
}

// A woken idle worker takes a queued job at once, not at its next 100 ms
// poll: with a clock that never moves, the job still runs.
TEST(JobPoolContainer, WokenIdleWorkerTakesAJobWithoutWaitingForItsPoll) {
    TestClock clock(false);
    JobPoolContainer jobs;
    WorkerThread worker(0, clock);
    ASSERT_TRUE(worker.init(JobPoolContainer::kSerializerQueue, &jobs));
    ASSERT_TRUE(worker.run());
    ASSERT_TRUE(worker.resume());
    std::atomic<int> runs{0};
    for (int round = 1; round <= 2; ++round) {
        // The worker has found the queue empty and waits for its poll.
        ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
        ASSERT_TRUE(jobs.enqueueJob(new CountingJob(&runs), JobPoolContainer::kSerializerQueue));
        jobs.wakeWaiters(JobPoolContainer::kSerializerQueue);
        EXPECT_TRUE(eventually([&] { return runs.load() == round; }));
    }
    EXPECT_TRUE(worker.close());
}
