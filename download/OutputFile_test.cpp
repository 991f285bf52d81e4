// ctest-labels: unit concurrency
#include "download/OutputFile.h"
#include "download/EngineTestHome.h"
#include "download/VizFileUtils.h"
#include "platform/DiskQuota.h"
#include "testing/support/TempFolder.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// The result is kept in a static, so the call runs once when the test program loads.
static auto* env = engine_test::homeEnvironment();

namespace {

using testsupport::readFile;

// A quota that binds the caller even when it is root.
class FakeQuota : public platform::DiskQuota {
public:
    // Each field supplies one answer of the fake. `asked` counts calls to `userQuotasEnabled`, so
    // a test can prove that an exempt caller is never asked.
    bool callerExempt() override { return exempt; }
    int userQuotasEnabled(const std::string&, bool& enabled) override {
        ++asked;
        enabled = on;
        return enabledError;
    }
    int userQuota(const std::string&, platform::DiskQuotaRecord& out) override {
        out = record;
        return recordError;
    }
    bool exempt = false;
    bool on = true;
    int enabledError = 0;
    int recordError = 0;
    int asked = 0;
    platform::DiskQuotaRecord record;
};

// Installs the fake for one scope and resets it to nullptr at the end, so later tests such as
// DiskQuotaDefault see the default.
class QuotaScope {
public:
    explicit QuotaScope(platform::DiskQuota* q) { platform::DiskQuota::setCurrent(q); }
    ~QuotaScope() { platform::DiskQuota::setCurrent(nullptr); }
};

class OutputFileTest : public ::testing::Test {
protected:
    // `open` never creates a file, so each test gets a fresh folder that already holds an empty
    // temporary file.
    void SetUp() override {
        dir = engine_test::makeTempFolder("outfile");
        path = dir + "/f.bin.prvdownload";
        int err = 0;
        ASSERT_TRUE(vizCreateLocalFile(path, &err));
    }
    void TearDown() override { engine_test::removeTree(dir); }
    std::string dir;
    std::string path;
};

// A small tmpfs for the full-disk cases; skipped where mounting is not allowed.
class SmallVolume {
public:
    // Mounting needs privileges. When it fails, `mounted_` stays false and the full-disk tests
    // skip. The lazy unmount runs after the file objects declared later are destroyed.
    explicit SmallVolume(const std::string& at) : at_(at) {
        mkdir(at_.c_str(), 0755);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallVolume() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

}  // namespace

// The test clock records sleeps instead of waiting. A total of 500 proves one retry pause, and
// 10030 is the code when no quota applies.
TEST_F(OutputFileTest, OpeningAMissingFileTriesTwiceThenFails) {
    TestClock clock;
    OutputFile f(clock);
    EXPECT_FALSE(f.open(dir + "/missing"));
    EXPECT_EQ(500, clock.totalSleptMs());
    FileErrorInfo info;
    f.getErrorInfo(info);
    EXPECT_EQ(1, info.hasError);
    EXPECT_EQ(10030, info.errorCode);
    // The file is not created by the attempt.
    EXPECT_FALSE(vizFileExists(dir + "/missing"));
}

// With no handle, `writeAt` fails and leaves the record untouched. `writeSegment` then replaces
// only the message.
TEST_F(OutputFileTest, WritingWithoutAHandleKeepsTheErrorRecord) {
    OutputFile f;
    const char data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(f.writeAt(0, data, 4));
    FileErrorInfo info;
    f.getErrorInfo(info);
    EXPECT_EQ(0, info.hasError);
    EXPECT_EQ(0, info.errorCode);
    EXPECT_EQ("", info.errorMessage);
    EXPECT_FALSE(f.writeSegment(0, data, 4));
    f.getErrorInfo(info);
    EXPECT_EQ(0, info.hasError);
    EXPECT_EQ("Failed to write the segment in the file which is to be downloaded", info.errorMessage);
    char back[4];
    EXPECT_FALSE(f.readAt(0, back, 4));
}

// Writing at 10 before writing at 0 leaves bytes 5 to 9 as a hole, which reads back as zeros in
// the final check.
TEST_F(OutputFileTest, WritesAndReadsAtOffsets) {
    OutputFile f;
    ASSERT_TRUE(f.open(path));
    EXPECT_EQ(path, f.getPath());
    ASSERT_TRUE(f.writeAt(10, "world", 5));
    ASSERT_TRUE(f.writeSegment(0, "hello", 5));
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_TRUE(f.readAt(0, buf, 5));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));
    // Reading past the end gives what there is and leaves the rest.
    ASSERT_TRUE(f.readAt(12, buf, 8));
    EXPECT_EQ(0, memcmp(buf, "rldlo", 5));  // "rld" read, "lo" from before
    char* tail = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(f.readToEnd(&tail, &length, 10));
    ASSERT_EQ(5u, length);
    EXPECT_STREQ("world", tail);
    delete[] tail;
    // An offset past the end still returns an allocated buffer that holds only the terminator.
    ASSERT_TRUE(f.readToEnd(&tail, &length, 100));
    EXPECT_EQ(0u, length);
    EXPECT_EQ('\0', tail[0]);
    delete[] tail;
    EXPECT_TRUE(f.close());
    // Closing twice is harmless because the descriptor is already -1.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(std::string("hello\0\0\0\0\0world", 15), readFile(path));
}

