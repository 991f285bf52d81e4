// ctest-labels: unit concurrency
#include "util/XMLParser.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/support/CommandOutput.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::readFile;
using testsupport::RecordingLogger;
using testsupport::writeFile;

// True when s begins with prefix. compare stops at the end of s, so a shorter s compares unequal
// instead of failing.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One row of the query table; each row runs through all four query calls on a fresh parser.
struct QueryCase {
    const char* document;
    const char* query;
    const char* expected;  // string value of the first match
    unsigned count;        // number of nodes
};

// Documents shaped as the installer's files and messages are, and every
// query the installer runs on them.
const char kProductInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<product_info>\n"
    "  <packageserviceurl>https://packages.example/ffc</packageserviceurl>\n"
    "  <prvurl>https://prv.example/manifest</prvurl>\n"
    "  <SAPCode>SLDC</SAPCode>\n"
    "  <productVersion>4.2.0</productVersion>\n"
    "  <actionList>inst</actionList>\n"
    "  <appletVersion>1.0</appletVersion>\n"
    "  <appletID>APPLET</appletID>\n"
    "  <locale>en_US</locale>\n"
    "  <product_name>Skyloom</product_name>\n"
    "</product_info>\n";

// Three sibling groups of numbers, so a query on a whole group yields its children's text joined:
// 10, 5 and 8 read as 1058.
const char kSystemCheck[] =
    "<SystemCheck><checks>"
    "<os_version><major>10</major><minor>5</minor><service_pack>8</service_pack></os_version>"
    "<os_version_msg><major>10</major><minor>5</minor><service_pack>0</service_pack>"
    "</os_version_msg>"
    "<os_version_sldc><majorsldc>10</majorsldc><minorsldc>6</minorsldc>"
    "<service_pack_sldc>0</service_pack_sldc></os_version_sldc>"
    "</checks></SystemCheck>";

// Two application elements make the list queries count 2, while the string value reads only the
// first application: its name and version run together.
const char kApplications[] =
    "<applications><cdn><secure>https://cdn.example</secure></cdn>"
    "<application><name>DADAR</name><version>1.2</version></application>"
    "<application><name>Skyloom</name><version>4.2</version></application>"
    "<metaData><countryCode>DE</countryCode></metaData></applications>";

// A single application with a deep package path, for queries that walk down from the root element
// with a single slash.
const char kApplication[] =
    "<application><name>DADAR</name><version>1.2</version>"
    "<packageSets><packageSet><packages><package><version>1.2.3.4</version>"
    "<manifestUrl>/dxl/manifest.xml</manifestUrl></package></packages></packageSet>"
    "</packageSets><cdn><secure>https://cdn.example</secure></cdn></application>";

// Two asset elements that each hold only a type, so the first asset's string value is just its
// type.
const char kManifest[] =
    "<manifest><version>2</version><asset_list>"
    "<asset><asset_type>ZIP</asset_type></asset><asset><asset_type>DMG</asset_type></asset>"
    "</asset_list></manifest>";

// Both action elements carry the same name, so the list has two nodes and the first gives the same
// text either would.
const char kAsset[] =
    "<asset><asset_type>ZIP</asset_type><validation_data_rel_url>v.xml</validation_data_rel_url>"
    "<validation_data>https://x/v.xml</validation_data><asset_rel_path>a.zip</asset_rel_path>"
    "<asset_path>https://x/a.zip</asset_path><sequence_no>1</sequence_no>"
    "<asset_size>1234</asset_size><actions><action><name>extract</name></action>"
    "<action><name>extract</name></action></actions></asset>";

// The second data element has no value, while the first joins its key and value into the list's
// first string value.
const char kAction[] =
    "<action><name>extract</name><type>t</type><sequence_no>3</sequence_no>"
    "<action_data><data><key>k1</key><value>v1</value></data>"
    "<data><key>k2</key></data></action_data></action>";

// The nested installed_package_element makes the descendant queries find two packageid nodes, the
// outer one first in document order. A path from the root element finds only the outer one.
const char kInstalled[] =
    "<package_installation_info>"
    "<installed_package_element><packageid>HSV</packageid><name>n</name>"
    "<target_location>/t</target_location><version>1.0</version></installed_package_element>"
    "<SLDC_Package_Installation_Info><installed_package_element><packageid>X</packageid>"
    "</installed_package_element></SLDC_Package_Installation_Info>"
    "</package_installation_info>";

// Each segment carries its number as an attribute; only the element text enters the string value.
const char kValidation[] =
    "<validationInfo><algorithm>TYPE1</algorithm><segmentSize>1024</segmentSize>"
    "<lastSegmentSize>10</lastSegmentSize><segmentCount>2</segmentCount><segments>"
    "<segment segmentNumber=\"1\">aa</segment><segment segmentNumber=\"2\">bb</segment>"
    "</segments></validationInfo>";

// Three small messages whose flags are plain text values, read back exactly as written.
const char kMsg[] = "<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>false</signStatus></msg>";
const char kMessage[] = "<message><name>PROGRESS</name><percent>40</percent></message>";
// The attribute query on this document is the only row whose result is an attribute node rather
// than an element.
const char kAck[] = "<EventListAck><EventAck eventGuid=\"abc-123\"/></EventListAck>";
// Two param elements, so the list counts 2 and the first match reads a.
const char kInstallResult[] =
    "<install_result><ets_params><param>a</param><param>b</param></ets_params></install_result>";

