// ctest-labels: unit concurrency
#include "pdm/PDMInstance.h"

#include <functional>

#include "pdm/PDMTestSupport.h"
#include "pdm/PDMWorkflowGenerator.h"
#include "pdm/PDMWorkflowManager.h"
#include "pdm/WorkflowCursor.h"

using namespace pdm_test;

namespace {

// Nine codes pass through, the four file codes become -190, and everything else becomes -210,
// including 0, positive codes and codes that sit between listed ones, such as -55.
TEST(PDMInstanceMapTest, EngineCodesBecomeStatusCodes) {
    const struct {
        int engine, status;
    } table[] = {
        {-4, -4},   {-8, -8},   {-10, -10},  {-15, -15},  {-20, -20},  {-30, -30},   {-45, -45},
        {-50, -50}, {-60, -60}, {-70, -190}, {-80, -190}, {-90, -190}, {-100, -190}, {0, -210},
        {-1, -210}, {-2, -210}, {-7, -210},  {-40, -210}, {-55, -210}, {-999, -210}, {30, -210},
    };
    for (const auto& row : table) EXPECT_EQ(row.status, PDMInstance::mapEngineErrorCode(row.engine)) << row.engine;
}

// Each row stores an engine error through the downloader's event handler and then maps it. G is
// added first, then PS and P by reportStatus, so the list reads newest first; retryable rows leave
// state 2 and the others state 4.
TEST(PDMInstanceMapTest, DownloadFailureReportsCodeListNewestFirst) {
    const struct {
        int code, type;
        bool retryable;
        int status, bits;
        const char* list;
    } table[] = {
        {-8, 407, true, -8, 2, "P:-8,PS:407,G:-8"},
        {-80, 5, false, -190, 4, "P:-190,PS:5,G:-80"},
        {-40, 0, true, -210, 2, "P:-210,PS:0,G:-40"},
    };
    for (const auto& row : table) {
        PDMInstance instance;
        CopyingIntercept seen;
        instance.getData().intercept = &seen;
        DLEErrorInfo info;
        info.errorCode = row.code;
        info.extendedErrorCode = row.type;
        info.retryable = row.retryable;
        // The error event sets the last error that mapDownloadError reads back from the
        // downloader.
        ASSERT_EQ(0, instance.getFileDownloader().onEvent(DLE_EVENT_ERROR, &info, sizeof info));
        instance.mapDownloadError();
        PDMStatus status;
        instance.getStatus(&status);
        EXPECT_EQ(row.status, status.code);
        EXPECT_EQ(row.retryable, status.retryable);
        EXPECT_EQ(row.list, status.codeList);
        EXPECT_EQ(row.bits, instance.getState());
        // One report sends exactly one status notification, carrying the same code list.
        ASSERT_EQ(1u, seen.statusList().size());
        EXPECT_EQ(row.list, seen.statusList()[0].codeList);
    }
}

// The query and fragment rows show that path text after "?" or "#" never reaches the name.
// Host-only URLs, trailing slashes and dot components are refused, and a refusal leaves the
// out-parameter as "unchanged".
TEST(PDMInstanceNameTest, FileNameFromUrlIsOnePlainComponent) {
    const struct {
        const char* url;
        const char* name;  // null: refused
    } table[] = {
        {"http://h/a/b/file.zip", "file.zip"},
        {"http://h/a/file.zip?x=1/../../etc", "file.zip"},
        {"http://h/a/file.zip#../../x", "file.zip"},
        {"https://h:8080/f", "f"},
        {"http://h/a/", nullptr},
        {"http://h/a/..", nullptr},
        {"http://h/a/.", nullptr},
        {"http://h", nullptr},
        {"http://h/?q=a/b", nullptr},
        {"", nullptr},
    };
    for (const auto& row : table) {
        std::string name = "unchanged";
        const bool ok = PDMInstance::fileNameFromUrl(row.url, name);
        EXPECT_EQ(row.name != nullptr, ok) << row.url;
        EXPECT_EQ(row.name ? row.name : "unchanged", name) << row.url;
    }
    std::string name;
    // The length is given explicitly because a C string literal would end at the embedded NUL.
    EXPECT_FALSE(PDMInstance::fileNameFromUrl(std::string("http://h/a\0b", 11), name));
}

// Each row uses a fresh instance, so the finished weight starts at 0. Type 0 state 0 at 50 gives
// 50 / 20 = 2; states without a share, and type 3 with no case at all, give 0 even when done.
TEST(PDMInstanceProgressTest, SharesPerInitiatorTypeAndNeverDownward) {
    const struct {
        int type, state, percent;
        bool done;
        int expected;
    } table[] = {
        {0, 0, 50, false, 2},   {0, 2, 100, false, 5}, {0, 5, 50, false, 35}, {0, 7, 50, false, 10},
        {0, 6, 100, true, 0},   {1, 5, 37, false, 37}, {1, 0, 100, true, 0},  {2, 2, 40, false, 2},
        {2, 5, 100, false, 95}, {2, 7, 100, true, 0},  {3, 5, 100, true, 0},
    };
    for (const auto& row : table) {
        PDMInstance instance;
        instance.getData().initiatorType = row.type;
        instance.getData().updateProgress(row.state, row.percent, row.done);
        PDMProgress progress;
        instance.getProgress(&progress);
        EXPECT_EQ(row.expected, progress.percent) << row.type << "/" << row.state;
    }

    // Type 0 end to end: 5 + 5 + 70 + 20, each notification higher than the last.
    PDMInstance instance;
    CopyingIntercept seen;
    PDMInstanceData& data = instance.getData();
    data.initiatorType = 0;
    data.intercept = &seen;
    data.updateProgress(0, 40, false);
    data.updateProgress(0, 100, true);
    data.updateProgress(2, 100, true);
    data.updateProgress(5, 50, false);
    // 20 * 70 / 100 = 14, plus the weight 10, is 24, below the 45 already sent.
    data.updateProgress(5, 20, false);  // lower: nothing sent
    data.updateProgress(5, 100, true);
    data.updateProgress(7, 100, true);
    EXPECT_EQ((std::vector<int>{2, 5, 10, 45, 80, 100}), seen.percents());
}

// Types 3 and -1 get an empty list but generate still succeeds; only a null instance fails.
TEST(PDMWorkflowTest, StateListsPerInitiatorTypeAndCursor) {
    const struct {
        int type;
        std::vector<int> states;
    } table[] = {
        {0, {0, 1, 2, 3, 5, 7, 8}}, {1, {5, 6, 8}}, {2, {1, 2, 3, 4, 5, 7, 8}}, {3, {}}, {-1, {}},
    };
    for (const auto& row : table) {
        PDMInstance instance;
        instance.getData().initiatorType = row.type;
        PDMWorkflowGenerator generator;
        EXPECT_TRUE(generator.generate(&instance));
        EXPECT_EQ(row.states, generator.getStates()) << row.type;
    }
    PDMWorkflowGenerator generator;
    EXPECT_FALSE(generator.generate(nullptr));

    // Records each executed state so the test can see which steps ran a state.
    struct Recording : WorkflowManagerBase {
        void execute(int state, PDMInstance*) override { states.push_back(state); }
        std::vector<int> states;
    } manager;
    PDMInstance instance;
    instance.getData().initiatorType = 1;
    generator.generate(&instance);
    WorkflowCursor cursor(&generator);
    EXPECT_EQ(5, cursor.current());
    // step returns 0 while states remain. With a null manager it still returns 0, yet nothing is
    // recorded, as the final {5, 5} shows.
    EXPECT_EQ(0, cursor.step(&manager, &instance));
    EXPECT_EQ(0, cursor.step(nullptr, &instance));
    // The cursor never advances by itself; state 5 runs again until advance is called.
    EXPECT_EQ(0, cursor.step(&manager, &instance));  // not advanced: same state again
    cursor.advance();
    cursor.advance();
    EXPECT_EQ(8, cursor.current());
    cursor.advance();
    // Past the last state current reads 1, and step returns 1 without executing anything.
    EXPECT_EQ(1, cursor.current());
    EXPECT_EQ(1, cursor.step(&manager, &instance));
    EXPECT_EQ((std::vector<int>{5, 5}), manager.states);
}

// Asset actions and an unknown state 42 each end the run as failed with a non-retryable status of
// their own code.
TEST(PDMWorkflowTest, StatesThatCouldNeverFinishEndWithAFatalStatus) {
    const struct {
        int state, code;
    } table[] = {{EXECUTE_ASSET_ACTIONS, PDM_STATUS_ACTION_FAILED}, {42, PDM_STATUS_PACKAGE_INVALID}};
    for (const auto& row : table) {
        PDMInstance instance;
        instance.getData().initiatorType = 0;
        instance.setState(PDM_STATE_RUNNING);
        PDMWorkflowManager manager(&instance);
        manager.execute(row.state, &instance);
        EXPECT_EQ(PDM_STATE_FAILED, instance.getState()) << row.state;
        PDMStatus status;
        instance.getStatus(&status);
        EXPECT_EQ(row.code, status.code);
        EXPECT_FALSE(status.retryable);
        instance.setState(PDM_STATE_IDLE);
    }
}

class PDMInstanceRunTest : public PDMTest {};

// The URL is needed only to pass init's check. Type 3 has no states, so the first step completes
// the run, and a second run joins the finished thread and completes again.
TEST_F(PDMInstanceRunTest, TypeWithoutStateListCompletesAtOnce) {
    PDMHandle handle(clock);
    PDMInitiatorInfo info;
    info.initiatorType = 3;
    info.initiatorUrl = "http://127.0.0.1:1/x";
    info.operationUrl = folder;
    ASSERT_EQ(0, handle.init(&info));
    ASSERT_EQ(0, handle.run());
    EXPECT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits);
    // A run after completion ends at once with 32 again.
    ASSERT_EQ(0, handle.run());
    EXPECT_EQ(PDM_STATE_COMPLETE, waitStopped(handle).stateBits);
}

