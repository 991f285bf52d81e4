/*
 * Tests SignatureVerifier on files signed by the SignedFileTest fixture with named test signers
 * and optional extra chain files, and on literal report and chain strings. The file-based tests
 * cover the joined chain, the clearing of left-over output, the failure reasons by path and by
 * descriptor, and the descriptor form reading the file it opened. The string tests check that only
 * lines beginning with the prefix count and that only the leaf's holder can be the maker. The
 * settings-based tests empty platform::Settings, or set both name keys, so that the forms in use
 * are known.
 */
#include "util/SignatureVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "testing/support/SignedFileTest.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using SignatureVerifierTest = testsupport::SignedFileTest;

TEST_F(SignatureVerifierTest, MakerSignedLibraryPasses) {
    // Starts non-empty to prove getCANameChain replaces the chain instead of appending to it.
    std::string chain = "left over";
    ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-maker"), chain), 0);
    // Signer first, then the root, with exactly one separator and no trailing one.
    EXPECT_EQ(chain, "Developer ID Application: Tarvo Systems, Inc.{|}JRX Test Root CA");
    EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, ThreeCertificatesGiveTwoSeparators) {
    std::string chain;
    // The third argument adds an intermediate certificate file, so the chain has three entries and
    // two separators.
    ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-maker-inter", "intermediate.pem"), chain),
              0);
    EXPECT_EQ(chain,
              "Developer ID Application: Tarvo Systems, Inc.{|}JRX Test Code Signing CA{|}"
              "JRX Test Root CA");
    EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, AnotherTrustedSignerHasAChainButIsNotTheMaker) {
    std::string chain;
    ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-other"), chain), 0);
    // Verification succeeds and gives a chain, yet the holder's name is not one of the maker's
    // forms.
    EXPECT_FALSE(SignatureVerifier::isMakerSigned(chain));
}

TEST_F(SignatureVerifierTest, UnreadableChainsAnswerOne) {
    std::string tampered = signedFile("tampered.so", "signer-maker");
    std::string bytes = readFile(tampered);
    // Flipping one bit of a byte after signing makes the content differ from what was signed.
    bytes[2] ^= 0x20;
    writeFile(tampered, bytes);
    // A file whose name carries the text the check looks for is still unsigned.
    std::string named = dir_ + "/xAuthority=Tarvo Systems, Inc.";
    writeFile(named, "unsigned");
    const std::string paths[] = {
        signedFile("self.so", "signer-selfsigned"),
        signedFile("expired.so", "signer-expired"),
        tampered,
        named,
        dir_ + "/missing.so",
    };
    for (const std::string& path : paths) {
        std::string chain = "left over";
        // Every case, whether untrusted, expired, altered, unsigned or missing, gives 1 and an
        // empty chain.
        EXPECT_EQ(SignatureVerifier::getCANameChain(path, chain), 1) << path;
        EXPECT_EQ(chain, "") << path;
    }
}

// Why no chain was found: the reason of the platform's check, by path and by
// descriptor.
TEST_F(SignatureVerifierTest, AnUnreadableChainComesWithItsReason) {
    std::string tampered = signedFile("tampered.so", "signer-maker");
    std::string bytes = readFile(tampered);
    bytes[2] ^= 0x20;
    writeFile(tampered, bytes);
    // The expected reasons are the platform check's own texts, passed through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {signedFile("expired.so", "signer-expired"), "signer not trusted: certificate has expired"},
        {signedFile("notyet.so", "signer-notyet"), "signer not trusted: certificate is not yet valid"},
        {signedFile("deep.so", "signer-maker-deep", "deep-chain.pem"),
         "signer not trusted: path length constraint exceeded"},
        {tampered, "signature does not match the content"},
        {dir_ + "/missing.so", "cannot open the file"},
    };
    for (const auto& c : cases) {
        std::string chain, why;
        EXPECT_EQ(SignatureVerifier::getCANameChain(c.first, chain, &why), 1) << c.first;
        EXPECT_EQ(why, c.second) << c.first;
        const int fd = open(c.first.c_str(), O_RDONLY);
        // The missing file cannot be opened, so only its path form is checked.
        if (fd < 0) continue;
        // Emptied so the reason checked next comes from the descriptor form alone.
        why.clear();
        EXPECT_EQ(SignatureVerifier::getCANameChain(fd, chain, &why), 1) << c.first;
        EXPECT_EQ(why, c.second) << c.first;
        close(fd);
    }
    // A verified chain gives no reason.
    std::string chain, why;
    EXPECT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-maker"), chain, &why), 0);
    // chainOfReport writes a reason only when it returns 1.
    EXPECT_EQ(why, "");
}

TEST_F(SignatureVerifierTest, DescriptorFormReadsTheOpenFile) {
    std::string path = signedFile("dxl.so", "signer-maker");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Replacing the file at the path after opening changes nothing for the
    // holder of the descriptor.
    ASSERT_EQ(unlink(path.c_str()), 0);
    writeFile(path, "an impostor");
    std::string chain;
    EXPECT_EQ(SignatureVerifier::getCANameChain(fd, chain), 0);
    EXPECT_TRUE(SignatureVerifier::isMakerSigned(chain));
    close(fd);
    // The path form reads the impostor, so the result differs from the descriptor form's.
    EXPECT_EQ(SignatureVerifier::getCANameChain(path, chain), 1);
}

