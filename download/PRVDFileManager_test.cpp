/*
 * Exercises the meta-file manager against its on-disk layout. It checks golden bytes for a fresh
 * file and for written records, round trips through a second manager as a resume does, and bounded
 * reads of the headers block. It also covers damaged records, wrong magics and malformed header
 * blocks. Each test gets a temporary folder holding an empty private meta file, created in SetUp
 * and removed in TearDown. The permission and link tests use stat, chmod, truncate and symlink, so
 * they assume a POSIX file system.
 */
#include "download/PRVDFileManager.h"
#include "download/EngineTestHome.h"
#include "download/VizFileUtils.h"
#include "testing/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Obtained once during static initialisation, before any test body runs.
static auto* env = engine_test::homeEnvironment();

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Builds one expected record the way writeRecord formats it: blanks up to 20 columns, the digits,
// a line feed; record("1048576") has 13 blanks.
std::string record(const char* digits) {
    std::string r(20 - strlen(digits), ' ');
    return r + digits + "\n";
}

// Six entries for 5 MiB in 2 MiB segments; 5242880 / 2097152 = 2 in integer division, so n = 2 and
// there are three records.
std::map<std::string, std::string> headersFor5MiB() {
    return {
        {"FILE_SIZE", "5242880"},        {"SEGMENT_SIZE", "2097152"},
        {"ETAG", "\"abc-123\""},         {"SERVER_PATH", "http://127.0.0.1:8080/pkg/f.bin"},
        {"DOWNLOAD_START_ADDRESS", "0"}, {"NO_Of_BYTES_TO_DOWNLOAD", "5242880"},
    };
}

// The expected block for those headers: entries sorted by key as std::map orders them, not in the
// order listed above.
const char* const kBlock5MiB =
    "<headers>"
    "@START@DOWNLOAD_START_ADDRESS{|}0@END@"
    "@START@ETAG{|}\"abc-123\"@END@"
    "@START@FILE_SIZE{|}5242880@END@"
    "@START@NO_Of_BYTES_TO_DOWNLOAD{|}5242880@END@"
    "@START@SEGMENT_SIZE{|}2097152@END@"
    "@START@SERVER_PATH{|}http://127.0.0.1:8080/pkg/f.bin@END@"
    "</headers>";

class PRVDFileManagerTest : public ::testing::Test {
protected:
    // Every test starts from an existing empty file created private, since open only opens a file
    // that already exists.
    void SetUp() override {
        dir = engine_test::makeTempFolder("prvd");
        path = dir + "/f.bin.prvdownload.prvd";
        int err = 0;
        ASSERT_TRUE(vizCreatePrivateFile(path, &err));
    }
    void TearDown() override { engine_test::removeTree(dir); }
    std::string dir;
    std::string path;
};

}  // namespace

// A fresh meta file for 5 MiB in 2 MiB segments: n = 2, records at 18, 39
// and 60, the headers block at 81.
TEST_F(PRVDFileManagerTest, FreshFileGoldenBytes) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    ASSERT_TRUE(m.writePRVDMetaInfoString(headersFor5MiB(), 5242880 / 2097152));
    m.close();

    std::string expected = "Tarvo_Download_001\n";
    // NULs fill offsets 19 to 80, 62 bytes, because none of the three record slots was written.
    expected += std::string(81 - expected.size(), '\0');
    expected += kBlock5MiB;
    EXPECT_EQ(expected, readFile(path));
}

TEST_F(PRVDFileManagerTest, RecordsGoldenBytesAndRoundTrip) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    ASSERT_TRUE(m.writePRVDMetaInfoString(headersFor5MiB(), 2));
    ASSERT_TRUE(m.writeRecord(0, 2097152));
    ASSERT_TRUE(m.writeRecord(1, 1048576));
    ASSERT_TRUE(m.writeRecord(2, 262144));
    m.close();

    // Record 0 overwrites the magic's line feed, so the magic runs straight into the first
    // record's blanks.
    const std::string expected =
        std::string("Tarvo_Download_001") + record("2097152") + record("1048576") + record("262144") + kBlock5MiB;
    EXPECT_EQ(expected, readFile(path));
    // One MiB is thirteen blanks, seven digits and a line feed.
    EXPECT_EQ(std::string(13, ' ') + "1048576\n", readFile(path).substr(39, 21));

    // Read back after a restart, as a resume does.
    PRVDFileManager again;
    ASSERT_TRUE(again.open(path));
    EXPECT_TRUE(again.verifyHeader());
    // Seeded with 99 so that a read leaving n untouched would show.
    uint32_t n = 99;
    ASSERT_TRUE(again.readRecord(0, n));
    EXPECT_EQ(2097152u, n);
    ASSERT_TRUE(again.readRecord(1, n));
    EXPECT_EQ(1048576u, n);
    ASSERT_TRUE(again.readRecord(2, n));
    EXPECT_EQ(262144u, n);
    std::map<std::string, std::string> headers;
    ASSERT_TRUE(again.readMetaInfo(headers));
    EXPECT_EQ(headersFor5MiB(), headers);
}

