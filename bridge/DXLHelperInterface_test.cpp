// The install-library holder with the test install libraries: entry points
// resolved in order, a missing one ends the load, the first library stays.
#include "bridge/DXLHelperInterface.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string library(const std::string& variant) {
    return std::string(JRX_BINARY_DIR) + "/testing/dxl/" + variant + "/TarvoDXL.dylib";
}

TEST(DXLHelperInterfaceTest, LoadsTheLibraryAndResolvesAllFourEntryPoints) {
    DXLHelperInterface helper;
    ASSERT_TRUE(helper.load(library("maker")));
    EXPECT_NE(nullptr, helper.startWorkflow);
    EXPECT_NE(nullptr, helper.getInstalledPackagesInfo);
    EXPECT_NE(nullptr, helper.getInstallStatus);
    EXPECT_NE(nullptr, helper.freeString);
    // A second load with another path keeps the first library.
    EXPECT_TRUE(helper.load(library("other-maker")));
    helper.unload();
    EXPECT_FALSE(helper.isLoaded());
    EXPECT_EQ(nullptr, helper.startWorkflow);
    EXPECT_EQ(nullptr, helper.freeString);
}

TEST(DXLHelperInterfaceTest, AMissingEntryPointEndsTheLoad) {
    {
        DXLHelperInterface helper;
        EXPECT_FALSE(helper.load(library("missing-start")));
        EXPECT_EQ(nullptr, helper.startWorkflow);
        EXPECT_EQ(nullptr, helper.getInstalledPackagesInfo);
    }
    {
        DXLHelperInterface helper;
        EXPECT_FALSE(helper.load(library("missing-installed-packages")));
        EXPECT_NE(nullptr, helper.startWorkflow);
        // The names after the missing one are not looked up.
        EXPECT_EQ(nullptr, helper.getInstallStatus);
        EXPECT_EQ(nullptr, helper.freeString);
    }
}

TEST(DXLHelperInterfaceTest, FileThatIsNotALibraryDoesNotLoad) {
    DXLHelperInterface helper;
    EXPECT_FALSE(helper.load(library("not-a-library")));
    EXPECT_FALSE(helper.load(library("none")));
    EXPECT_FALSE(helper.isLoaded());
}

TEST(DXLHelperInterfaceTest, ProcessWideInstanceIsOne) {
    EXPECT_EQ(getDXLHelperInterface(), getDXLHelperInterface());
}

}  // namespace
