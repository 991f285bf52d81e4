// The engine's decryption results and its digests.
#include "prefs/CryptEngine.h"

#include "prefs/HexText.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Checks what one engine's decrypt returns, step by step, and that an engine without a key falls
// back to a key derived for the test user. Also checks the SHA-256 and MD5 digests of "abc" and
// the sticky states of the Hash wrapper. The environment is registered during static
// initialisation, so gtest sets it up before any test runs.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

const char* const kKey256Hex = "04747C77760C7B7475730B7676720306730803017205077100040B7972070005";

class CryptEngineTest : public ::testing::Test {
protected:
    // Each test gets a new fixture, so setting hasUser to false in one test does not affect the
    // others; TearDown clears the identity again.
    void SetUp() override { platform::MachineIdentity::use(&identity); }
    void TearDown() override { platform::MachineIdentity::use(nullptr); }
    prefstest::FixedMachineIdentity identity;
};

TEST_F(CryptEngineTest, DecryptResults) {
    const std::string key = hexToBytes(kKey256Hex, 32);
    std::string out = "kept";
    CryptEngine engine(0, key);
    EXPECT_EQ(CryptEngine::kInvalidArguments, engine.decrypt("", out));
    // The right key and text still give code 1 before init, so init must come before decrypt.
    EXPECT_EQ(CryptEngine::kNotInitialised, engine.decrypt("DE683E6CC5855EC31F53CB7B992A48C8", out));
    ASSERT_TRUE(engine.init(0, ""));  // keeps the key it was made with
    EXPECT_EQ(CryptEngine::kOk, engine.decrypt("DE683E6CC5855EC31F53CB7B992A48C8", out));
    EXPECT_EQ("proxy-user", out);
    // The text ends at a zero byte.
    EXPECT_EQ(CryptEngine::kOk, engine.decrypt(std::string("DE683E6CC5855EC31F53CB7B992A48C8\0FF", 35), out));
    EXPECT_EQ("proxy-user", out);
    out = "kept";
    // Thirty-one hex characters make 15 bytes, which is not a whole AES block; the failure gives
    // code 5 and leaves out as it was.
    EXPECT_EQ(CryptEngine::kDecryptFailed, engine.decrypt("DE683E6CC5855EC31F53CB7B992A48C", out));
    EXPECT_EQ("kept", out);
    // The empty check (code 3) sees a three-byte string; cutting it at its first zero byte leaves
    // nothing, and that is refused with code 1.
    EXPECT_EQ(CryptEngine::kNotInitialised, engine.decrypt(std::string("\0AB", 3), out));

    // This key differs from the first only in its first byte, yet the old text no longer decrypts.
    ASSERT_TRUE(engine.init(0, hexToBytes("05747C77760C7B7475730B7676720306730803017205077100040B7972070005", 32)));
    EXPECT_EQ(CryptEngine::kDecryptFailed, engine.decrypt("DE683E6CC5855EC31F53CB7B992A48C8", out));
    // init accepts a 20-byte key, but decrypt refuses it with code 1, just as setKey refuses
    // length 20 in the Crypt tests.
    ASSERT_TRUE(engine.init(0, std::string(20, 'k')));
    EXPECT_EQ(CryptEngine::kNotInitialised, engine.decrypt("DE683E6CC5855EC31F53CB7B992A48C8", out));
    // With algorithm 2 the engine does not decrypt; it copies the text to out and returns 6.
    ASSERT_TRUE(engine.init(2, key));
    EXPECT_EQ(CryptEngine::kUnsupportedAlgorithm, engine.decrypt("ABCD", out));
    EXPECT_EQ("ABCD", out);
}

// The expected key is fixed here in hex, and an independent Crypt encrypts with it, so a change to
// the derivation steps or the seed breaks this test.
TEST_F(CryptEngineTest, AnEngineWithoutAKeyTakesTheDefaultKey) {
    CryptEngine engine(0, "");
    ASSERT_TRUE(engine.init(0, ""));
    // The default key of user "alice" (seed 1418675309).
    std::string out;
    const std::string key = hexToBytes("747B0B05020075707106760E0470007473097474737C0307717C0106777C017C", 32);
    VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
    crypt.setKey(key);
    crypt.setPlainString("saved with the default key");
    const std::string stored = crypt.Encrypt();
    EXPECT_EQ(CryptEngine::kOk, engine.decrypt(stored, out));
    EXPECT_EQ("saved with the default key", out);

    // Without a logon user name no key can be derived, so init fails and the engine keeps
    // refusing.
    identity.hasUser = false;
    CryptEngine without(0, "");
    EXPECT_FALSE(without.init(0, ""));
    EXPECT_EQ(CryptEngine::kNotInitialised, without.decrypt(stored, out));
}

TEST_F(CryptEngineTest, Digests) {
    CryptEngine engine(0, "");
    std::string out = "kept";
    EXPECT_EQ(0, engine.getHashStringForType(CryptEngine::kHashSha256, "abc", out));
    EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", out);
    EXPECT_EQ(0, engine.getHashStringForType(CryptEngine::kHashMd5, "abc", out));
    EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", out);
    EXPECT_EQ(0, engine.getHashStringForType(CryptEngine::kHashSha256, "abc", out));  // the object is reused
    EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", out);
    out = "kept";
    // An unknown hash type still returns 0, so callers cannot tell it from success by the code
    // alone.
    EXPECT_EQ(0, engine.getHashStringForType(2, "abc", out));
    EXPECT_EQ("kept", out);
    EXPECT_EQ(1, engine.getHashStringForType(CryptEngine::kHashSha256, "", out));
    EXPECT_EQ("kept", out);
}

// Encrypt with nothing fed fails and returns the error message in place of a digest.
TEST(HashTest, StatesOfTheWrapper) {
    VazarOzaded::Hash<CryptoPP::SHA256> hash;
    EXPECT_EQ("You need to set plain text", hash.Encrypt());
    EXPECT_TRUE(hash.isFailed());
    hash.reset();
    // Feeding "ab", "" and "c" gives the digest of "abc"; the empty piece adds nothing.
    hash.addStr("ab");
    hash.addStr("");
    hash.addStr("c");
    const std::string digest = hash.Encrypt();
    EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", digest);
    EXPECT_EQ(digest, hash.Encrypt());  // done: the same digest
    hash.reset();
    // Once setPlain fails, a later valid setPlain does not clear the failure, so Encrypt returns
    // an empty string until reset.
    hash.setPlain("");
    EXPECT_EQ("Error during plain text assign", hash.errorMessage());
    hash.setPlain("abc");  // stored, but the failure stays
    EXPECT_EQ("", hash.Encrypt());
    hash.reset();
    // Raw output gives the digest bytes themselves: 32 for SHA-256 instead of 64 hex characters.
    hash.setRawOutput(1);
    hash.addStr("abc");
    EXPECT_EQ(32u, hash.Encrypt().size());
}

}  // namespace
