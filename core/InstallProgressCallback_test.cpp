// ctest-labels: unit concurrency
// The install library's progress callback: pending decisions, notification
// kinds, progress scaling, the cancel window and failure handling by run.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/DxlRecords.h"
#include "core/WorkflowTestSupport.h"

using namespace wftest;

namespace {

// Zeroes the whole record first, so fields not set here, such as the proxy text pointers, start
// null.
DxlProgressRecord record(int kind, float progress, int status = 0, bool recoverable = false) {
    DxlProgressRecord r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.progress = progress;
    r.status = status;
    r.recoverable = recoverable ? 1 : 0;
    return r;
}

// Passes the address of a copy, so anything the callback writes into the record is lost. The
// credentials test calls the callback directly for that reason.
int call(DxlProgressRecord r) {
    return WorkflowManager::installProgressCallback(&r);
}

TEST(InstallProgressCallbackTest, NoRecordAnswersMinusOne) {
    Rig rig(true);
    EXPECT_EQ(-1, WorkflowManager::installProgressCallback(nullptr));
}

TEST(InstallProgressCallbackTest, PendingDecisionsAreAnsweredOnceAndCleared) {
    Rig rig(false);
    struct Case {
        int decision;
        int answer;
        int after;
    };
    // Pending answers 2 and stays set. QuitDeclined, Quit and Continue answer 3, 4 and 5 and are
    // cleared to 0, so the next call cannot answer them again.
    for (const Case& c : {Case{UserDecision::Pending, 2, UserDecision::Pending}, Case{UserDecision::QuitDeclined, 3, 0},
                          Case{UserDecision::Quit, 4, 0}, Case{UserDecision::Continue, 5, 0}}) {
        SCOPED_TRACE(c.decision);
        rig.session.userDecision = c.decision;
        EXPECT_EQ(c.answer, call(record(4, 50)));
        EXPECT_EQ(c.after, rig.session.userDecision.load());
    }
}

TEST(InstallProgressCallbackTest, RetryAfterProxyFailureHandsOverTheCurrentCredentials) {
    Rig rig(false);
    rig.session.proxyUserName.set("user");
    rig.session.proxyPassword.set("secret");
    rig.session.userDecision = UserDecision::Continue;
    // Kind 4 at 10 with a recoverable 212, and the user has chosen Continue. The callback answers
    // 5 and fills the record's proxy fields.
    DxlProgressRecord r = record(4, 10, 212, true);
    EXPECT_EQ(5, WorkflowManager::installProgressCallback(&r));
    ASSERT_NE(nullptr, r.proxyUserName);
    EXPECT_STREQ("user", r.proxyUserName);
    EXPECT_STREQ("secret", r.proxyPassword);
    // The texts are the library's to read, whatever the session does next.
    rig.session.proxyUserName.set("changed");
    EXPECT_STREQ("user", r.proxyUserName);
    EXPECT_EQ(1, rig.view.count("progress:quit:"));
}

TEST(InstallProgressCallbackTest, ProgressIsScaledAndCancelIsOfferedOnlyEarlyInTheDownload) {
    Rig rig(false);
    // The expected figures all fit 5 + 0.95 × progress, truncated. For example, 0 shows 5, 100
    // shows 100, and in the loop below 10 gives 14.5, which is sent as 14.
    EXPECT_EQ(0, call(record(0, 0)));
    EXPECT_EQ(1, rig.view.count("percent:5.000000"));
    EXPECT_EQ(0, call(record(4, 100)));
    EXPECT_EQ(1, rig.view.count("percent:100.000000"));

    // The cancel flag as the desktop application sees it (update mode).
    FakeBridge bridge(&rig.session);
    rig.session.runMode = JRXRunMode::AUTO_UPDATE;
    rig.session.lastSentPercent = 0;
    struct Flag {
        int kind;
        float progress;
        int decision;
        const char* sent;
    };
    // The second of the three flags, the cancel offer, is true at raw progress 10 and 37 and false
    // from 39 on. The first and last flags stay false here.
    for (const Flag& f : {Flag{0, 10, 0, "14,false,true,false"}, Flag{0, 37, 1, "40,false,true,false"},
                          Flag{0, 39, 0, "42,false,false,false"}, Flag{4, 50, 0, "52,false,false,false"},
                          Flag{0, 60, UserDecision::DownloadOver, "62,false,false,false"}}) {
        rig.session.userDecision = f.decision;
        EXPECT_EQ(0, call(record(f.kind, f.progress)));
        // The fake bridge's recorded lists are read under its mutex.
        std::lock_guard<std::mutex> lock(bridge.mutex);
        ASSERT_FALSE(bridge.progress.empty());
        EXPECT_EQ(f.sent, bridge.progress.back());
    }
}

TEST(InstallProgressCallbackTest, DownloadNotificationsSetTheDecisionField) {
    Rig rig(true);
    // Kind 1 marks the download running and kind 2 marks it over. Kind 3, here with status 215,
    // also leaves it over.
    EXPECT_EQ(0, call(record(1, 0)));
    EXPECT_EQ(UserDecision::DownloadRunning, rig.session.userDecision.load());
    EXPECT_EQ(0, call(record(2, 0)));
    EXPECT_EQ(UserDecision::DownloadOver, rig.session.userDecision.load());
    rig.session.userDecision = 0;
    EXPECT_EQ(0, call(record(3, 0, 215)));
    EXPECT_EQ(UserDecision::DownloadOver, rig.session.userDecision.load());
    // A decision already pending is answered first, not overwritten.
    rig.session.userDecision = UserDecision::Quit;
    // The pending Quit is answered with 4 and cleared, and the kind-1 notice does not then set
    // DownloadRunning.
    EXPECT_EQ(4, call(record(1, 0)));
    EXPECT_EQ(0, rig.session.userDecision.load());
}

TEST(InstallProgressCallbackTest, InstallPhaseAndCompletionInUpdateMode) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    FakeBridge bridge(&rig.session);
    // Kind 5 switches the view to the install title with quit disabled. Kinds 7 and 6 then report
    // progress and completion to the bridge.
    EXPECT_EQ(0, call(record(5, 0)));
    EXPECT_EQ(1, rig.view.count("progress:noquit:Installing Skyloom desktop"));
    EXPECT_EQ(0, call(record(7, 20)));
    EXPECT_EQ(0, call(record(6, 100)));
    EXPECT_EQ(1, bridge.quits.load());
    std::lock_guard<std::mutex> lock(bridge.mutex);
    ASSERT_GE(bridge.progress.size(), 2u);
    // Kind 7 at 20 sends 24 with the last flag set, and kind 6 at 100 sends 100 with the first
    // flag set.
    EXPECT_EQ("24,false,false,true", bridge.progress[bridge.progress.size() - 2]);
    EXPECT_EQ("100,true,false,false", bridge.progress.back());
}