// The headers block is read where a file of n + 1 records has it, and only
// when no more than a bound follows: a file with a long tail is not read.
TEST_F(PRVDFileManagerTest, HeadersAreReadAtTheirPlaceWithinABound) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    ASSERT_TRUE(m.writePRVDMetaInfoString(headersFor5MiB(), 2));
    // 18 + 21 * 3 = 81, the same offset as in the golden file above.
    EXPECT_EQ(81u, PRVDFileManager::blockOffset(2));
    std::map<std::string, std::string> headers;
    ASSERT_TRUE(m.readMetaInfo(headers, 2));
    EXPECT_EQ(headersFor5MiB(), headers);
    // Records of another count put the block elsewhere.
    EXPECT_FALSE(m.readMetaInfo(headers, 1));
    EXPECT_FALSE(m.readMetaInfo(headers, 3));
    m.close();
    // truncate extends the file with zeros so that one byte more than kMaxHeadersBlock follows
    // offset 81; the bounded read must then refuse.
    ASSERT_EQ(0, truncate(path.c_str(), 81 + PRVDFileManager::kMaxHeadersBlock + 1));
    ASSERT_TRUE(m.open(path));
    EXPECT_FALSE(m.readMetaInfo(headers, 2));
}

// 4 MiB in 2 MiB segments: n = 2, the third slot stays unused and reads as 0;
// record 0 of a fresh file holds only the magic's line feed and reads as 0.
TEST_F(PRVDFileManagerTest, UnwrittenSlotsReadAsZero) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    auto headers = headersFor5MiB();
    // 4194304 / 2097152 is also 2, but two segments already cover the file, so slot 2 is never
    // written.
    headers["FILE_SIZE"] = headers["NO_Of_BYTES_TO_DOWNLOAD"] = "4194304";
    ASSERT_TRUE(m.writePRVDMetaInfoString(headers, 2));
    uint32_t n = 7;
    // Record 0 still holds only the magic's line feed followed by NULs, which parses as 0.
    ASSERT_TRUE(m.readRecord(0, n));
    EXPECT_EQ(0u, n);
    ASSERT_TRUE(m.writeRecord(0, 2097152));
    ASSERT_TRUE(m.writeRecord(1, 2097152));
    ASSERT_TRUE(m.readRecord(2, n));
    EXPECT_EQ(0u, n);
    // A slot past the end of the file reads as 0 as well.
    ASSERT_TRUE(m.readRecord(1000, n));
    EXPECT_EQ(0u, n);
    std::map<std::string, std::string> back;
    ASSERT_TRUE(m.readMetaInfo(back));
    EXPECT_EQ(headers, back);
}

TEST_F(PRVDFileManagerTest, DamagedRecordsReadAsNothingOnDisk) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"                 12a\n", 0},           {"                 -12\n", 0},
        {"          9999999999\n", 0},  // beyond 32 bits
        {"          4294967295\n", 4294967295u}, {"xxxxxxxxxxxxxxxxxxxx\n", 0},
        {"                  42\n", 42},
    };
    for (const auto& c : cases) {
        std::string file = readFile(path);
        // After writeHeader the file has 19 bytes, so it is padded to 39 to let the replace cover
        // offsets 18 to 38, record 0's slot.
        if (file.size() < 39) file.resize(39, '\0');
        file.replace(18, 21, c.text);
        writeFile(path, file);
        // Seeded with 7, a value no case expects, so a read that left n alone would fail the
        // check.
        uint32_t n = 7;
        ASSERT_TRUE(m.readRecord(0, n));
        EXPECT_EQ(c.value, n) << c.text;
    }
}

TEST_F(PRVDFileManagerTest, MagicMustMatchThisVersion) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    EXPECT_FALSE(m.verifyHeader());  // empty file
    writeFile(path, std::string("Tarvo_Download_002") + record("1") + "<headers></headers>");
    EXPECT_FALSE(m.verifyHeader());
    // Seventeen bytes: the zeroed buffer supplies a NUL in the eighteenth place, and the word
    // falls one character short.
    writeFile(path, std::string("Tarvo_Download_00"));
    EXPECT_FALSE(m.verifyHeader());
    writeFile(path, std::string("Tarvo_Download_001") + record("1"));
    EXPECT_TRUE(m.verifyHeader());
    writeFile(path, std::string("Tarvo_Download_001xyz"));
    EXPECT_TRUE(m.verifyHeader());  // only the first 18 bytes are read
}

