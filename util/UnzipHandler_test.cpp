// ctest-resource-lock: unzip-side-file-temporaries
#include "util/UnzipHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include "platform/Settings.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/SparseZip.h"
#include "testing/support/TempFolder.h"
#include "testing/support/ZipEndRecord.h"
#include "testing/support/ZipEntryHeaders.h"
#include "util/Clock.h"

namespace {

using testsupport::pathExists;
using testsupport::readFile;
using testsupport::RecordingLogger;
using testsupport::TempFolder;
using testsupport::writeFile;

struct Entry {
    std::string name;
    std::string data;
    unsigned mode;  // stored in the upper 16 bits of the external attributes
    int method = Z_DEFLATED;
};

const unsigned kFile = 0100000;
const unsigned kDir = 0040000;
const unsigned kLink = 0120000;

void makeZip(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const Entry& e : entries) {
        zip_fileinfo info;
        memset(&info, 0, sizeof(info));
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method,
                                          e.method ? 6 : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                          0, 3 << 8, 0, 0),
                  ZIP_OK);
        if (!e.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode;
}

std::set<std::string> tempFiles() {
    std::set<std::string> names;
    DIR* d = opendir("/tmp");
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "tvozip.temp.", 12) == 0) names.insert(e->d_name);
    }
    closedir(d);
    return names;
}

// The temporary files made since `before` that stay. Another copy of the
// suite may be extracting at the same time: its temporaries go once its
// extraction ends (60 s at most here), while one left behind stays.
std::string temporariesLeftSince(const std::set<std::string>& before) {
    std::set<std::string> left;
    for (const std::string& name : tempFiles())
        if (!before.count(name)) left.insert(name);
    for (int i = 0; i < 600 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::set<std::string> now = tempFiles();
        for (auto it = left.begin(); it != left.end();) it = now.count(*it) ? std::next(it) : left.erase(it);
    }
    std::string names;
    for (const std::string& name : left) names += name + " ";
    return names;
}

// An AppleDouble side file holding Finder information and attributes.
std::string appleDouble(const std::vector<std::pair<std::string, std::string>>& attrs,
                        const std::string& finderInfo = std::string(32, '\0'), const std::string& resourceFork = "") {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto be16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v & 0xff));
    };
    // Layout: header (26), two entries (24), Finder info (32) + pad (2),
    // attribute header (36), attribute entries, attribute data, resource fork.
    std::string entries;
    std::vector<std::string> names;
    size_t entriesSize = 0;
    for (const auto& a : attrs) entriesSize += (11 + a.first.size() + 1 + 3) & ~size_t(3);
    size_t dataStart = 120 + entriesSize;
    size_t at = dataStart;
    std::string data;
    for (const auto& a : attrs) {
        size_t before = entries.size();
        be32(entries, static_cast<uint32_t>(at));
        be32(entries, static_cast<uint32_t>(a.second.size()));
        be16(entries, 0);
        entries.push_back(static_cast<char>(a.first.size() + 1));
        entries += a.first;
        entries.push_back('\0');
        while ((entries.size() - before) % 4) entries.push_back('\0');
        data += a.second;
        at += a.second.size();
    }
    size_t finderLength = at - 50;
    std::string out;
    be32(out, 0x00051607);
    be32(out, 0x00020000);
    out += std::string(16, '\0');
    be16(out, 2);
    be32(out, 9);
    be32(out, 50);
    be32(out, static_cast<uint32_t>(finderLength));
    be32(out, 2);
    be32(out, static_cast<uint32_t>(at));
    be32(out, static_cast<uint32_t>(resourceFork.size()));
    out += finderInfo;
    out += std::string(2, '\0');
    out += "ATTR";
    be32(out, 0);
    be32(out, static_cast<uint32_t>(at));
    be32(out, static_cast<uint32_t>(dataStart));
    be32(out, static_cast<uint32_t>(data.size()));
    out += std::string(12, '\0');
    be16(out, 0);
    be16(out, static_cast<uint16_t>(attrs.size()));
    out += entries + data + resourceFork;
    return out;
}

std::string xattr(const std::string& path, const std::string& name) {
    char buf[4096];
    ssize_t n = lgetxattr(path.c_str(), name.c_str(), buf, sizeof(buf));
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

struct Recorded {
    int code;
    int bytes;
    std::string entryName;
    std::string destPath;
    bool isFolder;
};
std::vector<Recorded> gEvents;
std::string gSkipName;
std::string gStopName;

int recordEvent(UnzipEvent* e) {
    gEvents.push_back(
        {e->code, e->bytes, e->entryName ? e->entryName : "", e->destPath ? e->destPath : "", e->isFolder});
    if (e->code == 1 && e->entryName && gSkipName == e->entryName) return 2;
    if (e->code == 1 && e->entryName && gStopName == e->entryName) return 1;
    return 0;
}

class UnzipHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder::make("unzip");
        ASSERT_FALSE(dir_.empty());
        zip_ = dir_ + "/archive.zip";
        dest_ = dir_ + "/out";
        gEvents.clear();
        gSkipName.clear();
        gStopName.clear();
        platform::Settings::useValues({});
        handler_.setLogger(&log_);
        handler_.setClock(clock_);
    }
    void TearDown() override {
        ASSERT_TRUE(TempFolder::remove(dir_));
        platform::Settings::useValues({});
    }

    bool extract(const std::vector<Entry>& entries, int mode = -1, bool junk = false) {
        makeZip(zip_, entries);
        return handler_.extract(zip_.c_str(), dest_.c_str(), junk, mode);
    }

    std::string dir_, zip_, dest_;
    RecordingLogger log_{RecordingLogger::Format::LevelText};
    TestClock clock_;
    UnzipHandler handler_;
};

TEST_F(UnzipHandlerTest, ExtractsFilesFoldersAndStoredModes) {
    std::string big(200000, 'b');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(extract({{"top.txt", "hello", kFile | 0644},
                         {"bin/", "", kDir | 0755},
                         {"bin/tool", "#!/bin/sh\n", kFile | 0755},
                         {"deep/er/big.dat", big, kFile | 0600},
                         {"stored.txt", "plain", kFile | 0640, 0},
                         {"win\\style.txt", "backslash", kFile | 0644},
                         {"nomode.txt", "zero", 0}}));
    EXPECT_EQ(readFile(dest_ + "/top.txt"), "hello");
    EXPECT_EQ(readFile(dest_ + "/deep/er/big.dat"), big);
    EXPECT_EQ(readFile(dest_ + "/stored.txt"), "plain");
    EXPECT_EQ(readFile(dest_ + "/win/style.txt"), "backslash");
    EXPECT_EQ(modeOf(dest_ + "/bin/tool") & 07777, 0755u);
    EXPECT_EQ(modeOf(dest_ + "/top.txt") & 07777, 0644u);
    EXPECT_EQ(modeOf(dest_ + "/deep/er/big.dat") & 07777, 0600u);
    // An entry stored without unix attributes, extracted with mode -1, ends
    // with mode 0.
    EXPECT_EQ(modeOf(dest_ + "/nomode.txt") & 07777, 0u);
    EXPECT_TRUE(S_ISDIR(modeOf(dest_ + "/bin")));
}