// Each row gives the expected text of the first match and the node count. The applications row,
// for example, expects 2 nodes and text made of the first application's name followed by its
// version.
const QueryCase kQueries[] = {
    {kProductInfo, "//product_info/packageserviceurl", "https://packages.example/ffc", 1},
    {kProductInfo, "//product_info/prvurl", "https://prv.example/manifest", 1},
    {kProductInfo, "//product_info/SAPCode", "SLDC", 1},
    {kProductInfo, "//product_info/productVersion", "4.2.0", 1},
    {kProductInfo, "//product_info/actionList", "inst", 1},
    {kProductInfo, "//product_info/appletVersion", "1.0", 1},
    {kProductInfo, "//product_info/appletID", "APPLET", 1},
    {kProductInfo, "//product_info/locale", "en_US", 1},
    {kProductInfo, "//product_info/product_name", "Skyloom", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version", "1058", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version/major", "10", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version/minor", "5", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version/service_pack", "8", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_msg", "1050", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_msg/major", "10", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_msg/minor", "5", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_msg/service_pack", "0", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_sldc", "1060", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_sldc/majorsldc", "10", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_sldc/minorsldc", "6", 1},
    {kSystemCheck, "//SystemCheck/checks/os_version_sldc/service_pack_sldc", "0", 1},
    {kApplications, "/applications/application", "DADAR1.2", 2},
    {kApplications, "/applications/cdn", "https://cdn.example", 1},
    {kApplications, "/applications/metaData/countryCode", "DE", 1},
    {kApplication, "/application/name", "DADAR", 1},
    {kApplication, "/application/version", "1.2", 1},
    {kApplication, "/application/packageSets/packageSet/packages/package/version", "1.2.3.4", 1},
    {kApplication, "/application/packageSets/packageSet/packages/package/manifestUrl", "/dxl/manifest.xml", 1},
    {kApplication, "/application/cdn/secure", "https://cdn.example", 1},
    {kManifest, "//manifest/version", "2", 1},
    {kManifest, "//manifest/asset_list/asset", "ZIP", 2},
    {kAsset, "//asset/asset_type", "ZIP", 1},
    {kAsset, "//asset/validation_data_rel_url", "v.xml", 1},
    {kAsset, "//asset/validation_data", "https://x/v.xml", 1},
    {kAsset, "//asset/asset_rel_path", "a.zip", 1},
    {kAsset, "//asset/asset_path", "https://x/a.zip", 1},
    {kAsset, "//asset/sequence_no", "1", 1},
    {kAsset, "//asset/asset_size", "1234", 1},
    {kAsset, "//asset/actions/action", "extract", 2},
    {kAction, "//action/name", "extract", 1},
    {kAction, "//action/type", "t", 1},
    {kAction, "//action/sequence_no", "3", 1},
    {kAction, "//action/action_data/data", "k1v1", 2},
    {kInstalled, "//installed_package_element/packageid", "HSV", 2},
    {kInstalled, "//installed_package_element/name", "n", 1},
    {kInstalled, "//installed_package_element/target_location", "/t", 1},
    {kInstalled, "//installed_package_element/version", "1.0", 1},
    {kInstalled, "//package_installation_info/installed_package_element", "HSVn/t1.0", 1},
    {kInstalled, "//package_installation_info/SLDC_Package_Installation_Info/installed_package_element", "X", 1},
    {kValidation, "//validationInfo/algorithm", "TYPE1", 1},
    {kValidation, "//validationInfo/segmentSize", "1024", 1},
    {kValidation, "//validationInfo/lastSegmentSize", "10", 1},
    {kValidation, "//validationInfo/segmentCount", "2", 1},
    {kValidation, "//validationInfo/segments/segment", "aa", 2},
    {kMsg, "/msg/msgId", "AUTH_RESP", 1},
    {kMsg, "/msg/eStatus", "true", 1},
    {kMsg, "/msg/signStatus", "false", 1},
    {kMessage, "/message/name", "PROGRESS", 1},
    {kMessage, "/message/percent", "40", 1},
    {kAck, "/EventListAck/EventAck/@eventGuid", "abc-123", 1},
    {kInstallResult, "//install_result/ets_params/param", "a", 2},
};

// For each row the test builds a fresh parser and checks existence, the string value, the first
// node and the whole list. It then reads the last index, count - 1, to check the upper bound.
TEST(XMLParserTest, AnswersEveryQueryTheInstallerUses) {
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(c.query);
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(c.document));
        EXPECT_TRUE(parser.nodeExistsXQuery(c.query));
        std::string value;
        EXPECT_TRUE(parser.stringValueForXQuery(c.query, value));
        EXPECT_EQ(c.expected, value);
        EXPECT_NE(nullptr, parser.getNodeForXQuery(c.query));
        // count starts at 99 so the test can see that the call overwrote it.
        unsigned count = 99;
        TVNodeList list = parser.getNodeListForXQuery(c.query, &count);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.count, count);
        EXPECT_NE(nullptr, parser.getNodeAtIndexFromNodeList(list, static_cast<int>(count) - 1));
    }
}

