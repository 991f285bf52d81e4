/*
 * Checks createSLMInputXmlFromProductXml against real files in /tmp. It covers the elements
 * written for a customised product and for an applet, the path used when the session names one and
 * when it does not, and the 0644 mode of the result. Each test owns one fresh file name, which
 * TearDown removes. The last test plants a symlink, and as root also a file of another owner and a
 * target in a subfolder, and expects each write to be refused without touching what was planted.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "testing/support/GuidFormat.h"
#include "ui/ViewMediator.h"
#include "util/XMLParser.h"

namespace {

using testsupport::isGuid;

class SLMInputXmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.init(&session, &mediator));
        // mkstemp reserves a unique name and the file is removed at once, so the function under
        // test finds nothing at the path and must create the file itself.
        char tmpl[] = "/tmp/jrx-slm-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(tmpl);
        path_ = tmpl;  // a fresh name directly in /tmp
    }
    void TearDown() override {
        unlink(path_.c_str());
        manager.stopThreads();
    }
    // The element names under the root, in document order.
    static std::string children(const std::string& file) {
        // Reads the written file back from disk; "unreadable" makes a missing or malformed file
        // fail the comparison instead of breaking the helper.
        XMLParser xml;
        if (!xml.initWithXMLPath(file)) return "unreadable";
        unsigned count = 0;
        TVNodeList list = xml.getNodeListForXQuery("/product_info/*", &count);
        std::string names;
        for (unsigned i = 0; i < count; ++i) {
            std::map<std::string, std::string> node =
                xml.getMapOfNode(xml.getNodeAtIndexFromNodeList(list, static_cast<int>(i)));
            // Each child's map holds its name and text, so <SAPCode>SAP</SAPCode> adds
            // "SAPCode=SAP;", as the expected strings show.
            for (const auto& entry : node) names += entry.first + "=" + entry.second + ";";
        }
        return names;
    }
    JRXSessionProxy session;
    ViewMediator mediator;
    WorkflowManager manager;
    std::string path_;
};

TEST_F(SLMInputXmlTest, CustomizedAndAppletDocuments) {
    ASSERT_TRUE(session.productInfo.initialize(
        "<product_info><SAPCode>SAP</SAPCode><productVersion>2.0</productVersion><actionList>A</actionList>"
        "<appletID>X</appletID><locale>ja_JP</locale></product_info>",
        false));
    session.slmInputXmlPath = path_;
    std::string out;
    ASSERT_TRUE(manager.createSLMInputXmlFromProductXml(out));
    EXPECT_EQ(out, path_);
    // appletID is in the input but not written: for this product info only the customised elements
    // and locale are written.
    EXPECT_EQ(children(path_), "SAPCode=SAP;productVersion=2.0;actionList=A;locale=ja_JP;");
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A second call rewrites the same file.
    session.productInfo = ProductInfo();
    ASSERT_TRUE(session.productInfo.initialize(
        "<product_info><appletID>APP</appletID><appletVersion>7</appletVersion></product_info>", false));
    // The session's own path field is passed as the output, so this also checks that the given
    // path is read before the result is assigned; the absent locale gives an empty element.
    ASSERT_TRUE(manager.createSLMInputXmlFromProductXml(session.slmInputXmlPath));
    EXPECT_EQ(session.slmInputXmlPath, path_);
    EXPECT_EQ(children(path_), "appletID=APP;appletVersion=7;locale=;");
}

TEST_F(SLMInputXmlTest, NewFileInTmpWhenNoPathIsGiven) {
    std::string out;
    ASSERT_TRUE(manager.createSLMInputXmlFromProductXml(out));
    // With no path in the session, the name is the temp folder "/tmp/" followed by a GUID, and
    // every element is written empty.
    EXPECT_TRUE(out.compare(0, 5, "/tmp/") == 0 && isGuid(out.substr(5), false)) << out;
    EXPECT_EQ(children(out), "appletID=;appletVersion=;locale=;");
    unlink(out.c_str());
}

TEST_F(SLMInputXmlTest, PlantedFilesAreNotWrittenThrough) {
    char tmpl[] = "/tmp/jrx-slm-target-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    // path_ becomes a symlink to a file holding "keep"; the write must fail and the target must
    // keep its text.
    ASSERT_EQ(symlink(tmpl, path_.c_str()), 0);
    session.slmInputXmlPath = path_;
    std::string out;
    EXPECT_FALSE(manager.createSLMInputXmlFromProductXml(out));
    std::ifstream in(tmpl);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep");
    unlink(tmpl);
    unlink(path_.c_str());

    if (geteuid() == 0) {
        // Root never overwrites another user's file, nor writes outside /tmp.
        std::ofstream(path_) << "theirs";
        // The file now belongs to another user id, which root must refuse to overwrite.
        ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(manager.createSLMInputXmlFromProductXml(out));
        unlink(path_.c_str());
        char dir[] = "/tmp/jrx-slm-dir-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // A folder inside /tmp is not /tmp itself, so isAllowedLocation refuses the path and the
        // file is never created.
        session.slmInputXmlPath = std::string(dir) + "/input.xml";
        EXPECT_FALSE(manager.createSLMInputXmlFromProductXml(out));
        EXPECT_NE(access(session.slmInputXmlPath.c_str(), F_OK), 0);
        rmdir(dir);
    }
}

}  // namespace
