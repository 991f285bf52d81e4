// Key derivation against golden vectors, computed once with independent
// tools from the inputs beside them (derivation key "MorrowKestrelLanternWays",
// IV character "Q" unless a row says otherwise):
//   mixed = pairs swapped of (first half of seed + first half of user +
//           rest of seed + rest of user)
//   c     = printf %s "$mixed" | openssl enc -aes-192-cbc
//             -K <hex of the pair-swapped derivation key> -iv <hex of 16 x IV>
//           as upper-case hexadecimal text
//   d     = python3 hashlib.sha256(c).hexdigest().upper()
//   key   = pairs swapped of (d[i] XOR d[32 + i] for i in 0..31)
// A change here makes every value stored before unreadable.
#include "prefs/KeyDerivation.h"

#include "platform/MachineIdentity.h"
#include "platform/Users.h"
#include "prefs/CryptEngine.h"
#include "prefs/HexText.h"
#include "prefs/MachineSignature.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using prefstest::FixedMachineIdentity;

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

class KeyDerivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MachineIdentity::use(&identity);
        machineSerialNumberCache().clear();
    }
    void TearDown() override {
        platform::MachineIdentity::use(nullptr);
        machineSerialNumberCache().clear();
        prefstest::useSettings();
    }

    std::string derive(const std::string& seed) {
        CryptEngine engine(0, "");
        std::string key;
        EXPECT_TRUE(deriveKeyFromSeed(engine, seed, key)) << seed;
        return key;
    }

    FixedMachineIdentity identity;
};

TEST_F(KeyDerivationTest, GoldenVectors) {
    const struct {
        const char* seed;
        const char* user;
        const char* derivationKey;  // nullptr: the default
        const char* ivCharacter;    // nullptr: the default
        const char* key;
    } vectors[] = {
        {"C02ABCDEF123", "alice", nullptr, nullptr, "04747C77760C7B7475730B7676720306730803017205077100040B7972070005"},
        {"C02ABCDEF123", "bob", nullptr, nullptr, "7D760004707C720F02050C0A720602067503730A00730B050104737B02050A77"},
        {"1418675309", "alice", nullptr, nullptr, "747B0B05020075707106760E0470007473097474737C0307717C0106777C017C"},
        {"5000FC0PI0onGqlG7YABCDEFGHIJKLMN", "root", nullptr, nullptr,
         "77760307007276040C0273007C060202707003067109787B73017D76727C7704"},
        {"", "alice", nullptr, nullptr, "0472760B7E0177747307007475007672727675027A0B01740309707604740A0A"},
        {"3D1219C7C4C5", "carol", "ThisIsAnotherKey24Chars!", "Z",
         "06700A03010E0672707A0600000676010375000C000B7173080A757478750301"},
    };
    for (const auto& v : vectors) {
        std::map<std::string, std::string> settings;
        if (v.derivationKey) settings["prefs.derivation_key"] = v.derivationKey;
        if (v.ivCharacter) settings["prefs.iv_character"] = v.ivCharacter;
        prefstest::useSettings(settings);
        identity.user = v.user;
        const std::string key = derive(v.seed);
        EXPECT_EQ(32u, key.size()) << v.seed << "|" << v.user;
        EXPECT_EQ(v.key, bytesToHexUpper(key)) << v.seed << "|" << v.user;
    }
}

TEST_F(KeyDerivationTest, KeysAreFixedPerSeedAndUserAndKeepTheirZeroBytes) {
    const std::string a = derive("C02ABCDEF123");
    EXPECT_EQ(a, derive("C02ABCDEF123"));
    EXPECT_NE(std::string::npos, a.find('\0'));  // zero bytes stay part of the key
    for (char c : a) EXPECT_LT(static_cast<unsigned char>(c), 128u);
    identity.user = "bob";
    EXPECT_NE(a, derive("C02ABCDEF123"));
}