// Every call on a parser without a document must return its failure result and log exactly two
// lines: the shared not-initialised line, then the call's own message.
TEST(XMLParserTest, NotInitialisedOperationsFailWithTheirMessages) {
    struct Case {
        const char* name;
        std::function<bool(XMLParser&)> call;  // true when the failure result came back
        const char* message;
    };
    // Dummy handles: with no document, ready() fails before any handle is used, so these are never
    // dereferenced.
    TVNodeList someList = reinterpret_cast<TVNodeList>(0x1);
    TVNode someNode = reinterpret_cast<TVNode>(0x1);
    const std::vector<Case> cases = {
        {"exists", [](XMLParser& p) { return !p.nodeExistsXQuery("/a"); },
         "20|XMLParser|Error in nodeExistsXQuery for query - /a"},
        {"string",
         [](XMLParser& p) {
             // The sentinel checks that a failed call leaves the output string untouched.
             std::string v = "keep";
             return !p.stringValueForXQuery("/a", v) && v == "keep";
         },
         "20|XMLParser|Error in stringValueForXQuery for query - /a"},
        {"node", [](XMLParser& p) { return p.getNodeForXQuery("/a") == nullptr; },
         "20|XMLParser|Error in getNodeForXQuery for query - /a"},
        {"list",
         [](XMLParser& p) {
             // n starts at 7 so the test sees getNodeListForXQuery zero it, even though it fails
             // before running any query.
             unsigned n = 7;
             return p.getNodeListForXQuery("/a", &n) == nullptr && n == 0;
         },
         "20|XMLParser|Error in getNodeListForXQuery for query - /a"},
        {"index", [someList](XMLParser& p) { return p.getNodeAtIndexFromNodeList(someList, 0) == nullptr; },
         "20|XMLParser|Error in getNodeAtIndexFromNodeList"},
        {"xml",
         [someNode](XMLParser& p) {
             std::string s;
             return !p.getNodeXMLString(someNode, s);
         },
         "20|XMLParser|Error in getNodeXMLString"},
        {"xmlOfNode",
         [someNode](XMLParser& p) {
             std::string s;
             return !p.getNodeXMLStringOfNode(someNode, s);
         },
         "20|XMLParser|Error invalid access in getNodeXMLStringOfNode"},
        {"map", [someNode](XMLParser& p) { return p.getMapFromNode(someNode).empty(); },
         "20|XMLParser|Error in getMapFromNode"},
        {"mapOf", [someNode](XMLParser& p) { return p.getMapOfNode(someNode).empty(); },
         "20|XMLParser|Error in getMapOfNode"},
        {"attrs", [someNode](XMLParser& p) { return p.getAttributeMapFromNode(someNode).empty(); },
         "20|XMLParser|Error in getMapFromNode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XMLParser parser;
        RecordingLogger logger;
        parser.logger = &logger;
        EXPECT_TRUE(c.call(parser));
        // Exactly two lines rules out any further message after the ready() failure.
        ASSERT_EQ(2u, logger.lines.size()) << logger.all();
        EXPECT_EQ("20|XMLParser|XML Not initialized", logger.lines[0]);
        EXPECT_EQ(c.message, logger.lines[1]);
    }
    // These two report without the "XML Not initialized" line.
    XMLParser parser;
    RecordingLogger logger;
    parser.logger = &logger;
    // root is preset so the test shows that getRootNode leaves it untouched on failure.
    TVNode root = someNode;
    EXPECT_FALSE(parser.getRootNode(&root));
    EXPECT_EQ(someNode, root);
    std::string xml = "keep";
    EXPECT_FALSE(parser.getXMLString(xml));
    EXPECT_EQ("keep", xml);
    // saveToFile with no document returns false without logging, which is why only two lines are
    // expected in all.
    EXPECT_FALSE(parser.saveToFile("/nonexistent/x.xml"));
    EXPECT_EQ((std::vector<std::string>{"20|XMLParser|Error in getRootNode", "20|XMLParser|Error in getXMLString"}),
              logger.lines);
}

TEST(XMLParserTest, QueriesThatMatchNothingOrAreInvalid) {
    // One query matches nothing and two are rejected by the evaluator; the first three calls log
    // the same message either way.
    for (const char* query : {"/nothing/here", "//a[", "/a/b/@@x"}) {
        SCOPED_TRACE(query);
        XMLParser parser;
        RecordingLogger logger;
        parser.logger = &logger;
        ASSERT_TRUE(parser.initWithXMLString("<a><b>1</b></a>"));
        const std::string q = query;
        EXPECT_FALSE(parser.nodeExistsXQuery(q));
        EXPECT_TRUE(logger.has("20|XMLParser|Node count < 0 in nodeExistsXQuery for query - " + q));
        std::string value = "unchanged";
        EXPECT_FALSE(parser.stringValueForXQuery(q, value));
        EXPECT_EQ("unchanged", value);
        EXPECT_TRUE(logger.has("20|XMLParser|Node count < 0 in stringValueForXQuery for query - " + q));
        EXPECT_EQ(nullptr, parser.getNodeForXQuery(q));
        EXPECT_TRUE(logger.has("20|XMLParser|Node count < 0 in getNodeForXQuery for query - " + q));
        // Cleared so the list call's own logging can be counted alone.
        logger.lines.clear();
        unsigned count = 5;
        EXPECT_EQ(nullptr, parser.getNodeListForXQuery(q, &count));
        EXPECT_EQ(0u, count);
        // getNodeListForXQuery logs only when the evaluator reports an error; an empty match
        // returns NULL silently.
        if (q == "/nothing/here") {
            EXPECT_TRUE(logger.lines.empty()) << logger.all();  // no match, no error: no message
        } else {
            ASSERT_EQ(1u, logger.lines.size());
            const std::string prefix =
                "20|XMLParser|Node Not found in getNodeListForXQuery for query - " + q + " - err( ";
            EXPECT_EQ(prefix, logger.lines[0].substr(0, prefix.size()));
            // The line ends with a space and a closing parenthesis, two characters, so a length
            // above prefix + 2 proves the evaluator's error text is not empty.
            EXPECT_GT(logger.lines[0].size(), prefix.size() + 2);  // the evaluator's error text
        }
    }
}

TEST(XMLParserTest, NodeListIndexBounds) {
    XMLParser parser;
    RecordingLogger logger;
    parser.logger = &logger;
    // Two b elements give a list of count 2, so valid indexes are 0 and 1.
    ASSERT_TRUE(parser.initWithXMLString("<a><b>1</b><b>2</b></a>"));
    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery("/a/b", &count);
    ASSERT_EQ(2u, count);
    EXPECT_NE(nullptr, parser.getNodeAtIndexFromNodeList(list, 1));
    // Index 2 equals the count, one past the end, and is refused with its own message.
    EXPECT_EQ(nullptr, parser.getNodeAtIndexFromNodeList(list, 2));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeAtIndexFromNodeList, invalid index - 2 "));
    // A negative index fails the signed check before any conversion to size_t.
    EXPECT_EQ(nullptr, parser.getNodeAtIndexFromNodeList(list, -1));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeAtIndexFromNodeList, invalid index - -1 "));
    // A NULL list handle is caught before the cast.
    EXPECT_EQ(nullptr, parser.getNodeAtIndexFromNodeList(nullptr, 0));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeAtIndexFromNodeList, TVNodeList is NULL"));
    // The node at index 1 is the second b, so its own map is its name and the text 2.
    std::map<std::string, std::string> m = parser.getMapOfNode(parser.getNodeAtIndexFromNodeList(list, 1));
    EXPECT_EQ((std::map<std::string, std::string>{{"b", "2"}}), m);
    // A list without a count pointer works as well.
    EXPECT_NE(nullptr, parser.getNodeListForXQuery("/a/b", nullptr));
}

TEST(XMLParserTest, InitialisesOnceAndReportsParseFailures) {
    XMLParser parser;
    RecordingLogger logger;
    parser.logger = &logger;
    // The b element is never closed, so parsing fails and the debug line carries the parser's
    // reason.
    EXPECT_FALSE(parser.initWithXMLString("<a><b></a>"));
    EXPECT_FALSE(parser.isInitialized());
    ASSERT_EQ(1u, logger.lines.size());
    EXPECT_TRUE(startsWith(logger.lines[0], "20|XMLParser|Error in initWithXMLString, error description - "));
    // The fixed prefix is 61 characters, so a length above 62 means at least two characters of
    // reason follow it.
    EXPECT_GT(logger.lines[0].size(), 62u);  // the parser's own reason
    // A failed parse leaves the parser free for another init.
    ASSERT_TRUE(parser.initWithXMLString("<first/>"));
    EXPECT_TRUE(parser.isInitialized());
    logger.lines.clear();
    // The second init fails and the first document stays, as the two existence checks below
    // confirm.
    EXPECT_FALSE(parser.initWithXMLString("<second/>"));
    EXPECT_EQ(std::vector<std::string>{"40|XMLParser|Error Description : XML is already "
                                       "initialized, tring to initilize again."},
              logger.lines);
    EXPECT_TRUE(parser.nodeExistsXQuery("/first"));
    EXPECT_FALSE(parser.nodeExistsXQuery("/second"));
    logger.lines.clear();
    // The path variant also refuses once a document is loaded, before touching the path, so its
    // only line is the already-initialised warning.
    EXPECT_FALSE(parser.initWithXMLPath("/nonexistent"));
    EXPECT_EQ(std::vector<std::string>{"40|XMLParser|Error Description : XML is already "
                                       "initialized, trying to initilize again."},
              logger.lines);
}

TEST(XMLParserTest, InitWithPathReportsUnreadableAndMalformedFiles) {
    const testsupport::TempFolder folder("xmlparser");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    {
        XMLParser parser;
        RecordingLogger logger;
        parser.logger = &logger;
        const std::string missing = dir + "/missing.xml";
        EXPECT_FALSE(parser.initWithXMLPath(missing));
        // The second line is the system error text for a missing file, passed up from the open
        // call in readWholeFile.
        EXPECT_EQ((std::vector<std::string>{
                      "40|XMLParser|ERROR invalid xml file path. Could not read data from path " + missing,
                      "40|XMLParser|Error Description No such file or directory"}),
                  logger.lines);
    }
    {
        XMLParser parser;
        RecordingLogger logger;
        parser.logger = &logger;
        const std::string bad = dir + "/bad.xml";
        // The file is read without trouble but fails to parse, giving the path line followed by
        // the parser's reason.
        writeFile(bad, "<a>");
        EXPECT_FALSE(parser.initWithXMLPath(bad));
        ASSERT_EQ(2u, logger.lines.size());
        EXPECT_EQ("40|XMLParser|Error in initWithXMLPath " + bad, logger.lines[0]);
        EXPECT_TRUE(startsWith(logger.lines[1], "40|XMLParser|Error Description "));
        // That prefix is 31 characters, so a length above 33 means the parse error added at least
        // three.
        EXPECT_GT(logger.lines[1].size(), 33u);
        EXPECT_FALSE(parser.isInitialized());
    }
    {
        XMLParser parser;
        const std::string good = dir + "/good.xml";
        writeFile(good, kProductInfo);
        // A well-formed file on disk parses, and its values can be queried.
        ASSERT_TRUE(parser.initWithXMLPath(good));
        std::string v;
        EXPECT_TRUE(parser.stringValueForXQuery("//product_info/locale", v));
        EXPECT_EQ("en_US", v);
    }
}

// A FIFO put where a document is expected is refused at once: waiting for a
// writer could hold the reader (perhaps root) for ever. Should the open
// wait, a writer comes after a minute, so that the test ends.
TEST(XMLParserTest, InitWithPathRefusesAFifoWithoutWaiting) {
    // A FIFO placed where a document is expected; mkfifo must succeed for the test to mean
    // anything.
    const testsupport::TempFolder folder("xmlparser");
    const std::string fifo = folder.path() + "/planted.xml";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    std::atomic<bool> returned{false};
    std::thread unblocker([&] {
        // The helper sleeps in 10 ms steps up to 6000 times, about a minute, and stops early once
        // the init call has returned.
        for (int i = 0; i < 6000 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned.load()) return;
        // Opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has it open, so
        // data is written only if the init is still waiting.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            (void)!write(fd, kProductInfo, sizeof kProductInfo - 1);
            close(fd);
        }
    });
    XMLParser parser;
    RecordingLogger logger;
    parser.logger = &logger;
    const bool parsed = parser.initWithXMLPath(fifo);
    // Set before join so the helper leaves its wait loop within one 10 ms step.
    returned = true;
    unblocker.join();
    // The FIFO must be refused, with the path line followed by the reason line.
    EXPECT_FALSE(parsed);
    EXPECT_EQ(
        (std::vector<std::string>{"40|XMLParser|ERROR invalid xml file path. Could not read data from path " + fifo,
                                  "40|XMLParser|Error Description not a regular file"}),
        logger.lines);
}