TEST_F(UnzipHandlerTest, ModeArgumentAppliesToEveryFile) {
    ASSERT_TRUE(extract({{"a", "1", kFile | 0755}, {"b/c", "2", kFile | 0600}}, 0644));
    EXPECT_EQ(modeOf(dest_ + "/a") & 07777, 0644u);
    EXPECT_EQ(modeOf(dest_ + "/b/c") & 07777, 0644u);
}

TEST_F(UnzipHandlerTest, EventsAndCallbackAnswers) {
    handler_.setEventCallback(recordEvent);
    std::string data(150000, 'x');
    ASSERT_TRUE(extract({{"d/", "", kDir | 0755}, {"d/f", data, kFile | 0644}}));
    ASSERT_EQ(gEvents.size(), 6u);
    EXPECT_EQ(gEvents[0].code, 3);
    EXPECT_TRUE(gEvents[0].isFolder);
    EXPECT_EQ(gEvents[0].destPath, dest_ + "/d/");
    EXPECT_EQ(gEvents[1].code, 1);
    EXPECT_EQ(gEvents[1].entryName, "d/f");
    EXPECT_EQ(gEvents[1].destPath, dest_ + "/d/f");
    int written = 0;
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(gEvents[i].code, 2);
        EXPECT_TRUE(gEvents[i].entryName.empty());
        written += gEvents[i].bytes;
    }
    EXPECT_EQ(written, 150000);
    EXPECT_EQ(gEvents[5].code, 3);
    EXPECT_FALSE(gEvents[5].isFolder);

    // 2 at the beginning of a file skips it; 1 stops with false.
    gSkipName = "skip.txt";
    ASSERT_TRUE(extract({{"skip.txt", "s", kFile | 0644}, {"keep.txt", "k", kFile | 0644}}));
    EXPECT_FALSE(pathExists(dest_ + "/skip.txt"));
    EXPECT_EQ(readFile(dest_ + "/keep.txt"), "k");
    gStopName = "stop.txt";
    EXPECT_FALSE(extract({{"stop.txt", "s", kFile | 0644}, {"after.txt", "a", kFile | 0644}}));
    EXPECT_FALSE(pathExists(dest_ + "/stop.txt"));
    EXPECT_FALSE(pathExists(dest_ + "/after.txt"));
}

TEST_F(UnzipHandlerTest, LinksAreMadeAfterAllFilesAndTheFirstWins) {
    handler_.setEventCallback(recordEvent);
    ASSERT_TRUE(extract({{"Versions/Current", "A", kLink | 0755},
                         {"lib.dylib", "Versions/Current/lib.dylib", kLink | 0755},
                         {"lib.dylib", "elsewhere", kLink | 0755},
                         {"Versions/A/lib.dylib", "binary", kFile | 0755}}));
    char target[256] = {0};
    ASSERT_GT(readlink((dest_ + "/Versions/Current").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "A");
    memset(target, 0, sizeof(target));
    ASSERT_GT(readlink((dest_ + "/lib.dylib").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "Versions/Current/lib.dylib");
    EXPECT_EQ(readFile(dest_ + "/lib.dylib"), "binary");
    // The link events come last, in the order of their paths.
    ASSERT_GE(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[gEvents.size() - 2].destPath, dest_ + "/Versions/Current");
    EXPECT_EQ(gEvents.back().destPath, dest_ + "/lib.dylib");
}

int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

TEST_F(UnzipHandlerTest, SideFilesBecomeExtendedAttributes) {
    std::set<std::string> before = tempFiles();
    int descriptors = openDescriptors();
    std::string side =
        appleDouble({{"com.apple.quarantine", "0081;5f;Safari;"}, {"com.example.tag", std::string("bin\0ary", 7)}},
                    std::string("TEXTttxt") + std::string(24, '\0'), "fork");
    ASSERT_TRUE(extract({{"dir/file.txt", "content", kFile | 0644},
                         {"__MACOSX/", "", kDir | 0755},
                         {"__MACOSX/dir/", "", kDir | 0755},
                         {"__MACOSX/dir/._file.txt", side, kFile | 0644},
                         {"__MACOSX/._lonely.txt", side, kFile | 0644}}));
    EXPECT_EQ(readFile(dest_ + "/dir/file.txt"), "content");
    EXPECT_EQ(xattr(dest_ + "/dir/file.txt", "user.com.apple.quarantine"), "0081;5f;Safari;");
    EXPECT_EQ(xattr(dest_ + "/dir/file.txt", "user.com.example.tag"), std::string("bin\0ary", 7));
    EXPECT_EQ(xattr(dest_ + "/dir/file.txt", "user.com.apple.ResourceFork"), "fork");
    EXPECT_EQ(xattr(dest_ + "/dir/file.txt", "user.com.apple.FinderInfo").substr(0, 8), "TEXTttxt");
    // A side file whose file is not in the archive creates it empty.
    EXPECT_EQ(readFile(dest_ + "/lonely.txt"), "");
    EXPECT_EQ(xattr(dest_ + "/lonely.txt", "user.com.apple.quarantine"), "0081;5f;Safari;");
    // The side folders stay as empty folders; no side file or temporary file
    // is left behind.
    EXPECT_TRUE(S_ISDIR(modeOf(dest_ + "/__MACOSX/dir")));
    EXPECT_FALSE(pathExists(dest_ + "/__MACOSX/dir/._file.txt"));
    EXPECT_FALSE(pathExists(dest_ + "/__MACOSX/._lonely.txt"));
    EXPECT_EQ(temporariesLeftSince(before), "");
    // The temporary files' descriptors are closed.
    EXPECT_EQ(openDescriptors(), descriptors);

    // With junkPaths the side file is written like any file.
    ASSERT_TRUE(handler_.extract(zip_.c_str(), (dir_ + "/junked").c_str(), true, -1));
    EXPECT_EQ(readFile(dir_ + "/junked/._file.txt"), side);
    EXPECT_EQ(readFile(dir_ + "/junked/file.txt"), "content");
}

TEST_F(UnzipHandlerTest, MalformedSideFileFailsAndLeavesNoTemporaryFile) {
    std::set<std::string> before = tempFiles();
    std::string side = appleDouble({{"com.apple.quarantine", "q"}});
    side[30] = '\x7f';  // the Finder-info entry's offset now lies beyond the file
    EXPECT_FALSE(extract({{"f", "x", kFile | 0644}, {"__MACOSX/._f", side, kFile | 0644}}));
    EXPECT_TRUE(log_.contains("Failed to apply the side file __MACOSX/._f"));
    EXPECT_EQ(xattr(dest_ + "/f", "user.com.apple.quarantine"), "<none>");
    EXPECT_EQ(temporariesLeftSince(before), "");
}

TEST_F(UnzipHandlerTest, OtherEntriesBelowSideFolderAreOrdinaryFiles) {
    ASSERT_TRUE(extract({{"__MACOSX/notes", "n", kFile | 0644}, {"__MACOSX/x._y", "m", kFile | 0644}}));
    EXPECT_EQ(readFile(dest_ + "/__MACOSX/notes"), "n");
    EXPECT_EQ(readFile(dest_ + "/__MACOSX/x._y"), "m");
}

TEST_F(UnzipHandlerTest, HostileEntriesAreRefused) {
    std::string outside = dir_ + "/outside";
    mkdir(outside.c_str(), 0755);
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"parent name", {{"../x", "evil", kFile | 0644}}},
        {"parent in the middle", {{"a/../../x", "evil", kFile | 0644}}},
        {"absolute name", {{"/abs", "evil", kFile | 0644}}},
        {"side file aiming up", {{"__MACOSX/._..", appleDouble({}), kFile | 0644}}},
        {"link to /etc, then a file through it", {{"etc", "/etc", kLink | 0777}, {"etc/passwd", "evil", kFile | 0644}}},
        {"link climbing out", {{"sub/l", "../../outside", kLink | 0777}}},
        {"link climbing after a name", {{"l", "sub/../../outside", kLink | 0777}}},
    };
    for (const Case& c : cases) {
        std::string dest = dir_ + "/case";
        makeZip(zip_, c.entries);
        EXPECT_FALSE(handler_.extract(zip_.c_str(), dest.c_str(), false, -1)) << c.what;
        EXPECT_TRUE(log_.contains("Refused archive entry")) << c.what;
        EXPECT_FALSE(pathExists(dir_ + "/x")) << c.what;
        EXPECT_FALSE(pathExists("/abs")) << c.what;
        EXPECT_FALSE(pathExists(dest + "/etc")) << c.what;
        EXPECT_FALSE(pathExists(dest + "/sub/l")) << c.what;
        log_.lines.clear();
        ASSERT_TRUE(TempFolder::remove(dest));
    }
    // Links that stay inside are kept.
    ASSERT_TRUE(extract({{"a/b/l", "../../top", kLink | 0777}, {"top", "t", kFile | 0644}}));
    EXPECT_EQ(readFile(dest_ + "/a/b/l"), "t");
}