// Thread t writes chunk c*4+t, so the threads' chunks interleave. Chunk i must hold 'a'+i%4 across
// all 1,048,576 bytes.
TEST_F(OutputFileTest, ConcurrentWritersNeverMix) {
    OutputFile f;
    ASSERT_TRUE(f.open(path));
    const int kThreads = 4, kChunks = 64, kChunk = 4096;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> data(kChunk, static_cast<char>('a' + t));
            for (int c = 0; c < kChunks; ++c)
                ASSERT_TRUE(f.writeSegment(static_cast<uint64_t>(c * kThreads + t) * kChunk, data.data(), kChunk));
        });
    }
    for (auto& th : threads) th.join();
    f.close();
    const std::string all = readFile(path);
    ASSERT_EQ(static_cast<size_t>(kThreads * kChunks * kChunk), all.size());
    for (size_t i = 0; i < all.size(); i += kChunk) {
        const char want = static_cast<char>('a' + (i / kChunk) % kThreads);
        ASSERT_EQ(std::string(kChunk, want), all.substr(i, kChunk)) << i;
    }
}

// 512 KiB cannot fit on a 256 KiB volume. The code must be 10020 whether the write fails with
// ENOSPC or stops at 0 bytes, and `writeSegment` replaces the message.
TEST_F(OutputFileTest, FullVolumeGivesTheDiskFullCode) {
    SmallVolume volume(dir + "/small");
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a small volume here";
    const std::string file = dir + "/small/f.bin";
    int err = 0;
    ASSERT_TRUE(vizCreateLocalFile(file, &err));
    OutputFile f;
    ASSERT_TRUE(f.open(file));
    std::vector<char> data(512 * 1024, 'z');
    EXPECT_FALSE(f.writeSegment(0, data.data(), static_cast<uint32_t>(data.size())));
    FileErrorInfo info;
    f.getErrorInfo(info);
    EXPECT_EQ(1, info.hasError);
    EXPECT_EQ(10020, info.errorCode);
    EXPECT_EQ("Failed to write the segment in the file which is to be downloaded", info.errorMessage);
}

// Growing to 64 KiB fits. Growing to 100 MiB exceeds the free space, so the call fails with 10020
// and the file is gone afterwards.
TEST_F(OutputFileTest, GrowingBeyondTheFreeSpaceFailsEarly) {
    SmallVolume volume(dir + "/small");
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a small volume here";
    const std::string file = dir + "/small/f.bin";
    int err = 0;
    ASSERT_TRUE(vizCreateLocalFile(file, &err));
    int code = 0;
    ASSERT_TRUE(vizTruncateFile(file, 64 * 1024, &code, false));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(64 * 1024, st.st_size);

    EXPECT_FALSE(vizTruncateFile(file, 100ull * 1024 * 1024, &code, false));
    EXPECT_EQ(10020, code);
    EXPECT_FALSE(vizFileExists(file));
}