TEST(XMLParserTest, InitWithDescriptorReadsTheOpenFileWhole) {
    const testsupport::TempFolder folder("xmlparser");
    const std::string path = folder.path() + "/doc.xml";
    writeFile(path, kProductInfo);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The path now names another file, and the descriptor's offset has moved:
    // the open file is still read whole.
    ASSERT_EQ(0, unlink(path.c_str()));
    // The path now names a new file holding the eight-byte text <other/>, while fd still refers to
    // the unlinked original.
    writeFile(path, "<other/>");
    char skip[8];
    // Eight bytes are consumed, so the descriptor's offset is no longer at the start.
    ASSERT_EQ(8, read(fd, skip, sizeof skip));
    XMLParser parser;
    // The document must still be the product info, read from the open descriptor rather than
    // through the path.
    ASSERT_TRUE(parser.initWithXMLDescriptor(fd, path));
    std::string v;
    EXPECT_TRUE(parser.stringValueForXQuery("//product_info/locale", v));
    EXPECT_EQ("en_US", v);
    close(fd);

    XMLParser bad;
    RecordingLogger logger;
    bad.logger = &logger;
    // An invalid descriptor must fail, leave the parser uninitialised and log two lines.
    EXPECT_FALSE(bad.initWithXMLDescriptor(-1, "nothing"));
    EXPECT_FALSE(bad.isInitialized());
    ASSERT_EQ(2u, logger.lines.size());
    // The bound holds for a descriptor too.
    const int again = open(path.c_str(), O_RDONLY);
    ASSERT_GE(again, 0);
    XMLParser small;
    // The file at path is now the eight-byte <other/>, so a bound of 7 refuses it and a bound of 8
    // admits it.
    EXPECT_FALSE(small.initWithXMLDescriptor(again, path, 7));
    XMLParser fits;
    EXPECT_TRUE(fits.initWithXMLDescriptor(again, path, 8));
    close(again);
}

