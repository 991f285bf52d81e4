#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "util/FileUtils.h"
#include "util/Logger.h"

namespace {

class CaptureLogger : public quil::Logger {
 public:
  CaptureLogger() : quil::Logger("TEST") {}
  void vlog(int level, const char*, const char*, const char* format, va_list args) override {
    char buf[2048];
    vsnprintf(buf, sizeof(buf), format, args);
    lines.push_back(std::to_string(level) + " " + buf);
  }
  bool has(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// An ISO 9660 image holding one application folder.
void makeImage(const std::string& path) {
  struct archive* a = archive_write_new();
  archive_write_set_format_iso9660(a);
  archive_write_set_option(a, "iso9660", "rockridge", "strict");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  const char* names[] = {"SLD.app", "SLD.app/Contents", "SLD.app/Contents/Info.plist"};
  for (const char* name : names) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    bool file = std::string(name).find("Info") != std::string::npos;
    archive_entry_set_filetype(e, file ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(e, file ? 0644 : 0755);
    archive_entry_set_size(e, file ? 8 : 0);
    archive_write_header(a, e);
    if (file) archive_write_data(a, "<plist/>", 8);
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class FileUtilsDiskImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(JRX_TEST_TMP, 0755);
    std::string templ = std::string(JRX_TEST_TMP) + "/fu-dmg-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string dir_;
  CaptureLogger log_;
};

TEST_F(FileUtilsDiskImagesTest, AttachFreshThenAlreadyAttachedThenDetach) {
  std::string image = dir_ + "/SLD.dmg";
  makeImage(image);
  std::string first = dir_ + "/mount-1";
  std::string mountedAt = "stale";
  bool here = false;
  ASSERT_TRUE(FileUtils::mountDiskImage(image, first, mountedAt, 1, here, &log_));
  EXPECT_EQ(mountedAt, first);
  EXPECT_TRUE(here);
  EXPECT_TRUE(exists(first + "/SLD.app/Contents/Info.plist"));

  // The same image, reached through another spelling of its path, is found
  // where it is already attached.
  std::string second = dir_ + "/mount-2";
  ASSERT_TRUE(FileUtils::mountDiskImage(dir_ + "/./SLD.dmg", second, mountedAt, 1, here, &log_));
  EXPECT_EQ(mountedAt, first);
  EXPECT_FALSE(here);
  EXPECT_TRUE(log_.has("50 NOTE Failed to mount the package dmg. checking if already mounted..."));
  EXPECT_FALSE(exists(second));

  EXPECT_TRUE(FileUtils::unmountDiskImage(first, &log_));
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(FileUtils::unmountDiskImage(first, &log_));
  EXPECT_TRUE(log_.has("50 Error Failed to unmount"));
}

TEST_F(FileUtilsDiskImagesTest, DamagedImageGivesNoMountPoint) {
  std::string image = dir_ + "/damaged.dmg";
  std::ofstream(image, std::ios::binary) << std::string(40000, 'x');
  std::string mountedAt = "stale";
  bool here = true;
  EXPECT_FALSE(FileUtils::mountDiskImage(image, dir_ + "/mnt", mountedAt, 1, here, &log_));
  EXPECT_EQ(mountedAt, "");
  EXPECT_FALSE(exists(dir_ + "/mnt"));
}

}  // namespace
