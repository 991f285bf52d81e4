/*
 * Checks that freeBytes answers for an existing temporary folder, for a not-yet-made path beneath
 * it, and for a missing relative name, which falls back to the working folder.
 */
#include "platform/VolumeSpace.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

TEST(VolumeSpace, AnswersForTheNearestExistingFolder) {
    const testsupport::TempFolder folder("volspace");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    uint64_t here = 0;
    ASSERT_TRUE(platform::VolumeSpace::freeBytes(dir, here));
    EXPECT_GT(here, 0u);
    uint64_t deeper = 0;
    ASSERT_TRUE(platform::VolumeSpace::freeBytes(dir + "/not/yet/made.bin", deeper));
    // Same volume; other tests may write meanwhile, so only roughly equal.
    struct statvfs st;
    ASSERT_EQ(0, statvfs(dir.c_str(), &st));
    // The 64 MiB margin allows for writes by others between the two queries of the same volume.
    EXPECT_NEAR(static_cast<double>(here), static_cast<double>(deeper), 64.0 * 1024 * 1024);
    uint64_t relative = 0;
    EXPECT_TRUE(platform::VolumeSpace::freeBytes("no-such-relative-name", relative));
}
