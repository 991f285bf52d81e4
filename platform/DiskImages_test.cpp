/*
 * Tests the disk-image attach, list and detach functions on tar and ISO 9660 images built with
 * libarchive in a temporary folder. Each test starts and ends with empty settings, and TearDown
 * detaches anything still listed, because the registry is shared by the whole process. The cases
 * cover round trips, damaged and missing images, names and links that escape the mount point,
 * mount-point checks, the byte, entry and time caps, sparse files, hard links, and modes when
 * running as root.
 */
#include "platform/DiskImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

using platform::DiskImages;

// One entry to write into an image: its name, file data, type, permission bits, and optional
// symlink or hard-link target.
struct Item {
    std::string name;
    std::string data;
    unsigned type;  // AE_IFREG, AE_IFDIR, AE_IFLNK
    unsigned perm;
    std::string link = "";      // symlink target
    std::string hardlink = "";  // hard-link target
};

// Writes an image with libarchive: "iso" (ISO 9660 with Rock Ridge) or
// "tar" (pax).
bool makeImage(const std::string& path, const std::string& format, const std::vector<Item>& items) {
    struct archive* a = archive_write_new();
    if (format == "iso") {
        // Rock Ridge carries POSIX modes and symlinks, so an ISO image can hold the same entries
        // as a tar image.
        archive_write_set_format_iso9660(a);
        archive_write_set_option(a, "iso9660", "rockridge", "strict");
    } else {
        archive_write_set_format_pax_restricted(a);
    }
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
    for (const Item& it : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        archive_entry_set_filetype(e, it.type);
        archive_entry_set_perm(e, it.perm);
        archive_entry_set_mtime(e, 1600000000, 0);
        if (!it.link.empty()) archive_entry_set_symlink(e, it.link.c_str());
        if (!it.hardlink.empty()) archive_entry_set_hardlink(e, it.hardlink.c_str());
        // Only a regular file that is not a hard link declares a size and carries data.
        archive_entry_set_size(
            e, it.type == AE_IFREG && it.hardlink.empty() ? static_cast<la_int64_t>(it.data.size()) : 0);
        archive_write_header(a, e);
        if (it.type == AE_IFREG && !it.data.empty() && it.hardlink.empty()) {
            archive_write_data(a, it.data.data(), it.data.size());
        }
        archive_entry_free(e);
    }
    bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

using testsupport::readFile;

// lstat does not follow a final link, so a dangling link still exists.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Returns 0 for a missing path, which matches no real mode in the expectations.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class DiskImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("diskimages");
        ASSERT_FALSE(dir_.empty());
        platform::Settings::useValues({});
    }
    void TearDown() override {
        std::vector<DiskImages::Attachment> list;
        DiskImages::info(list);
        // The registry belongs to the process, so leftovers are detached so that the next test
        // starts with no attachments.
        for (const auto& a : list) DiskImages::detach(a.mountPoint);
        ASSERT_TRUE(testsupport::TempFolder::remove(dir_));
        platform::Settings::useValues({});
    }

    // Includes a set-uid file (04755), a symlink to a sibling folder and a 100000-byte file used
    // by the size-cap test.
    std::vector<Item> sample() {
        return {{"Installer.app", "", AE_IFDIR, 0755},
                {"Installer.app/Contents", "", AE_IFDIR, 0755},
                {"Installer.app/Contents/run", "#!/bin/sh\necho hi\n", AE_IFREG, 04755},
                {"Installer.app/Contents/Info.plist", "<plist/>", AE_IFREG, 0644},
                {"Installer.app/Current", "", AE_IFLNK, 0777, "Contents"},
                {"readme.txt", std::string(100000, 'r'), AE_IFREG, 0444}};
    }

    std::string dir_;
};

