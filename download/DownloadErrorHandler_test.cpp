/*
 * Unit tests for DownloadErrorHandler's retry policy. Most tests drive one handler through a
 * sequence of classify calls built by the local report helper. After each call they check the
 * decision it returns, the fields getResult copies out, and the counts that retryCount and
 * segmentRetryCount expose. Because counts persist across calls on one handler, these sequences
 * check the limits, the resets at those limits, and what the two reset methods forget. The static
 * isFatal and classifyFileSystemError are tested directly, without a sequence.
 */
#include "download/DownloadErrorHandler.h"
#include "download/DLEErrorCodes.h"
#include "download/EngineTestHome.h"

#include <gtest/gtest.h>

// Set at static initialisation so the engine's test home environment exists before any test; the
// pointer is not read here.
static auto* env = engine_test::homeEnvironment();

namespace {

// Builds a report with the given type, code and message; the other fields keep the DLEErrorReport
// defaults, which the tests below set explicitly when they matter.
DLEErrorReport report(int32_t type, int32_t code = 0, const std::string& message = "m") {
    DLEErrorReport r;
    r.errorType = type;
    r.code = code;
    r.message = message;
    return r;
}

}  // namespace

// First classification of each type: result code, decision, retryable flag.
TEST(DownloadErrorHandler, FirstErrorOfEachType) {
    struct Row {
        int32_t type;
        int32_t code;
        int32_t decision;
        bool retryable;
    };
    // Type 1 (file system) is left out because its code is a file-error number and its message is
    // replaced, so it cannot share the 503 and "text" checks; 42 stands for any unknown type. A
    // fresh handler per row makes every classification a first one.
    const Row rows[] = {
        {0, 0, DLE_ACTION_NONE, true},
        {2, -20, DLE_ACTION_STOP_AND_REPORT, true},
        {3, -30, DLE_ACTION_STOP_AND_REPORT, true},
        {4, -40, DLE_ACTION_FATAL, false},
        {5, -40, DLE_ACTION_FATAL, false},
        {6, -4, DLE_ACTION_FATAL, false},
        {7, -50, DLE_ACTION_RETRY, true},
        {8, -45, DLE_ACTION_RETRY, true},
        {9, -45, DLE_ACTION_RETRY, true},
        {10, -7, DLE_ACTION_FATAL, false},
        {11, -8, DLE_ACTION_STOP_AND_REPORT, true},
        {12, -40, DLE_ACTION_RETRY, true},
        {13, -40, DLE_ACTION_WAIT, true},
        {14, -40, DLE_ACTION_RETRY, true},
        {15, -40, DLE_ACTION_FATAL, false},
        {16, -45, DLE_ACTION_STOP_AND_REPORT, true},
        {17, -40, DLE_ACTION_FATAL, false},
        {18, -60, DLE_ACTION_RETRY, true},
        {19, -40, DLE_ACTION_FATAL, false},
        {42, -40, DLE_ACTION_FATAL, false},
    };
    for (const Row& row : rows) {
        DownloadErrorHandler h;
        EXPECT_EQ(row.decision, h.classify(report(row.type, 503, "text"))) << "type " << row.type;
        DLEErrorInfo info;
        h.getResult(&info);
        EXPECT_EQ(row.code, info.errorCode) << "type " << row.type;
        EXPECT_EQ(row.retryable, info.retryable) << "type " << row.type;
        EXPECT_EQ(row.decision, info.errorAction) << "type " << row.type;
        // Every listed type copies the report's code and message into the result unchanged.
        EXPECT_EQ(503, info.extendedErrorCode);
        EXPECT_EQ("text", info.message);
    }
}

// Types 8, 9, 12 and 14: twelve retries, the thirteenth stops and resets, so a
// fourteenth is retried again.
TEST(DownloadErrorHandler, IntermittentLimitsResetAtTheLimit) {
    for (int32_t type : {8, 9, 12, 14}) {
        DownloadErrorHandler h;
        // ASSERT stops the test at the first wrong retry, so a later failure is not reported
        // against a shifted count.
        for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_ACTION_RETRY, h.classify(report(type))) << type << " #" << i;
        EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, h.classify(report(type))) << type;
        EXPECT_EQ(0, h.retryCount(type));
        EXPECT_EQ(DLE_ACTION_RETRY, h.classify(report(type))) << type;
    }
}

// Type 7 is never reset: from the thirteenth on, every error stops.
TEST(DownloadErrorHandler, ServerUnreachableStaysStopped) {
    DownloadErrorHandler h;
    for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_ACTION_RETRY, h.classify(report(7)));
    for (int i = 13; i <= 16; ++i) {
        EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, h.classify(report(7)));
        // The count keeps growing past the limit, 13 to 16, because the server-unreachable branch
        // never resets it.
        EXPECT_EQ(i, h.retryCount(7));
    }
}

