// The store's flat interface on temporary databases, with a fixed machine
// identity: making the store, reading with size queries, the order in which
// the keys are tried, keeping what no key reads (deleting only what no key
// can have written), and recovering from a file damaged while open.
#include "prefs/OPMInterface.h"

#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMTestSupport.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

using testsupport::TempFolder;

// These environments are registered during static initialisation, so the test home and the fixed
// machine identity are in place before the first opm_createLibRef. That call fills the
// process-wide key cache, and the cache then serves every test in this program.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);
const ::testing::Environment* const identity =
    ::testing::AddGlobalTestEnvironment(new prefstest::FixedIdentityEnvironment);

// Selects the key that keyOf derives. The first three are the store's keys, in the order the store
// tries them. kStrangerKey comes from an unrelated seed and stands for a value saved by another
// machine or user.
enum WhichKey { kKey1, kKey2, kDefaultKey, kStrangerKey };

// Derives the key the same way the store does for the fixed identity, so a test can write values
// the store should or should not decrypt. A failed derivation fails the test but still returns
// whatever key was built.
std::string keyOf(WhichKey which) {
    CryptEngine engine(0, "");
    std::string key;
    bool made = false;
    switch (which) {
        case kKey1:
            made = generateKey1(engine, key);
            break;
        case kKey2:
            made = generateKey2(engine, key);
            break;
        case kDefaultKey:
            made = generateDefaultKey(engine, key);
            break;
        case kStrangerKey:
            made = deriveKeyFromSeed(engine, "another machine", key);
            break;
    }
    // This check is EXPECT and not ASSERT because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE(made);
    return key;
}

// Returns the store's log file as it reads now, for checks on what was or was not logged.
std::string logText() {
    return testsupport::readFile(prefstest::logPath());
}

class OPMInterfaceTest : public ::testing::Test {
protected:
    // Each test opens its own database in its own temporary folder. A null reference ends the test
    // before its body runs.
    void SetUp() override {
        ref = opm_createLibRef(path().c_str());
        ASSERT_NE(nullptr, ref);
    }
    // Closing must return 0 and must also clear the fixture's pointer.
    void TearDown() override {
        EXPECT_EQ(0, opm_freeLibRef(&ref));
        EXPECT_EQ(nullptr, ref);
    }

    std::string path() const { return folder.file("Support/Tarvo/QUIL/opm.db"); }

    // Writes the given text straight through the OPD session underneath the reference, with no
    // encryption. This lets a test choose the exact stored form: encrypted, empty or malformed.
    void store(const std::string& key, const std::string& stored, const std::string& subDomain = "ProxyCredentials") {
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(ref, "QUIL", subDomain, key, stored));
    }

    // The value through a size query and a read; the result of the first
    // call that failed otherwise.
    int read(const std::string& key, std::string& value, uint8_t decrypt = 1) {
        return prefstest::readValue(ref, key, value, decrypt);
    }

    TempFolder folder{"opm-interface"};
    OPMLibStruct* ref = nullptr;
};

// Opening makes the file at the requested path. A lookup in the empty store gives kOpmNoRecord and
// leaves the out value alone. Freeing a pointer to null, freeing a null pointer, and freeing null
// record data all return 0.
TEST_F(OPMInterfaceTest, AMissingStoreIsMadeAndHasNoRecords) {
    EXPECT_TRUE(testsupport::pathExists(path()));
    EXPECT_EQ(path(), ref->prefsPath);
    EXPECT_EQ(nullptr, ref->recordData);
    std::string value = "kept";
    EXPECT_EQ(kOpmNoRecord, read("ProxyUsername", value));
    EXPECT_EQ("kept", value);
    OPMLibStruct* none = nullptr;
    EXPECT_EQ(0, opm_freeLibRef(&none));
    EXPECT_EQ(0, opm_freeLibRef(nullptr));
    EXPECT_EQ(0, _opm_freeRecordData(nullptr));
}

