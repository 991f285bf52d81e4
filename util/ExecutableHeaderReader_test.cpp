/*
 * Checks the property list lookup against fixture files built in memory: thin 32-bit, universal,
 * and both ELF layouts. It also checks this test program's own ELF image, which carries a property
 * list in a section. The helper find calls the public entry point and checks that any returned
 * range fits the file. Other tests patch single header fields with lying values, cut each fixture
 * at every length, overwrite random bytes, and build a universal slice of a million tiny commands.
 * They expect false or an in-bounds range each time, and a capped log.
 */
#include "util/ExecutableHeaderReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/executables/ExecutableFixtures.h"
#include "testing/support/RecordingLogger.h"

// This test program carries a property list where the Linux build of the
// install library carries its own: in an ELF section named ".info_plist".
__attribute__((section(".info_plist"), used)) static const char kOwnInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>7.8.9.10</string></dict></plist>";

namespace {

using namespace executable_fixtures;

// The content placed in the fixtures' section; a found range must give back exactly these bytes.
const std::string kPlist = "<plist><dict><key>CFBundleVersion</key><string>1.2.3.4</string></dict></plist>";

// Calls findInfoPlist without a logger. On success it checks that the range lies inside the file
// before copying it out.
bool find(const std::string& file, std::string& found) {
    size_t offset = 0, length = 0;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(file.data());
    if (!ExecutableHeaderReader::findInfoPlist(data, file.size(), offset, length, nullptr)) {
        return false;
    }
    EXPECT_LE(offset + length, file.size());
    found = file.substr(offset, length);
    return true;
}

TEST(ExecutableHeaderReader, FindsThePropertyListWhereTheLinkerPutIt) {
    std::string found;
    // A thin 32-bit file and the first slice of a universal file are the accepted Mach-O forms;
    // the 32-bit second slice is never read.
    ASSERT_TRUE(find(thin32(kPlist), found));
    EXPECT_EQ(found, kPlist);
    ASSERT_TRUE(find(universal({thin64(kPlist), thin32("other")}), found));
    EXPECT_EQ(found, kPlist);
    // The second argument of elf picks the 64-bit layout (true) or the 32-bit one (false),
    // matching the elf64 and elf32 names used below.
    ASSERT_TRUE(find(elf(kPlist, true), found));
    EXPECT_EQ(found, kPlist);
    ASSERT_TRUE(find(elf(kPlist, false), found));
    EXPECT_EQ(found, kPlist);
    // A segment before __TEXT and sections before __info_plist are passed by.
    MachOptions opts;
    opts.extraSegmentFirst = true;
    opts.extraSectionFirst = true;
    ASSERT_TRUE(find(thin32(kPlist, opts), found));
    EXPECT_EQ(found, kPlist);
    ASSERT_TRUE(find(universal({thin64(kPlist, opts)}), found));
    EXPECT_EQ(found, kPlist);
}

TEST(ExecutableHeaderReader, FilesWithoutAnUsablePropertyList) {
    MachOptions noSection;
    // Renaming the section or the segment moves the same bytes out of the only place the reader
    // looks.
    noSection.sectionName = "__text";
    MachOptions otherSegment;
    otherSegment.segmentName = "__DATA";
    // A bare thin64 file carries the 64-bit magic, which is accepted only inside a universal file.
    // A universal file whose first slice is 32-bit fails the magic check. Text and empty input
    // match no magic value.
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"thin 64-bit", thin64(kPlist)},
        {"universal with a 32-bit first slice", universal({thin32(kPlist), thin64(kPlist)})},
        {"no __info_plist section", thin32(kPlist, noSection)},
        {"section outside __TEXT", thin32(kPlist, otherSegment)},
        {"universal, no section", universal({thin64(kPlist, noSection)})},
        {"ELF without .info_plist", elf("", true)},
        {"empty", ""},
        {"text", "just some text, long enough to hold headers of any kind at all"},
    };
    for (const Case& c : cases) {
        std::string found;
        // Each case is labelled with its text, so a failure names it.
        EXPECT_FALSE(find(c.file, found)) << c.what;
    }
}