TEST_F(UnzipHandlerTest, NothingIsWrittenThroughLinksAlreadyInTheDestination) {
    std::string outside = dir_ + "/outside";
    mkdir(outside.c_str(), 0755);
    writeFile(outside + "/victim", "precious");
    mkdir(dest_.c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), (dest_ + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (dest_ + "/linkfile").c_str()), 0);
    ASSERT_EQ(link((outside + "/victim").c_str(), (dest_ + "/hardlink").c_str()), 0);

    EXPECT_FALSE(extract({{"linkdir/victim", "evil", kFile | 0644}}));
    EXPECT_EQ(readFile(outside + "/victim"), "precious");

    // A file entry replaces a link or hard link standing at its place.
    ASSERT_TRUE(extract({{"linkfile", "new", kFile | 0644}, {"hardlink", "new2", kFile | 0644}}));
    EXPECT_EQ(readFile(outside + "/victim"), "precious");
    EXPECT_TRUE(S_ISREG(modeOf(dest_ + "/linkfile")));
    EXPECT_EQ(readFile(dest_ + "/linkfile"), "new");
    EXPECT_EQ(readFile(dest_ + "/hardlink"), "new2");
}

TEST_F(UnzipHandlerTest, SetIdBitsAreDropped) {
    ASSERT_TRUE(extract({{"suid", "x", kFile | 04755}, {"sgid", "y", kFile | 02755}, {"sticky", "z", kFile | 01755}}));
    EXPECT_EQ(modeOf(dest_ + "/suid") & 07777, 0755u);
    EXPECT_EQ(modeOf(dest_ + "/sgid") & 07777, 0755u);
    EXPECT_EQ(modeOf(dest_ + "/sticky") & 07777, 01755u);
    ASSERT_TRUE(extract({{"m", "x", kFile | 0644}}, 06755));
    EXPECT_EQ(modeOf(dest_ + "/m") & 07777, 0755u);
}

// An entry whose declared size does not fit what is left of the cap, or the
// free space of the destination, is refused before anything of it is
// written; the handler says so, so that nobody tries again.
TEST_F(UnzipHandlerTest, ArchiveBombIsRefusedBeforeAnythingOfItIsWritten) {
    platform::Settings::useValues({{UnzipHandler::kMaxTotalBytesKey, "1000000"}});
    EXPECT_FALSE(extract(
        {{"small", std::string(600000, '\0'), kFile | 0644}, {"bomb", std::string(4000000, '\0'), kFile | 0644}}));
    EXPECT_TRUE(log_.contains(
        "Refused archive entry 'bomb': its 4000000 bytes exceed the 400000 bytes left of the limit of 1000000 bytes"));
    EXPECT_TRUE(handler_.exceededLimits());
    EXPECT_EQ(readFile(dest_ + "/small").size(), 600000u);
    EXPECT_FALSE(pathExists(dest_ + "/bomb"));

    // Five entries of 2 GiB of zeros: the first is refused whole.
    platform::Settings::useValues({});
    handler_.setMaxTotalBytes(80 << 20);
    std::vector<testsupport::SparseZipEntry> bombs;
    for (int i = 0; i < 5; ++i) bombs.push_back({"zeros" + std::to_string(i), uint64_t(2) << 30});
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, bombs));
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused archive entry 'zeros0': its 2147483648 bytes exceed")) << log_.lines.size();
    EXPECT_FALSE(pathExists(dest_ + "/zeros0"));

    // No cap stops an entry larger than the free space: refused as well.
    handler_.setMaxTotalBytes(-1);
    platform::Settings::useValues({{UnzipHandler::kMaxTotalBytesKey, std::to_string(int64_t(1) << 62)}});
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir_.c_str(), &vfs), 0);
    const uint64_t beyond = uint64_t(vfs.f_bavail) * vfs.f_frsize + (uint64_t(1) << 30);
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, {{"beyond", beyond}}));
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused archive entry 'beyond': its " + std::to_string(beyond) + " bytes exceed the"));
    EXPECT_TRUE(log_.contains("bytes free on the volume of " + dest_));
    EXPECT_TRUE(handler_.exceededLimits());
    EXPECT_FALSE(pathExists(dest_ + "/beyond"));

    // Within the limits the flag is clear again.
    platform::Settings::useValues({});
    EXPECT_TRUE(extract({{"fine", "ok", kFile | 0644}}));
    EXPECT_FALSE(handler_.exceededLimits());
}

