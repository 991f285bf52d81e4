/*
 * Unit tests for PRVPackage's field and version parsing and for PRVVersionComparator's two reads,
 * run on small XML documents built in memory or written to a temporary file. The helpers element
 * and document produce one package element and a whole document. Owned frees the records a read
 * leaves in its map, because the caller owns them. The expectations cover the later-name-wins
 * rule, the partial results left after a failure and how the root and merged lists combine.
 */
#include "bridge/PRVVersionComparator.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/PRVPackage.h"
#include "testing/support/TempFolder.h"

namespace {

// Builds one package element. With withTarget false it drops target_location, which makes
// PRVPackage::initWithXML fail.
std::string element(const std::string& name, const std::string& version, bool withTarget = true) {
    return "<installed_package_element><packageid>id." + name + "</packageid><name>" + name + "</name>" +
           (withTarget ? "<target_location>/Apps/" + name + "</target_location>" : std::string()) + "<version>" +
           version + "</version></installed_package_element>";
}

std::string document(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package_installation_info>" + children +
           "</package_installation_info>";
}

struct Owned {
    PRVPackageMap map;
    ~Owned() {
        for (auto& entry : map) delete entry.second;
    }
};

// The cases fix the version parser's behaviour: a component takes its leading digits ("7b" gives
// 7), a non-numeric or empty component gives 0, components past the fourth are ignored, an
// overflowing one clamps to the largest int, and getVersion keeps the text unchanged.
TEST(PRVPackageTest, VersionComponents) {
    struct Case {
        const char* text;
        int parts[4];
    } cases[] = {
        {"4.2", {4, 2, 0, 0}},       {"10.0.0.99", {10, 0, 0, 99}},
        {"", {0, 0, 0, 0}},          {"a.7", {0, 7, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}}, {"7b.3x", {7, 3, 0, 0}},
        {"1..3", {1, 0, 3, 0}},      {"99999999999.1", {2147483647, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        PRVPackage package;
        ASSERT_TRUE(package.initWithXML(element("P", c.text))) << c.text;
        EXPECT_EQ(c.parts[0], package.major) << c.text;
        EXPECT_EQ(c.parts[1], package.minor) << c.text;
        EXPECT_EQ(c.parts[2], package.patch) << c.text;
        EXPECT_EQ(c.parts[3], package.build) << c.text;
        EXPECT_EQ(c.text, package.getVersion());
    }
}

// Each call consumes one component and the dot after it, so pos moves from 0 to 2 and then from 2
// to 4.
TEST(PRVPackageTest, NextComponentLeavesPositionAtTheEnd) {
    size_t pos = 0;
    EXPECT_EQ(4, PRVPackage::nextVersionComponent("4.2", pos));
    EXPECT_EQ(2u, pos);
    EXPECT_EQ(2, PRVPackage::nextVersionComponent("4.2", pos));
    EXPECT_EQ(4u, pos);  // one past the end
    EXPECT_EQ(0, PRVPackage::nextVersionComponent("4.2", pos));
    EXPECT_EQ(4u, pos);  // unchanged once past the end
}

TEST(PRVPackageTest, FieldsAndMissingFields) {
    PRVPackage package;
    ASSERT_TRUE(package.initWithXML(element("HSV", "3.1.0.12")));
    EXPECT_EQ("HSV", package.getName());
    EXPECT_EQ("id.HSV", package.packageId);
    EXPECT_EQ("/Apps/HSV", package.targetLocation);

    // Each text lacks one of packageid, name, target_location or version in turn; the last text is
    // not even well-formed.
    const char* broken[] = {
        "<installed_package_element><name>A</name><target_location>t</target_location><version>1</version>"
        "</installed_package_element>",
        "<installed_package_element><packageid>p</packageid><target_location>t</target_location>"
        "<version>1</version></installed_package_element>",
        "<installed_package_element><packageid>p</packageid><name>A</name><version>1</version>"
        "</installed_package_element>",
        "<installed_package_element><packageid>p</packageid><name>A</name><target_location>t</target_location>"
        "</installed_package_element>",
        "<installed_package_element>",
    };
    for (const char* text : broken) {
        PRVPackage other;
        EXPECT_FALSE(other.initWithXML(text)) << text;
    }
}

TEST(PRVVersionComparatorTest, ParsesTheRootsPackagesLaterNameWins) {
    PRVVersionComparator comparator;
    Owned out;
    ASSERT_TRUE(comparator.parseInstalledPackagesXml(
        document(element("HSV", "1.0") + element("SLD", "2.5.1") + element("HSV", "1.7.3")), false, out.map));
    ASSERT_EQ(2u, out.map.size());
    EXPECT_EQ("1.7.3", out.map["HSV"]->getVersion());  // the later element; the earlier record was freed
    // Minor 7 confirms that the kept record was parsed from "1.7.3" and was not merely relabelled.
    EXPECT_EQ(7, out.map["HSV"]->minor);
    EXPECT_EQ("2.5.1", out.map["SLD"]->getVersion());
}

TEST(PRVVersionComparatorTest, ParseFailures) {
    PRVVersionComparator comparator;
    {
        Owned out;
        // An unterminated root makes the parse itself fail.
        EXPECT_FALSE(comparator.parseInstalledPackagesXml("<package_installation_info>", false, out.map));
        // The root query selects nothing, and parseInstalledPackagesXml passes false as the empty
        // result.
        EXPECT_FALSE(comparator.parseInstalledPackagesXml(document(""), false, out.map));  // no package
        EXPECT_TRUE(out.map.empty());
    }
    {
        // An element without target_location stops the reading; what came
        // before stays in the map.
        Owned out;
        EXPECT_FALSE(comparator.parseInstalledPackagesXml(
            document(element("A", "1") + element("B", "2", false) + element("C", "3")), false, out.map));
        // Reading stops at B, so C is never reached even though it is valid.
        ASSERT_EQ(1u, out.map.size());
        EXPECT_EQ(1u, out.map.count("A"));
    }
}

TEST(PRVVersionComparatorTest, LoadsTheMergedDocumentFromAFile) {
    const testsupport::TempFolder folder("comparator");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("packages.xml");
    {
        // The file is written inside its own scope so the stream is flushed and closed before the
        // comparator reads it.
        std::ofstream file(path);
        file << document(element("HSV", "3.0") + "<SLDC_Package_Installation_Info>" + element("PRV", "1.2") +
                         element("HSV", "2.0") + "</SLDC_Package_Installation_Info>");
    }
    PRVVersionComparator comparator;
    Owned out;
    ASSERT_TRUE(comparator.loadInstalledPackages(path, true, out.map));
    // HSV appears in both lists, so only two entries remain.
    ASSERT_EQ(2u, out.map.size());
    EXPECT_EQ("2.0", out.map["HSV"]->getVersion());  // the merged list is read last
    EXPECT_EQ("1.2", out.map["PRV"]->getVersion());
}

TEST(PRVVersionComparatorTest, LoadResults) {
    PRVVersionComparator comparator;
    {
        // Nothing listed: the first reading fails, the load still passes.
        Owned out;
        EXPECT_TRUE(comparator.loadInstalledPackages(document(""), false, out.map));
        EXPECT_TRUE(out.map.empty());
    }
    {
        // Only the merged list.
        Owned out;
        EXPECT_TRUE(comparator.loadInstalledPackages(
            document("<SLDC_Package_Installation_Info>" + element("PRV", "1") + "</SLDC_Package_Installation_Info>"),
            false, out.map));
        // The root query does not reach elements inside the merged list, so PRV is read once.
        EXPECT_EQ(1u, out.map.size());
    }
    {
        // An invalid element of the merged list fails the load.
        Owned out;
        EXPECT_FALSE(
            comparator.loadInstalledPackages(document(element("A", "1") + "<SLDC_Package_Installation_Info>" +
                                                      element("B", "1", false) + "</SLDC_Package_Installation_Info>"),
                                             false, out.map));
        // A came from the first pass, and loadInstalledPackages does not undo it when the second
        // pass fails.
        EXPECT_EQ(1u, out.map.count("A"));
    }
    {
        Owned out;
        // Text that does not parse and a path that does not exist both fail in the second pass's
        // parse.
        EXPECT_FALSE(comparator.loadInstalledPackages("not xml", false, out.map));
        EXPECT_FALSE(comparator.loadInstalledPackages(JRX_TEST_TMP "/no-such-file.xml", true, out.map));
    }
    // Empties the comparator's own maps; the records in each out.map were already freed by Owned.
    comparator.clearPackages();
}

}  // namespace