TEST(SignatureVerifierChainText, OnlyLinesThatBeginWithAuthorityCount) {
    std::string chain;
    // The first two lines hold the prefix only after their start and are skipped; the "\r\n" ends
    // are stripped from the values.
    SignatureVerifier::appendAuthorities(
        "Executable=/tmp/Authority=Tarvo Systems, Inc./lib\n"
        "Identifier=x Authority=Evil\r\n"
        "Authority=Leaf\r\n"
        "Authority=Root\n",
        chain);
    EXPECT_EQ(chain, "Leaf{|}Root");
    // The chain is not empty, so a separator goes before the new value.
    SignatureVerifier::appendAuthorities("Authority=More", chain);
    EXPECT_EQ(chain, "Leaf{|}Root{|}More");
}

TEST(SignatureVerifierMakerName, OnlyTheSignersOwnNameCounts) {
    // Empties the settings so the built-in default forms are compared.
    platform::Settings::useValues({});
    // Each case pairs a chain with whether its first entry's holder, after normalising and
    // removing the kind and the id, equals a maker form; later entries never count.
    struct Case {
        const char* chain;
        bool maker;
    } cases[] = {
        {"Developer ID Application: TARVO SYSTEMS, INC.{|}Root", true},
        {"Developer ID Application: Tarvo Systems Incorporated (ABC123)", true},
        {"Developer ID Application:  Tarvo Systems, Inc. {|}Root", true},
        {"tarvo systems inc", true},  // only the short form
        // An issuer's name says nothing about who signed.
        {"Developer ID Application: Other Maker Ltd.{|}Tarvo Systems, Inc. Intermediate{|}Root", false},
        {"Root{|}Tarvo Systems, Inc.", false},
        // The maker's name inside another one is not the maker.
        {"Developer ID Application: Not Tarvo Systems Inc Ltd", false},
        {"Developer ID Application: Tarvo Systems Inc Ltd", false},
        {"Developer ID Application: Tarvo Systems Inc (not an id)", false},
        {"Tarvo Sys. Inc.", false},
        {"Tarvo", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignatureVerifier::isMakerSigned(c.chain), c.maker) << c.chain;
    }
    // The kind, the punctuation and the "(T3AM)" id are removed, and only the text before the
    // first separator is used.
    EXPECT_EQ(SignatureVerifier::signerName("Developer ID Application: Tarvo Systems, Inc. (T3AM){|}Root"),
              "tarvo systems inc");
}

// A trusted authority's certificate for someone whose name merely contains
// the maker's is not the maker's.
TEST_F(SignatureVerifierTest, ALookAlikeSignerIsNotTheMaker) {
    std::string chain;
    // The trusted chain verifies, but the holder's name only contains the short form and so does
    // not equal it.
    ASSERT_EQ(SignatureVerifier::getCANameChain(signedFile("dxl.so", "signer-lookalike"), chain), 0);
    EXPECT_EQ(chain, "Developer ID Application: Not Tarvo Systems Inc Ltd{|}JRX Test Root CA");
    EXPECT_FALSE(SignatureVerifier::isMakerSigned(chain));
}

// An issuer named after the maker does not make its signers the maker.
TEST_F(SignatureVerifierTest, AnIssuerWithTheMakersNameDoesNotMakeTheSignerTheMaker) {
    std::string chain;
    ASSERT_EQ(SignatureVerifier::getCANameChain(
                  signedFile("dxl.so", "signer-other-inter", "intermediate-maker-named.pem"), chain),
              0);
    // The maker's name is on the intermediate certificate, not on the leaf.
    EXPECT_EQ(chain,
              "Developer ID Application: Other Maker Ltd.{|}Tarvo Systems, Inc. Code Signing CA{|}"
              "JRX Test Root CA");
    EXPECT_FALSE(SignatureVerifier::isMakerSigned(chain));
}

TEST(SignatureVerifierMakerName, FormsComeFromTheSettings) {
    // Only the long form is set, with punctuation; the short form is set empty.
    platform::Settings::useValues(
        {{SignatureVerifier::kMakerNameLongKey, "Tarvo, Ltd."}, {SignatureVerifier::kMakerNameShortKey, ""}});
    // The signer's upper-case name without punctuation equals the normalised long form.
    EXPECT_TRUE(SignatureVerifier::isMakerSigned("Developer ID Application: TARVO LTD"));
    // Once the keys are set, the built-in default forms no longer apply.
    EXPECT_FALSE(SignatureVerifier::isMakerSigned("Developer ID Application: Tarvo Systems, Inc."));
    // An empty form matches nothing rather than everything.
    EXPECT_FALSE(SignatureVerifier::isMakerSigned("anything at all"));
    // Empties the settings again so later tests compare the default forms.
    platform::Settings::useValues({});
}

}  // namespace