TEST(InstallProgressCallbackTest, UpdateModeFailureIsPendingBeforeTheErrorIsSent) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    FakeBridge bridge(&rig.session);
    // In update mode a recoverable 201 answers 2 and leaves the decision pending, so the repeated
    // call sends no second error.
    EXPECT_EQ(2, call(record(0, 10, 201, true)));
    EXPECT_EQ(2, call(record(0, 10, 201, true)));  // still pending: nothing sent again
    rig.session.userDecision = 0;
    // With the decision cleared, a recoverable 206 answers 5 and a non-recoverable 209 answers 4.
    // Each sends its error, so three are sent in all.
    EXPECT_EQ(5, call(record(0, 10, 206, true)));
    EXPECT_EQ(4, call(record(0, 10, 209, false)));
    std::lock_guard<std::mutex> lock(bridge.mutex);
    ASSERT_EQ(3u, bridge.errors.size());
    // The first error reached the bridge only once the decision was already Pending.
    EXPECT_EQ(UserDecision::Pending, bridge.decisionAtSend[0]);
    EXPECT_EQ((std::vector<int>{201, 206, 209}), bridge.errors);
}

TEST(InstallProgressCallbackTest, SilentFailureIsReportedToTelemetryOnceOnRetry) {
    Rig rig(true);
    EXPECT_FALSE(WorkflowManager::reportPendingErrorToEts());
    // In this rig's default mode a recoverable 209 answers 4 and the next failure 5. The first
    // report call then consumes the pending error, so the second call finds none.
    EXPECT_EQ(4, call(record(0, 10, 209, true)));
    EXPECT_EQ(5, call(record(0, 10, 206, true)));
    EXPECT_TRUE(WorkflowManager::reportPendingErrorToEts());
    EXPECT_FALSE(WorkflowManager::reportPendingErrorToEts());
}

TEST(InstallProgressCallbackTest, ADecisionWrittenWhileTheLibraryAsksIsNeverLost) {
    Rig rig(false);
    // The library asks while the window answers: every answer written is
    // handed out exactly once.
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread library([&] {
        // The loop keeps calling until the main thread is done and no answer is left, so the last
        // Continue is drained too.
        while (!done || rig.session.userDecision != 0) {
            if (call(record(4, 10)) == 5) ++answered;
        }
    });
    for (int i = 0; i < 200; ++i) {
        int expected = 0;
        // Continue is written only when the field is 0, so each write waits until the previous
        // answer is taken. A weak exchange may fail spuriously, which is why expected is reset.
        while (!rig.session.userDecision.compare_exchange_weak(expected, UserDecision::Continue)) {
            expected = 0;
            std::this_thread::yield();
        }
    }
    done = true;
    library.join();
    // 200 writes gave 200 answers of 5, so no answer was lost or handed out twice.
    EXPECT_EQ(200, answered.load());
}

}  // namespace
