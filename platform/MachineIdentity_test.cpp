// The machine identity read from a machine-id file and a network class
// folder laid out as the system lays them out, and the logon user.
#include "platform/MachineIdentity.h"

#include "platform/Settings.h"
#include "platform/Users.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using platform::MachineIdentity;
using platform::SystemMachineIdentity;
using testsupport::TempFolder;

// Each test gets a temporary folder of its own; TearDown resets the settings so that a
// console-user value set by one test does not carry over to the next.
class MachineIdentityTest : public ::testing::Test {
protected:
    void TearDown() override { platform::Settings::useValues({}); }

    // One interface folder as the kernel shows it; `physical` gives it a
    // device entry.
    void addInterface(const std::string& name, bool physical, const std::string& type, const std::string& index,
                      const std::string& address) {
        // Each value ends in a newline, as sysfs shows it, which exercises the trimming of
        // trailing white space in the reader.
        folder.write("net/" + name + "/type", type + "\n");
        folder.write("net/" + name + "/ifindex", index + "\n");
        folder.write("net/" + name + "/address", address + "\n");
        // An empty uevent file makes "device" a folder, which is enough for the lstat check.
        if (physical) folder.write("net/" + name + "/device/uevent", "");
    }

    TempFolder folder{"machine-identity"};
};

TEST_F(MachineIdentityTest, SerialNumberIsTheStartOfTheMachineIdInUpperCase) {
    struct Case {
        const char* content;  // nullptr: no file
        const char* serial;   // nullptr: none
    } cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3D1219C7C4C5"},
        {"0123456789abcdef0123456789abcdef", "0123456789AB"},
        {nullptr, nullptr},
        {"", nullptr},
        {"uninitialized\n", nullptr},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", nullptr},  // not the file's form
        {"3d1219c7c4c5404aaa1f6d2a48adfda\n", nullptr},
    };
    // The file is removed before each case so that the nullptr case finds no file, and a fresh
    // identity is built for each case.
    for (const Case& c : cases) {
        const std::string path = folder.file("machine-id");
        unlink(path.c_str());
        if (c.content) folder.write("machine-id", c.content);
        SystemMachineIdentity identity(path, folder.file("net"));
        // Set in advance so the test can tell that a failed read leaves `serial` untouched.
        std::string serial = "untouched";
        EXPECT_EQ(c.serial != nullptr, identity.serialNumber(serial)) << (c.content ? c.content : "(none)");
        EXPECT_EQ(c.serial ? c.serial : "untouched", serial);
    }
}

TEST_F(MachineIdentityTest, PrimaryInterfaceIsThePhysicalEthernetOneWithTheLowestIndex) {
    // Of these seven interfaces only wlan0 (index 5) and eth1 (index 3) pass every filter, so eth1
    // must win; its mixed-case address also checks that parsing ignores case.
    addInterface("lo", false, "772", "1", "00:00:00:00:00:00");
    addInterface("br0", false, "1", "2", "aa:aa:aa:aa:aa:aa");   // virtual
    addInterface("wlan0", true, "1", "5", "02:11:22:33:44:55");  // physical, later
    addInterface("eth1", true, "1", "3", "0A:1b:2C:3d:4E:5f");   // the one
    addInterface("ib0", true, "32", "2", "80:00:00:00:00:00");   // not Ethernet
    addInterface("eth9", true, "1", "1", "00:00:00:00:00:00");   // no address
    addInterface("eth7", true, "1", "x", "01:01:01:01:01:01");   // unreadable index
    SystemMachineIdentity identity(folder.file("machine-id"), folder.file("net"));
    std::vector<MachineIdentity::HardwareAddress> addresses;
    ASSERT_TRUE(identity.primaryEthernetAddresses(addresses));
    ASSERT_EQ(1u, addresses.size());
    EXPECT_EQ((MachineIdentity::HardwareAddress{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}), addresses[0]);
}

TEST_F(MachineIdentityTest, NoPhysicalInterfaceGivesAnEmptyListAndNoFolderAFailure) {
    addInterface("lo", false, "772", "1", "00:00:00:00:00:00");
    SystemMachineIdentity identity(folder.file("machine-id"), folder.file("net"));
    // Starts with two elements to show that a successful call clears the list.
    std::vector<MachineIdentity::HardwareAddress> addresses(2);
    ASSERT_TRUE(identity.primaryEthernetAddresses(addresses));
    EXPECT_TRUE(addresses.empty());
    // A missing folder makes opendir fail; the list must keep the one element it was given.
    SystemMachineIdentity none(folder.file("machine-id"), folder.file("no-such-folder"));
    addresses.resize(1);
    EXPECT_FALSE(none.primaryEthernetAddresses(addresses));
    EXPECT_EQ(1u, addresses.size());
}

TEST_F(MachineIdentityTest, RootWorksForTheConsoleUserOthersForThemselves) {
    SystemMachineIdentity identity;
    std::string name;
    ASSERT_TRUE(identity.logonUserName(name));
    std::string expected;
    // As root the expected name comes from the users.console_user setting, set here to nobody, and
    // logonUserName is asked again after that setting is in place.
    if (geteuid() == 0) {
        platform::Settings::useValues({{"users.console_user", "nobody"}});
        uid_t uid;
        ASSERT_TRUE(platform::Users::consoleUser(uid, expected));
        ASSERT_TRUE(identity.logonUserName(name));
    } else {
        ASSERT_TRUE(platform::Users::nameOf(getuid(), expected));
    }
    EXPECT_EQ(expected, name);
}

// Gives fixed values without reading any file, so its results cannot be mistaken for the system
// identity's.
class FixedIdentity : public MachineIdentity {
public:
    bool serialNumber(std::string& serial) const override {
        serial = "FIXED";
        return true;
    }
    bool primaryEthernetAddresses(std::vector<HardwareAddress>& addresses) const override {
        addresses.clear();
        return true;
    }
    bool logonUserName(std::string& name) const override {
        name = "fixed";
        return true;
    }
};

TEST_F(MachineIdentityTest, ATestIdentityStandsInUntilTakenAway) {
    FixedIdentity fixed;
    MachineIdentity::use(&fixed);
    std::string serial;
    EXPECT_TRUE(MachineIdentity::instance().serialNumber(serial));
    EXPECT_EQ("FIXED", serial);
    // Handing null back restores the system identity, so instance() no longer returns the fixed
    // one.
    MachineIdentity::use(nullptr);
    EXPECT_NE(&fixed, &MachineIdentity::instance());
}

}  // namespace
