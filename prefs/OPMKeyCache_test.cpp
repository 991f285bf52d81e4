// The process-wide key cache from its empty start: without a user name no
// key exists and an encrypted value is left alone; a key that could not be
// made is made by a later opm_createLibRef once it can be, and a value saved
// under it, kept meanwhile, reads then. A program of its own, since the cache
// lives as long as the process.
#include "prefs/OPMInterface.h"

#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMTestSupport.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

namespace {

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

int read(OPMLibStruct* ref, const char* key) {
    uint32_t size = 0;
    return opm_getValueForKey(ref, "QUIL", "ProxyCredentials", key, nullptr, &size, 1);
}

TEST(OPMKeyCacheTest, KeysAreMadeOnceTheyCanBe) {
    prefstest::FixedMachineIdentity identity;
    platform::MachineIdentity::use(&identity);
    testsupport::TempFolder folder("opm-key-cache");
    const std::string path = folder.file("opm.db");

    // What the keys will be: key1 once the serial number is known, key2 (of
    // the machine signature) while it is not.
    CryptEngine engine(0, "");
    std::string key1, key2;
    ASSERT_TRUE(generateKey1(engine, key1));
    machineSerialNumberCache().clear();
    identity.hasSerial = false;
    ASSERT_TRUE(generateKey2(engine, key2));

    // No user name and no serial number: no key at all.
    identity.hasUser = false;
    identity.hasSerial = false;
    OPMLibStruct* ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    ASSERT_EQ(kOpdSuccess,
              opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "One", prefstest::encrypt(key1, "v1")));
    ASSERT_EQ(kOpdSuccess,
              opd_setValueWithFields(ref, "QUIL", "ProxyCredentials", "Two", prefstest::encrypt(key2, "v2")));
    EXPECT_EQ(kOpmFailure, read(ref, "One"));
    EXPECT_EQ(kOpmFailure, read(ref, "One"));  // left alone, not deleted
    ASSERT_EQ(0, opm_freeLibRef(&ref));
    const std::string log = testsupport::readFile(prefstest::logPath());
    EXPECT_NE(std::string::npos, log.find("key1 is empty"));
    EXPECT_NE(std::string::npos, log.find("key2 is empty"));

    // The user is known now, the serial number still not: key2 and the
    // default key are made, key1 is not, and the value saved under key1 is
    // kept for when it is.
    identity.hasUser = true;
    ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    EXPECT_EQ(0, read(ref, "Two"));
    EXPECT_EQ(kOpmUnreadable, read(ref, "One"));
    EXPECT_EQ(kOpmUnreadable, read(ref, "One"));
    ASSERT_EQ(0, opm_freeLibRef(&ref));

    // With the serial number, key1 too: the value saved under it reads.
    identity.hasSerial = true;
    ref = opm_createLibRef(path.c_str());
    ASSERT_NE(nullptr, ref);
    EXPECT_EQ(0, read(ref, "One"));
    ASSERT_EQ(0, opm_freeLibRef(&ref));
    platform::MachineIdentity::use(nullptr);
}

}  // namespace
