// AES-CBC over byte strings and its hexadecimal text. Expected cipher texts
// were computed once with the openssl command line, e.g.
//   printf proxy-user | openssl enc -aes-256-cbc -K <key> -iv 5151...51 | xxd -p -u
// (IV: sixteen times "Q", the default IV character).
#include "prefs/Crypt.h"

#include "prefs/HexText.h"
#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Aes = VazarOzaded::Crypt<CryptoPP::Rijndael>;

// Checks the AES wrapper against fixed cipher texts: the IV character taken from the settings,
// which key lengths setKey and the cipher accept, failures that persist until reset, damaged
// cipher texts, and the hex helpers. Changing the settings in one test is undone by the fixture.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

const char* const kKey256Hex = "04747C77760C7B7475730B7676720306730803017205077100040B7972070005";

std::string key256() {
    return hexToBytes(kKey256Hex, 32);
}

class CryptTest : public ::testing::Test {
protected:
    // Restores the default settings so that the IV character set in one test does not change the
    // cipher texts expected by the next.
    void TearDown() override { prefstest::useSettings(); }
};

TEST_F(CryptTest, EncryptsAsOpensslDoesAndDecryptsBack) {
    Aes crypt;
    crypt.setKey(key256());
    crypt.setPlainString("proxy-user");
    // The ten bytes of "proxy-user" are padded with six to make one 16-byte block, giving 32 hex
    // characters.
    EXPECT_EQ("DE683E6CC5855EC31F53CB7B992A48C8", crypt.Encrypt());
    EXPECT_FALSE(crypt.isFailed());
    EXPECT_EQ("DE683E6CC5855EC31F53CB7B992A48C8", crypt.Encrypt());  // done once

    crypt.reset();
    // Raw output 1 gives plain bytes; raw input 0 makes setEncString take hex text, as the last
    // test shows with hex output.
    crypt.setRawOutput(1);
    crypt.setRawInput(0);
    crypt.setKey(key256());
    // 64 hex characters are 32 bytes, two blocks: the 29-byte plain text plus 3 bytes of padding.
    crypt.setEncString("4F4F31A5909F9B3E2E92C4478307152947A2CD2F6FD06FB0A701EC431D072C3F");
    EXPECT_EQ("p@ss'; DROP TABLE opm_data;--", crypt.Decrypt());
    EXPECT_FALSE(crypt.isFailed());

    crypt.reset();
    // A 16-byte key selects AES-128; "abc" still fills one block with 13 bytes of padding.
    crypt.setKey(hexToBytes("000102030405060708090A0B0C0D0E0F", 16));
    crypt.setPlainString("abc");
    EXPECT_EQ("29792C361B250EA523F7EDFB296F290C", crypt.Encrypt());
}

TEST_F(CryptTest, TheIvCharacterComesFromTheSettings) {
    prefstest::useSettings({{"prefs.iv_character", "Z"}});
    Aes crypt;
    crypt.setKey(key256());
    crypt.setPlainString("proxy-user");
    // Only the IV character differs from the first test, yet the whole single block differs, so
    // the setting is really read.
    EXPECT_EQ("86BBB354DE31600A2C15002DB0C517F0", crypt.Encrypt());
    prefstest::useSettings({{"prefs.iv_character", "ZZ"}});  // not one character: the default
    crypt.reset();
    crypt.setKey(key256());
    crypt.setPlainString("proxy-user");
    EXPECT_EQ("DE683E6CC5855EC31F53CB7B992A48C8", crypt.Encrypt());
}

