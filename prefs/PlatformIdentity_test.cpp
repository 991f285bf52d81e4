// The serial number, the logon user and the mode reset of the database file.
#include "prefs/PlatformIdentity.h"

#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using prefstest::FixedMachineIdentity;
using testsupport::TempFolder;

// Registers prefstest::TestHome for the whole test program; the pointer is kept only so
// registration happens during static initialisation.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

class PlatformIdentityTest : public ::testing::Test {
protected:
    // Installs this test's FixedMachineIdentity so that MachineIdentity::instance() answers from
    // it. TearDown clears it before identity is destroyed.
    void SetUp() override { platform::MachineIdentity::use(&identity); }
    void TearDown() override { platform::MachineIdentity::use(nullptr); }

    // lstat reports a link's own mode rather than its target's. The 07777 mask keeps the
    // permission and special bits, and 0 means the path could not be read.
    mode_t modeOf(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Its defaults supply the serial 3D1219C7C4C5 and the user alice that the tests expect.
    FixedMachineIdentity identity;
    TempFolder folder{"platform-identity"};
};

// After one append, neither a missing serial nor an empty one adds anything, so the list stays at
// two entries.
TEST_F(PlatformIdentityTest, SerialNumberIsAppendedOnlyWhenThereIsOne) {
    std::vector<std::string> serials = {"older"};
    ASSERT_TRUE(getPlatformSerialNumber(serials));
    EXPECT_EQ((std::vector<std::string>{"older", "3D1219C7C4C5"}), serials);
    identity.hasSerial = false;
    EXPECT_FALSE(getPlatformSerialNumber(serials));
    identity.hasSerial = true;
    identity.serial = "";
    EXPECT_FALSE(getPlatformSerialNumber(serials));
    EXPECT_EQ(2u, serials.size());
}

TEST_F(PlatformIdentityTest, LogonUserName) {
    std::string name = "kept";
    ASSERT_TRUE(getLogonUserName(name));
    EXPECT_EQ("alice", name);
    // The byte 0xff makes the name invalid UTF-8. Neither this failure nor the missing-user one
    // touches the output string.
    identity.user = "b\xffz";
    name = "kept";
    EXPECT_FALSE(getLogonUserName(name));
    identity.hasUser = false;
    EXPECT_FALSE(getLogonUserName(name));
    EXPECT_EQ("kept", name);
}

TEST_F(PlatformIdentityTest, DefaultModeForFilesOnly) {
    EXPECT_EQ(-1, setFileAttributesToDefault(""));
    EXPECT_EQ(0, setFileAttributesToDefault(folder.file("missing")));
    // Gives the folder a distinctive mode, so the check after the call shows the folder was left
    // alone.
    ASSERT_EQ(0, chmod(folder.path().c_str(), 0711));
    EXPECT_EQ(0, setFileAttributesToDefault(folder.path()));
    EXPECT_EQ(0711u, modeOf(folder.path()));
    const std::string file = folder.write("opm.db", "x");
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    // A plain file with one name goes from 0600 to 0644.
    EXPECT_EQ(0, setFileAttributesToDefault(file));
    EXPECT_EQ(0644u, modeOf(file));
    ASSERT_EQ(0, chmod(folder.path().c_str(), 0700));
}

TEST_F(PlatformIdentityTest, ALinkAtThePathKeepsItsTargetsMode) {
    const std::string target = folder.write("target", "x");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    const std::string link = folder.file("opm.db");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // The symbolic link is refused with -1, and lstat on the target shows it still has 0600.
    EXPECT_EQ(-1, setFileAttributesToDefault(link));
    EXPECT_EQ(0600u, modeOf(target));
}

// A second name of another file is no file of the store's: its mode stays.
TEST_F(PlatformIdentityTest, ASecondNameKeepsItsFilesMode) {
    const std::string target = folder.write("target", "x");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    const std::string second = folder.file("opm.db");
    // link() adds the second name, which raises the target's link count to two.
    ASSERT_EQ(0, link(target.c_str(), second.c_str()));
    EXPECT_EQ(-1, setFileAttributesToDefault(second));
    EXPECT_EQ(0600u, modeOf(target));
}

}  // namespace