// Puts a 32-bit value at a position of a copy of the file (host order, or
// big-endian for the universal header).
std::string patched(std::string file, size_t at, uint32_t value, bool bigEndian = false) {
    // Works on a copy taken by value. It writes the least significant byte first, or the most
    // significant first when bigEndian.
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        file[at + i] = static_cast<char>((value >> shift) & 0xff);
    }
    return file;
}

TEST(ExecutableHeaderReader, HeadersThatLieAreRefusedWithoutReadingOutOfBounds) {
    std::string thin = thin32(kPlist);
    // Patching its slice offset to size - 2 leaves fewer than four bytes at the slice, so the
    // magic reads as 0 and the file is refused.
    std::string fat = universal({thin64(kPlist)});
    std::string elf64 = elf(kPlist, true);
    // For the last case, writing 0x00090003 at 0x30 of this file sets the section count to 3 and,
    // in the next two bytes, the string table index to 9. The index then names no entry.
    std::string elf32 = elf(kPlist, false);
    // Offsets of the fields within the fixtures (see ExecutableFixtures.h).
    const size_t cmd = 28;                  // thin: first load command
    const size_t sect = cmd + 56;           // thin: first section record
    const size_t slice = 4096;              // universal: first slice
    const size_t sect64 = slice + 32 + 72;  // universal: first section record
    // The fields patched are these. In a 32-bit section record the size is at +36 and the offset
    // at +40, and in its segment command the section count is at +48. The universal first-slice
    // offset is at byte 16, big-endian. In a 64-bit section record the size is at +40 and the
    // offset at +48.
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"section offset beyond the file", patched(thin, sect + 40, 0xfffffff0)},
        {"section size beyond the file", patched(thin, sect + 36, 0x7fffffff)},
        {"section count beyond the command", patched(thin, cmd + 48, 1000)},
        {"huge section count", patched(thin, cmd + 48, 0xffffffff)},
        {"command size zero", patched(thin, cmd + 4, 0)},
        {"command size beyond the file", patched(thin, cmd + 4, 0x10000000)},
        {"command size below a segment", patched(thin, cmd + 4, 12)},
        {"huge command count", patched(patched(thin, cmd + 4, 0), 16, 0xffffffff)},
        {"slice beyond the file", patched(fat, 16, 0x7ffffff0, true)},
        {"slice at the very end", patched(fat, 16, static_cast<uint32_t>(fat.size() - 2), true)},
        {"slice section beyond the file", patched(fat, sect64 + 48, 0xfffffff0)},
        {"slice section size huge", patched(patched(fat, sect64 + 40, 0xffffffff), sect64 + 44, 0xffffffff)},
        {"slice command size huge", patched(fat, slice + 32 + 4, 0xfffffff8)},
        {"ELF section table beyond the file", patched(elf64, 0x28, 0x7ffffff0)},
        {"ELF section count huge", patched(elf64, 0x3C, 0xffff0000 | 0xffff)},
        {"ELF string table beyond the file", patched(elf64, 64 + 64 * 2 + 24, 0x7ffffff0)},
        {"ELF name index beyond the table", patched(elf64, 64 + 64 * 1, 0x7ffffff0)},
        {"ELF section beyond the file", patched(elf64, 64 + 64 * 1 + 24, 0x7ffffff0)},
        {"ELF32 section beyond the file", patched(elf32, 52 + 40 * 1 + 16, 0x7ffffff0)},
        {"ELF32 string index out of range", patched(elf32, 0x30, 0x00090003)},
    };
    for (const Case& c : cases) {
        // Exactly sized heap copies, so that ASan sees any overrun.
        std::vector<unsigned char> exact(c.file.begin(), c.file.end());
        size_t offset = 0, length = 0;
        // Every case must be refused outright, not merely kept in bounds.
        EXPECT_FALSE(ExecutableHeaderReader::findInfoPlist(exact.data(), exact.size(), offset, length, nullptr))
            << c.what;
    }
}