TEST_F(PRVDFileManagerTest, HeaderBlockParsing) {
    struct Case {
        std::string text;
        bool ok;
        std::map<std::string, std::string> map;
    };
    const Case cases[] = {
        {"<headers>@START@A{|}1@END@", false, {}},  // no closing tag
        {"</headers><headers>", false, {}},         // closing before opening
        {"nothing", false, {}},
        {"<headers></headers>", true, {}},
        {"<headers>@START@A{|}1@END@@START@B{|}x{|}y@END@</headers>", true, {{"A", "1"}, {"B", "x{|}y"}}},
        {"<headers>@START@A{|}1@END@@START@A{|}2@END@</headers>", true, {{"A", "2"}}},
        // An entry without a separator stores the previous entry again.
        {"<headers>@START@noseparator@END@</headers>", true, {{"", ""}}},
        {"<headers>@START@A{|}1@END@@START@junk@END@</headers>", true, {{"A", "1"}}},
        // "@END@" before the next "@START@" ends the parse.
        {"<headers>@END@@START@A{|}1@END@</headers>", true, {}},
        // An ETag holding "@END@" cuts its own entry short.
        {"<headers>@START@ETAG{|}a@END@b@END@</headers>", true, {{"ETAG", "a"}}},
        {"<headers>@START@END@</headers>", true, {{"", ""}}},
    };
    // parseHeaders is static, so no file is opened; each case starts from an empty map, and every
    // failing case must leave it empty.
    for (const Case& c : cases) {
        std::map<std::string, std::string> map;
        EXPECT_EQ(c.ok, PRVDFileManager::parseHeaders(c.text, map)) << c.text;
        EXPECT_EQ(c.map, map) << c.text;
    }
}

TEST_F(PRVDFileManagerTest, MalformedFileFailsReadMetaInfo) {
    // The block has no closing tag, so parsing fails after the '<' is found.
    writeFile(path, std::string("Tarvo_Download_001") + record("5") + "<headers>@START@A{|}1@END@");
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    std::map<std::string, std::string> map;
    EXPECT_FALSE(m.readMetaInfo(map));
    // Only NULs follow the magic: there is no '<' anywhere, so the block is not found.
    writeFile(path, std::string("Tarvo_Download_001") + std::string(42, '\0'));
    EXPECT_FALSE(m.readMetaInfo(map));
}

TEST_F(PRVDFileManagerTest, UninitialisedOperationsFail) {
    PRVDFileManager m;
    uint32_t n = 0;
    std::map<std::string, std::string> map;
    EXPECT_FALSE(m.writeHeader());
    EXPECT_FALSE(m.verifyHeader());
    EXPECT_FALSE(m.writeRecord(0, 1));
    EXPECT_FALSE(m.readRecord(0, n));
    EXPECT_FALSE(m.writePRVDMetaInfoString(map, 0));
    EXPECT_FALSE(m.readMetaInfo(map));
    EXPECT_TRUE(m.deleteMetaFile());  // no path: nothing to do
}

TEST_F(PRVDFileManagerTest, OpenFailsWithoutAFile) {
    // The number checked is whatever the file object reports when the file to open does not exist.
    TestClock clock;
    PRVDFileManager m(clock);
    EXPECT_FALSE(m.open(dir + "/missing.prvd"));
    EXPECT_FALSE(m.isOpen());
    EXPECT_TRUE(m.lastErrorFlag());
    EXPECT_EQ(10030, m.lastErrorNumber());
}

TEST_F(PRVDFileManagerTest, ResetRecreatesAnEmptyPrivateFile) {
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    ASSERT_TRUE(m.writeHeader());
    ASSERT_TRUE(m.writeRecord(0, 5));
    // Loosening the mode shows that reset gives a newly created 0600 file rather than keeping the
    // old file's mode.
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(m.reset());
    EXPECT_TRUE(m.isOpen());
    EXPECT_EQ("", readFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_TRUE(m.writeHeader());
    EXPECT_TRUE(m.verifyHeader());

    ASSERT_TRUE(m.deleteMetaFile());
    EXPECT_FALSE(m.isOpen());
    // stat fails once the file has been deleted.
    EXPECT_NE(0, stat(path.c_str(), &st));
    EXPECT_TRUE(m.deleteMetaFile());  // already gone
}

TEST_F(PRVDFileManagerTest, OpeningMakesTheFilePrivate) {
    // A 0644 file must come out 0600 after open, since the file holds the download's URL.
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    PRVDFileManager m;
    ASSERT_TRUE(m.open(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(PRVDFileManagerTest, NeverOpensThroughALink) {
    const std::string target = dir + "/elsewhere";
    writeFile(target, "keep");
    const std::string link = dir + "/link.prvd";
    // open must fail on a symbolic link and leave the target's contents untouched.
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    TestClock clock;
    PRVDFileManager m(clock);
    EXPECT_FALSE(m.open(link));
    EXPECT_EQ("keep", readFile(target));
}
