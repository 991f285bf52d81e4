/*
 * Tests Zip64EntryReader on one archive written in SetUp: a deflated entry.bin of 70,000 bytes
 * whose central record keeps its values in the ZIP64 extra field. Each test copies the good bytes,
 * may damage them at a known offset, writes them back over the same file and reads the entry whole
 * through readRecord, open, read and close. Offsets into the record follow the ZIP layout: 46
 * fixed bytes, the 9-byte name, then the extra field's 4-byte header and its 64-bit values.
 */
#include "util/Zip64EntryReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/SparseZip.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Writes v little-endian, as ZIP fields are stored; at + 1 must lie inside s.
void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}
// On a 64-bit ZIP64 value this changes only its low four bytes.
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

class Zip64EntryReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.path() + "/a.zip";
        ASSERT_TRUE(testsupport::writeSparseZip(
            path_, {{"entry.bin", 70000, 0100644, std::string(3000, 'q'), true /* deflated */}}));
        good_ = readFile(path_);
        // Every case reads the entry's record from this offset, so no damage may move it.
        central_ = good_.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central_, std::string::npos);
    }

    // Reads the entry of `bytes` whole: true when every step succeeded.
    bool readAll(const std::string& bytes, std::string& data, std::string& why) {
        // Overwrites the archive, so each call reads exactly the bytes given.
        writeFile(path_, bytes);
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        Zip64EntryReader::Record record;
        Zip64EntryReader reader;
        // open is not tried when the record does not read, and `why` keeps the first reason.
        bool ok = Zip64EntryReader::readRecord(fd, central_, record, why) && reader.open(fd, record, why);
        if (ok) {
            char buf[4096];
            int n;
            while ((n = reader.read(buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
            ok = reader.close(why);
        }
        close(fd);
        return ok;
    }

    testsupport::TempFolder dir_{"zip64"};
    std::string path_, good_;
    size_t central_ = 0;
};

TEST_F(Zip64EntryReaderTest, ReadsTheEntryAndItsZip64Values) {
    std::string data, why;
    ASSERT_TRUE(readAll(good_, data, why)) << why;
    // The sparse writer puts 67,000 zero bytes before the 3,000 given ones to fill the declared
    // 70,000.
    EXPECT_EQ(data, std::string(67000, '\0') + std::string(3000, 'q'));
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    Zip64EntryReader::Record record;
    ASSERT_TRUE(Zip64EntryReader::readRecord(fd, central_, record, why));
    close(fd);
    EXPECT_TRUE(record.usesZip64);
    EXPECT_EQ(record.uncompressedSize, 70000u);
    EXPECT_EQ(record.localHeaderOffset, 0u);
    EXPECT_EQ(record.name, "entry.bin");
    EXPECT_EQ(record.method, 8);
}

// Records and headers that do not add up fail with a reason and hand out no
// more than what was declared.
TEST_F(Zip64EntryReaderTest, DamagedArchivesFailWithAReason) {
    // 30 + 9 + 20 = 59: the ZIP64 field here holds its 4 header bytes and two 8-byte sizes.
    const size_t dataAt = 30 + 9 + 20;  // local header, name, ZIP64 field
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"no central record", [&](std::string& s) { s[central_] = 'X'; }},
        {"central record cut short", [&](std::string& s) { s.resize(central_ + 50); }},
        {"no local header", [](std::string& s) { s[0] = 'X'; }},
        {"local name differs", [](std::string& s) { s[30] = 'E'; }},
        {"encrypted", [&](std::string& s) { set16(s, central_ + 8, 1); }},
        {"unknown method", [&](std::string& s) { set16(s, central_ + 10, 12); }},
        {"CRC differs", [&](std::string& s) { set32(s, central_ + 16, 0x12345678); }},
        {"declared size smaller", [&](std::string& s) { set32(s, central_ + 46 + 9 + 4, 69999); }},
        {"declared size larger", [&](std::string& s) { set32(s, central_ + 46 + 9 + 4, 70001); }},
        {"compressed data damaged", [&](std::string& s) { s[dataAt + 5] = static_cast<char>(s[dataAt + 5] ^ 0x5a); }},
        {"compressed size beyond the file", [&](std::string& s) { set32(s, central_ + 46 + 9 + 12, 0x7fffffff); }},
        {"local header beyond the file", [&](std::string& s) { set32(s, central_ + 46 + 9 + 20, 0x7fffffff); }},
    };
    // Each case damages a fresh copy; none may hand out more than 70,001 bytes, the largest size
    // any case declares.
    for (const Case& c : cases) {
        std::string bytes = good_;
        c.damage(bytes);
        std::string data, why;
        EXPECT_FALSE(readAll(bytes, data, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_LE(data.size(), 70001u) << c.what;
    }
}

}  // namespace