TEST_F(PDMInstanceRunTest, ResumeOutsidePausedStatesIsRefused) {
    PDMInstance instance(clock);
    PDMInitiatorInfo info = singleFile("/x");
    ASSERT_EQ(0, instance.init(&info));
    // Every state outside the two paused ones refuses resume and keeps its bits.
    for (int bits : {PDM_STATE_RUNNING, PDM_STATE_FAILED, PDM_STATE_IDLE, PDM_STATE_COMPLETE}) {
        instance.setState(bits);
        EXPECT_EQ(PDM_RESULT_FAILURE, instance.resume());
        EXPECT_EQ(bits, instance.getState());
    }
    EXPECT_TRUE(logger.contains("PDM is not paused or paused by error"));
    instance.setState(PDM_STATE_IDLE);
}

// The client's pause: the download in progress pauses and the workflow
// stops stepping until resume, after which the file completes whole.
TEST_F(PDMInstanceRunTest, PauseHoldsTheDownloadUntilResumed) {
    // The 400000-byte file is served in 8192-byte pieces, held after the first until released.
    const std::string content = engine_test::patternBytes(400000, 5);
    ASSERT_TRUE(server.addFile("slow.bin", content));
    // The body stops after its first piece until the test lets the rest go,
    // so the download still runs when it is paused, however busy the machine.
    jrxtest::FixtureReply held = engine_test::slowReply("/slow.bin", 8192, 0);
    held.piecesOnRelease = true;
    ASSERT_TRUE(server.script(held));
    PDMInstance instance(clock);
    PDMInitiatorInfo info = singleFile("/slow.bin");
    ASSERT_EQ(0, instance.init(&info));
    // Before run the state is idle, not running, so pause fails.
    EXPECT_EQ(PDM_RESULT_FAILURE, instance.pause()) << "not running yet";
    const auto state = [&] {
        PDMProgress progress;
        instance.getProgress(&progress);
        return progress.stateBits;
    };
    // Polls every 5 ms for up to 60 s and returns the final check, so a timeout fails the
    // assertion.
    const auto waitUntil = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_EQ(0, instance.run());
    // Pausing only once the downloader is downloading makes clientPause actually pause it.
    ASSERT_TRUE(waitUntil([&] { return instance.getFileDownloader().getState() == FD_STATE_DOWNLOADING; }));

    ASSERT_EQ(0, instance.pause());
    EXPECT_EQ(PDM_STATE_PAUSED_BY_CLIENT, state());
    EXPECT_EQ(FD_STATE_PAUSED, instance.getFileDownloader().getState());
    // The state is now the client's pause, not running, so a second pause fails.
    EXPECT_EQ(PDM_RESULT_FAILURE, instance.pause()) << "paused already";
    // The workflow does not step on while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PDM_STATE_PAUSED_BY_CLIENT, state());
    EXPECT_EQ(FD_STATE_PAUSED, instance.getFileDownloader().getState());

    // The rest is released before resume so the resumed download can finish.
    ASSERT_TRUE(server.releaseEveryPiece());
    ASSERT_EQ(0, instance.resume());
    ASSERT_TRUE(waitUntil([&] { return isStopped(state()); }));
    EXPECT_EQ(PDM_STATE_COMPLETE, state());
    // Comparing the whole file shows that pause and resume lost or repeated no bytes.
    EXPECT_EQ(content, engine_test::readWhole(info.operationUrl + "/slow.bin"));
    EXPECT_EQ(PDM_RESULT_FAILURE, instance.pause()) << "complete";
}

// init accepts the missing folder; run fails in prepareOperationLocation before setting running,
// so the state stays idle.
TEST_F(PDMInstanceRunTest, ManifestDataWithoutFolderStartsNothing) {
    PDMHandle handle(clock);
    PDMInitiatorInfo info;
    info.initiatorType = 2;
    info.initiatorData = "<manifest/>";
    info.operationUrl = folder + "/missing";
    ASSERT_EQ(0, handle.init(&info));
    EXPECT_EQ(PDM_RESULT_FAILURE, handle.run());
    PDMProgress progress;
    handle.getProgress(&progress);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);
    EXPECT_TRUE(logger.contains("operation location does not exist."));
}

}  // namespace
