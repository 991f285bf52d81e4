/*
 * Checks the start values of the progress, status and request records, that the logger holder is
 * one shared object that starts with no logger and keeps the name it is given, and that a
 * notification sent through the intercept's base type reaches the override with kind, payload and
 * size unchanged.
 */
#include <gtest/gtest.h>

#include "pdm/IPdmIntercept.h"
#include "pdm/PDMInitiatorInfo.h"
#include "pdm/assets/PDMLogger.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"

namespace {

using namespace tarvo::PackageDownloadManager;

TEST(PDMRecordsTest, NewRecordsHoldTheirStartValues) {
    PDMProgress progress;
    EXPECT_EQ(-1, progress.percent);
    EXPECT_EQ(0u, progress.assetSize);
    EXPECT_EQ(PDM_STATE_IDLE, progress.stateBits);

    PDMStatus status;
    EXPECT_EQ(0, status.code);
    EXPECT_TRUE(status.retryable);
    EXPECT_TRUE(status.codeList.empty());
    EXPECT_TRUE(status.failedUrl.empty());
    // The three-argument constructor leaves failedUrl empty.
    PDMStatus given(-8, false, "P:-8");
    EXPECT_EQ(-8, given.code);
    EXPECT_FALSE(given.retryable);
    EXPECT_EQ("P:-8", given.codeList);
    EXPECT_TRUE(given.failedUrl.empty());

    PDMInitiatorInfo info;
    EXPECT_EQ(PDM_INITIATOR_SINGLE_FILE, info.initiatorType);
    EXPECT_TRUE(info.initiatorUrl.empty() && info.operationUrl.empty() && info.fileName.empty());
    EXPECT_TRUE(info.reserved);
    EXPECT_TRUE(info.validateSignature);
    EXPECT_EQ(nullptr, info.intercept);
    // The default segment size 0x200000 lies inside the 0x10000 to 0x400000 range the workflow
    // manager accepts.
    EXPECT_EQ(0x200000u, info.preferences.segmentSize);
}

TEST(PDMRecordsTest, LoggerHolderStartsEmptyAndKeepsWhatIsSet) {
    PDMLogger* holder = PDMLogger::instance();
    // Every call returns the same holder.
    EXPECT_EQ(holder, PDMLogger::instance());
    EXPECT_EQ(nullptr, holder->get());
    // A null logger can be set with a name; log lines are then skipped while the name is kept.
    holder->set(nullptr, "PDM");
    EXPECT_EQ("PDM", holder->getName());
}

class CountingIntercept : public IPdmIntercept {
public:
    // Keeps only the last call's arguments.
    int notify(const int* kind, void* payload, int size) override {
        lastKind = *kind;
        lastSize = size;
        lastPayload = payload;
        return 0;
    }
    int lastKind = -1;
    int lastSize = 0;
    void* lastPayload = nullptr;
};

TEST(PDMRecordsTest, InterceptReceivesKindPayloadAndSize) {
    CountingIntercept intercept;
    IPdmIntercept* base = &intercept;
    PDMStatus status;
    const int kind = PDM_NOTIFY_STATUS;
    // The size is passed through as given, not checked against the payload.
    base->notify(&kind, &status, 16);
    EXPECT_EQ(PDM_NOTIFY_STATUS, intercept.lastKind);
    EXPECT_EQ(&status, intercept.lastPayload);
    EXPECT_EQ(16, intercept.lastSize);
}

}  // namespace
