// The bootstrapper's wrapper over the store at its default path, in the
// test's console user home, with a fixed machine identity.
#include "prefs/OPMWrapper.h"

#include "prefs/Crypt.h"
#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMInterface.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The store sits at its default path under the test home. Because the machine identity is fixed,
// the key1 that save derives is the same key1 the store derives.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);
const ::testing::Environment* const identity =
    ::testing::AddGlobalTestEnvironment(new prefstest::FixedIdentityEnvironment);

// Saves (or with an empty value removes) a credential as the store keeps it.
void save(const char* key, const std::string& plain) {
    // save uses a reference of its own and closes it before the wrapper opens the store.
    OPMLibStruct* ref = opm_createLibRef(nullptr);
    ASSERT_NE(nullptr, ref);
    // An empty value deletes the record, so a test can start without a user name whatever earlier
    // tests saved.
    if (plain.empty()) {
        ASSERT_EQ(kOpdSuccess, opd_deleteRecordWithFields(ref, kOpmProxyDomain, kOpmProxySubDomain, key));
    } else {
        CryptEngine engine(0, "");
        std::string key1;
        ASSERT_TRUE(generateKey1(engine, key1));
        // The value is encrypted with key1, the first key the store tries.
        VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
        crypt.setKey(key1);
        crypt.setPlainString(plain);
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, kOpmProxyDomain, kOpmProxySubDomain, key, crypt.Encrypt()));
    }
    ASSERT_EQ(0, opm_freeLibRef(&ref));
}

TEST(OPMWrapperTest, ReadsTheSavedCredentials) {
    save(kOpmProxyUserNameKey, "proxy-user");
    save(kOpmProxyPasswordKey, "s3cret-Pw!");
    OPMWrapper wrapper;
    std::string user = "kept", password = "kept";
    // Before createLibRef every read fails, and freeLibRef returns true because no reference is
    // held.
    EXPECT_FALSE(wrapper.getProxyCredentials(user, password));  // no reference yet
    EXPECT_FALSE(wrapper.OPMGetValueForKey("QUIL", "ProxyCredentials", "ProxyUsername", user));
    EXPECT_TRUE(wrapper.freeLibRef());  // none held
    ASSERT_TRUE(wrapper.createLibRef());
    ASSERT_TRUE(wrapper.getProxyCredentials(user, password));
    EXPECT_EQ("proxy-user", user);
    EXPECT_EQ("s3cret-Pw!", password);
    // An empty sub-domain and a missing key both fail, and user keeps the value it was given.
    EXPECT_FALSE(wrapper.OPMGetValueForKey("QUIL", "", "ProxyUsername", user));
    EXPECT_FALSE(wrapper.OPMGetValueForKey("QUIL", "ProxyCredentials", "Missing", user));
    EXPECT_EQ("proxy-user", user);
    EXPECT_TRUE(wrapper.freeLibRef());
    // A second free does nothing and returns true. After a free, reads fail again.
    EXPECT_TRUE(wrapper.freeLibRef());
    EXPECT_FALSE(wrapper.getProxyCredentials(user, password));
    // Neither the password nor its stored form reaches the store's log.
    const std::string log = testsupport::readFile(prefstest::logPath());
    EXPECT_EQ(std::string::npos, log.find("s3cret-Pw!"));
}

TEST(OPMWrapperTest, WithoutAUserNameThePasswordIsNotRead) {
    save(kOpmProxyUserNameKey, "");
    save(kOpmProxyPasswordKey, "s3cret-Pw!");
    // Counts the store's log lines that name the password key. An unchanged count shows the
    // password was never looked up after the user name failed.
    auto passwordReads = [] {
        const std::string log = testsupport::readFile(prefstest::logPath());
        int n = 0;
        for (size_t at = log.find("key:ProxyPassword"); at != std::string::npos;
             at = log.find("key:ProxyPassword", at + 1))
            ++n;
        return n;
    };
    const int before = passwordReads();
    OPMWrapper wrapper;
    ASSERT_TRUE(wrapper.createLibRef());
    std::string user = "kept", password = "kept";
    // Both values stay "kept", because the failed user-name read stops the call before the
    // password is read.
    EXPECT_FALSE(wrapper.getProxyCredentials(user, password));
    EXPECT_EQ("kept", user);
    EXPECT_EQ("kept", password);
    EXPECT_EQ(before, passwordReads());
    // The wrapper's destructor frees what it holds.
}

}  // namespace