TEST_F(CryptTest, KeyLengths) {
    const struct {
        size_t length;
        bool accepted;  // by setKey
        bool works;     // by the cipher
    } table[] = {{0, false, false}, {8, true, false}, {16, true, true},  {20, false, false},
                 {24, true, true},  {32, true, true}, {40, true, false}, {7, false, false}};
    for (const auto& row : table) {
        Aes crypt;
        crypt.setKey(std::string(row.length, 'k'));
        EXPECT_EQ(!row.accepted, crypt.isFailed()) << row.length;
        if (!row.accepted) {
            EXPECT_EQ("No valid Key Length", crypt.errorMessage()) << row.length;
        }
        crypt.setPlainString("text");
        const std::string enc = crypt.Encrypt();
        EXPECT_EQ(!row.works, crypt.isFailed()) << row.length;
        if (row.accepted && !row.works) {
            EXPECT_NE(std::string::npos, crypt.errorMessage().find("is not a valid key length")) << row.length;
        }
        if (!row.works) {
            // On failure, Encrypt returns the error message instead of cipher text.
            EXPECT_EQ(crypt.errorMessage(), enc);
            continue;
        }
        // A second object with the same key must recover the text, so each key length that works
        // is checked in both directions.
        Aes back;
        back.setRawOutput(1);
        back.setRawInput(0);
        back.setKey(std::string(row.length, 'k'));
        back.setEncString(enc);
        EXPECT_EQ("text", back.Decrypt()) << row.length;
    }
}

TEST_F(CryptTest, AFailureSticksUntilReset) {
    Aes crypt;
    crypt.setPlainString("");
    EXPECT_TRUE(crypt.isFailed());
    EXPECT_EQ("No valid Plain String Length", crypt.errorMessage());
    crypt.setKey(key256());
    crypt.setPlainString("text");
    // The first failure's message stays even though a valid key and text were set after it.
    EXPECT_EQ("No valid Plain String Length", crypt.Encrypt());
    crypt.reset();
    crypt.setEncString("");
    EXPECT_EQ("No valid Encrypted String Length", crypt.Decrypt());
    crypt.reset();
    crypt.setPlainString("text");
    EXPECT_EQ("You need to set key and/or plain text", crypt.Encrypt());
    crypt.reset();
    crypt.setKey(key256());
    EXPECT_EQ("You need to set key and/or plain text", crypt.Decrypt());
}

TEST_F(CryptTest, DamagedCipherTextsFailToDecrypt) {
    const std::string good = "DE683E6CC5855EC31F53CB7B992A48C8";
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {good.substr(0, 31), "15 bytes: not a multiple of the block"},
        {"de683e6cc5855ec31f53cb7b992a48c8", "lower case reads as other bytes"},
        {"00" + good.substr(2), "wrong padding"},
    };
    for (const auto& c : cases) {
        Aes crypt;
        crypt.setRawOutput(1);
        crypt.setRawInput(0);
        crypt.setKey(key256());
        crypt.setEncString(c.text);
        const std::string out = crypt.Decrypt();
        EXPECT_TRUE(crypt.isFailed()) << c.why;
        EXPECT_EQ(crypt.errorMessage(), out) << c.why;
        EXPECT_FALSE(crypt.errorMessage().empty()) << c.why;
    }
    Aes crypt;  // the good one, hexadecimal output
    crypt.setRawInput(0);
    crypt.setKey(key256());
    crypt.setEncString(good);
    // With hex output, Decrypt gives the hex text of the plain bytes, not the bytes themselves.
    EXPECT_EQ(bytesToHexUpper(std::string("proxy-user")), crypt.Decrypt());
}

TEST(HexTextTest, Conversions) {
    EXPECT_EQ("00FF7F0A", bytesToHexUpper(std::string("\x00\xff\x7f\x0a", 4)));
    EXPECT_EQ("", bytesToHexUpper(std::string()));
    const struct {
        const char* text;
        size_t available;
        int value;
    } pairs[] = {{"0A", 2, 10}, {"FF", 2, 255}, {"0a", 2, 0}, {"a0", 2, 0},
                 {"G1", 2, 0},  {"A", 1, 10},   {"7z", 2, 7}, {"12", 1, 1}};
    for (const auto& p : pairs) EXPECT_EQ(p.value, hexPairToByte(p.text, p.available)) << p.text;
    EXPECT_EQ("ABC", hexToBytes("414243", 3));
    // Two pairs read only "0001"; the trailing "F" is ignored.
    EXPECT_EQ(std::string("\x00\x01", 2), hexToBytes("0001F", 2));
}

}  // namespace