// A size bound refuses a larger file before parsing it, and says why.
TEST(XMLParserTest, InitWithPathRefusesAFileAboveTheBound) {
    const testsupport::TempFolder folder("xmlparser");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/doc.xml";
    // The tags add 3 + 4 bytes to 93 x characters, making exactly 100.
    const std::string doc = "<a>" + std::string(93, 'x') + "</a>";  // 100 bytes
    writeFile(path, doc);
    XMLParser refused;
    RecordingLogger logger;
    refused.logger = &logger;
    // 99 is below the file's 100 bytes, so the size from fstat trips the limit before any read.
    EXPECT_FALSE(refused.initWithXMLPath(path, 99));
    EXPECT_FALSE(refused.isInitialized());
    EXPECT_TRUE(logger.has("40|XMLParser|Error Description the file holds more than the limit of 99 bytes"));
    XMLParser accepted;
    // A bound equal to the size is accepted, since the check is strictly greater than.
    EXPECT_TRUE(accepted.initWithXMLPath(path, 100));
}

TEST(XMLParserTest, RefusesEntitiesAndNeverFetchesAnything) {
    const testsupport::TempFolder folder("xmlparser");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    const std::string secret = dir + "/secret.txt";
    // A local file whose contents must never show up in any parsed document.
    writeFile(secret, "TOPSECRET");
    const std::vector<std::string> documents = {
        // External entity naming a local file.
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>",
        // External entity over the network.
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]><a>&x;</a>",
        // Parameter entity pulling an external DTD.
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><a/>",
        // Internal entity expansion (the start of a billion laughs).
        "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">]><a>&l2;</a>",
        // Unparsed entity.
        "<!DOCTYPE a [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"x\" NDATA n>]><a/>",
    };
    for (const std::string& doc : documents) {
        SCOPED_TRACE(doc);
        XMLParser parser;
        RecordingLogger logger;
        parser.logger = &logger;
        EXPECT_FALSE(parser.initWithXMLString(doc));
        EXPECT_FALSE(parser.isInitialized());
        // Every refusal message must contain the fragment entit, which matches both entity and
        // entities.
        EXPECT_NE(std::string::npos, logger.all().find("entit")) << logger.all();
        const std::string path = dir + "/entity.xml";
        // The same text is written to a file so the path variant is checked as well.
        writeFile(path, doc);
        XMLParser fromFile;
        EXPECT_FALSE(fromFile.initWithXMLPath(path));
    }
    // An external DTD is named but never loaded; the document itself is fine.
    XMLParser parser;
    // The DOCTYPE names the local file as an external DTD. The document must still parse, and its
    // serialised text must not contain the file's contents.
    ASSERT_TRUE(parser.initWithXMLString("<!DOCTYPE a SYSTEM \"file://" + secret + "\"><a>plain</a>"));
    std::string text;
    ASSERT_TRUE(parser.getXMLString(text));
    EXPECT_EQ(std::string::npos, text.find("TOPSECRET"));
}

