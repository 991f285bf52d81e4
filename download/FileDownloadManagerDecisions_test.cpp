// ctest-labels: integration concurrency
// Decisions of the download thread: the dead-connection rule, driven through
// the test clock (a busy connection silent for 101 seconds or more is
// cancelled and counted, a connection that has received data lately resets
// the count, and more than 100 detections in a row record error type 16 with
// code 503), and the order in which a stop for the client's decision
// reaches the client.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestHome.h"
#include "download/EngineTestSupport.h"
#include "download/FileDownloadManager.h"

namespace {

static auto* env = engine_test::homeEnvironment();

const int kConnections = 4;

class DeadConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.threadPool().createThreads(kConnections));
        // Every connection busy with a job that has received nothing yet.
        for (int i = 0; i < kConnections; ++i) data().jobStarted(i);
        clock.offsetMs += 101 * 1000;
    }
    DownloadGlobalData& data() { return manager.globalData(); }
    // The error the next decision is taken on; its type in `type` (0: none).
    DLEErrorInfo nextError(int32_t& type) {
        DLEErrorInfo info;
        type = 0;
        if (data().processErrors(&info, &type) == DLE_ACTION_NONE) type = 0;
        return info;
    }

    engine_test::QuickWaitClock clock;
    FileDownloadManager manager{clock};
};

TEST_F(DeadConnectionsTest, MoreThanAHundredDetectionsInARowRecordError16With503) {
    int32_t type = 0;
    // 25 passes find the four silent connections: 100 detections, no error.
    for (int pass = 1; pass <= 25; ++pass) {
        manager.checkDeadConnections();
        ASSERT_EQ(pass * kConnections, manager.getDeadConnectionCount()) << "pass " << pass;
    }
    nextError(type);
    EXPECT_EQ(0, type) << "100 detections are not more than 100";

    // The 26th pass goes over the limit: the error is recorded and the
    // count starts again.
    manager.checkDeadConnections();
    EXPECT_EQ(0, manager.getDeadConnectionCount());
    const DLEErrorInfo info = nextError(type);
    EXPECT_EQ(DLE_ERR_DEAD_CONNECTIONS, type);
    EXPECT_EQ(503, info.extendedErrorCode);
    EXPECT_EQ(DLE_CODE_CONNECTION, info.errorCode);
    EXPECT_EQ(
        "Dead connections maximum limit reached. Either the server is not responding or the network bandwidth is too "
        "low. Try after some time.",
        info.message);
}

TEST_F(DeadConnectionsTest, AConnectionThatReceivesDataStartsTheCountAgain) {
    for (int pass = 0; pass < 20; ++pass) manager.checkDeadConnections();
    ASSERT_EQ(80, manager.getDeadConnectionCount());
    // Connection 0 receives data now: the count starts again from the
    // connections still silent.
    data().touchThread(0);
    manager.checkDeadConnections();
    EXPECT_EQ(kConnections - 1, manager.getDeadConnectionCount());
    // While it keeps receiving, each pass counts only that pass's silent
    // connections; one that ended is no longer watched.
    data().jobEnded(1);
    manager.checkDeadConnections();
    EXPECT_EQ(kConnections - 2, manager.getDeadConnectionCount());
    int32_t type = 0;
    nextError(type);
    EXPECT_EQ(0, type);
}

// Bytes count as activity only at the throughput floor: a connection that
// trickles below it for the whole window is cancelled like a silent one,
// however often its bytes come, while one at twice the floor is not; a
// burst does not keep a connection alive for longer than the window after
// it. A floor of 0 lets any byte keep a connection alive.
TEST_F(DeadConnectionsTest, BytesBelowTheThroughputFloorDoNotKeepAConnectionAlive) {
    const uint32_t floor = data().minBytesPerSecond;
    ASSERT_EQ(DownloadGlobalData::kDefaultMinBytesPerSecond, floor);
    for (uint32_t setting : {floor, 0u}) {
        SCOPED_TRACE(setting);
        data().minBytesPerSecond = setting;
        for (int i = 0; i < kConnections; ++i) data().jobStarted(i);
        data().dataArrived(2, 1 << 20);  // a burst, then a trickle
        for (int second = 0; second < 101; ++second) {
            clock.offsetMs += 1000;
            data().dataArrived(0, 2 * floor);
            data().dataArrived(1, floor / 2);
            data().dataArrived(2, floor / 4);
            // connection 3 stays silent
        }
        manager.checkDeadConnections();
        // Connection 0 starts the count again; with a floor, 1, 2 and 3 are
        // dead, without one only the silent one is.
        EXPECT_EQ(setting != 0 ? 3 : 1, manager.getDeadConnectionCount());
    }
}

// A download stopped for the client's decision (here: a full disk) tells the
// client why before it reads as paused, so a client polling the state never
// finds it paused without the error.
class StopReportTest : public engine_test::EngineTest {};

// Notes the download's state and last error at the moment the error event
// arrives.
class StateAtError : public IDleIntercept {
public:
    int32_t onEvent(int32_t id, void* payload, int32_t) override {
        if (id != DLE_EVENT_ERROR || payload == nullptr) return 0;
        DLEErrorInfo last;
        manager->getLastError(&last);
        lastErrorCode = last.errorCode;
        eventErrorCode = static_cast<const DLEErrorInfo*>(payload)->errorCode;
        state = manager->getState();
        return 0;
    }
    FileDownloadManager* manager = nullptr;
    std::atomic<int32_t> state{-1}, lastErrorCode{0}, eventErrorCode{0};
};

TEST_F(StopReportTest, TheErrorReachesTheClientBeforeTheDownloadReadsAsPaused) {
    const std::string content = engine_test::patternBytes(16 * 0x10000, 23);
    ASSERT_TRUE(server.addFile("stop.bin", content));
    ASSERT_TRUE(server.script(engine_test::slowReply("/stop.bin", 4096, 40, 206)));
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    StateAtError probe;
    probe.manager = dl->manager();
    dl->addIntercept(DLE_EVENT_ERROR, &probe);
    DLEInputStruct in = input(server.url("/stop.bin"));
    ASSERT_EQ(0, dl->init(&in));
    ASSERT_EQ(0, dl->start());
    DLEErrorReport full;
    full.errorType = DLE_ERR_DISK_FULL;
    full.code = 28;
    full.message = "no space left";
    dl->manager()->globalData().addError(full);

    ASSERT_EQ(DLE_STATE_PAUSED, waitEnd());
    EXPECT_EQ(DLE_STATE_PAUSING, probe.state.load()) << "the download read as paused before the client heard why";
    EXPECT_EQ(DLE_CODE_DISK_FULL, probe.eventErrorCode.load());
    EXPECT_EQ(DLE_CODE_DISK_FULL, probe.lastErrorCode.load());
    ASSERT_EQ(0, dl->resume());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, engine_test::readWhole(out()));
}

}  // namespace