TEST_F(DiskImagesTest, AttachListAndDetachTarAndIsoImages) {
    for (const char* format : {"tar", "iso"}) {
        SCOPED_TRACE(format);
        std::string image = dir_ + "/image." + format;
        std::string mount = dir_ + "/mnt-" + format;
        ASSERT_TRUE(makeImage(image, format, sample()));
        std::string why;
        // The trailing slash is given on purpose; the listing below expects the mount point
        // without it.
        ASSERT_EQ(DiskImages::attach(image, mount + "/", &why), DiskImages::kOk) << why;
        EXPECT_EQ(readFile(mount + "/Installer.app/Contents/run"), "#!/bin/sh\necho hi\n");
        EXPECT_EQ(readFile(mount + "/readme.txt"), std::string(100000, 'r'));
        // Set-id bits dropped, the rest kept.
        EXPECT_EQ(modeOf(mount + "/Installer.app/Contents/run") & 07777, 0755u);
        EXPECT_EQ(modeOf(mount + "/readme.txt") & 07777, 0444u);
        EXPECT_TRUE(S_ISLNK(modeOf(mount + "/Installer.app/Current")));
        // Reading through the link shows it was made and points at Contents.
        EXPECT_EQ(readFile(mount + "/Installer.app/Current/Info.plist"), "<plist/>");

        std::vector<DiskImages::Attachment> list;
        ASSERT_EQ(DiskImages::info(list), DiskImages::kOk);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].mountPoint, mount);
        char real[4096];
        ASSERT_NE(realpath(image.c_str(), real), nullptr);
        EXPECT_EQ(list[0].imagePath, real);

        // The same image elsewhere is already attached; another image may not
        // use the same mount point.
        EXPECT_EQ(DiskImages::attach(image, dir_ + "/other"), DiskImages::kAlreadyAttached);
        EXPECT_FALSE(exists(dir_ + "/other"));

        ASSERT_EQ(DiskImages::detach(mount), DiskImages::kOk);
        EXPECT_FALSE(exists(mount));
        EXPECT_TRUE(exists(image));
        EXPECT_EQ(DiskImages::detach(mount), DiskImages::kNotAttached);
        ASSERT_EQ(DiskImages::info(list), DiskImages::kOk);
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(DiskImagesTest, DamagedOrMissingImagesLeaveNothing) {
    std::string image = dir_ + "/image.iso";
    ASSERT_TRUE(makeImage(image, "iso", sample()));
    std::string bytes = readFile(image);
    // Cut inside the volume descriptors, and with its primary descriptor
    // overwritten.
    std::ofstream(dir_ + "/cut.iso", std::ios::binary) << bytes.substr(0, 33000);
    std::ofstream(dir_ + "/scribbled.iso", std::ios::binary)
        << bytes.substr(0, 32768) + std::string(2048, 's') + bytes.substr(34816);
    std::ofstream(dir_ + "/garbage.dmg", std::ios::binary) << std::string(70000, 'g');
    // missing.dmg does not exist, so open fails before anything is made.
    for (const std::string name : {"cut.iso", "scribbled.iso", "garbage.dmg", "missing.dmg"}) {
        std::string mount = dir_ + "/mnt";
        std::string why;
        EXPECT_EQ(DiskImages::attach(dir_ + "/" + name, mount, &why), DiskImages::kFailed) << name;
        EXPECT_FALSE(why.empty()) << name;
        EXPECT_FALSE(exists(mount)) << name;
    }
    std::vector<DiskImages::Attachment> list;
    DiskImages::info(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(DiskImagesTest, HostileImagesAreRefused) {
    std::string outside = dir_ + "/outside";
    mkdir(outside.c_str(), 0755);
    struct Case {
        const char* what;
        std::vector<Item> items;
    } cases[] = {
        {"parent name", {{"../escape", "x", AE_IFREG, 0644}}},
        {"absolute name", {{"/abs-escape", "x", AE_IFREG, 0644}}},
        {"link out", {{"l", "", AE_IFLNK, 0777, "../outside"}}},
        {"absolute link", {{"etc", "", AE_IFLNK, 0777, "/etc"}}},
        {"hard link out", {{"h", "", AE_IFREG, 0644, "", "../outside/victim"}}},
    };
    // The file every hostile case tries to reach; its content must survive each attach.
    std::ofstream(outside + "/victim") << "precious";
    for (const Case& c : cases) {
        std::string image = dir_ + "/hostile.tar";
        std::string mount = dir_ + "/mnt";
        ASSERT_TRUE(makeImage(image, "tar", c.items)) << c.what;
        std::string why;
        EXPECT_EQ(DiskImages::attach(image, mount, &why), DiskImages::kFailed) << c.what;
        EXPECT_FALSE(exists(mount)) << c.what;
        EXPECT_FALSE(exists(dir_ + "/escape")) << c.what;
        EXPECT_FALSE(exists("/abs-escape")) << c.what;
        EXPECT_EQ(readFile(outside + "/victim"), "precious") << c.what;
        // Each case fails to attach, so this detach only guards against one that unexpectedly
        // succeeded.
        DiskImages::detach(mount);
    }
    // Links are made last, so a file named through a link's path gets a real
    // folder and the link is not made.
    std::string image = dir_ + "/through.tar";
    std::string mount = dir_ + "/mnt";
    // "l/x" creates a real folder l before the deferred link is made, so symlinkat meets EEXIST
    // and the link is skipped.
    ASSERT_TRUE(makeImage(
        image, "tar", {{"l", "", AE_IFLNK, 0777, "sub"}, {"sub", "", AE_IFDIR, 0755}, {"l/x", "x", AE_IFREG, 0644}}));
    ASSERT_EQ(DiskImages::attach(image, mount), DiskImages::kOk);
    EXPECT_TRUE(S_ISDIR(modeOf(mount + "/l")));
    EXPECT_FALSE(exists(mount + "/sub/x"));
}

TEST_F(DiskImagesTest, MountPointMustBeAnEmptyFolder) {
    std::string image = dir_ + "/image.tar";
    ASSERT_TRUE(makeImage(image, "tar", sample()));
    std::string busy = dir_ + "/busy";
    mkdir(busy.c_str(), 0755);
    std::ofstream(busy + "/keep") << "mine";
    EXPECT_EQ(DiskImages::attach(image, busy), DiskImages::kBadMountPoint);
    EXPECT_EQ(readFile(busy + "/keep"), "mine");
    ASSERT_EQ(symlink(busy.c_str(), (dir_ + "/link").c_str()), 0);
    // O_NOFOLLOW makes a link to a folder unusable as a mount point.
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/link"), DiskImages::kBadMountPoint);
    // The parent does not exist, so no parent descriptor is opened and no folder is created.
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/no/such/parent"), DiskImages::kBadMountPoint);

    // Another user's empty folder is not used.
    std::string theirs = dir_ + "/theirs";
    mkdir(theirs.c_str(), 0755);
    // chown to another owner succeeds only with privilege, so without it this check is skipped.
    if (chown(theirs.c_str(), geteuid() + 1, getegid()) == 0) {  // needs root
        EXPECT_EQ(DiskImages::attach(image, theirs), DiskImages::kBadMountPoint);
    }

    // An existing empty folder is used and stays, emptied, after detach.
    std::string empty = dir_ + "/empty";
    mkdir(empty.c_str(), 0755);
    ASSERT_EQ(DiskImages::attach(image, empty), DiskImages::kOk);
    EXPECT_TRUE(exists(empty + "/readme.txt"));
    ASSERT_EQ(DiskImages::detach(empty), DiskImages::kOk);
    EXPECT_TRUE(S_ISDIR(modeOf(empty)));
    EXPECT_FALSE(exists(empty + "/readme.txt"));
}

TEST_F(DiskImagesTest, SizeLimitStopsAnImageBomb) {
    // A 50000-byte cap is below the 100000 bytes of readme.txt in the sample.
    platform::Settings::useValues({{DiskImages::kMaxBytesKey, "50000"}});
    std::string image = dir_ + "/image.tar";
    ASSERT_TRUE(makeImage(image, "tar", sample()));
    std::string why;
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kFailed);
    EXPECT_NE(why.find("size limit"), std::string::npos) << why;
    EXPECT_FALSE(exists(dir_ + "/mnt"));
}

// A sparse file in a pax image: `size` bytes of which only `data`, at the
// end, is stored.
bool makeSparseImage(const std::string& path, const std::string& name, int64_t size, const std::string& data) {
    struct archive* a = archive_write_new();
    // The pax format records sparse maps, which the restricted variant used by makeImage does not.
    archive_write_set_format_pax(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size);
    // One data region of data.size() bytes at the very end; everything before it is a hole.
    archive_entry_sparse_add_entry(e, size - static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size()));
    bool ok = archive_write_header(a, e) == ARCHIVE_OK &&
              archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// A sparse file counts with its full size: refused whole, before anything
// of it is written, when that exceeds the cap the caller sets or the free
// space of the mount point's volume.
TEST_F(DiskImagesTest, SparseFilesCountWithTheirFullSize) {
    const std::string image = dir_ + "/sparse.tar";
    // 20 << 30 is 21474836480 bytes, stored in an image under 100000 bytes.
    ASSERT_TRUE(makeSparseImage(image, "huge.bin", int64_t(20) << 30, "tail"));
    ASSERT_LT(readFile(image).size(), 100000u);
    std::string why;
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, int64_t(1) << 30), DiskImages::kFailed);
    EXPECT_NE(why.find("refused entry 'huge.bin': its 21474836480 bytes exceed the 1073741824 bytes left of the size "
                       "limit of 1073741824 bytes"),
              std::string::npos)
        << why;
    EXPECT_FALSE(exists(dir_ + "/mnt"));

    // No cap stops a file larger than the free space.
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir_.c_str(), &vfs), 0);
    // One GiB more than the space currently available on the temporary folder's volume.
    const int64_t beyond = static_cast<int64_t>(uint64_t(vfs.f_bavail) * vfs.f_frsize) + (int64_t(1) << 30);
    ASSERT_TRUE(makeSparseImage(image, "beyond.bin", beyond, "tail"));
    // A cap of 2 to the 62nd moves the refusal to the free-space check.
    platform::Settings::useValues({{DiskImages::kMaxBytesKey, std::to_string(int64_t(1) << 62)}});
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kFailed);
    EXPECT_NE(why.find("bytes free on the mount point's volume"), std::string::npos) << why;
    EXPECT_FALSE(exists(dir_ + "/mnt"));

    // Within the limits the file gets its full size.
    platform::Settings::useValues({});
    // 3 << 20 is 3145728 bytes under a 4 MiB cap, so it fits and is extended to full size.
    ASSERT_TRUE(makeSparseImage(image, "small.bin", 3 << 20, "tail"));
    ASSERT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, 4 << 20), DiskImages::kOk) << why;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/mnt/small.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3 << 20);
    EXPECT_EQ(DiskImages::detach(dir_ + "/mnt"), DiskImages::kOk);
    // The same file under a cap just below its size.
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, (3 << 20) - 1), DiskImages::kFailed);
}