// Entries in the ZIP64 form: sizes of 4 GiB and more are read in full, and
// entries whose sizes and offset sit in the ZIP64 field are extracted.
TEST_F(UnzipHandlerTest, Zip64EntriesKeepTheirFullSizes) {
    const uint64_t huge = (uint64_t(5) << 30) + 17;
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, {{"huge.bin", huge, kFile | 0644, "end"}}));
    ASSERT_TRUE(handler_.open(zip_.c_str()));
    UnzipEntryInfo info;
    ASSERT_TRUE(handler_.getCurrentFileInfo(&info));
    EXPECT_STREQ(info.name, "huge.bin");
    EXPECT_EQ(info.uncompressedSize, huge);
    EXPECT_EQ(info.compressedSize, huge);
    // A cap between 4 and 5 GiB refuses it: a size cut to 32 bits would
    // have passed.
    handler_.setMaxTotalBytes((int64_t(9) << 30) / 2);
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused archive entry 'huge.bin': its 5368709137 bytes exceed the 4831838208 bytes"));
    handler_.setMaxTotalBytes(-1);

    // Small entries in the same form, stored and deflated, each after the
    // other: their data and CRCs check out.
    std::string text(300000, 'z');
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, {{"a/stored.bin", 100000, kFile | 0640, "stored tail"},
                                                   {"a/packed.bin", 300000, kFile | 0600, text, true},
                                                   {"b/empty", 0, kFile | 0644}}));
    ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_EQ(readFile(dest_ + "/a/stored.bin"), std::string(100000 - 11, '\0') + "stored tail");
    EXPECT_EQ(readFile(dest_ + "/a/packed.bin"), text);
    EXPECT_EQ(modeOf(dest_ + "/a/packed.bin") & 07777, 0600u);
    EXPECT_EQ(readFile(dest_ + "/b/empty"), "");

    // A byte changed in the deflated data fails the entry.
    std::string bytes = readFile(zip_);
    const size_t at = bytes.find("a/packed.bin") + 12 + 20;  // past the name and the ZIP64 field
    bytes[at + 40] = static_cast<char>(bytes[at + 40] ^ 0x55);
    writeFile(zip_, bytes);
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), (dir_ + "/again").c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Data of entry a/packed.bin does not match its CRC") ||
                log_.contains("Failed to read entry a/packed.bin"))
        << (log_.lines.empty() ? "" : log_.lines.back());
}

// As root nothing extracted is writable by group or others, whatever the
// archive stores; an entry "./" never changes the destination folder itself.
TEST_F(UnzipHandlerTest, ModesAreSafeAndTheDestinationKeepsItsOwn) {
    ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dest_.c_str(), 0700), 0);
    ASSERT_TRUE(extract({{"./", "", kDir | 0777},
                         {"open/", "", kDir | 0777},
                         {"open/file", "x", kFile | 0777},
                         {"made/deep/file", "y", kFile | 0666}}));
    EXPECT_EQ(modeOf(dest_) & 07777, 0700u);
    if (geteuid() == 0) {
        EXPECT_EQ(modeOf(dest_ + "/open") & 07777, 0755u);
        EXPECT_EQ(modeOf(dest_ + "/open/file") & 07777, 0755u);
        EXPECT_EQ(modeOf(dest_ + "/made/deep/file") & 07777, 0644u);
        EXPECT_EQ(modeOf(dest_ + "/made/deep") & 022, 0u);
    } else {
        // An ordinary user's own files keep what the archive stores.
        EXPECT_EQ(modeOf(dest_ + "/open") & 07777, 0777u);
        EXPECT_EQ(modeOf(dest_ + "/open/file") & 07777, 0777u);
    }
}

// A side file's attributes go only onto a file this extraction wrote: a hard
// link planted at the destination keeps the file it points to untouched.
TEST_F(UnzipHandlerTest, SideFilesNeverReachFilesThatWereAlreadyThere) {
    const std::string outside = dir_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(outside + "/victim", "precious"));
    ASSERT_EQ(mkdir(dest_.c_str(), 0755), 0);
    ASSERT_EQ(link((outside + "/victim").c_str(), (dest_ + "/planted").c_str()), 0);
    const std::string side = appleDouble({{"com.apple.quarantine", "q"}});
    ASSERT_TRUE(extract({{"__MACOSX/._planted", side, kFile | 0644},
                         {"mine.txt", "m", kFile | 0644},
                         {"__MACOSX/._mine.txt", side, kFile | 0644}}));
    EXPECT_EQ(xattr(outside + "/victim", "user.com.apple.quarantine"), "<none>");
    EXPECT_TRUE(log_.contains("40 Attributes of __MACOSX/._planted not applied"));
    EXPECT_EQ(readFile(outside + "/victim"), "precious");
    // The archive's own file gets its attributes.
    EXPECT_EQ(xattr(dest_ + "/mine.txt", "user.com.apple.quarantine"), "q");
}

TEST_F(UnzipHandlerTest, CorruptedDataFails) {
    std::string data = "0123456789abcdefghij";
    makeZip(zip_, {{"f", data, kFile | 0644, 0}});
    std::string bytes = readFile(zip_);
    size_t at = bytes.find(data);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'X';
    writeFile(zip_, bytes);
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("does not match its CRC"));
}

// A damaged directory record in the middle of the archive must fail the
// extraction, not end it early as if the archive were complete; it is found
// before anything is written.
TEST_F(UnzipHandlerTest, DamagedDirectoryRecordFails) {
    makeZip(zip_, {{"first", "1", kFile | 0644}, {"second", "2", kFile | 0644}, {"third", "3", kFile | 0644}});
    std::string bytes = readFile(zip_);
    const std::string record("PK\x01\x02", 4);
    size_t at = bytes.find(record);
    ASSERT_NE(at, std::string::npos);
    at = bytes.find(record, at + 1);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = '\x09';  // the second record's signature no longer reads
    writeFile(zip_, bytes);
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused the archive " + zip_ + ": no central-directory record 2 at byte "))
        << log_.all();
    EXPECT_FALSE(pathExists(dest_ + "/first"));
}

TEST_F(UnzipHandlerTest, ArchivesThatCannotBeRead) {
    EXPECT_FALSE(handler_.extract((dir_ + "/missing.zip").c_str(), dest_.c_str(), false, -1));
    writeFile(zip_, "this is not a zip archive");
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_FALSE(handler_.extractAll(dest_.c_str(), false, -1));  // nothing open

    // An archive without entries (minizip refuses to open one at all).
    makeZip(zip_, {});
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
}

TEST_F(UnzipHandlerTest, NoDestinationMeansTheArchiveBaseName) {
    makeZip(zip_, {{"inside.txt", "i", kFile | 0644}});
    UnzipHandler handler(zip_.c_str());
    ASSERT_TRUE(handler.extract(zip_.c_str(), nullptr, false, -1));
    EXPECT_EQ(readFile(dir_ + "/archive/inside.txt"), "i");

    UnzipEntryInfo info;
    ASSERT_TRUE(handler.open(zip_.c_str()));
    ASSERT_TRUE(handler.getCurrentFileInfo(&info));
    EXPECT_STREQ(info.name, "inside.txt");
    EXPECT_EQ(info.unixMode, kFile | 0644);
    EXPECT_EQ(info.uncompressedSize, 1u);
    EXPECT_FALSE(info.isFolder);
}

