/*
 * Checks that default-constructed input, preference and error records carry the engine's expected
 * defaults, so any change to a default initialiser fails here.
 */
#include "download/DLEInputStruct.h"
#include "download/DLEErrorCodes.h"
#include "download/DLEErrorInfo.h"
#include "download/DLEErrorReport.h"

#include <gtest/gtest.h>

TEST(DLERecords, DefaultsAreTheEngineDefaults) {
    DLEInputStruct in;
    EXPECT_TRUE(in.serverFullPath.empty());
    EXPECT_FALSE(in.reservedFlag);
    EXPECT_TRUE(in.adaptiveThreadCount);
    EXPECT_TRUE(in.useResumeFile);
    EXPECT_EQ(0u, in.maxInflatedBytes);
    const DLEPrefStruct& p = in.preferences;
    EXPECT_FALSE(p.useNewAdaptiveAlgorithm);
    EXPECT_EQ(0x200000u, p.segmentSize);
    // The record's thread count defaults to 0; DLEPreferences never takes 0 as a count and keeps
    // its own default of 12 instead.
    EXPECT_EQ(0u, p.threadCount);
    EXPECT_EQ(0u, p.filePartStart);
    EXPECT_EQ(0u, p.filePartBytes);
    EXPECT_FALSE(p.singleStreamDownload);
    EXPECT_TRUE(p.addCompressionHeader);
    EXPECT_TRUE(p.customHeaders.empty());
    EXPECT_FALSE(p.noRetrialOnSpecificHttpErrors);
    EXPECT_EQ(60u, p.maxRetryAfter);
    EXPECT_FALSE(p.replaceHeaders);

    DLEErrorInfo e;
    EXPECT_EQ(0, e.errorCode);
    EXPECT_TRUE(e.retryable);
    EXPECT_EQ(0, e.errorAction);

    DLEErrorReport r;
    EXPECT_EQ(DLE_ERR_NONE, r.errorType);
    EXPECT_EQ(0u, r.segmentIndex);
}
