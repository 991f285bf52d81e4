// A value saved under the key2 of one network interface, read after the
// interfaces changed (that one gone, another there): the record stays,
// reported unreadable, as saved, while values under the other keys read.
// The machine identity is the system's, read from files of the test's own.
// A program of its own, since the key cache lives as long as the process.
#include "prefs/OPMInterface.h"

#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMTestSupport.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

namespace {

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

std::string decrypt(const std::string& key, const std::string& stored) {
    CryptEngine engine(0, "");
    std::string plain;
    EXPECT_TRUE(engine.init(0, key));
    EXPECT_EQ(CryptEngine::kOk, engine.decrypt(stored, plain));
    return plain;
}

TEST(OPMChangedInterfacesTest, ARecordSavedUnderAnotherInterfacesKeyStays) {
    testsupport::TempFolder folder("opm-interfaces");
    prefstest::MachineFilesIdentity machine(folder.path());
    machine.writeMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4");
    machine.addInterface("eth0", "2", "0a:1b:2c:3d:4e:5f");
    platform::MachineIdentity::use(&machine);

    CryptEngine engine(0, "");
    std::string key1, key2Before;
    ASSERT_TRUE(generateKey1(engine, key1));
    ASSERT_TRUE(generateKey2(engine, key2Before));
    const std::string saved = prefstest::encrypt(key2Before, "password-under-key2");

    // Another network card in place of the first.
    machine.removeInterface("eth0");
    machine.addInterface("eth1", "3", "0a:99:88:77:66:55");
    std::string key2Now;
    ASSERT_TRUE(generateKey2(engine, key2Now));
    ASSERT_NE(key2Before, key2Now);

    const std::string path = folder.file("opm.db");
    OPMLibStruct* ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "ProxyUsername",
                                                  prefstest::encrypt(key1, "user-under-key1")));
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "ProxyPassword", saved));
    std::string value;
    ASSERT_EQ(0, prefstest::readValue(ref, "ProxyUsername", value));
    EXPECT_EQ("user-under-key1", value);
    value = "untouched";
    EXPECT_EQ(kOpmUnreadable, prefstest::readValue(ref, "ProxyPassword", value));
    EXPECT_EQ(kOpmUnreadable, prefstest::readValue(ref, "ProxyPassword", value));
    EXPECT_EQ("untouched", value);
    ASSERT_EQ(0, prefstest::readValue(ref, "ProxyPassword", value, 0));
    EXPECT_EQ(saved, value);
    // Still what was saved: the first card's key reads it.
    EXPECT_EQ("password-under-key2", decrypt(key2Before, value));
    ASSERT_EQ(0, opm_freeLibRef(&ref));
    const std::string log = testsupport::readFile(prefstest::logPath());
    EXPECT_NE(std::string::npos, log.find("key:ProxyPassword cannot be decrypted with the keys made now; it is kept"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Deleting record")) << log;
    platform::MachineIdentity::use(nullptr);
}

}  // namespace