TEST_F(UnzipHandlerTest, PlainFileInTheWayFailsAtOnce) {
    writeFile(dir_ + "/blocker", "file");
    EXPECT_FALSE(handler_.extract((makeZip(zip_, {{"a", "1", kFile | 0644}}), zip_.c_str()),
                                  (dir_ + "/blocker").c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Folder creation failed"));
    // A file where an entry needs a folder.
    writeFile(dir_ + "/blocked", "");
    mkdir(dest_.c_str(), 0755);
    writeFile(dest_ + "/sub", "file");
    EXPECT_FALSE(extract({{"sub/x", "1", kFile | 0644}}));
    EXPECT_EQ(clock_.totalSleptMs(), 0);
}

// Waiting does not make a name shorter: a folder that mkdir refuses for a
// reason that cannot clear fails at once. (Reasons that can clear are
// retried, as AnErrorThatCanClearIsRetried shows for files.)
TEST_F(UnzipHandlerTest, AFolderThatCannotBeMadeFailsAtOnce) {
    std::string tooLong = dir_ + "/" + std::string(300, 'n');
    EXPECT_FALSE(handler_.createDirectory(tooLong.c_str()));
    EXPECT_EQ(clock_.totalSleptMs(), 0);
    EXPECT_FALSE(log_.contains("10 Failed to create directory: ")) << log_.all();
    EXPECT_TRUE(log_.contains("40 Failed to create directory " + tooLong +
                              ": Error 36 File name too long, which waiting does not clear"))
        << log_.all();
    EXPECT_FALSE(handler_.createDirectory(""));
    EXPECT_FALSE(handler_.createDirectory(nullptr));
    // A link to a folder is not a folder.
    ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/dirlink").c_str()), 0);
    EXPECT_FALSE(handler_.createDirectory((dir_ + "/dirlink").c_str()));
}

}  // namespace

namespace {

// Every entry costs the disk something whatever the archive stores for it
// (an empty folder a whole block): the entries are capped, folders
// included, and an archive that declares more is refused before anything of
// it is made.
TEST_F(UnzipHandlerTest, EveryEntryCountsAgainstTheEntryCap) {
    platform::Settings::useValues({{"unzip.max_entries", "1000"}});
    std::vector<Entry> folders;
    for (int i = 0; i < 3000; ++i) folders.push_back({"d" + std::to_string(i) + "/", "", kDir | 0755, 0});
    EXPECT_FALSE(extract(folders));
    EXPECT_TRUE(log_.contains("Refused the archive: its 3000 entries exceed the limit of 1000 entries"));
    EXPECT_TRUE(handler_.exceededLimits());
    EXPECT_FALSE(pathExists(dest_ + "/d0"));

    // Up to the cap, folders, files and links alike, the archive is fine.
    folders.resize(997);
    folders.push_back({"f", "x", kFile | 0644});
    folders.push_back({"d0/g", "y", kFile | 0644});
    folders.push_back({"l", "f", kLink | 0777});
    log_.lines.clear();
    EXPECT_TRUE(extract(folders)) << (log_.lines.empty() ? "" : log_.lines.back());
    EXPECT_FALSE(handler_.exceededLimits());
    EXPECT_TRUE(S_ISDIR(modeOf(dest_ + "/d996")));
    EXPECT_EQ(readFile(dest_ + "/l"), "x");
}

// A name longer than the handler's 1,024-byte buffer, or with a zero byte
// in it, would be written under a cut name: such an entry is refused.
TEST_F(UnzipHandlerTest, NamesThatWouldBeCutAreRefused) {
    // 26 folders of 191 bytes and a file: 5,005 bytes.
    std::string longName;
    for (int i = 0; i < 26; ++i) longName += std::string(191, static_cast<char>('a' + i)) + "/";
    longName += std::string(5005 - longName.size(), 'z');
    ASSERT_EQ(longName.size(), 5005u);
    // A name whose 1,024th byte is "/": cut there it names a folder.
    std::string slashAtCut = std::string(200, 'p') + "/" + std::string(200, 'q') + "/" + std::string(200, 'r') + "/" +
                             std::string(200, 's') + "/" + std::string(219, 't');
    slashAtCut += "/data.bin";
    ASSERT_EQ(slashAtCut[1023], '/');
    struct Case {
        const char* what;
        std::string name;
        std::string absent;  // what a cut name would have made
    } cases[] = {
        {"5,005-byte name", longName, longName.substr(0, 1024)},
        {"1,024th byte a slash", slashAtCut, slashAtCut.substr(0, 1023)},
    };
    for (const Case& c : cases) {
        log_.lines.clear();
        EXPECT_FALSE(extract({{"before.txt", "b", kFile | 0644}, {c.name, "the data", kFile | 0644}})) << c.what;
        EXPECT_TRUE(log_.contains("Refused archive entry '" + c.name.substr(0, 1024) + "...': its name of " +
                                  std::to_string(c.name.size()) + " bytes is longer than 1024 bytes"))
            << c.what;
        EXPECT_FALSE(pathExists(dest_ + "/" + c.absent)) << c.what;
        EXPECT_FALSE(pathExists(dest_ + "/" + c.name.substr(0, c.name.find('/')))) << c.what;
        ASSERT_TRUE(TempFolder::remove(dest_));
    }

    // A zero byte inside the name: the bytes after it would be dropped.
    makeZip(zip_, {{"cut.txt#/../../elsewhere", "the data", kFile | 0644}});
    std::string bytes = readFile(zip_);
    for (char& ch : bytes) {
        if (ch == '#') ch = '\0';
    }
    ASSERT_TRUE(writeFile(zip_, bytes));
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused archive entry 'cut.txt': its name holds a zero byte"));
    EXPECT_FALSE(pathExists(dest_ + "/cut.txt"));

    // 1,024 bytes is the longest name kept.
    const std::string longest = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') +
                                "/" + std::string(250, 'd') + "/" + std::string(20, 'e');
    ASSERT_EQ(longest.size(), 1024u);
    ASSERT_TRUE(extract({{longest, "kept", kFile | 0644}}));
    EXPECT_EQ(readFile(dest_ + "/" + longest), "kept");
}

// Sets the encryption flag of every entry, in its local header and in its
// central-directory record.
void flagEncrypted(std::string& bytes) {
    const std::pair<std::string, size_t> headers[] = {{std::string("PK\x03\x04", 4), 6},
                                                      {std::string("PK\x01\x02", 4), 8}};
    for (const auto& h : headers) {
        for (size_t at = bytes.find(h.first); at != std::string::npos; at = bytes.find(h.first, at + 4)) {
            bytes[at + h.second] = static_cast<char>(bytes[at + h.second] | 1);
        }
    }
}

// No password is ever given: an entry whose encryption flag is set is
// refused before anything of it is written, for the reason the large-entry
// reader gives too.
TEST_F(UnzipHandlerTest, EncryptedEntriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"plain stored bytes under the flag", {{"secret.txt", "plain text", kFile | 0644, 0}}},
        {"deflated bytes under the flag", {{"secret.txt", std::string(5000, 'x'), kFile | 0644}}},
        {"a link under the flag", {{"secret.txt", "target", kLink | 0777}}},
    };
    for (const Case& c : cases) {
        makeZip(zip_, c.entries);
        std::string bytes = readFile(zip_);
        flagEncrypted(bytes);
        ASSERT_TRUE(writeFile(zip_, bytes));
        log_.lines.clear();
        EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << c.what;
        EXPECT_TRUE(log_.contains("Refused archive entry 'secret.txt': the entry is encrypted")) << c.what;
        EXPECT_FALSE(pathExists(dest_ + "/secret.txt")) << c.what;
    }

    // An entry encrypted for real, with a password.
    zipFile zf = zipOpen64(zip_.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info;
    memset(&info, 0, sizeof(info));
    info.external_fa = static_cast<uLong>(kFile | 0644) << 16;
    const std::string data = "what the password hides";
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    ASSERT_EQ(zipOpenNewFileInZip4_64(zf, "secret.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, "password", crc, 3 << 8, 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused archive entry 'secret.txt': the entry is encrypted"));
    EXPECT_FALSE(log_.contains("does not match its CRC"));
    EXPECT_FALSE(pathExists(dest_ + "/secret.txt"));
}

}  // namespace

