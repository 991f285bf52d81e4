// The machine signature for fixed identities; the expected texts were
// computed once with an independent implementation of the signature digest
// (Python) and Python's base64 module.
#include "prefs/MachineSignature.h"

#include "prefs/util/PrefsTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

using prefstest::FixedMachineIdentity;

// Registered at namespace scope, so gtest sets up this environment before any test in the binary
// runs.
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

class MachineSignatureTest : public ::testing::Test {
protected:
    // Each test reads the fixed identity; TearDown passes nullptr so later suites get the system's
    // own identity again.
    void SetUp() override { platform::MachineIdentity::use(&identity); }
    void TearDown() override { platform::MachineIdentity::use(nullptr); }

    std::string signature() {
        char out[33];
        // Filling with 'z' first means a missing NUL at out[32] would show in the check below
        // instead of passing by chance.
        std::memset(out, 'z', sizeof out);
        EXPECT_TRUE(GenerateMachineSignature(out));
        EXPECT_EQ('\0', out[32]);
        return std::string(out);
    }

    FixedMachineIdentity identity;
};

TEST_F(MachineSignatureTest, SignatureOfAFixedAddressAndSerial) {
    // Address 0a:1b:2c:3d:4e:5f, serial "3D1219C7C4C5".
    EXPECT_EQ("5000q88UAgGPb0CapruOw1uJni0IfFZF", signature());
    identity.serial = "  3D1219C7C4C5\n";  // trimmed of white space
    // The same expected text as above shows that the leading and trailing white space was trimmed
    // before the digest.
    EXPECT_EQ("5000q88UAgGPb0CapruOw1uJni0IfFZF", signature());
    identity.addresses = {{1, 2, 3, 4, 5, 6}};
    // Only characters 5 to 18 change, because only the address half depends on the address; the
    // serial half stays the same.
    EXPECT_EQ("5000ElmqQbuOTSwhltuOw1uJni0IfFZF", signature());
}

TEST_F(MachineSignatureTest, AMissingPartIsTheDigestOfEmptyValue) {
    identity.hasSerial = false;
    // The serial half becomes the digest of "EmptyValue"; a serial that is too long or blank gives
    // the same tail below.
    EXPECT_EQ("5000q88UAgGPb0Capr3aCBcgX4z7bQtM", signature());
    identity.hasSerial = true;
    identity.serial = "ABCDEFGHIJKLMNOPQRSTUVWX";  // 24 characters do not fit
    EXPECT_EQ("5000q88UAgGPb0Capr3aCBcgX4z7bQtM", signature());
    identity.serial = "ABCDEFGHIJKLMNOPQRSTUVW";  // 23 do
    EXPECT_EQ("5000q88UAgGPb0CaprkFtqw4Ahv4i1DY", signature());
    identity.serial = "   ";
    EXPECT_EQ("5000q88UAgGPb0Capr3aCBcgX4z7bQtM", signature());
    identity.serial = "3D1219C7C4C5";
    identity.addresses.clear();
    // With no address, the address half is the "EmptyValue" digest, so the same 14 characters now
    // appear at the front.
    EXPECT_EQ("50003aCBcgX4z7bQtMuOw1uJni0IfFZF", signature());
    identity.listed = false;
    // An interface list that cannot be read gives the same signature as an empty one.
    EXPECT_EQ("50003aCBcgX4z7bQtMuOw1uJni0IfFZF", signature());
}

TEST_F(MachineSignatureTest, TheLastOfSeveralPrimaryInterfacesCounts) {
    // Of two addresses, only the later one counts, which gives the signature of the first test.
    identity.addresses = {{9, 9, 9, 9, 9, 9}, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    char text[13];
    ASSERT_TRUE(getPrimaryMacAddressText(text));
    EXPECT_STREQ("0a1b2c3d4e5f", text);
    EXPECT_EQ("5000q88UAgGPb0CapruOw1uJni0IfFZF", signature());
}

TEST_F(MachineSignatureTest, WithNeitherPartTheSignatureIsRandomDigits) {
    identity.hasSerial = false;
    identity.addresses.clear();
    const std::string s = signature();
    ASSERT_EQ(32u, s.size());
    EXPECT_EQ("F000", s.substr(0, 4));
    for (size_t i = 4; i < 32; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[i]))) << s;
}

TEST_F(MachineSignatureTest, SerialTextFitsIn23AsciiCharacters) {
    char out[24];
    identity.serial = "\tC02ABCDEF123 ";
    ASSERT_TRUE(getPlatformSerialNumberText(out));
    EXPECT_STREQ("C02ABCDEF123", out);
    // Bytes of 0x80 and above are refused. Because out is zeroed before the serial is read, it is
    // still an empty string after the failure.
    identity.serial = "caf\xc3\xa9";
    EXPECT_FALSE(getPlatformSerialNumberText(out));
    EXPECT_STREQ("", out);
    identity.hasSerial = false;
    EXPECT_FALSE(getPlatformSerialNumberText(out));
}

TEST_F(MachineSignatureTest, DigitCharactersAndBase64) {
    const char expected[] = "0123456789ABCDEFUU";
    // The last case passes 1000 instead of 17 to check that any value from 16 upward gives 'U'.
    for (unsigned n = 0; n < 18; ++n) EXPECT_EQ(expected[n], signatureDigitChar(n == 17 ? 1000 : n)) << n;
    std::string out = "old";
    EXPECT_EQ(-1, encodeBase64(nullptr, 3, out));
    EXPECT_EQ("", out);
    out = "old";
    const uint8_t bytes[] = {0xfb, 0xff, 0x00, 0x61};
    EXPECT_EQ(-1, encodeBase64(bytes, 0, out));
    EXPECT_EQ("", out);
    // Four bytes encode to 8 characters, the last two being padding.
    EXPECT_EQ(8, encodeBase64(bytes, 4, out));
    EXPECT_EQ("+/8AYQ==", out);
    signatureDigestBase64(reinterpret_cast<const uint8_t*>("abc"), 3, out);
    EXPECT_EQ("FC0PI0onGqlG7YWP86evPg==", out);
}

}  // namespace