TEST(ExecutableHeaderReader, EveryTruncationAndRandomDamageIsSafe) {
    // Every prefix of each fixture, from empty to whole, and 2000 copies with four random bytes
    // overwritten must each give false or a range inside the bytes given.
    const std::string files[] = {thin32(kPlist), universal({thin64(kPlist)}), elf(kPlist, true), elf(kPlist, false)};
    // A fixed seed makes the damaged files the same on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const std::string& file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            // A vector of exactly n bytes, so any read past the prefix also goes past the
            // allocation.
            std::vector<unsigned char> exact(file.begin(), file.begin() + static_cast<long>(n));
            size_t offset = 0, length = 0;
            if (ExecutableHeaderReader::findInfoPlist(exact.data(), exact.size(), offset, length, nullptr)) {
                ASSERT_LE(offset + length, n);
            }
        }
        for (int round = 0; round < 2000; ++round) {
            std::vector<unsigned char> damaged(file.begin(), file.end());
            for (int k = 0; k < 4; ++k) {
                // The same position can be hit twice, so a round changes up to four bytes.
                damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
            }
            size_t offset = 0, length = 0;
            if (ExecutableHeaderReader::findInfoPlist(damaged.data(), damaged.size(), offset, length, nullptr)) {
                ASSERT_LE(offset + length, damaged.size());
            }
        }
    }
}

// Load commands end where the header's total size of them says, even when
// the count and the file go further.
TEST(ExecutableHeaderReader, CommandsEndAtTheHeadersTotalSize) {
    MachOptions twoSegments;
    twoSegments.extraSegmentFirst = true;
    std::string found;
    // Only the first segment ("__PAGEZERO") lies within the total size.
    EXPECT_FALSE(find(patched(thin32(kPlist, twoSegments), 20, 56), found));
    // 72 plays the same part for a 64-bit segment command inside a universal slice.
    EXPECT_FALSE(find(universal({patched(thin64(kPlist, twoSegments), 20, 72)}), found));
    // A total size beyond the file is bounded by the file.
    ASSERT_TRUE(find(patched(thin32(kPlist, twoSegments), 20, 0xffffffff), found));
    EXPECT_EQ(found, kPlist);
}

// A universal library of a million tiny load commands is read and logged
// only as far as the caps.
TEST(ExecutableHeaderReader, CountlessLoadCommandsAreCapped) {
    const uint32_t count = 1000000;
    std::string slice;
    // The reader does not check the words after the magic except the fifth and sixth, which give a
    // million commands and a total size of 8 bytes for each of them.
    put32(slice, 0xfeedfacf);
    put32(slice, 0x01000007);
    put32(slice, 3);
    put32(slice, 6);
    put32(slice, count);
    put32(slice, count * 8);
    put32(slice, 0);
    put32(slice, 0);
    for (uint32_t i = 0; i < count; ++i) {
        // Each command is 8 bytes long and not a segment, so the walk steps over them until
        // kMaxLoadCommands stops it after 4096.
        put32(slice, 0x2);
        put32(slice, 8);
    }
    const std::string file = universal({slice});
    testsupport::RecordingLogger log;
    size_t offset = 0, length = 0;
    EXPECT_FALSE(ExecutableHeaderReader::findInfoPlist(reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                                                       offset, length, &log));
    // 256 per-command lines plus the one notice; there are no segment lines, since none of the
    // commands is a segment.
    EXPECT_EQ(log.lines.size(), ExecutableHeaderReader::kMaxLoggedLoadCommands + 1u);
    EXPECT_TRUE(log.contains("Further load commands are not logged"));
}

TEST(ExecutableHeaderReader, ReadsTheSectionOfARealLinkedElfFile) {
    // The running test program's own file, where the linker placed the .info_plist section
    // declared above.
    int fd = open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string self;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) self.append(buf, static_cast<size_t>(n));
    close(fd);
    std::string found;
    ASSERT_TRUE(find(self, found));
    // c_str cuts the found bytes at the first NUL, so the array's terminator and anything after it
    // in the section are left out of the comparison.
    EXPECT_EQ(std::string(found.c_str()), kOwnInfoPlist);
}

}  // namespace
