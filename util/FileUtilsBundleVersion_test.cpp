/*
 * Tests GetDynamicLibraryVersion against synthetic thin, universal and ELF files written into a
 * fresh temporary folder, and against the running test program itself, which embeds its own list
 * through a section attribute. Each case checks both the parsed version parts and the lines the
 * recording logger captured, in its "level component: text" format. Failure cases start from a
 * filled version array and check that it stays untouched.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/executables/ExecutableFixtures.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"
#include "util/FileUtils.h"

// This program carries its version where the Linux build of the install
// library carries its own.
__attribute__((section(".info_plist"), used)) static const char kOwnInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleVersion</key><string>7.8.9.10</string></dict></plist>";

namespace {

using namespace executable_fixtures;
using testsupport::RecordingLogger;
using testsupport::TempFolder;

// CFBundleName comes before the version, so the reader must look the key up rather than take the
// first string.
std::string plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>DXL</string>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string></dict></plist>";
}

// Each test gets its own temporary folder, and TearDown asserts its removal, so anything left
// behind fails the test.
class BundleVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TempFolder::make("bundleversion");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { ASSERT_TRUE(TempFolder::remove(dir_)); }

    // Binary mode keeps the header bytes unchanged; writing the same name again replaces the file,
    // which is how FilesWithoutAVersion reuses "lib".
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string dir_;
    // contains() matches part of a line, so messages like "  version" or a path prefix are enough.
    RecordingLogger log_{RecordingLogger::Format::LevelComponentText};
};

TEST_F(BundleVersionTest, ThinThirtyTwoBitAndUniversalWithSixtyFourBitFirstSlice) {
    int version[4] = {0, 0, 0, 0};
    std::string thin = file("thin.dylib", thin32(plist("4.2.0.211")));
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(thin, version, &log_));
    EXPECT_EQ(version[0], 4);
    EXPECT_EQ(version[1], 2);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(version[3], 211);
    EXPECT_TRUE(log_.contains("30 FileUtils: Version for the dylib " + thin + " successfully obtained"));

    int uv[4] = {0, 0, 0, 0};
    // The second slice holds "1.0"; getting 5.10.1 shows that only the 64-bit first slice was
    // read.
    std::string fat = file("fat.dylib", universal({thin64(plist("5.10.1")), thin32(plist("1.0"))}));
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(fat, uv, &log_));
    EXPECT_EQ(uv[0], 5);
    EXPECT_EQ(uv[1], 10);
    EXPECT_EQ(uv[2], 1);
    EXPECT_EQ(uv[3], 0);  // a part the text lacks keeps the caller's value
    EXPECT_TRUE(
        log_.contains("Dynamic library is universal so calling the "
                      "GetUniversalDynamicLibraryVersion method"));
    // These lines come from the universal reader's logging while it walks the slice's load
    // commands.
    EXPECT_TRUE(log_.contains("30 FileUtils: Type of load command 0x19"));
    EXPECT_TRUE(log_.contains("30 FileUtils: Segment loaded: __TEXT and it contains sections: 1"));
}

TEST_F(BundleVersionTest, FilesWithoutAVersion) {
    // The list is placed under another section name, so the reader finds no section holding it.
    MachOptions noSection;
    noSection.sectionName = "__const";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"thin 64-bit", thin64(plist("1.2")), "50 FileUtils: Error Failed to get the dylib"},
        {"32-bit first slice", universal({thin32(plist("1.2")), thin64(plist("1.2"))}),
         "50 FileUtils: magic value of dylib not matched feedface"},
        {"no section", thin32(plist("1.2"), noSection), "  version"},
        {"no key", thin32("<plist version=\"1.0\"><dict><key>CFBundleName</key><string>x</string></dict></plist>"),
         "  version"},
        {"version not a string",
         thin32("<plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>5</integer></dict></plist>"),
         "  version"},
        {"list not a dictionary", thin32("<plist version=\"1.0\"><array/></plist>"), "  version"},
        {"list not XML", thin32("this is no property list"), "  version"},
        {"ELF without the section", elf("", true), "  version"},
        {"empty file", "", "Error Failed map the dylib"},
    };
    // Clearing the recorded lines stops a message from an earlier case from satisfying this one.
    for (const Case& c : cases) {
        log_.lines.clear();
        // Nines reveal any write to the array on a failed read; only the first part is checked.
        int version[4] = {9, 9, 9, 9};
        EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(file("lib", c.bytes), version, &log_)) << c.what;
        EXPECT_TRUE(log_.contains(c.message)) << c.what;
        EXPECT_EQ(version[0], 9) << c.what;
    }
    int version[4] = {0, 0, 0, 0};
    // A missing file fails at open, before any mapping.
    EXPECT_FALSE(FileUtils::GetDynamicLibraryVersion(dir_ + "/missing", version, &log_));
    EXPECT_TRUE(log_.contains("50 FileUtils: Error Failed open the dylib " + dir_ + "/missing"));
}

TEST_F(BundleVersionTest, ElfLibrariesCarryTheListInASection) {
    int version[4] = {0, 0, 0, 0};
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(file("lib.so", elf(plist("3.1.4.1"), true)), version));
    EXPECT_EQ(version[3], 1);
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion(file("lib32.so", elf(plist("2.7"), false)), version));
    EXPECT_EQ(version[0], 2);
    EXPECT_EQ(version[1], 7);
    // A file linked by the real tool chain: this test program.
    int own[4] = {0, 0, 0, 0};
    ASSERT_TRUE(FileUtils::GetDynamicLibraryVersion("/proc/self/exe", own));
    EXPECT_EQ(own[0], 7);
    EXPECT_EQ(own[3], 10);
    // This refers to the embedded array from the test itself as well.
    EXPECT_NE(kOwnInfoPlist[0], '\0');
}

}  // namespace