TEST(XMLParserTest, NodeXmlTextAndMaps) {
    XMLParser parser;
    RecordingLogger logger;
    parser.logger = &logger;
    // c1 holds a comment before its element, c2 only a comment, and c3 no children; m mixes
    // repeated k elements, a comment and mixed content.
    ASSERT_TRUE(
        parser.initWithXMLString("<r><c1><!--note--><b x=\"1\">t</b></c1><c2><!--only--></c2><c3/>"
                                 "<m><k>1</k><!--c--><k>2</k><j>x<i>y</i></j></m>"
                                 "<at a=\"1\" b=\"two\"/></r>"));
    std::string xml = "unchanged";
    EXPECT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/c1"), xml));
    EXPECT_EQ("<b x=\"1\">t</b>", xml);
    xml = "unchanged";
    logger.lines.clear();
    // c2's only child is a comment, so the loop finds nothing and fails without a message.
    EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/c2"), xml));
    EXPECT_TRUE(logger.lines.empty());
    // c3 has no children at all, which is the case that logs.
    EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/c3"), xml));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeXMLString, current node is null"));
    EXPECT_FALSE(parser.getNodeXMLString(nullptr, xml));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeXMLString, node is null"));
    // xml kept its value through every failure since the last assignment.
    EXPECT_EQ("unchanged", xml);

    EXPECT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/r/c1/b"), xml));
    EXPECT_EQ("<b x=\"1\">t</b>", xml);
    // A node's text is written as it stands, not indented.
    EXPECT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/r/m"), xml));
    // The nested children and the comment come back exactly as parsed, on one line.
    EXPECT_EQ("<m><k>1</k><!--c--><k>2</k><j>x<i>y</i></j></m>", xml);
    // An attribute node's text is its name, an equals sign and its quoted value.
    EXPECT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/r/c1/b/@x"), xml));
    EXPECT_EQ("x=\"1\"", xml);
    logger.lines.clear();
    EXPECT_FALSE(parser.getNodeXMLStringOfNode(nullptr, xml));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in getNodeXMLString, node is null"));

    TVNode m = parser.getNodeForXQuery("/r/m");
    // k appears twice and the first, 1, wins. j's value joins its own text x with its child's y,
    // and the comment gets no entry.
    EXPECT_EQ((std::map<std::string, std::string>{{"k", "1"}, {"j", "xy"}}), parser.getMapFromNode(m));
    // The node's own value joins all descendant text in order, 1, 2, x and y, while the comment
    // adds nothing.
    EXPECT_EQ((std::map<std::string, std::string>{{"m", "12xy"}}), parser.getMapOfNode(m));
    EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/m/j/text()")).empty());
    EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/m/comment()")).empty());
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "two"}}),
              parser.getAttributeMapFromNode(parser.getNodeForXQuery("/r/at")));
    logger.lines.clear();
    EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
    EXPECT_TRUE(parser.getMapOfNode(nullptr).empty());
    EXPECT_TRUE(parser.getAttributeMapFromNode(nullptr).empty());
    // Each of the three NULL calls logs once; two of them use the getMapFromNode wording.
    EXPECT_EQ(3u, logger.lines.size());
    EXPECT_TRUE(logger.has("20|XMLParser|getMapFromNode ... node is null"));
}

