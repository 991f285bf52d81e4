/*
 * Pins the reported numbers for the network errnos the engine's rules test, for the two low
 * numbers that differ, for the unknown-host lookup code and for the file-manager mapping.
 */
#include "download/DLEPlatformErrors.h"

#include <cerrno>
#include <netdb.h>

#include <gtest/gtest.h>

TEST(DLEPlatformErrors, NetworkErrnosKeepTheReportedValues) {
    struct {
        int linux_;
        int reported;
    } cases[] = {
        {ETIMEDOUT, 60},    {ECONNREFUSED, 61}, {ENETRESET, 52}, {ECONNRESET, 54}, {EOPNOTSUPP, 45},
        {EHOSTUNREACH, 65}, {ENETUNREACH, 51},  {EAGAIN, 35},    {EDEADLK, 11},    {EACCES, 13},
        {ENOSPC, 28},       {ENOENT, 2},        {EDQUOT, 69},
    };
    // Streaming the input errno labels which entry failed.
    for (const auto& c : cases) EXPECT_EQ(c.reported, dleReportedErrno(c.linux_)) << c.linux_;
}

TEST(DLEPlatformErrors, UnknownHostIsNetDbEight) {
    EXPECT_EQ(DLE_NETDB_NONAME, dleReportedNetDbError(EAI_NONAME));
    EXPECT_EQ(2, dleReportedNetDbError(EAI_AGAIN));
}

TEST(DLEPlatformErrors, FileErrorsTakeTheFileManagerCodes) {
    EXPECT_EQ(513, dleReportedFileError(EACCES));
    EXPECT_EQ(4, dleReportedFileError(ENOENT));
    EXPECT_EQ(516, dleReportedFileError(EEXIST));
    EXPECT_EQ(640, dleReportedFileError(ENOSPC));
    // EIO is not listed in the file mapping, so this checks the 512 fallback.
    EXPECT_EQ(512, dleReportedFileError(EIO));
}
