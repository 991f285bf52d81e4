// ctest-labels: integration concurrency
// Download jobs against the fixture server: while the serializer falls
// behind, the jobs stop taking segment buffers at the download's budget
// instead of filling memory with segments that wait to be written.
#include "download/DownloadJob.h"

#include <condition_variable>

#include "download/DownloadGlobalData.h"
#include "download/EngineTestSupport.h"

using namespace engine_test;

namespace {

// Holds the serializer thread until released: no chunk is written meanwhile.
class SerializerBlocker : public BaseJob {
public:
    SerializerBlocker(std::mutex& m, std::condition_variable& cv, bool& released, std::atomic<bool>& running)
        : BaseJob(0), m_(m), cv_(cv), released_(released), running_(running) {}
    int32_t execute(int32_t) override {
        running_ = true;
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return released_; });
        state_ = JOB_FINISHED;
        return JOB_RESULT_DONE;
    }
    bool forceTerminate() override { return true; }
    bool resetForRetry() override { return true; }

private:
    std::mutex& m_;
    std::condition_variable& cv_;
    bool& released_;
    std::atomic<bool>& running_;
};

class DownloadJobTest : public EngineTest {};

}  // namespace

TEST_F(DownloadJobTest, StalledWritesHoldTheJobsToTheBufferBudget) {
    const uint32_t kSegment = 0x10000;
    const std::string content = patternBytes(48 * kSegment + 999, 7);
    ASSERT_TRUE(server.addFile("budget.bin", content));
    DLEInputStruct in = input(server.url("/budget.bin"));
    in.preferences.segmentSize = kSegment;
    in.preferences.threadCount = 4;

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> blocking{false};
    struct Release {
        std::mutex& m;
        std::condition_variable& cv;
        bool& released;
        ~Release() {
            std::lock_guard<std::mutex> g(m);
            released = true;
            cv.notify_all();
        }
    } release{m, cv, released};

    ASSERT_EQ(0, begin(in));
    DownloadGlobalData& data = dl->manager()->globalData();
    ASSERT_TRUE(data.jobPool.enqueueJobAtFront(new SerializerBlocker(m, cv, released, blocking),
                                               JobPoolContainer::kSerializerQueue));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!blocking && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(blocking.load());

    // Long enough for the four jobs to fetch far more segments than the
    // budget (4 threads + 2) if nothing held them back.
    SegmentBufferStore& store = data.segmentPool.bufferStore();
    uint32_t most = 0;
    for (int i = 0; i < 60; ++i) {
        most = std::max(most, store.inUse());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Jobs that checked the budget at the same moment may each take one.
    EXPECT_LE(most, 4u + FileDownloadManager::kSpareSegmentBuffers + 3u);
    EXPECT_GE(most, 4u);
    EXPECT_NE(DLE_STATE_COMPLETED, dl->manager()->getState());
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    EXPECT_EQ(0u, store.kept());  // the pool's buffers are freed at the end
}