TEST(XMLParserTest, BuildsMessagesWithEscapedValues) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<msg/>"));
    TVNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    ASSERT_NE(nullptr, root);
    // Values that look like markup stay text.
    ASSERT_TRUE(parser.addChildToNode("msgId", "AUTH", root));
    TVNode token = nullptr;
    // A value that looks like a closing tag, markup and an entity reference must be stored as
    // plain text.
    ASSERT_TRUE(parser.addChildToNode("token", "</token><evil>1</evil>&amp;", root, &token));
    ASSERT_NE(nullptr, token);
    // Quote and angle brackets inside an attribute value must be escaped so the value cannot end
    // the attribute early.
    ASSERT_TRUE(parser.addAttributeToNode(token, "kind", "\"><x y='"));
    ASSERT_TRUE(parser.addChildToNode("empty", "", root));
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    // Expected text: the declaration, two-space indentation, the token's text with < and &
    // escaped, and the empty value written as a self-closed element.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<msg>\n  <msgId>AUTH</msgId>\n"
        "  <token kind=\"&quot;&gt;&lt;x y='\">&lt;/token&gt;&lt;evil&gt;1&lt;/evil&gt;&amp;amp;"
        "</token>\n  <empty/>\n</msg>\n",
        xml);
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(xml));
    std::string v;
    EXPECT_TRUE(reread.stringValueForXQuery("/msg/token", v));
    EXPECT_EQ("</token><evil>1</evil>&amp;", v);
    // No evil element exists after the reread, so the value never became structure.
    EXPECT_FALSE(reread.nodeExistsXQuery("//evil"));
    EXPECT_TRUE(reread.stringValueForXQuery("/msg/token/@kind", v));
    EXPECT_EQ("\"><x y='", v);

    // Names that are not XML names and text XML cannot hold are refused.
    RecordingLogger logger;
    parser.logger = &logger;
    TVNode node = nullptr;
    // A name containing angle brackets is refused by createElement, and addChildToNode reports
    // that with its own message.
    EXPECT_FALSE(parser.addChildToNode("a><b", "x", root));
    EXPECT_TRUE(logger.has("20|XMLParser|createNodeWithNameAndValue fails inside addChildToNode!"));
    // A control byte, two bytes that are not text and an empty name are each refused, and node
    // stays NULL.
    EXPECT_FALSE(parser.createNodeWithNameAndValue("ok", std::string("bad\x01", 4), &node));
    EXPECT_FALSE(parser.createNodeWithNameAndValue("ok", "\xff\xfe", &node));
    EXPECT_FALSE(parser.createNodeWithNameAndValue("", "x", &node));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in createNodeWithNameAndValue, XML Not initialized."));
    EXPECT_EQ(nullptr, node);
    // An attribute name with a space is refused, as is a NULL node.
    EXPECT_FALSE(parser.addAttributeToNode(root, "a b", "x"));
    EXPECT_FALSE(parser.addAttributeToNode(nullptr, "a", "x"));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in addAttributeToNode, node is null!"));
    std::string after;
    ASSERT_TRUE(parser.getXMLString(after));
    // None of the refused calls changed the document: its text equals the output from before them.
    EXPECT_EQ(xml, after);
}

TEST(XMLParserTest, CreatesNodesWithoutADocumentAndMovesNodes) {
    XMLParser maker;
    TVNode made = nullptr;
    // maker has no document; the new element lives in its holder.
    ASSERT_TRUE(maker.createNodeWithNameAndValue("manifestUrl", "https://x/m", &made));
    EXPECT_FALSE(maker.isInitialized());

    RecordingLogger logger;
    XMLParser target;
    target.logger = &logger;
    // NULL parents and nodes are refused before any element is made or moved.
    EXPECT_FALSE(target.addChildToNode("a", "b", nullptr));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in createNodeWithNameAndValue, node is null!"));
    EXPECT_FALSE(target.addChildToNode(made, nullptr));
    EXPECT_FALSE(target.addChildToNode(nullptr, made));
    EXPECT_TRUE(logger.has("20|XMLParser|Error in addChildToNode, newNode or node is null!"));

    ASSERT_TRUE(target.initWithXMLString("<application><name>Skyloom</name></application>"));
    TVNode root = nullptr;
    ASSERT_TRUE(target.getRootNode(&root));
    // The detached element from another parser becomes a child of target's root.
    ASSERT_TRUE(target.addChildToNode(made, root));

    // A node of one document moved under the root of another, as the
    // application XML's cdn element is; its first parent no longer has it.
    XMLParser source;
    ASSERT_TRUE(source.initWithXMLString(kApplications));
    TVNode cdn = source.getNodeForXQuery("/applications/cdn");
    ASSERT_NE(nullptr, cdn);
    ASSERT_TRUE(target.addChildToNode(cdn, root));
    // The move detached cdn from source, whose query no longer finds it.
    EXPECT_FALSE(source.nodeExistsXQuery("/applications/cdn"));
    std::string v;
    EXPECT_TRUE(target.stringValueForXQuery("/application/cdn/secure", v));
    EXPECT_EQ("https://cdn.example", v);
    EXPECT_TRUE(target.stringValueForXQuery("/application/manifestUrl", v));
    EXPECT_EQ("https://x/m", v);

    // A node cannot become its own descendant.
    logger.lines.clear();
    TVNode secure = target.getNodeForXQuery("/application/cdn/secure");
    // secure lies under root, so placing root beneath it would form a cycle, as would placing root
    // under itself; each refusal logs one line.
    EXPECT_FALSE(target.addChildToNode(root, secure));
    EXPECT_FALSE(target.addChildToNode(root, root));
    EXPECT_EQ(2u, logger.lines.size());

    // A whole root element moved into another document (the event list).
    XMLParser list;
    ASSERT_TRUE(list.initWithXMLString("<eventList/>"));
    TVNode listRoot = nullptr;
    ASSERT_TRUE(list.getRootNode(&listRoot));
    // target's root element moves into list, which leaves target without a root.
    ASSERT_TRUE(list.addChildToNode(root, listRoot));
    EXPECT_TRUE(list.stringValueForXQuery("/eventList/application/name", v));
    EXPECT_EQ("Skyloom", v);
    // Preset to a non-null dummy so that getRootNode's NULL store can be seen.
    TVNode none = reinterpret_cast<TVNode>(0x1);
    ASSERT_TRUE(target.getRootNode(&none));
    EXPECT_EQ(nullptr, none);
}