// As root nothing an image holds becomes writable by group or others.
TEST_F(DiskImagesTest, ModesAreSafeForRoot) {
    const std::string image = dir_ + "/open.tar";
    ASSERT_TRUE(makeImage(
        image, "tar", {{"open", "", AE_IFDIR, 0777}, {"open/file", "x", AE_IFREG, 0777}, {"rw", "y", AE_IFREG, 0666}}));
    const std::string mount = dir_ + "/mnt";
    ASSERT_EQ(DiskImages::attach(image, mount), DiskImages::kOk);
    // As root, the 0777 entries are expected at 0755 and the 0666 file at 0644; otherwise the
    // modes are kept as stored.
    const unsigned folder = geteuid() == 0 ? 0755 : 0777;
    const unsigned file = geteuid() == 0 ? 0644 : 0666;
    EXPECT_EQ(modeOf(mount + "/open") & 07777, folder);
    EXPECT_EQ(modeOf(mount + "/open/file") & 07777, folder);
    EXPECT_EQ(modeOf(mount + "/rw") & 07777, file);
}

}  // namespace

namespace {

TEST_F(DiskImagesTest, AttachIsBoundedInTime) {
    std::string image = dir_ + "/image.tar";
    ASSERT_TRUE(makeImage(image, "tar", sample()));
    // A time-out beyond what the clock can hold is clamped to a day rather
    // than overflowing the deadline; none below zero.
    const struct {
        const char* setting;
        bool attaches;
    } rows[] = {{"0", false}, {"-5", false}, {"9223372036854775807", true}, {"99999999999999999999", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        platform::Settings::useValues({{DiskImages::kTimeoutKey, row.setting}});
        std::string why;
        if (!row.attaches) {
            EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kFailed);
            EXPECT_NE(why.find("too long"), std::string::npos) << why;
            EXPECT_FALSE(exists(dir_ + "/mnt"));
            continue;
        }
        ASSERT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kOk) << why;
        EXPECT_EQ(DiskImages::detach(dir_ + "/mnt"), DiskImages::kOk);
    }
}

}  // namespace