TEST_F(OutputFileTest, TruncatingAFileThatCannotBeOpenedFails) {
    int code = 0;
    EXPECT_FALSE(vizTruncateFile(dir + "/missing", 10, &code, false));
    EXPECT_EQ(10030, code);
    // Shrinking an existing file works.
    ASSERT_TRUE(vizTruncateFile(path, 100, &code, false));
    ASSERT_TRUE(vizTruncateFile(path, 10, &code, false));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(10, st.st_size);
}

// The hard limit is 10,000,000 and 4,000,000 bytes are used, so 6,000,000 are left. Asking for
// exactly 6,000,000 fails, so the room must be strictly more than the request.
TEST_F(OutputFileTest, QuotaDecidesTheFileErrorCode) {
    FakeQuota quota;
    QuotaScope scope(&quota);
    // Soft limit 0, hard limit 10 MB, 4 MB in use: 6 MB left.
    quota.record.hardLimitBytes = 10000000;
    quota.record.usedBytes = 4000000;
    uint64_t available = 0;
    EXPECT_EQ(1, util_GetQuotaSize(dir, available));
    EXPECT_EQ(6000000u, available);
    int flag = 7;
    EXPECT_TRUE(vizHasFreeSpace(path, 5000000, &flag));
    EXPECT_EQ(0, flag);
    EXPECT_FALSE(vizHasFreeSpace(path, 6000000, &flag));

    // With the quota spent, a failed open is a full disk.
    quota.record.usedBytes = 10000000;
    TestClock clock;
    OutputFile f(clock);
    EXPECT_FALSE(f.open(dir + "/missing"));
    FileErrorInfo info;
    f.getErrorInfo(info);
    EXPECT_EQ(10020, info.errorCode);
    int code = 0;
    EXPECT_FALSE(vizTruncateFile(path, 4096, &code, false));
    EXPECT_EQ(10020, code);
}

// The soft limit counts first: 8000 minus 1000 in use gives 7000. At 9000 in use the result is 0,
// not a wrap-around. No limits, quotas off, or ENOTSUP each return 0, while EIO returns -1 and
// makes `vizHasFreeSpace` fail.
TEST_F(OutputFileTest, QuotaCases) {
    FakeQuota quota;
    QuotaScope scope(&quota);
    uint64_t available = 5;

    quota.record.softLimitBytes = 8000;
    quota.record.hardLimitBytes = 9000;
    quota.record.usedBytes = 1000;
    EXPECT_EQ(1, util_GetQuotaSize(dir, available));
    EXPECT_EQ(7000u, available);  // the soft limit counts first

    quota.record.usedBytes = 9000;
    EXPECT_EQ(1, util_GetQuotaSize(dir, available));
    EXPECT_EQ(0u, available);

    quota.record = platform::DiskQuotaRecord();  // no limits set
    EXPECT_EQ(0, util_GetQuotaSize(dir, available));

    quota.on = false;
    EXPECT_EQ(0, util_GetQuotaSize(dir, available));

    quota.on = true;
    quota.enabledError = ENOTSUP;
    EXPECT_EQ(0, util_GetQuotaSize(dir, available));
    quota.enabledError = EIO;
    EXPECT_EQ(-1, util_GetQuotaSize(dir, available));
    int flag = 0;
    EXPECT_FALSE(vizHasFreeSpace(path, 1, &flag));
    quota.enabledError = 0;
    quota.recordError = EIO;
    EXPECT_EQ(-1, util_GetQuotaSize(dir, available));

    // An exempt caller (root) is not asked at all.
    quota.exempt = true;
    quota.asked = 0;
    available = 5;
    EXPECT_EQ(0, util_GetQuotaSize(dir, available));
    EXPECT_EQ(5u, available);
    EXPECT_EQ(0, quota.asked);
}

// With no fake installed, the default reports that quotas are off and that no quota applies.
TEST(DiskQuotaDefault, SaysNoQuota) {
    uint64_t available = 3;
    EXPECT_EQ(0, util_GetQuotaSize("/", available));
    bool enabled = true;
    EXPECT_EQ(0, platform::DiskQuota::current().userQuotasEnabled("/", enabled));
    EXPECT_FALSE(enabled);
}