TEST(XMLParserTest, SavesAtomicallyAsUtf8AndKeepsTheDeclaration) {
    const testsupport::TempFolder folder("xmlparser");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    XMLParser parser;
    // "café" in ISO-8859-1.
    ASSERT_TRUE(parser.initWithXMLString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>"));
    // An empty path is refused before anything is serialised.
    EXPECT_FALSE(parser.saveToFile(""));
    const std::string path = dir + "/out.xml";
    // The existing contents must be replaced whole by the save.
    writeFile(path, "old contents");
    ASSERT_TRUE(parser.saveToFile(path));
    const std::string saved = readFile(path);
    // The declaration now says UTF-8, and the accented letter is written as its two UTF-8 bytes.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xc3\xa9</a>\n", saved);
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLPath(path));
    std::string v;
    EXPECT_TRUE(reread.stringValueForXQuery("/a", v));
    EXPECT_EQ("caf\xc3\xa9", v);
    // The document in memory still declares its own encoding.
    std::string text;
    ASSERT_TRUE(parser.getXMLString(text));
    // The in-memory document serialises to the same UTF-8 text as the saved file.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xc3\xa9</a>\n", text);
    XMLParser same;
    ASSERT_TRUE(same.initWithXMLString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"));
    // Saving the same document to two files must give identical bytes.
    ASSERT_TRUE(same.saveToFile(path));
    ASSERT_TRUE(same.saveToFile(dir + "/again.xml"));
    EXPECT_EQ(readFile(path), readFile(dir + "/again.xml"));

    // No declared encoding: written as it stands, no temporary left behind.
    XMLParser plain;
    ASSERT_TRUE(plain.initWithXMLString("<r><s>1</s></r>"));
    ASSERT_TRUE(plain.saveToFile(path));
    // Without a declared encoding, the declaration has no encoding attribute and the tree is
    // indented by two spaces.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<r>\n  <s>1</s>\n</r>\n", readFile(path));
    // A write into a missing folder fails.
    EXPECT_FALSE(plain.saveToFile(dir + "/no/such/folder/x.xml"));
    const std::string listing = testsupport::commandOutput("ls -A '" + dir + "'");
    // Only the two saved files remain, so no temporary survives either a success or that failure.
    EXPECT_EQ("again.xml\nout.xml\n", listing);
}

TEST(XMLParserTest, ScalarExpressionsAndAttributes) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<a><b/><b/></a>"));
    std::string v;
    // count() gives a scalar, which counts as existing and reads as 2, but is no node, so both
    // node calls return NULL.
    EXPECT_TRUE(parser.nodeExistsXQuery("count(/a/b)"));
    EXPECT_TRUE(parser.stringValueForXQuery("count(/a/b)", v));
    EXPECT_EQ("2", v);
    EXPECT_EQ(nullptr, parser.getNodeForXQuery("count(/a/b)"));
    unsigned count = 3;
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("count(/a/b)", &count));
    EXPECT_EQ(0u, count);
    // Namespace nodes are not handed out.
    EXPECT_EQ(nullptr, parser.getNodeForXQuery("/a/namespace::*"));
}

TEST(XMLParserTest, SeparateParsersWorkOnSeparateThreads) {
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each of four threads builds and queries 100 parsers of its own, counting the rounds in
        // which the list, the added child and serialising all worked.
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 100; ++i) {
                XMLParser parser;
                if (!parser.initWithXMLString(kApplications)) continue;
                unsigned count = 0;
                parser.getNodeListForXQuery("/applications/application", &count);
                std::string v, xml;
                TVNode root = nullptr;
                parser.getRootNode(&root);
                // Each thread adds its own number as a child; reading it back catches a parser
                // that sees another thread's change.
                parser.addChildToNode("thread", std::to_string(t), root);
                // An invalid query on every thread drives the evaluator's error path concurrently.
                parser.nodeExistsXQuery("//a[");  // an evaluator error on every thread
                if (count == 2 && parser.stringValueForXQuery("/applications/thread", v) && v == std::to_string(t) &&
                    parser.getXMLString(xml))
                    ++good[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Any interference between threads would show up as a count below 100.
    EXPECT_EQ((std::vector<int>{100, 100, 100, 100}), good);
}

}  // namespace
