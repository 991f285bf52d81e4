/*
 * Tests CodeSigning::readSignerReport and makeTrailer on files the SignedFileTest fixture signs
 * with named test signers. Every file it signs carries the body content_, so a test can compare
 * bytes against it after signing, copying or stripping. A successful report is checked line by
 * line, signer first and anchor last. Each failure is checked to return false, leave the caller's
 * text as it was and give a reason. The trust anchors are changed through Settings::useValues to
 * show that nothing verifies without the right anchor file.
 */
#include "platform/CodeSigning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "testing/support/SignedFileTest.h"

namespace {

using testsupport::readFile;
using testsupport::TestSigner;
using testsupport::writeFile;

// Folder of test certificates, used to name a PEM file as the trust anchors.
const std::string kCa = TestSigner::caFolder();

// contentOf ignores the name, so every signed file in these tests has content_ as its content.
class CodeSigningTest : public testsupport::SignedFileTest {
protected:
    // A file of some size that looks like a library.
    std::string contentOf(const std::string&) override { return content_; }

    // readSignerReport appends, so the text is cleared first; otherwise a second call, as in the
    // resigning test, would add to the first report.
    bool report(const std::string& path, std::string& text, std::string* why = nullptr) {
        text.clear();
        return platform::CodeSigning::readSignerReport(path, text, why);
    }

