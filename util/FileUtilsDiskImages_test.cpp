/*
 * Exercises FileUtils' disk-image attach and detach against real ISO 9660 images that libarchive
 * builds inside a per-test temporary folder. Each test makes or damages an image, calls
 * mountDiskImage with a mount point that does not exist yet, and then checks the reported
 * location, the mountedHere flag, the files visible at the mount, and the lines kept by the
 * recording logger. The fixture creates the folder in SetUp and asserts in TearDown that it can be
 * removed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"
#include "util/FileUtils.h"

namespace {

using testsupport::pathExists;
using testsupport::RecordingLogger;
using testsupport::TempFolder;

// An ISO 9660 image holding one application folder.
void makeImage(const std::string& path) {
    // Builds two folders and one 8-byte file, so the image's file content totals 8 bytes; the cap
    // test below relies on that total.
    struct archive* a = archive_write_new();
    archive_write_set_format_iso9660(a);
    archive_write_set_option(a, "iso9660", "rockridge", "strict");
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    const char* names[] = {"SLD.app", "SLD.app/Contents", "SLD.app/Contents/Info.plist"};
    for (const char* name : names) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        // Only the entry whose name contains Info is a regular file; the other two are folders
        // with size 0.
        bool file = std::string(name).find("Info") != std::string::npos;
        archive_entry_set_filetype(e, file ? AE_IFREG : AE_IFDIR);
        archive_entry_set_perm(e, file ? 0644 : 0755);
        // The declared size must equal the 8 bytes written below, or the entry would not match its
        // header.
        archive_entry_set_size(e, file ? 8 : 0);
        archive_write_header(a, e);
        if (file) archive_write_data(a, "<plist/>", 8);
        archive_entry_free(e);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

class FileUtilsDiskImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder::make("fu-dmg");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { ASSERT_TRUE(TempFolder::remove(dir_)); }
    std::string dir_;
    RecordingLogger log_{RecordingLogger::Format::LevelText};
};

TEST_F(FileUtilsDiskImagesTest, AttachFreshThenAlreadyAttachedThenDetach) {
    std::string image = dir_ + "/SLD.dmg";
    makeImage(image);
    std::string first = dir_ + "/mount-1";
    std::string mountedAt = "stale";
    bool here = false;
    // mountedAt starts as "stale" to show that a fresh attach overwrites it with the requested
    // mount point.
    ASSERT_TRUE(FileUtils::mountDiskImage(image, first, mountedAt, 1, here, &log_));
    EXPECT_EQ(mountedAt, first);
    EXPECT_TRUE(here);
    EXPECT_TRUE(pathExists(first + "/SLD.app/Contents/Info.plist"));

    // The same image, reached through another spelling of its path, is found
    // where it is already attached.
    std::string second = dir_ + "/mount-2";
    // The ./ spelling fails to attach, the search resolves both paths to the same file, and the
    // call reports the first mount point with here set to false.
    ASSERT_TRUE(FileUtils::mountDiskImage(dir_ + "/./SLD.dmg", second, mountedAt, 1, here, &log_));
    EXPECT_EQ(mountedAt, first);
    EXPECT_FALSE(here);
    EXPECT_TRUE(log_.contains("50 NOTE Failed to mount the package dmg. checking if already mounted..."));
    // The second mount point is never created when the image is found elsewhere.
    EXPECT_FALSE(pathExists(second));

    EXPECT_TRUE(FileUtils::unmountDiskImage(first, &log_));
    EXPECT_FALSE(pathExists(first));
    // A second detach of the same point fails and logs, because nothing is attached there any
    // more.
    EXPECT_FALSE(FileUtils::unmountDiskImage(first, &log_));
    EXPECT_TRUE(log_.contains("50 Error Failed to unmount"));
}

TEST_F(FileUtilsDiskImagesTest, DamagedImageGivesNoMountPoint) {
    std::string image = dir_ + "/damaged.dmg";
    // 40000 'x' bytes are no image format the attach accepts, so attach reports a reason and the
    // search finds no attachment.
    std::ofstream(image, std::ios::binary) << std::string(40000, 'x');
    std::string mountedAt = "stale";
    bool here = true;
    EXPECT_FALSE(FileUtils::mountDiskImage(image, dir_ + "/mnt", mountedAt, 1, here, &log_));
    // The search clears mountedAt before looking, so "stale" becomes empty when nothing is found.
    EXPECT_EQ(mountedAt, "");
    EXPECT_FALSE(pathExists(dir_ + "/mnt"));
    EXPECT_TRUE(log_.contains("50 Error Failed to attach the disk image " + image + ": damaged image"));
}

// The caller's cap reaches the attach: an image whose files exceed it is
// refused, and the log says why.
TEST_F(FileUtilsDiskImagesTest, CallersCapRefusesALargerImage) {
    std::string image = dir_ + "/SLD.dmg";
    makeImage(image);
    std::string mountedAt;
    bool here = false;
    // A cap of 7 is one byte short of Info.plist's 8 bytes and is refused. A cap of 8 then mounts,
    // so a total exactly at the cap is allowed.
    EXPECT_FALSE(FileUtils::mountDiskImage(image, dir_ + "/mnt", mountedAt, 1, here, &log_, 7));
    EXPECT_TRUE(log_.contains("refused entry 'SLD.app/Contents/Info.plist': its 8 bytes exceed the 7 bytes left"));
    EXPECT_FALSE(pathExists(dir_ + "/mnt"));
    EXPECT_TRUE(FileUtils::mountDiskImage(image, dir_ + "/mnt", mountedAt, 1, here, &log_, 8));
    EXPECT_TRUE(FileUtils::unmountDiskImage(mountedAt, &log_));
}

}  // namespace