TEST(DownloadErrorHandler, BackoffWaitsTwiceThenStops) {
    // Delays are random, so the ranges are checked over 50 fresh handlers rather than once.
    for (int run = 0; run < 50; ++run) {
        DownloadErrorHandler h;
        DLEErrorInfo info;
        ASSERT_EQ(DLE_ACTION_WAIT, h.classify(report(13)));
        h.getResult(&info);
        EXPECT_GE(info.waitSeconds, 10);
        EXPECT_LE(info.waitSeconds, 14);
        ASSERT_EQ(DLE_ACTION_WAIT, h.classify(report(13)));
        h.getResult(&info);
        EXPECT_GE(info.waitSeconds, 30);
        EXPECT_LE(info.waitSeconds, 39);
        // The third back-off stops and resets the count to 0, so the fourth below draws a short
        // first delay again.
        EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, h.classify(report(13)));
        EXPECT_EQ(0, h.retryCount(13));
        // After the reset the next one waits the short delay again.
        ASSERT_EQ(DLE_ACTION_WAIT, h.classify(report(13)));
        h.getResult(&info);
        EXPECT_LE(info.waitSeconds, 14);
    }
}

// Type 11: refused proxy credentials wait the back-off's first delay once;
// none offered, or refused twice, stop for the client. However many reports
// of one refusal come in, each waits the same once.
TEST(DownloadErrorHandler, RefusedProxyCredentialsWaitOnceThenStop) {
    // One handler serves every report, so the proxy type's own count grows to 6. The decision
    // depends only on proxyRefusals: here 1 waits, while 0, 2 and 5 stop, each still retryable
    // with code -8.
    DownloadErrorHandler h;
    DLEErrorInfo info;
    for (uint32_t refusals : {0u, 1u, 1u, 1u, 2u, 5u}) {
        SCOPED_TRACE(refusals);
        DLEErrorReport r = report(11, 407);
        r.proxyRefusals = refusals;
        const int32_t decision = h.classify(r);
        h.getResult(&info);
        EXPECT_EQ(-8, info.errorCode);
        EXPECT_TRUE(info.retryable);
        if (refusals == 1) {
            EXPECT_EQ(DLE_ACTION_WAIT, decision);
            EXPECT_GE(info.waitSeconds, 10);
            EXPECT_LE(info.waitSeconds, 14);
        } else {
            EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, decision);
        }
    }
}

TEST(DownloadErrorHandler, LongerRetryAfterWins) {
    DownloadErrorHandler h;
    DLEErrorReport r = report(13);
    // 45 is larger than any first delay (14 at most), so the server's value is used.
    r.retryAfterSeconds = 45;
    ASSERT_EQ(DLE_ACTION_WAIT, h.classify(r));
    DLEErrorInfo info;
    h.getResult(&info);
    EXPECT_EQ(45, info.waitSeconds);
    // A shorter one does not shorten the wait.
    r.retryAfterSeconds = 5;
    // This is the second back-off, so the drawn delay is 30 to 39, and 5 is smaller than that, so
    // the drawn delay is kept.
    ASSERT_EQ(DLE_ACTION_WAIT, h.classify(r));
    h.getResult(&info);
    EXPECT_GE(info.waitSeconds, 30);
}

TEST(DownloadErrorHandler, WaitSecondsSurviveOtherClassifications) {
    DownloadErrorHandler h;
    DLEErrorReport r = report(13);
    r.retryAfterSeconds = 50;
    h.classify(r);
    // Type 8 is retried without a wait, so classify leaves waitSeconds alone and the earlier 50 is
    // still reported.
    h.classify(report(8));
    DLEErrorInfo info;
    h.getResult(&info);
    EXPECT_EQ(50, info.waitSeconds);
}

TEST(DownloadErrorHandler, SegmentValidationCountsPerSegment) {
    DownloadErrorHandler h;
    DLEErrorReport seg1 = report(18, 417);
    seg1.segmentIndex = 1;
    DLEErrorReport seg2 = report(18, 417);
    seg2.segmentIndex = 2;
    // Ten failures of segment 1 are retried. One failure of segment 2 in between does not bring
    // segment 1 nearer its limit; the next failure of segment 1 is its 11th and is fatal.
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(DLE_ACTION_RETRY, h.classify(seg1));
    EXPECT_EQ(DLE_ACTION_RETRY, h.classify(seg2));
    EXPECT_EQ(DLE_ACTION_FATAL, h.classify(seg1));
    DLEErrorInfo info;
    h.getResult(&info);
    EXPECT_EQ(-60, info.errorCode);
    EXPECT_TRUE(info.retryable);
    EXPECT_EQ(0, h.segmentRetryCount(1));
    EXPECT_EQ(1, h.segmentRetryCount(2));
    // The per-type reset leaves the per-segment counts alone.
    h.resetRetryCounts();
    EXPECT_EQ(1, h.segmentRetryCount(2));
    // typeCounts_ also counted the segment errors, 12 of them for type 18, and resetRetryCounts
    // clears them.
    EXPECT_EQ(0, h.retryCount(18));
}

