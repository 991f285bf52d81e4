/*
 * Tests MD5Validator and ValidatorBase end to end: generating validation information from files,
 * reading it back directly and through ValidatorFactory, and checking segments against it. Each
 * test gets a fresh temporary folder, which TearDown removes. Digests are compared with the output
 * of the split and md5sum tools. Documents with bad or odd numbers are built with the document
 * helper to check that parsing refuses them or skips the bad parts.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/validation/MD5Validator.h"
#include "core/validation/ValidatorFactory.h"
#include "testing/support/CommandOutput.h"
#include "testing/support/TempFolder.h"
#include "util/XMLParser.h"

namespace {

class ValidatorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-validators", "/tmp");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }

    // A validation-information document with the given parts.
    std::string document(const std::string& segmentSize, const std::string& lastSize, const std::string& count,
                         const std::vector<std::string>& segments, const std::string& algorithm = "TYPE1") {
        // The elements follow the order writeValidationInfo uses. Every part is inserted as raw
        // text, so a case can put non-numbers or out-of-range values into any field.
        std::ostringstream s;
        s << "<validationInfo><segmentSize>" << segmentSize << "</segmentSize><version>1.0</version>"
          << "<algorithm>" << algorithm << "</algorithm><segmentCount>" << count << "</segmentCount><lastSegmentSize>"
          << lastSize << "</lastSegmentSize><segments>";
        for (const std::string& seg : segments) s << seg;
        s << "</segments></validationInfo>";
        return s.str();
    }

    // The reference digest comes from a fresh MD5Validator. EXPECT_TRUE is used because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    static std::string md5(const std::string& bytes) {
        MD5Validator v;
        std::string hex;
        EXPECT_TRUE(v.computeHexDigest(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), hex));
        return hex;
    }

    std::string dir_;
};

using testsupport::commandOutput;

TEST_F(ValidatorsTest, DigestsMatchSplitAndMd5sum) {
    // The fixed seed gives the same data on each run. 10 x 1024 + 123 bytes give 10 full segments
    // and an eleventh of 123 bytes.
    std::mt19937 random(7);
    std::string data(10 * 1024 + 123, '\0');
    for (char& c : data) c = static_cast<char>(random());
    writeFile("data.bin", data);

    MD5Validator generator;
    ASSERT_TRUE(generator.generateFromFile(path("data.bin"), path("data.xml"), 1024));
    EXPECT_EQ(generator.getSegmentCount(), 11u);
    EXPECT_EQ(generator.getLastSegmentSize(), 123u);
    EXPECT_EQ(generator.getTotalSize(), data.size());

    // The public tools on the same file: split into 1024-byte pieces, md5sum each.
    const std::string listing =
        commandOutput("cd '" + dir_ + "' && split -b 1024 -d -a 4 data.bin part. && md5sum part.*");
    // split -d -a 4 names the pieces part.0000, part.0001 and so on, so the shell glob lists them
    // in segment order. Each md5sum line is a digest followed by a name.
    std::istringstream lines(listing);
    std::vector<std::string> expected;
    std::string sum, name;
    while (lines >> sum >> name) expected.push_back(sum);
    ASSERT_EQ(expected.size(), 11u) << listing;

    // The factory builds a reader from the written document, and that reader must report the
    // algorithm, total size and segment size that the generator wrote.
    ValidatorFactory factory;
    std::unique_ptr<ValidatorBase> reader(factory.initialize(path("data.xml")));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getAlgorithm(), "TYPE1");
    EXPECT_EQ(reader->getTotalSize(), data.size());
    EXPECT_EQ(reader->getSegmentSize(), 1024u);

    XMLParser xml;
    ASSERT_TRUE(xml.initWithXMLPath(path("data.xml")));
    // Each stored digest is looked up by its 1-based segmentNumber and compared with md5sum's. The
    // same piece is then validated under its 0-based index.
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string stored;
        ASSERT_TRUE(xml.stringValueForXQuery(
            "//validationInfo/segments/segment[@segmentNumber='" + std::to_string(i + 1) + "']", stored));
        EXPECT_EQ(stored, expected[i]) << "segment " << i + 1;
        // substr stops at the end of the data, so the last piece is the 123 remaining bytes.
        const std::string piece = data.substr(i * 1024, 1024);
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        EXPECT_TRUE(reader->validateSegment(bytes, static_cast<uint32_t>(piece.size()), static_cast<int>(i)));
        // A changed byte, or the right bytes under another index, fail.
        std::string changed = piece;
        changed[0] ^= 1;
        EXPECT_FALSE(reader->validateSegment(reinterpret_cast<const unsigned char*>(changed.data()),
                                             static_cast<uint32_t>(changed.size()), static_cast<int>(i)));
        // At i = 10, index i + 1 is past the last segment and fails by lookup; for lower i it
        // fails because the digests differ.
        EXPECT_FALSE(reader->validateSegment(bytes, static_cast<uint32_t>(piece.size()), static_cast<int>(i) + 1));
    }
    // A negative index never has an entry.
    EXPECT_FALSE(reader->validateSegment(reinterpret_cast<const unsigned char*>("x"), 1, -1));
}

TEST_F(ValidatorsTest, SegmentLayoutOfSmallFiles) {
    struct Case {
        std::string bytes;
        uint32_t segmentSize;
        size_t count;
        uint32_t last;
    } cases[] = {
        {"0123456789", 4, 3, 2},
        {"01234567", 4, 2, 4},  // a multiple of the segment size: last is full, never 0
        {"x", 4096, 1, 1},
    };
    // Example: 10 bytes at size 4 give pieces of 4, 4 and 2 bytes, that is 3 segments with a last
    // size of 2.
    for (const Case& c : cases) {
        writeFile("small.bin", c.bytes);
        MD5Validator v;
        ASSERT_TRUE(v.generateFromFile(path("small.bin"), path("small.xml"), c.segmentSize));
        EXPECT_EQ(v.getSegmentCount(), c.count) << c.bytes;
        EXPECT_EQ(v.getLastSegmentSize(), c.last) << c.bytes;
        EXPECT_EQ(v.getTotalSize(), c.bytes.size()) << c.bytes;
        XMLParser xml;
        ASSERT_TRUE(xml.initWithXMLPath(path("small.xml")));
        std::string value;
        ASSERT_TRUE(xml.stringValueForXQuery("//validationInfo/segmentCount", value));
        EXPECT_EQ(value, std::to_string(c.count));
        ASSERT_TRUE(xml.stringValueForXQuery("//validationInfo/version", value));
        EXPECT_EQ(value, "1.0");
        // The first segment element carries segmentNumber 1 and the digest of the first
        // segmentSize bytes, which is the whole file when the file is smaller.
        ASSERT_TRUE(xml.stringValueForXQuery("//validationInfo/segments/segment[1]/@segmentNumber", value));
        EXPECT_EQ(value, "1");
        ASSERT_TRUE(xml.stringValueForXQuery("//validationInfo/segments/segment[1]", value));
        EXPECT_EQ(value, md5(c.bytes.substr(0, c.segmentSize)));
    }
}

TEST_F(ValidatorsTest, EmptyFileAndZeroSegments) {
    writeFile("empty.bin", "");
    MD5Validator v;
    // Nothing to digest: the document says 0 segments and 0 bytes.
    ASSERT_TRUE(v.generateFromFile(path("empty.bin"), path("empty.xml"), 4));
    EXPECT_EQ(v.getSegmentCount(), 0u);
    EXPECT_EQ(v.getTotalSize(), 0u);  // no underflow of "count - 1"
    MD5Validator reader;
    // The written document says segmentCount 0, which parseValidationInfo refuses, so an empty
    // file's information cannot be read back.
    EXPECT_FALSE(reader.parseValidationInfo(path("empty.xml")));
    // A validator that never read or generated anything also reports 0.
    EXPECT_EQ(MD5Validator().getTotalSize(), 0u);

    // Size 0 is refused even though the file opens; a missing data file is refused before any
    // segment is read.
    EXPECT_FALSE(v.generateFromFile(path("empty.bin"), path("x.xml"), 0));
    EXPECT_FALSE(v.generateFromFile(path("missing.bin"), path("x.xml"), 4));
}

TEST_F(ValidatorsTest, RejectsBadDocuments) {
    // There are two segments: "abcd", a full 4 bytes, numbered 1, and "ef", the 2-byte last one,
    // numbered 2.
    const std::string seg1 = "<segment segmentNumber=\"1\">" + md5("abcd") + "</segment>";
    const std::string seg2 = "<segment segmentNumber=\"2\">" + md5("ef") + "</segment>";
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"not XML", "<validationInfo>"},
        {"no segment size", "<validationInfo><lastSegmentSize>2</lastSegmentSize></validationInfo>"},
        {"segment size 0", document("0", "2", "2", {seg1, seg2})},
        {"segment size not a number", document("four", "2", "2", {seg1, seg2})},
        {"segment size negative", document("-4", "2", "2", {seg1, seg2})},
        {"segment size above 32 bits", document("4294967296", "2", "2", {seg1, seg2})},
        {"last size 0", document("4", "0", "2", {seg1, seg2})},
        {"last size above segment size", document("4", "5", "2", {seg1, seg2})},
        {"count 0", document("4", "2", "0", {})},
        {"count not a number", document("4", "2", "2x", {seg1, seg2})},
        {"count above int", document("4", "2", "99999999999", {seg1, seg2})},
        {"count mismatch", document("4", "2", "3", {seg1, seg2})},
        {"no segments", document("4", "2", "2", {})},
    };
    // Every bad document must be refused both by a direct parse and by the factory, which then
    // gives null.
    for (const Case& c : cases) {
        writeFile("bad.xml", c.xml);
        MD5Validator v;
        EXPECT_FALSE(v.parseValidationInfo(path("bad.xml"))) << c.what;
        ValidatorFactory factory;
        EXPECT_EQ(factory.initialize(path("bad.xml")), nullptr) << c.what;
    }
    writeFile("good.xml", document("4", "2", "2", {seg1, seg2}));
    MD5Validator v;
    ASSERT_TRUE(v.parseValidationInfo(path("good.xml")));
    // (2 - 1) x 4 + 2 = 6.
    EXPECT_EQ(v.getTotalSize(), 6u);
    // Segment number 2 in the document is index 1.
    EXPECT_TRUE(v.validateSegment(reinterpret_cast<const unsigned char*>("ef"), 2, 1));
}

TEST_F(ValidatorsTest, SegmentNumbersAndDigestText) {
    // An upper-case copy of a correct digest, which the exact text comparison must reject.
    const std::string upper = [&] {
        std::string d = md5("abcd");
        for (char& ch : d) ch = static_cast<char>(toupper(ch));
        return d;
    }();
    // Segments without numbers (or with 0 or huge numbers) are skipped; an
    // upper-case digest never matches.
    writeFile("odd.xml", document("4", "4", "4",
                                  {"<segment>" + md5("abcd") + "</segment>",
                                   "<segment segmentNumber=\"0\">" + md5("abcd") + "</segment>",
                                   "<segment segmentNumber=\"4294967297\">" + md5("abcd") + "</segment>",
                                   "<segment segmentNumber=\"3\">" + upper + "</segment>"}));
    MD5Validator v;
    // Parsing still succeeds: the four elements match the count, and elements with bad numbers are
    // skipped rather than failing the document.
    ASSERT_TRUE(v.parseValidationInfo(path("odd.xml")));
    const auto* bytes = reinterpret_cast<const unsigned char*>("abcd");
    // Index 2 holds the upper-case digest and never matches. Indices 0, 1 and 3 were never stored,
    // because the unnumbered element and numbers 0 and 4294967297 are skipped. -1 and 4 lie
    // outside.
    for (int i = -1; i < 5; ++i) EXPECT_FALSE(v.validateSegment(bytes, 4, i)) << i;
}

TEST_F(ValidatorsTest, HexEncodingAndFactoryNames) {
    MD5Validator v;
    const unsigned char bytes[] = {0x00, 0x7f, 0xab, 0xff};
    char out[9];
    // Four bytes need 8 digits plus the terminating zero, so 8 characters of room are too few.
    EXPECT_FALSE(v.hexEncode(bytes, 4, out, 8));  // needs 2 x count + 1
    ASSERT_TRUE(v.hexEncode(bytes, 4, out, 9));
    EXPECT_STREQ(out, "007fabff");
    EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");

    ValidatorFactory factory;
    // The name must match exactly: "TYPE1" gives kind 1, while an unknown name and the lower-case
    // form give null.
    std::unique_ptr<ValidatorBase> made(factory.createValidator("TYPE1"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getKind(), 1);
    EXPECT_EQ(factory.createValidator("TYPE2"), nullptr);
    EXPECT_EQ(factory.createValidator("type1"), nullptr);
    // A well-formed document naming another algorithm, and a missing file, both yield no
    // validator.
    writeFile("other.xml", document("4", "2", "1", {"<segment segmentNumber=\"1\">x</segment>"}, "SHA"));
    EXPECT_EQ(factory.initialize(path("other.xml")), nullptr);
    EXPECT_EQ(factory.initialize(path("missing.xml")), nullptr);
}

}  // namespace
