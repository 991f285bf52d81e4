// ctest-labels: unit concurrency
#include "core/EntryPoint.h"

#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/LauncherEvent.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class UpdateCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jrx-cleanup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    downloads_ = dir_ + "/Downloads";
    bundle_ = downloads_ + "/JRX.app";
    ASSERT_EQ(system(("mkdir -p '" + bundle_ + "/Contents/MacOS' '" + bundle_ + "/Contents/Resources'").c_str()), 0);
    std::ofstream(bundle_ + "/Contents/MacOS/jrx") << "x";
    std::ofstream(downloads_ + "/" + kInstallLibraryName) << "x";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, downloads_, bundle_;
};

TEST_F(UpdateCleanupTest, HoldingFolderWithOtherFilesSurvives) {
  std::ofstream(downloads_ + "/holiday.jpg") << "keep me";
  const std::string outside = dir_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  std::ofstream(outside + "/precious") << "x";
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
  removeUpdatedBundle("");
}

TEST(LauncherEventTest, WaitsUntilPostedThenRemovesTheSemaphore) {
  sem_unlink(kLauncherSemaphoreName);
  std::future<int> waiter = std::async(std::launch::async, waitForTheEventFromJRXToLaunchSLD);
  // The waiter keeps waiting until the semaphore is posted.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  sem_t* s = sem_open(kLauncherSemaphoreName, O_CREAT, 0666, 0);
  ASSERT_NE(s, SEM_FAILED);
  ASSERT_EQ(sem_post(s), 0);
  sem_close(s);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  // Unlinked after the wait: a fresh open must create it anew.
  sem_t* again = sem_open(kLauncherSemaphoreName, 0);
  EXPECT_EQ(again, SEM_FAILED);
  if (again != SEM_FAILED) sem_close(again);
}

}  // namespace