namespace {

// A hard link costs the attach nothing, but a copy of the volume writes its
// file again under every name: each name counts with the file's full size.
TEST_F(DiskImagesTest, EveryNameOfAHardLinkedFileCountsWithItsFullSize) {
    std::vector<Item> items = {{"data.bin", std::string(1 << 20, 'd'), AE_IFREG, 0644}};
    // One 1 MiB file followed by 1000 hard links to it, each costing 1048576 bytes.
    for (int i = 0; i < 1000; ++i) items.push_back({"link" + std::to_string(i), "", AE_IFREG, 0644, "", "data.bin"});
    const std::string image = dir_ + "/links.tar";
    ASSERT_TRUE(makeImage(image, "tar", items));
    // The cap an asset of this size gets: eight times the image.
    const int64_t cap = 8 * static_cast<int64_t>(readFile(image).size());
    ASSERT_LT(cap, int64_t(1001) << 20);
    std::string why;
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, cap), DiskImages::kFailed);
    EXPECT_NE(why.find("refused hard link 'link"), std::string::npos) << why;
    EXPECT_NE(why.find("its 1048576 bytes exceed the"), std::string::npos) << why;
    EXPECT_FALSE(exists(dir_ + "/mnt"));

    // Three names fit a cap of three files; links stay links.
    items.resize(3);
    ASSERT_TRUE(makeImage(image, "tar", items));
    // Three names at 1 MiB each need 3145728 bytes; one byte less is refused.
    EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, (int64_t(3) << 20) - 1), DiskImages::kFailed);
    ASSERT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why, int64_t(3) << 20), DiskImages::kOk) << why;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/mnt/link1").c_str(), &st), 0);
    // The names stay one file with three links, not three copies.
    EXPECT_EQ(st.st_nlink, 3u);
}

