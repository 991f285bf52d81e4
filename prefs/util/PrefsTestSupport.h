// Test support of the preference store: a machine identity fixed by the
// test or read from machine files of its own, and a console user home of the
// test program's own, so that the store's log and its lock set belong to
// the test. Include from test code only.
#pragma once

#include "platform/MachineIdentity.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace prefstest {

class FixedMachineIdentity : public platform::MachineIdentity {
public:
    bool serialNumber(std::string& out) const override {
        if (!hasSerial) return false;
        out = serial;
        return true;
    }
    bool primaryEthernetAddresses(std::vector<HardwareAddress>& out) const override {
        if (!listed) return false;
        out = addresses;
        return true;
    }
    bool logonUserName(std::string& out) const override {
        if (!hasUser) return false;
        out = user;
        return true;
    }

    bool hasSerial = true;
    std::string serial = "3D1219C7C4C5";
    bool listed = true;
    std::vector<HardwareAddress> addresses{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    bool hasUser = true;
    std::string user = "alice";
};

// A machine identity read by the system's implementation from files of the
// test's own, laid out as the system lays them out ("etc/machine-id" and
// "sys/class/net/<interface>/..." under `root`), for the logon user "alice".
// The test changes the machine by changing the files.
class MachineFilesIdentity : public platform::MachineIdentity {
public:
    explicit MachineFilesIdentity(const std::string& root)
        : root_(root), system_(root + "/etc/machine-id", root + "/sys/class/net") {}

    bool serialNumber(std::string& out) const override { return system_.serialNumber(out); }
    bool primaryEthernetAddresses(std::vector<HardwareAddress>& out) const override {
        return system_.primaryEthernetAddresses(out);
    }
    bool logonUserName(std::string& out) const override {
        out = "alice";
        return true;
    }

    void writeMachineId(const std::string& id) const { write("etc/machine-id", id + "\n"); }
    // A physical Ethernet interface with its index and address ("xx:xx:...").
    void addInterface(const std::string& name, const std::string& index, const std::string& address) const {
        const std::string base = "sys/class/net/" + name;
        write(base + "/type", "1\n");
        write(base + "/ifindex", index + "\n");
        write(base + "/address", address + "\n");
        write(base + "/device/uevent", "");
    }
    void removeInterface(const std::string& name) const {
        testsupport::TempFolder::remove(root_ + "/sys/class/net/" + name);
    }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

private:
    void write(const std::string& name, const std::string& text) const {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path(), ignored);
        ASSERT_TRUE(testsupport::writeFile(path(name), text)) << name;
    }

    std::string root_;
    platform::SystemMachineIdentity system_;
};

// The home folder of the test program (set up by TestHome below).
inline std::string& testHome() {
    static std::string home;
    return home;
}

// The settings every test of the store runs with: `extra`, and the test home
// unless `extra` names another.
inline void useSettings(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> values = extra;
    values.emplace("users.home", testHome());
    platform::Settings::useValues(values);
}

// Gives the program its console user home before anything logs, and removes
// it at the end.
class TestHome : public ::testing::Environment {
public:
    void SetUp() override {
        testHome() = testsupport::TempFolder::make("prefs-home");
        ASSERT_FALSE(testHome().empty());
        useSettings();
    }
    void TearDown() override { testsupport::TempFolder::remove(testHome()); }
};

// Puts one fixed identity in place for the whole program, before the store
// makes its keys (they are kept for the process). Its key1 (serial
// "C02ABCDEF123", user "alice") holds zero bytes.
class FixedIdentityEnvironment : public ::testing::Environment {
public:
    static FixedMachineIdentity& identity() {
        static FixedMachineIdentity fixed = [] {
            FixedMachineIdentity made;
            made.serial = "C02ABCDEF123";
            return made;
        }();
        return fixed;
    }
    void SetUp() override { platform::MachineIdentity::use(&identity()); }
    void TearDown() override { platform::MachineIdentity::use(nullptr); }
};

// The store's log file in the test home.
inline std::string logPath() {
    return testHome() + "/Library/Logs/Vexapp.log";
}

}  // namespace prefstest
