/*
 * Checks ProductInfo's parsing from a text and from a file: the customized and applet branches,
 * the package-service default and its settings override, and that a failed parse keeps the earlier
 * values, which a copy then carries.
 */
#include "core/support/ProductInfo.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

TEST(ProductInfoTest, CustomizedProduct) {
    ProductInfo info;
    // False selects the text form; the applet elements are included to show that the customized
    // branch ignores them.
    ASSERT_TRUE(info.initialize(
        "<product_info><packageserviceurl>https://p.test/apps</packageserviceurl><prvurl>https://m.test/</prvurl>"
        "<SAPCode>ABCD</SAPCode><productVersion>1.2</productVersion><actionList>inst</actionList>"
        "<appletID>ignored</appletID><appletVersion>ignored</appletVersion>"
        "<locale>fr_FR</locale><product_name>Thing</product_name></product_info>",
        false));
    EXPECT_TRUE(info.isCustomized());
    EXPECT_EQ(info.getPackageServiceUrl(), "https://p.test/apps");
    EXPECT_EQ(info.getPrvUrl(), "https://m.test/");
    EXPECT_EQ(info.getSAPCode(), "ABCD");
    EXPECT_EQ(info.getProductVersion(), "1.2");
    EXPECT_EQ(info.getActionList(), "inst");
    // With a SAP code the applet fields are not read.
    EXPECT_EQ(info.getAppletID(), "");
    EXPECT_EQ(info.getAppletVersion(), "");
    EXPECT_EQ(info.getLocale(), "fr_FR");
    EXPECT_EQ(info.getProductName(), "Thing");
}

TEST(ProductInfoTest, AppletProductFromAFile) {
    const testsupport::TempFolder folder("jrx-productinfo", "/tmp");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("ProductInfo.xml");
    {
        // productVersion and actionList are present but ignored without a SAP code, and the empty
        // prvurl element shows that "found" and "empty" can go together.
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?><product_info><appletID>APP</appletID><appletVersion>3</appletVersion>"
               "<productVersion>ignored</productVersion><actionList>ignored</actionList><prvurl/></product_info>";
    }
    ProductInfo info;
    ASSERT_TRUE(info.initialize(path, true));
    EXPECT_FALSE(info.isCustomized());
    EXPECT_EQ(info.getAppletID(), "APP");
    EXPECT_EQ(info.getAppletVersion(), "3");
    EXPECT_EQ(info.getProductVersion(), "");
    EXPECT_EQ(info.getActionList(), "");
    EXPECT_EQ(info.getPrvUrl(), "");  // an empty element is found, left empty
    // The file has no packageserviceurl element and the settings are empty, so the built-in
    // endpoint applies.
    EXPECT_EQ(info.getPackageServiceUrl(), ProductInfo::kDefaultPackageServiceUrl);
}

TEST(ProductInfoTest, EmptyDocumentAndDefaults) {
    ProductInfo info;
    ASSERT_TRUE(info.initialize("<product_info/>", false));
    EXPECT_FALSE(info.isCustomized());
    EXPECT_EQ(info.getPackageServiceUrl(), ProductInfo::kDefaultPackageServiceUrl);
    const std::string url = ProductInfo::kDefaultPackageServiceUrl;
    // Only the scheme and the path suffix of the default are checked; the host part is left
    // unchecked.
    const std::string path = "/tarvo-ffc-external/core/v1/applications";
    EXPECT_EQ(url.compare(0, 8, "https://"), 0);
    ASSERT_GT(url.size(), path.size());
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
    for (const std::string* s : {&info.getPrvUrl(), &info.getSAPCode(), &info.getLocale(), &info.getAppletID()}) {
        EXPECT_EQ(*s, "");
    }
    // An empty package-service element also gets the default, which the
    // settings may replace.
    platform::Settings::useValues({{"productinfo.packageserviceurl", "https://127.0.0.1:1/apps"}});
    // The settings are set before initialize, because the fallback is looked up during initialize.
    ProductInfo configured;
    ASSERT_TRUE(configured.initialize("<product_info><packageserviceurl/></product_info>", false));
    EXPECT_EQ(configured.getPackageServiceUrl(), "https://127.0.0.1:1/apps");
    platform::Settings::useValues({});
}

TEST(ProductInfoTest, MalformedKeepsEarlierValues) {
    ProductInfo info;
    ASSERT_TRUE(info.initialize("<product_info><SAPCode>X</SAPCode><locale>de_DE</locale></product_info>", false));
    // The unclosed root element makes the parse fail.
    EXPECT_FALSE(info.initialize("<product_info><SAPCode>Y</SAPCode>", false));
    EXPECT_FALSE(info.initialize("/nonexistent/ProductInfo.xml", true));
    EXPECT_EQ(info.getSAPCode(), "X");
    EXPECT_EQ(info.getLocale(), "de_DE");
    // The copy constructor carries both the fields and the customized flag.
    ProductInfo copy(info);
    EXPECT_EQ(copy.getSAPCode(), "X");
    EXPECT_TRUE(copy.isCustomized());
}

}  // namespace
