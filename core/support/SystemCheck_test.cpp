/*
 * Exercises SystemCheck against XML built from three blocks, with the running version supplied
 * through the "system.version" setting. It covers the PRV and SLDC requirements, ESD mode, how far
 * the PRV step gets before each failure, SLDC support and the Windows flag.
 */
#include "core/support/SystemCheck.h"

#include <gtest/gtest.h>

#include "platform/Settings.h"

namespace {

// Any block can be passed as "" to leave it out of the document.
std::string checkXml(const std::string& osVersion, const std::string& msg, const std::string& sldc) {
    return "<SystemCheck><checks>" + osVersion + msg + sldc + "</checks></SystemCheck>";
}

const std::string kOs = "<os_version><major>10</major><minor>9</minor><service_pack>0</service_pack></os_version>";
// The third part here (2) differs from os_version's 0, which shows that the display text and the
// number come from different blocks.
const std::string kMsg =
    "<os_version_msg><major>10</major><minor>9</minor><service_pack>2</service_pack></os_version_msg>";
const std::string kSldc =
    "<os_version_sldc><majorsldc>10</majorsldc><minorsldc>10</minorsldc><service_pack_sldc>0</service_pack_sldc></"
    "os_version_sldc>";

class SystemCheckTest : public ::testing::Test {
protected:
    void TearDown() override { platform::Settings::useValues({}); }
    // Sets the running OS version that SystemCheck reads, for example "10.9.5".
    void setOs(const std::string& version) { platform::Settings::useValues({{"system.version", version}}); }
};

TEST_F(SystemCheckTest, ComparesTheRunningVersionWithThePrvRequirement) {
    SystemCheck check;
    ASSERT_TRUE(check.initPrvRequirement(checkXml(kOs, kMsg, kSldc), false, false));
    EXPECT_EQ(check.getRequiredVersion(), 100900);
    // The text shown to the user comes from os_version_msg.
    EXPECT_EQ(check.getRequiredVersionString(), "10.9.2");
    // "11.0" has no third part, which counts as 0; "10.10.0" gives 101000, above 100900.
    struct Case {
        const char* os;
        bool supported;
    } cases[] = {{"10.9.5", true},  {"10.9.0", true},
                 {"10.8.5", false}, {"10.10.0", true},  // two-digit minors keep their order
                 {"11.0", true},    {"9.9.9", false}};
    for (const Case& c : cases) {
        setOs(c.os);
        EXPECT_EQ(check.isOSVersionSupported(), c.supported) << c.os;
    }
}

TEST_F(SystemCheckTest, SldcRequirementAndEsd) {
    SystemCheck check;
    ASSERT_TRUE(check.initSldcRequirement(checkXml(kOs, kMsg, kSldc), false, false));
    // 101000 comes from the SLDC block (10.10.0), which replaces the PRV number 100900.
    EXPECT_EQ(check.getRequiredVersion(), 101000);
    EXPECT_EQ(check.getRequiredVersionString(), "10.9.2");
    setOs("10.9.5");
    // 10.9.5 satisfies the PRV requirement but falls below the SLDC one.
    EXPECT_FALSE(check.isOSVersionSupported());
    setOs("10.10.0");
    EXPECT_TRUE(check.isOSVersionSupported());

    SystemCheck esd;
    ASSERT_TRUE(esd.initPrvRequirement("", false, true));  // no XML at all
    EXPECT_EQ(esd.getRequiredVersion(), 100900);
    EXPECT_EQ(esd.getRequiredVersionString(), "10.9.0");
    // Even text that is not XML succeeds, because ESD mode never parses the source.
    ASSERT_TRUE(esd.initSldcRequirement("not xml", false, true));
    EXPECT_EQ(esd.getRequiredVersion(), 100900);
}

TEST_F(SystemCheckTest, MissingPartsFail) {
    struct Case {
        const char* what;
        std::string xml;
        bool prv, sldc;
        long version;  // requiredVersion after initPrvRequirement
    } cases[] = {
        {"not XML", "<SystemCheck>", false, false, 0},
        {"no os_version", checkXml("", kMsg, kSldc), false, true, 0},  // the SLDC block alone suffices
        {"no message block", checkXml(kOs, "", kSldc), false, true, 100900},
        {"message without minor",
         checkXml(kOs, "<os_version_msg><major>10</major><service_pack>0</service_pack></os_version_msg>", kSldc),
         false, true, 100900},
        {"no sldc block", checkXml(kOs, kMsg, ""), true, false, 100900},
        {"os_version without major",
         checkXml("<os_version><minor>9</minor><service_pack>0</service_pack></os_version>", kMsg, kSldc), false, true,
         0},
    };
    // Each row uses new objects for both steps, so no state carries over between the PRV and SLDC
    // checks.
    for (const Case& c : cases) {
        SystemCheck prv;
        EXPECT_EQ(prv.initPrvRequirement(c.xml, false, false), c.prv) << c.what;
        // The stored version shows how far the PRV step got: 0 when os_version is unreadable, and
        // 100900 once its three numbers were read.
        EXPECT_EQ(prv.getRequiredVersion(), c.version) << c.what;
        SystemCheck sldc;
        EXPECT_EQ(sldc.initSldcRequirement(c.xml, false, false), c.sldc) << c.what;
    }
    SystemCheck missing;
    EXPECT_FALSE(missing.initPrvRequirement("/nonexistent/system-check.xml", true, false));
}

TEST_F(SystemCheckTest, SldcSupportAndWindows) {
    SystemCheck check;
    struct Case {
        const char* os;
        bool supported;
    } cases[] = {{"10.6.8", false}, {"10.7.0", true}, {"11.0", true}, {"10.6", false}, {"9.8", false}};
    for (const Case& c : cases) {
        setOs(c.os);
        EXPECT_EQ(check.isSldcSupported(), c.supported) << c.os;
    }
    bool windows = true;
    // Seeded with true so the test shows that isWindowsOS writes false.
    check.isWindowsOS(windows);
    EXPECT_FALSE(windows);
}

}  // namespace