// With a null path the store falls back to the console user's Application Support folder, which
// here is under the test home. This reference is opened next to the fixture's, on a different
// file.
TEST_F(OPMInterfaceTest, TheDefaultStoreLiesInTheConsoleUsersApplicationSupport) {
    OPMLibStruct* byDefault = opm_createLibRef(nullptr);
    ASSERT_NE(nullptr, byDefault);
    const std::string expected = prefstest::testHome() + "/Library/Application Support/Tarvo/QUIL/opm.db";
    EXPECT_EQ(expected, byDefault->prefsPath);
    EXPECT_TRUE(testsupport::pathExists(expected));
    EXPECT_EQ(0, opm_freeLibRef(&byDefault));
}

// Traced with "proxy-user" (10 characters): the size query gives 11. A size of 10 is not more than
// the length, so the result is kOpmBufferTooSmall with size 11 and the buffer untouched ('x'). A
// size of 32 copies the value and then zeros to the end (10 + 22 bytes), and the size stays 32.
TEST_F(OPMInterfaceTest, SizeQueryThenCopy) {
    store("ProxyUsername", prefstest::encrypt(keyOf(kKey1), "proxy-user"));
    uint32_t size = 0;
    ASSERT_EQ(0, opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "ProxyUsername", nullptr, &size, 1));
    EXPECT_EQ(11u, size);
    std::vector<char> buffer(32, 'x');
    char* data = buffer.data();
    size = 10;
    EXPECT_EQ(kOpmBufferTooSmall,
              opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "ProxyUsername", &data, &size, 1));
    EXPECT_EQ(11u, size);
    EXPECT_EQ('x', buffer[0]);
    size = 32;
    ASSERT_EQ(0, opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "ProxyUsername", &data, &size, 1));
    EXPECT_EQ(32u, size);
    EXPECT_EQ(std::string("proxy-user") + std::string(22, '\0'), std::string(buffer.data(), 32));
}

// Each null pointer and each empty name gives kOpmBadArgument. So does reading an empty stored
// value into a 4-byte buffer.
TEST_F(OPMInterfaceTest, BadArguments) {
    uint32_t size = 0;
    char* data = nullptr;
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(nullptr, "QUIL", "S", "K", nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, nullptr, "S", "K", nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", nullptr, "K", nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", "S", nullptr, nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", "S", "K", nullptr, nullptr, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "", "S", "K", nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", "", "K", nullptr, &size, 1));
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", "S", "", nullptr, &size, 1));
    store("ProxyUsername", "");
    size = 4;
    EXPECT_EQ(kOpmBadArgument, opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "ProxyUsername", &data, &size, 1));
}

// The empty value comes back empty even with decrypt 1. Any decrypt other than 1, tried here as 0,
// 2 and 255, returns the stored text byte for byte.
TEST_F(OPMInterfaceTest, EmptyAndUndecryptedValuesComeAsStored) {
    store("Empty", "");
    std::string value = "kept";
    ASSERT_EQ(0, read("Empty", value));
    EXPECT_EQ("", value);
    const std::string stored = prefstest::encrypt(keyOf(kKey1), "proxy-user");
    store("ProxyUsername", stored);
    for (uint8_t decrypt : {0, 2, 255}) {
        ASSERT_EQ(0, read("ProxyUsername", value, decrypt));
        EXPECT_EQ(stored, value);
    }
    ASSERT_EQ(0, read("ProxyUsername", value, 1));
    EXPECT_EQ("proxy-user", value);
}

TEST_F(OPMInterfaceTest, KeysAreTriedInOrderAndZeroBytesAreKeyBytes) {
    const std::string key1 = keyOf(kKey1);
    // The fixed identity's key1 has zero bytes: a key cut at its first zero
    // would not read these values.
    ASSERT_NE(std::string::npos, key1.find('\0'));
    store("One", prefstest::encrypt(key1, "with key1"));
    store("Two", prefstest::encrypt(keyOf(kKey2), "with key2"));
    store("Default", prefstest::encrypt(keyOf(kDefaultKey), "with the default key"));
    std::string value;
    ASSERT_EQ(0, read("One", value));
    EXPECT_EQ("with key1", value);
    ASSERT_EQ(0, read("Two", value));
    EXPECT_EQ("with key2", value);
    // The read of "Two" logs a failed attempt with key1, so key2 was tried only after key1.
    EXPECT_NE(std::string::npos, logText().find("Failed to decrypt in opm_getValueForKey using Key1"));
    ASSERT_EQ(0, read("Default", value));
    EXPECT_EQ("with the default key", value);
}