    // Over 100000 bytes long, so offset 5000, which the tampering case flips, falls inside the
    // signed content.
    std::string content_ = std::string(
                               "\x7f"
                               "ELF fake library body ") +
                           std::string(100000, 'x');
};

// The path form puts the Executable line first, then one newline-ended Authority line for each
// certificate.
TEST_F(CodeSigningTest, SignedFileReportsItsVerifiedChainSignerFirst) {
    std::string path = signedFile("lib.so", "signer-maker");
    std::string text, why;
    ASSERT_TRUE(report(path, text, &why)) << why;
    EXPECT_EQ(text, "Executable=" + path +
                        "\nAuthority=Developer ID Application: Tarvo Systems, Inc.\n"
                        "Authority=JRX Test Root CA\n");
    // The content before the trailer is untouched.
    EXPECT_EQ(readFile(path).substr(0, content_.size()), content_);
}

// The intermediate certificate is carried in the signature here, so the chain reaches the root
// through it.
TEST_F(CodeSigningTest, ChainThroughAnIntermediateHasThreeAuthorities) {
    std::string path = signedFile("lib.so", "signer-maker-inter", "intermediate.pem");
    std::string text, why;
    ASSERT_TRUE(report(path, text, &why)) << why;
    EXPECT_NE(text.find("Authority=Developer ID Application: Tarvo Systems, Inc.\n"
                        "Authority=JRX Test Code Signing CA\n"
                        "Authority=JRX Test Root CA\n"),
              std::string::npos)
        << text;
}

// The signature covers content bytes only, not the path, so a byte-for-byte copy elsewhere
// verifies the same.
TEST_F(CodeSigningTest, CopyElsewhereStillVerifiesAndResigningReplaces) {
    std::string path = signedFile("lib.so", "signer-other");
    std::string copy = dir_ + "/elsewhere.so";
    writeFile(copy, readFile(path));
    std::string text;
    ASSERT_TRUE(report(copy, text));
    EXPECT_NE(text.find("Authority=Developer ID Application: Other Maker Ltd.\n"), std::string::npos);

    // Signing a signed file replaces the signature instead of signing it.
    ASSERT_EQ(TestSigner::sign(copy, "signer-maker"), 0);
    ASSERT_TRUE(report(copy, text));
    EXPECT_NE(text.find("Tarvo"), std::string::npos);
    // Stripping must give back exactly content_: resigning replaced the first trailer rather than
    // signing over it.
    ASSERT_EQ(TestSigner::run({TestSigner::tool(), "strip", copy}), 0);
    EXPECT_EQ(readFile(copy), content_);
}

// Every case must fail, leave the text as "before" (a failed call appends nothing) and give a
// reason.
TEST_F(CodeSigningTest, UntrustedOrBrokenSignaturesGiveNoChain) {
    struct Case {
        const char* what;
        std::string path;
    };
    std::vector<Case> cases;
    cases.push_back({"self-signed", signedFile("self.so", "signer-selfsigned")});
    cases.push_back({"expired", signedFile("expired.so", "signer-expired")});
    cases.push_back({"not a code-signing certificate", signedFile("server.so", "signer-server")});
    // The same signer as the intermediate test, but with no intermediate carried, so no path leads
    // to an anchor.
    cases.push_back({"intermediate not carried", signedFile("inter.so", "signer-maker-inter")});

    std::string tampered = signedFile("tampered.so", "signer-maker");
    std::string bytes = readFile(tampered);
    // One flipped bit in the content breaks the detached signature made over every content byte.
    bytes[5000] ^= 1;
    writeFile(tampered, bytes);
    cases.push_back({"tampered", tampered});

    std::string appended = signedFile("appended.so", "signer-maker");
    // Four bytes after the trailer mean the file's last bytes are no longer the marker.
    writeFile(appended, readFile(appended) + "more");
    cases.push_back({"bytes after the trailer", appended});

    std::string unsignedFile = dir_ + "/unsigned.so";
    writeFile(unsignedFile, content_);
    cases.push_back({"unsigned", unsignedFile});

    std::string tiny = dir_ + "/tiny";
    // Eight bytes is less than kTrailerTailSize, so there is no room for a length field and a
    // marker.
    writeFile(tiny, std::string("JRXCSIG1"));
    cases.push_back({"shorter than a trailer", tiny});

    // Length fields that lie: larger than the file, zero, and garbage DER.
    std::string lying = dir_ + "/lying";
    // Three content bytes, then a length field larger than the whole file, then the marker.
    writeFile(lying, std::string("abc") + std::string("\x7f\xff\xff\xff", 4) + "JRXCSIG1");
    cases.push_back({"length beyond the file", lying});
    std::string zero = dir_ + "/zero";
    writeFile(zero, std::string("abc") + std::string(4, '\0') + "JRXCSIG1");
    cases.push_back({"zero length", zero});
    std::string garbage = dir_ + "/garbage";
    // makeTrailer builds a well-formed trailer, so only parsing the 300 bytes as a signature can
    // fail.
    writeFile(garbage, "content" + platform::CodeSigning::makeTrailer(std::string(300, '\x30')));
    cases.push_back({"garbage signature", garbage});

    cases.push_back({"missing file", dir_ + "/missing"});
    cases.push_back({"a folder", dir_});

    for (const Case& c : cases) {
        std::string text = "before";
        std::string why;
        EXPECT_FALSE(platform::CodeSigning::readSignerReport(c.path, text, &why)) << c.what;
        EXPECT_EQ(text, "before") << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// Empty settings leave the anchors key unset, and with no anchors nothing verifies.
TEST_F(CodeSigningTest, NoTrustAnchorsMeansNothingVerifies) {
    std::string path = signedFile("lib.so", "signer-maker");
    std::string text;
    platform::Settings::useValues({});
    EXPECT_FALSE(report(path, text));
    // An anchor that is not the signer's root does not help either.
    platform::Settings::useValues({{platform::CodeSigning::kTrustAnchorsKey, kCa + "signer-selfsigned.pem"}});
    EXPECT_FALSE(report(path, text));
    platform::Settings::useValues({{platform::CodeSigning::kTrustAnchorsKey, dir_ + "/no-such-anchors.pem"}});
    EXPECT_FALSE(report(path, text));
}

// The offset is moved to 17 first, so a reader that used or changed it would show up in the final
// lseek check.
TEST_F(CodeSigningTest, DescriptorFormVerifiesWhatIsOpen) {
    std::string path = signedFile("lib.so", "signer-maker");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor's offset is neither used nor moved.
    ASSERT_EQ(lseek(fd, 17, SEEK_SET), 17);
    std::string text;
    EXPECT_TRUE(platform::CodeSigning::readSignerReport(fd, text));
    EXPECT_EQ(text.find("Executable="), std::string::npos);
    // rfind at position 0 checks that the report begins with the signer's Authority line.
    EXPECT_EQ(text.rfind("Authority=Developer ID Application: Tarvo Systems, Inc.\n", 0), 0u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 17);
    close(fd);
}

}  // namespace
