// Values saved while the machine-id file could be read, read while it cannot
// (no key1, and a key2 made without the serial number): the records stay,
// reported unreadable, and the one saved under key1 reads again once the
// file is back. The machine identity is the system's, read from files of the
// test's own. A program of its own, since the key cache lives as long as the
// process.
#include "prefs/OPMInterface.h"

#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMTestSupport.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

TEST(OPMUnreadableMachineIdTest, RecordsStayWhileTheMachineIdCannotBeRead) {
    testsupport::TempFolder folder("opm-machine-id");
    prefstest::MachineFilesIdentity machine(folder.path());
    machine.writeMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4");
    machine.addInterface("eth0", "2", "0a:1b:2c:3d:4e:5f");
    platform::MachineIdentity::use(&machine);

    // The keys the values were saved under. key1 is made from the serial
    // number directly, so that the process's serial cache stays empty.
    CryptEngine engine(0, "");
    std::string serial, key1, key2;
    ASSERT_TRUE(machine.serialNumber(serial));
    ASSERT_TRUE(deriveKeyFromSeed(engine, serial, key1));
    ASSERT_TRUE(generateKey2(engine, key2));
    const std::string saved1 = prefstest::encrypt(key1, "user-under-key1");
    const std::string saved2 = prefstest::encrypt(key2, "password-under-key2");

    ASSERT_EQ(0, std::rename(machine.path("etc/machine-id").c_str(), machine.path("etc/machine-id.away").c_str()));
    const std::string path = folder.file("opm.db");
    OPMLibStruct* ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "ProxyUsername", saved1));
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "ProxyPassword", saved2));
    std::string value = "untouched";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(kOpmUnreadable, prefstest::readValue(ref, "ProxyUsername", value));
        EXPECT_EQ(kOpmUnreadable, prefstest::readValue(ref, "ProxyPassword", value));
    }
    EXPECT_EQ("untouched", value);
    ASSERT_EQ(0, opm_freeLibRef(&ref));
    const std::string log = testsupport::readFile(prefstest::logPath());
    EXPECT_NE(std::string::npos, log.find("key1 is empty")) << log;
    EXPECT_NE(std::string::npos, log.find("key:ProxyUsername cannot be decrypted with the keys made now; it is kept"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Deleting record")) << log;

    // The file is back: key1 is made, and the value saved under it reads.
    // The key2 of this process stays the one made without the serial number;
    // the value saved under the real one is still there as saved.
    ASSERT_EQ(0, std::rename(machine.path("etc/machine-id.away").c_str(), machine.path("etc/machine-id").c_str()));
    ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    ASSERT_EQ(0, prefstest::readValue(ref, "ProxyUsername", value));
    EXPECT_EQ("user-under-key1", value);
    EXPECT_EQ(kOpmUnreadable, prefstest::readValue(ref, "ProxyPassword", value));
    ASSERT_EQ(0, prefstest::readValue(ref, "ProxyPassword", value, 0));
    EXPECT_EQ(saved2, value);
    ASSERT_EQ(0, opm_freeLibRef(&ref));
    platform::MachineIdentity::use(nullptr);
}

}  // namespace