TEST(DownloadErrorHandler, BytesArrivingResetOnlyIntermittentTypes) {
    DownloadErrorHandler h;
    // One error of each type. Afterwards only 8, 9, 12 and 14 are forgotten; server-unreachable
    // (7) and back-off (13) keep their count of 1.
    for (int32_t type : {7, 8, 9, 12, 13, 14}) h.classify(report(type));
    h.resetIntermittentErrors();
    EXPECT_EQ(0, h.retryCount(8));
    EXPECT_EQ(0, h.retryCount(9));
    EXPECT_EQ(0, h.retryCount(12));
    EXPECT_EQ(0, h.retryCount(14));
    EXPECT_EQ(1, h.retryCount(7));
    EXPECT_EQ(1, h.retryCount(13));
}

TEST(DownloadErrorHandler, FatalTypes) {
    for (int32_t type = 0; type <= 19; ++type) {
        // Exactly 4, 5, 6 and 10 among 0 to 19.
        const bool fatal = type == 4 || type == 5 || type == 6 || type == 10;
        EXPECT_EQ(fatal, DownloadErrorHandler::isFatal(type)) << type;
    }
}

TEST(DownloadErrorHandler, FileSystemErrors) {
    struct Row {
        int32_t number;
        int32_t code;
        bool retryable;
        const char* message;
    };
    const Row rows[] = {
        {13, -20, true, "Access is denied to read or write the file (or directory) at the given location: /x"},
        {513, -20, true, "Access is denied to read or write the file (or directory) at the given location: /x"},
        {514, -80, true,
         "The path used is invalid or unavailable and hence operation is not permitted at this path:/x"},
        {10020, -30, true, "The disk is full to create file at:/x"},
        {10030, -70, false, "There is some error in handling the file system."},
        {2, -70, false, "There is some error in handling the file system."},
    };
    for (const Row& row : rows) {
        DLEErrorInfo info;
        // errorAction is preset to a non-zero value to show the call always overwrites it with 0.
        info.errorAction = 9;
        DownloadErrorHandler::classifyFileSystemError(row.number, info, "/x");
        EXPECT_EQ(row.code, info.errorCode) << row.number;
        EXPECT_EQ(row.number, info.extendedErrorCode);
        EXPECT_EQ(row.retryable, info.retryable) << row.number;
        EXPECT_EQ(row.message, info.message);
        EXPECT_EQ(0, info.errorAction);
    }
    // Through classify the path is empty.
    DownloadErrorHandler h;
    // Type 1 with number 13 goes through classifyFileSystemError with an empty path, so the
    // message ends with ": " and nothing after it.
    EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, h.classify(report(1, 13)));
    DLEErrorInfo info;
    h.getResult(&info);
    EXPECT_EQ(-20, info.errorCode);
    EXPECT_EQ("Access is denied to read or write the file (or directory) at the given location: ", info.message);
}

// A segment's 503 that carried a Retry-After waits that long instead of
// retrying at once, and still counts towards the retry limit.
TEST(DownloadErrorHandler, IntermittentErrorWithRetryAfterWaits) {
    DownloadErrorHandler h;
    // Only DLE_ERR_INTERMITTENT honours Retry-After. A parse error with the same report would be
    // retried at once.
    DLEErrorReport r = report(DLE_ERR_INTERMITTENT, 503);
    r.retryAfterSeconds = 20;
    DLEErrorInfo info;
    for (int i = 1; i < 13; ++i) {
        EXPECT_EQ(DLE_ACTION_WAIT, h.classify(r)) << i;
        h.getResult(&info);
        EXPECT_EQ(20, info.waitSeconds);
    }
    // The waits still advance the intermittent count, so the 13th report stops and the count
    // resets to zero.
    EXPECT_EQ(DLE_ACTION_STOP_AND_REPORT, h.classify(r));
    r.retryAfterSeconds = 0;
    // After that reset, a report without Retry-After starts again at count 1 and is retried at
    // once.
    EXPECT_EQ(DLE_ACTION_RETRY, h.classify(r));
}