TEST_F(KeyDerivationTest, TheThreeSeeds) {
    CryptEngine engine(0, "");
    std::string key1, key2, defaultKey;
    ASSERT_TRUE(generateKey1(engine, key1));
    EXPECT_EQ(derive("3D1219C7C4C5"), key1);
    EXPECT_EQ((std::vector<std::string>{"3D1219C7C4C5"}), machineSerialNumberCache());
    // The cached serial number is used from then on.
    identity.serial = "OTHER";
    std::string again;
    ASSERT_TRUE(generateKey1(engine, again));
    EXPECT_EQ(key1, again);
    EXPECT_TRUE(getMachineSerialNumbers());

    // The signature is read anew: address 0a:1b:2c:3d:4e:5f, serial "3D1219C7C4C5".
    identity.serial = "3D1219C7C4C5";
    ASSERT_TRUE(generateKey2(engine, key2));
    EXPECT_EQ(derive("5000q88UAgGPb0CapruOw1uJni0IfFZF"), key2);
    ASSERT_TRUE(generateDefaultKey(engine, defaultKey));
    EXPECT_EQ("747B0B05020075707106760E0470007473097474737C0307717C0106777C017C", bytesToHexUpper(defaultKey));
    prefstest::useSettings({{"prefs.default_key_seed", "1234567890"}});
    ASSERT_TRUE(generateDefaultKey(engine, defaultKey));
    EXPECT_EQ(derive("1234567890"), defaultKey);
}

TEST_F(KeyDerivationTest, FailuresLeaveTheKeyAsItWas) {
    CryptEngine engine(0, "");
    std::string key = "unchanged";
    identity.hasSerial = false;
    EXPECT_FALSE(generateKey1(engine, key));
    EXPECT_FALSE(getMachineSerialNumbers());
    EXPECT_TRUE(machineSerialNumberCache().empty());
    identity.hasUser = false;
    EXPECT_FALSE(generateKey2(engine, key));
    EXPECT_FALSE(generateDefaultKey(engine, key));
    identity.hasUser = true;
    prefstest::useSettings({{"prefs.derivation_key", "twenty characters..."}});
    EXPECT_FALSE(deriveKeyFromSeed(engine, "seed", key));
    EXPECT_EQ("unchanged", key);
}

TEST_F(KeyDerivationTest, TextHelpers) {
    std::string s = "abcde";
    EXPECT_TRUE(swapCharacterPairs(s));
    EXPECT_EQ("badce", s);
    s = "";
    EXPECT_TRUE(swapCharacterPairs(s));
    EXPECT_EQ("", s);
    std::string out = ">";
    EXPECT_TRUE(interleaveHalves("ABCDE", "wxyz", out));
    EXPECT_EQ(">ABwxCDEyz", out);
    out.clear();
    EXPECT_TRUE(interleaveHalves("", "user", out));
    EXPECT_EQ("user", out);
}

// The same keys for root and for the console user, from the system's own
// identity: values saved by one are read by the other.
TEST_F(KeyDerivationTest, RootAndTheConsoleUserDeriveTheSameKeys) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    platform::MachineIdentity::use(nullptr);
    prefstest::useSettings({{"users.console_user", "nobody"}});
    uid_t uid;
    gid_t gid;
    std::string name;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
    if (uid == 0) GTEST_SKIP() << "the console user is root";

    auto keys = [] {
        CryptEngine engine(0, "");
        std::string key1, key2, defaultKey;
        machineSerialNumberCache().clear();
        generateKey1(engine, key1);
        generateKey2(engine, key2);
        generateDefaultKey(engine, defaultKey);
        return bytesToHexUpper(key1) + "/" + bytesToHexUpper(key2) + "/" + bytesToHexUpper(defaultKey);
    };
    const std::string asRoot = keys();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
        const std::string asUser = keys();
        _exit(write(fds[1], asUser.data(), asUser.size()) == static_cast<ssize_t>(asUser.size()) ? 0 : 2);
    }
    close(fds[1]);
    std::string asUser;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) asUser.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(asRoot, asUser);
    EXPECT_GT(asRoot.size(), 3u);
}

}  // namespace