namespace {

using testsupport::changeDirectorySize;
using testsupport::setDeclaredEntries;
using testsupport::setDeclaredEntries64;

bool isEmptyOrAbsent(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return true;
    int names = 0;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++names;
    }
    closedir(d);
    return names == 0;
}

// An archive of `count` empty stored files (f0, f1...) whose end record
// declares `declared` entries, written directly: the ZIP library takes long
// over tens of thousands of entries.
std::string emptyFilesZip(uint32_t count, uint16_t declared) {
    using testsupport::sparsezip::put16;
    using testsupport::sparsezip::put32;
    std::string local, central;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        const uint32_t at = static_cast<uint32_t>(local.size());
        for (std::string* s : {&local, &central}) {
            put32(*s, s == &local ? 0x04034b50 : 0x02014b50);
            if (s == &central) put16(*s, (3 << 8) | 10);  // made on unix
            put16(*s, 10);                                // version needed
            put16(*s, 0);                                 // flags
            put16(*s, 0);                                 // stored
            put16(*s, 0);                                 // time
            put16(*s, 0x21);                              // date
            put32(*s, 0);                                 // CRC of nothing
            put32(*s, 0);
            put32(*s, 0);
            put16(*s, static_cast<uint32_t>(name.size()));
            put16(*s, 0);  // extra field
            if (s == &central) {
                put16(*s, 0);  // comment
                put16(*s, 0);  // disk
                put16(*s, 0);  // internal attributes
                put32(*s, (kFile | 0644u) << 16);
                put32(*s, at);
            }
            *s += name;
        }
    }
    std::string zip = local + central;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, declared);
    put16(zip, declared);
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, static_cast<uint32_t>(local.size()));
    put16(zip, 0);
    return zip;
}

// The ZIP library walks only as many entries as the end record declares and
// reads the directory where that record puts it: an archive whose directory
// holds other entries, or lies elsewhere, would be extracted in part and
// reported complete. It is refused before anything is written, once.
TEST_F(UnzipHandlerTest, ADirectoryThatDisagreesWithItsEndRecordIsRefusedBeforeAnythingIsWritten) {
    const std::vector<Entry> entries = {{"a", "1", kFile | 0644},
                                        {"b", "2", kFile | 0644},
                                        {"c/", "", kDir | 0755},
                                        {"c/d", "4", kFile | 0644},
                                        {"e", "5", kFile | 0644}};
    makeZip(zip_, entries);
    const std::string whole = readFile(zip_);
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;
    };
    std::vector<Case> cases = {
        {"fewer entries declared than held", whole, "the end record declares 3 entries, the central directory holds 5"},
        {"more entries declared than held", whole, "the end record declares 7 entries, the central directory holds 5"},
        {"directory ten bytes short of the end record", whole, "which does not end where the end record begins"},
        {"bytes before the archive", "MZ" + std::string(14, '\0') + whole,
         "which does not end where the end record begins"},
    };
    ASSERT_TRUE(setDeclaredEntries(cases[0].bytes, 3));
    ASSERT_TRUE(setDeclaredEntries(cases[1].bytes, 7));
    ASSERT_TRUE(changeDirectorySize(cases[2].bytes, -10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(zip_, c.bytes));
        log_.lines.clear();
        EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
        EXPECT_TRUE(log_.contains("50 Refused the archive " + zip_ + ": ")) << log_.all();
        EXPECT_TRUE(log_.contains(c.why)) << log_.all();
        EXPECT_TRUE(isEmptyOrAbsent(dest_));
        EXPECT_TRUE(handler_.wouldFailAgain());
        EXPECT_FALSE(handler_.exceededLimits());
    }

    // The archive as made extracts whole.
    ASSERT_TRUE(writeFile(zip_, whole));
    ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << log_.all();
    EXPECT_EQ(readFile(dest_ + "/c/d"), "4");
    EXPECT_EQ(readFile(dest_ + "/e"), "5");
    EXPECT_FALSE(handler_.wouldFailAgain());
}

// The same in the ZIP64 form, whose end record's counts are 64-bit.
TEST_F(UnzipHandlerTest, AZip64DirectoryMustHoldWhatItsEndRecordDeclares) {
    ASSERT_TRUE(testsupport::writeSparseZip(
        zip_, {{"one", 10, kFile | 0644, "1"}, {"two", 20, kFile | 0644, "2"}, {"three", 30, kFile | 0644, "3"}}));
    const std::string whole = readFile(zip_);
    std::string bytes = whole;
    ASSERT_TRUE(setDeclaredEntries64(bytes, 2));
    ASSERT_TRUE(writeFile(zip_, bytes));
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("Refused the archive " + zip_ +
                              ": the ZIP64 end record declares 2 entries, the central directory holds 3"))
        << log_.all();
    EXPECT_TRUE(isEmptyOrAbsent(dest_));

    ASSERT_TRUE(writeFile(zip_, whole));
    ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << log_.all();
    EXPECT_EQ(readFile(dest_ + "/three"), std::string(29, '\0') + "3");
}

// Tens of thousands of entries behind an end record that declares 100: the
// first 100 would be extracted and the rest dropped without a word.
TEST_F(UnzipHandlerTest, EntriesBeyondTheDeclaredCountAreNotDroppedSilently) {
    ASSERT_TRUE(writeFile(zip_, emptyFilesZip(60000, 100)));
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains(
        "Refused the archive: it holds more than the limit of 50000 entries (its end record declares 100)"))
        << log_.all();
    EXPECT_TRUE(handler_.exceededLimits());
    EXPECT_TRUE(isEmptyOrAbsent(dest_));

    platform::Settings::useValues({{UnzipHandler::kMaxEntriesKey, "100000"}});
    ASSERT_TRUE(writeFile(zip_, emptyFilesZip(70000, 100)));
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("the end record declares 100 entries, the central directory holds 70000")) << log_.all();
    EXPECT_TRUE(isEmptyOrAbsent(dest_));

    // Declared as held, they are all there.
    ASSERT_TRUE(writeFile(zip_, emptyFilesZip(300, 300)));
    ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << log_.all();
    EXPECT_TRUE(pathExists(dest_ + "/f299"));
}