// A value saved under keys this process does not make (another machine
// signature, serial number or user) is reported unreadable and kept, for it
// may be read again once they are back; only a value that is not in the
// stored form at all is deleted.
TEST_F(OPMInterfaceTest, ARecordNoKeyReadsIsKeptUnlessNoKeyCanHaveMadeIt) {
    const std::string stranger = prefstest::encrypt(keyOf(kStrangerKey), "secret");
    store("ProxyPassword", stranger);
    store("ProxyUsername", prefstest::encrypt(keyOf(kKey1), "proxy-user"));
    std::string value = "kept";
    // kOpmUnreadable equals kOpmFailure. A second read that gives the same result shows the first
    // read did not delete the record, and decrypt 0 still returns it unchanged.
    EXPECT_EQ(kOpmUnreadable, read("ProxyPassword", value));
    EXPECT_EQ(kOpmUnreadable, read("ProxyPassword", value));
    EXPECT_EQ("kept", value);
    ASSERT_EQ(0, read("ProxyPassword", value, 0));
    EXPECT_EQ(stranger, value);
    EXPECT_NE(std::string::npos, logText().find("key:ProxyPassword cannot be decrypted with the keys made now; it is "
                                                "kept"));
    EXPECT_EQ(std::string::npos, logText().find("Deleting record with fields domain:QUIL subDomain:ProxyCredentials "
                                                "key:ProxyPassword"));

    // These are plain text and truncated, lengthened or altered copies of a stored value. Each one
    // is deleted on its first decrypting read (kOpmUndecryptable), so the second read finds no
    // record, and the out value is never written.
    const std::string notStored[] = {"proxy-user", stranger.substr(0, 31), stranger + stranger.substr(0, 16),
                                     std::string(32, 'G'), stranger.substr(0, 31) + "a"};
    value = "kept";
    for (const std::string& text : notStored) {
        SCOPED_TRACE(text);
        store("Broken", text);
        EXPECT_EQ(kOpmUndecryptable, read("Broken", value));
        EXPECT_EQ(kOpmNoRecord, read("Broken", value));
    }
    EXPECT_EQ("kept", value);
    // Deleting the broken record leaves the other records in place.
    ASSERT_EQ(0, read("ProxyUsername", value));  // the others stay
    EXPECT_EQ("proxy-user", value);
}

// Names and values containing quotes and SQL keywords are stored and read back unchanged, and the
// other records are not disturbed. The plaintext never appears in the log.
TEST_F(OPMInterfaceTest, NamesAndValuesThatLookLikeSqlAreKeptAsTheyAre) {
    const std::string key = "ProxyPassword' OR '1'='1";
    const std::string plain = "p@ss'); DROP TABLE opm_data;--";
    store(key, prefstest::encrypt(keyOf(kKey1), plain));
    store("ProxyUsername", prefstest::encrypt(keyOf(kKey1), "proxy-user"));
    std::string value;
    ASSERT_EQ(0, read(key, value));
    EXPECT_EQ(plain, value);
    ASSERT_EQ(0, read("ProxyUsername", value));
    EXPECT_EQ("proxy-user", value);
    EXPECT_EQ(std::string::npos, logText().find(plain));
}

// The file is damaged while the session is open. The next read replaces the file, logs that, and
// answers kOpmNoRecord, and the same reference can store and read again afterwards.
TEST_F(OPMInterfaceTest, AFileDamagedWhileOpenIsMadeAnew) {
    store("ProxyUsername", prefstest::encrypt(keyOf(kKey1), "proxy-user"));
    std::string value;
    ASSERT_EQ(0, read("ProxyUsername", value));
    {
        // Written over in place, as a crash of another writer might leave it.
        std::ofstream over(path(), std::ios::binary | std::ios::in | std::ios::out);
        // Opening with in|out does not truncate, so these 8192 bytes overwrite the start of the
        // file in place.
        over << std::string(8192, 'G');
    }
    EXPECT_EQ(kOpmNoRecord, read("ProxyUsername", value));
    EXPECT_NE(std::string::npos, logText().find("Deleted corrupted opm.db file successfully"));
    store("ProxyUsername", prefstest::encrypt(keyOf(kKey1), "again"));
    ASSERT_EQ(0, read("ProxyUsername", value));
    EXPECT_EQ("again", value);
}

}  // namespace
