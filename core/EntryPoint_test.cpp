/*
 * Tests the update clean-up and the exit-status rule. The fixture builds, in a fresh temporary
 * folder, a Downloads folder holding a small bundle with the install library beside it. Each
 * clean-up test runs removeUpdatedBundle and then checks with lstat what is left. The exit-status
 * test walks a table of results, checking the mapped value and that every nonzero result keeps
 * nonzero low eight bits.
 */
#include "core/EntryPoint.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/support/TempFolder.h"

namespace {

// lstat rather than stat, so a link counts as present by itself, even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class UpdateCleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-cleanup", "/tmp");
        ASSERT_FALSE(dir_.empty());
        downloads_ = dir_ + "/Downloads";
        bundle_ = downloads_ + "/JRX.app";
        ASSERT_EQ(system(("mkdir -p '" + bundle_ + "/Contents/MacOS' '" + bundle_ + "/Contents/Resources'").c_str()),
                  0);
        std::ofstream(bundle_ + "/Contents/MacOS/jrx") << "x";
        std::ofstream(downloads_ + "/" + kInstallLibraryName) << "x";
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }
    std::string dir_, downloads_, bundle_;
};

TEST_F(UpdateCleanupTest, HoldingFolderWithOtherFilesSurvives) {
    std::ofstream(downloads_ + "/holiday.jpg") << "keep me";
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/precious") << "x";
    // A link inside the bundle points at a folder outside it. Since precious survives, the
    // clean-up removed the link without following it.
    ASSERT_EQ(symlink(outside.c_str(), (bundle_ + "/Contents/Resources/link").c_str()), 0);

    removeUpdatedBundle(bundle_);
    EXPECT_FALSE(exists(bundle_));
    EXPECT_FALSE(exists(downloads_ + "/" + kInstallLibraryName));
    EXPECT_TRUE(exists(downloads_ + "/holiday.jpg"));
    EXPECT_TRUE(exists(outside + "/precious"));
}

TEST_F(UpdateCleanupTest, EmptyHoldingFolderGoesToo) {
    removeUpdatedBundle(bundle_);
    EXPECT_FALSE(exists(bundle_));
    EXPECT_FALSE(exists(downloads_));
    EXPECT_TRUE(exists(dir_));
    removeUpdatedBundle(bundle_);  // nothing left: no error
    // An empty path must also return quietly.
    removeUpdatedBundle("");
}

// A failure whose code the system would cut to 0 still ends with a failure.
TEST(ExitStatusTest, FailuresNeverBecomeZero) {
    struct Case {
        int result;
        int status;
    } cases[] = {{0, 0}, {1, 1}, {201, 201}, {-1, -1}, {256, 1}, {512, 1}, {-256, 1}, {257, 257}, {-60006, -60006}};
    for (const Case& c : cases) {
        EXPECT_EQ(exitStatusForResult(c.result), c.status) << c.result;
        if (c.result != 0) {
            EXPECT_NE(exitStatusForResult(c.result) & 0xff, 0) << c.result;
        }
    }
}

}  // namespace