// A folder and a file of the same name, a file where a folder belongs, a
// name too long: waiting changes nothing, so there is no retry and the
// handler says another attempt would fail too.
TEST_F(UnzipHandlerTest, AFileThatCanNeverBeMadeFailsWithoutRetries) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string why;
    } cases[] = {
        {"a folder, then a file of its name",
         {{"x/", "", kDir | 0755}, {"x", "data", kFile | 0644}},
         "Cannot open file '" + dest_ + "/x' for writing: Error 21 "},
        {"a file, then a file below it",
         {{"x", "data", kFile | 0644}, {"x/y", "z", kFile | 0644}},
         "Failed to CreateFilePath"},
        {"a name too long for the file system",
         {{std::string(300, 'n'), "data", kFile | 0644}},
         "Cannot open file '" + dest_ + "/" + std::string(300, 'n') + "' for writing: Error 36 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TempFolder::remove(dest_));
        log_.lines.clear();
        const int64_t slept = clock_.totalSleptMs();
        EXPECT_FALSE(extract(c.entries));
        EXPECT_EQ(clock_.totalSleptMs(), slept);
        EXPECT_FALSE(log_.contains("10 Failed to open file")) << log_.all();
        EXPECT_TRUE(log_.contains(c.why)) << log_.all();
        EXPECT_TRUE(handler_.wouldFailAgain());
        EXPECT_FALSE(handler_.exceededLimits());
    }
}

// An error that can clear is still retried: a file that cannot be replaced
// while it is busy (a mount point), unmounted during the second wait.
class UnmountingClock : public TestClock {
public:
    explicit UnmountingClock(const std::string& mountPoint) : mountPoint_(mountPoint) {}
    void sleepMs(int64_t ms) override {
        TestClock::sleepMs(ms);
        if (++sleeps == 2) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    int sleeps = 0;

private:
    std::string mountPoint_;
};

TEST_F(UnzipHandlerTest, AnErrorThatCanClearIsRetried) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the busy file is a bind mount";
    // A mount namespace of this test's own, so that nobody else sees the mount.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace here: " << strerror(errno);
    }
    ASSERT_EQ(mkdir(dest_.c_str(), 0755), 0);
    const std::string busy = dest_ + "/f";
    ASSERT_TRUE(writeFile(busy, "old"));
    ASSERT_TRUE(writeFile(dir_ + "/mounted", "mounted"));
    ASSERT_EQ(mount((dir_ + "/mounted").c_str(), busy.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    makeZip(zip_, {{"f", "data", kFile | 0644}});
    UnmountingClock clock(busy);
    handler_.setClock(clock);
    const bool ok = handler_.extract(zip_.c_str(), dest_.c_str(), false, -1);
    umount2(busy.c_str(), MNT_DETACH);  // whatever happened
    EXPECT_TRUE(ok) << log_.all();
    EXPECT_EQ(readFile(busy), "data");
    EXPECT_EQ(readFile(dir_ + "/mounted"), "mounted");
    EXPECT_EQ(clock.totalSleptMs(), 200);
    int retries = 0;
    for (const std::string& l : log_.lines) {
        if (l.rfind("10 Failed to open file : " + busy + " with code Error 16 ", 0) == 0) ++retries;
    }
    EXPECT_EQ(retries, 2) << log_.all();
    EXPECT_FALSE(handler_.wouldFailAgain());
}

}  // namespace

namespace {

uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An entry is written whole or the archive fails: data that ends before the
// size both its headers declare, or does not match the CRC they declare,
// fails the extraction as a damaged archive (another attempt would find the
// same bytes), whatever kind of entry it is. A file that failed keeps the
// mode it was made with rather than the one its entry stores.
TEST_F(UnzipHandlerTest, AnEntryWhoseDataDisagreesWithItsHeadersFails) {
    const std::string declared = "seventeen bytes!!";  // what both headers declare
    ASSERT_EQ(declared.size(), 17u);
    const std::string side = appleDouble({{"com.apple.quarantine", "q"}});
    const std::string sideDeclared = side + std::string(8, '\0');
    const std::string sideSize = std::to_string(side.size());
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // the last entry's headers are changed
        std::string declared;        // to declare the size and CRC of these bytes
        std::string why;
    } cases[] = {
        {"deflated data that ends early",
         {{"f", declared.substr(0, 9), kFile | 0755}},
         declared,
         "Data of entry f holds 9 bytes, not the 17 bytes its headers declare"},
        {"stored data that ends early",
         {{"f", declared.substr(0, 9), kFile | 0755, 0}},
         declared,
         "Data of entry f holds 9 bytes, not the 17 bytes its headers declare"},
        {"no data at all", {{"f", "", kFile | 0755}}, declared, "Data of entry f holds 0 bytes, not the 17 bytes"},
        {"data of the declared size but not of its CRC",
         {{"f", "SEVENTEEN BYTES!!", kFile | 0755}},
         declared,
         "Data of entry f does not match its CRC"},
        {"stored data of the declared size but not of its CRC",
         {{"f", "SEVENTEEN BYTES!!", kFile | 0755, 0}},
         declared,
         "Data of entry f does not match its CRC"},
        {"a link whose target ends early",
         {{"l", declared.substr(0, 9), kLink | 0777}},
         declared,
         "Data of entry l holds 9 bytes, not the 17 bytes its headers declare"},
        {"a link whose target does not match its CRC",
         {{"l", "SEVENTEEN BYTES!!", kLink | 0777}},
         declared,
         "Data of entry l does not match its CRC"},
        {"a side file that does not match its CRC",
         {{"f", "x", kFile | 0644}, {"__MACOSX/._f", side, kFile | 0644}},
         appleDouble({{"com.apple.quarantine", "Q"}}),
         "Data of entry __MACOSX/._f does not match its CRC"},
        {"a side file that ends early",
         {{"f", "x", kFile | 0644}, {"__MACOSX/._f", side, kFile | 0644}},
         sideDeclared,
         "Data of entry __MACOSX/._f holds " + sideSize + " bytes, not the " + std::to_string(sideDeclared.size()) +
             " bytes its headers declare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TempFolder::remove(dest_));
        makeZip(zip_, c.entries);
        std::string bytes = readFile(zip_);
        const Entry& last = c.entries.back();
        ASSERT_TRUE(testsupport::setDeclaredData(bytes, last.name, static_cast<uint32_t>(c.declared.size()),
                                                 crcOf(c.declared)));
        ASSERT_TRUE(writeFile(zip_, bytes));
        log_.lines.clear();
        EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
        EXPECT_TRUE(log_.contains("50 " + c.why)) << log_.all();
        EXPECT_TRUE(handler_.wouldFailAgain());
        EXPECT_FALSE(handler_.exceededLimits());
        const std::string path = dest_ + "/" + last.name;
        if ((last.mode & 0170000) == kLink) {
            EXPECT_FALSE(pathExists(path));
        } else if (last.name == "__MACOSX/._f") {
            EXPECT_EQ(xattr(dest_ + "/f", "user.com.apple.quarantine"), "<none>");
        } else if (pathExists(path)) {
            EXPECT_EQ(modeOf(path) & 07777, 0600u);
        }
    }

    // Made as they are, the same entries extract whole.
    makeZip(zip_, {{"f", declared, kFile | 0755}, {"l", "f", kLink | 0777}, {"__MACOSX/._f", side, kFile | 0644}});
    ASSERT_TRUE(TempFolder::remove(dest_));
    ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << log_.all();
    EXPECT_EQ(readFile(dest_ + "/f"), declared);
    EXPECT_EQ(modeOf(dest_ + "/f") & 07777, 0755u);
    EXPECT_EQ(readFile(dest_ + "/l"), declared);
    EXPECT_EQ(xattr(dest_ + "/f", "user.com.apple.quarantine"), "q");
    EXPECT_FALSE(handler_.wouldFailAgain());

    // An entry read by the large-entry reader (ZIP64 sizes) that does not
    // match its CRC is a damaged archive as well.
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, {{"big", 1000, kFile | 0755, "end"}}));
    std::string bytes = readFile(zip_);
    ASSERT_TRUE(testsupport::setDeclaredData(bytes, "big", 0xffffffffu, crcOf("not the data")));
    ASSERT_TRUE(writeFile(zip_, bytes));
    ASSERT_TRUE(TempFolder::remove(dest_));
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(log_.contains("50 Data of entry big does not match its CRC")) << log_.all();
    EXPECT_TRUE(handler_.wouldFailAgain());
    EXPECT_EQ(modeOf(dest_ + "/big") & 07777, 0600u);

    // So is one whose data runs past the size its ZIP64 field declares.
    ASSERT_TRUE(testsupport::writeSparseZip(zip_, {{"big", 1000, kFile | 0755, "end", true}}));
    bytes = readFile(zip_);
    const size_t record = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(record, std::string::npos);
    testsupport::zipend::set32(bytes, record + 46 + 3 + 4, 900);  // past the name, the field's id and size
    ASSERT_TRUE(writeFile(zip_, bytes));
    ASSERT_TRUE(TempFolder::remove(dest_));
    log_.lines.clear();
    EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
    EXPECT_TRUE(
        log_.contains("50 Data of entry big does not match its CRC: the entry's data runs past its declared size"))
        << log_.all();
    EXPECT_TRUE(handler_.wouldFailAgain());
}

}  // namespace