// Every entry costs the volume something (an empty folder a whole block),
// whatever the image stores: the entries are capped, folders included.
TEST_F(DiskImagesTest, EveryEntryCountsAgainstTheEntryCap) {
    platform::Settings::useValues({{"diskimages.max_entries", "1000"}});
    for (const char* format : {"tar", "iso"}) {
        SCOPED_TRACE(format);
        std::vector<Item> folders;
        // 3000 folders against a cap of 1000, to show that folders are counted too.
        for (int i = 0; i < 3000; ++i) folders.push_back({"d" + std::to_string(i), "", AE_IFDIR, 0755});
        const std::string image = dir_ + "/folders." + format;
        ASSERT_TRUE(makeImage(image, format, folders));
        std::string why;
        EXPECT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kFailed);
        EXPECT_NE(why.find("the image holds more than the limit of 1000 entries"), std::string::npos) << why;
        EXPECT_FALSE(exists(dir_ + "/mnt"));

        // Within the cap (an ISO image adds its root folder as an entry).
        folders.resize(990);
        ASSERT_TRUE(makeImage(image, format, folders));
        ASSERT_EQ(DiskImages::attach(image, dir_ + "/mnt", &why), DiskImages::kOk) << why;
        EXPECT_TRUE(S_ISDIR(modeOf(dir_ + "/mnt/d989")));
        EXPECT_EQ(DiskImages::detach(dir_ + "/mnt"), DiskImages::kOk);
    }
}

}  // namespace