namespace {

// A ZIP64 archive has two end records: the ZIP library reads the ZIP64 one,
// other readers may read the classic one. Every field of the classic record
// that does not defer to the ZIP64 record (0xFFFF, 0xFFFFFFFF) must say what
// the ZIP64 record says, or the archive is refused before anything is
// written, once, saying what disagrees; so is an archive whose end records
// the ZIP library would refuse only as damaged, without saying why.
TEST_F(UnzipHandlerTest, EndRecordsThatDisagreeAreRefusedSayingWhatDisagrees) {
    ASSERT_TRUE(testsupport::writeSparseZip(
        zip_, {{"one", 10, kFile | 0644, "1"}, {"two", 20, kFile | 0644, "2"}, {"three", 30, kFile | 0644, "3"}}));
    const std::string zip64 = readFile(zip_);
    uint32_t size = 0, offset = 0;
    ASSERT_TRUE(testsupport::zip64DirectoryPlace(zip64, size, offset));
    const size_t zip64End = testsupport::zipend::find(zip64, true);
    makeZip(zip_, {{"a", "1", kFile | 0644}, {"b", "2", kFile | 0644}});
    const std::string classic = readFile(zip_);
    const size_t classicEnd = testsupport::zipend::find(classic, false);
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;
    };
    std::vector<Case> cases = {
        {"the end record declares an entry less than the ZIP64 end record", zip64,
         "the end record gives 2 as its count of entries on this disk, the ZIP64 end record 3"},
        {"the end record's directory is a byte shorter", zip64,
         "the end record gives " + std::to_string(size - 1) +
             " as its size of the central directory, the ZIP64 "
             "end record " +
             std::to_string(size)},
        {"the end record's directory starts a byte later", zip64,
         "the end record gives " + std::to_string(offset + 1) +
             " as its offset of the central directory, the "
             "ZIP64 end record " +
             std::to_string(offset)},
        {"the end record is on another disk", zip64,
         "the end record gives 1 as its number of this disk, the ZIP64 end record 0"},
        {"the locator points to the central directory", zip64,
         "its ZIP64 end-record locator points to byte " + std::to_string(offset) +
             ", where no ZIP64 end record begins"},
        {"a ZIP64 end record whose two counts differ", zip64,
         "the ZIP64 end record declares 2 entries on this disk and 3 in all"},
        {"a directory ten bytes longer than the end record says", classic,
         "the end record at byte " + std::to_string(classicEnd) + " puts a central directory of " +
             std::to_string(testsupport::zipend::get32(classic, classicEnd + 12) + 10) + " bytes at byte " +
             std::to_string(testsupport::zipend::get32(classic, classicEnd + 16)) +
             ", which does not end where the end record begins"},
        {"an end record whose two counts differ", classic,
         "the end record declares 2 entries on this disk and 3 in all"},
    };
    ASSERT_TRUE(testsupport::setDeclaredEntries(cases[0].bytes, 2));
    ASSERT_TRUE(testsupport::setDirectoryPlace(cases[1].bytes, size - 1, 0xffffffffu));
    ASSERT_TRUE(testsupport::setDirectoryPlace(cases[2].bytes, 0xffffffffu, offset + 1));
    ASSERT_TRUE(testsupport::setEndRecordDisk(cases[3].bytes, 1));
    ASSERT_TRUE(testsupport::setZip64EndOffset(cases[4].bytes, offset));
    testsupport::zipend::set32(cases[5].bytes, zip64End + 24, 2);
    ASSERT_TRUE(testsupport::changeDirectorySize(cases[6].bytes, 10));
    testsupport::zipend::set16(cases[7].bytes, classicEnd + 10, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(zip_, c.bytes));
        log_.lines.clear();
        EXPECT_FALSE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1));
        EXPECT_TRUE(log_.contains("50 Refused the archive " + zip_ + ": " + c.why)) << log_.all();
        EXPECT_FALSE(log_.contains("not a ZIP archive or damaged")) << log_.all();
        EXPECT_TRUE(isEmptyOrAbsent(dest_));
        EXPECT_TRUE(handler_.wouldFailAgain());
        EXPECT_FALSE(handler_.exceededLimits());
    }

    // End records that agree, whether the classic one defers to the ZIP64
    // one or repeats its values, are extracted.
    std::string repeated = zip64;
    ASSERT_TRUE(testsupport::setDeclaredEntries(repeated, 3));
    ASSERT_TRUE(testsupport::setDirectoryPlace(repeated, size, offset));
    for (const std::string& bytes : {zip64, repeated}) {
        ASSERT_TRUE(writeFile(zip_, bytes));
        ASSERT_TRUE(TempFolder::remove(dest_));
        ASSERT_TRUE(handler_.extract(zip_.c_str(), dest_.c_str(), false, -1)) << log_.all();
        EXPECT_EQ(readFile(dest_ + "/three"), std::string(29, '\0') + "3");
    }
}

}  // namespace
