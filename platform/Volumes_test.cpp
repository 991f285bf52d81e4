/*
 * Tests Volumes::isCaseSensitive against settings, inside a fresh temporary folder under /tmp that
 * holds two subfolders. Each test installs its own settings through Settings::useValues, and
 * TearDown clears them so no list carries over to the next test.
 */
#include "platform/Volumes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::TempFolder::make("jrx-volumes", "/tmp");
        ASSERT_FALSE(root_.empty());
        sensitive_ = root_ + "/cs";
        other_ = root_ + "/ci";
        ASSERT_EQ(mkdir(sensitive_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(other_.c_str(), 0700), 0);
    }
    void TearDown() override {
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(root_);
    }
    std::string root_, sensitive_, other_;
};

TEST_F(VolumesTest, DefaultIsNotCaseSensitive) {
    platform::Settings::useValues({});
    bool cs = true;
    ASSERT_TRUE(platform::Volumes::isCaseSensitive("/", cs));
    EXPECT_FALSE(cs);
    cs = true;
    ASSERT_TRUE(platform::Volumes::isCaseSensitive(other_, cs));
    EXPECT_FALSE(cs);
}

TEST_F(VolumesTest, FoldersNamedInTheSettingsAreCaseSensitive) {
    // The list has blanks around its entries, an entry that does not exist and a trailing slash;
    // the cases below pass only if each of these is tolerated.
    platform::Settings::useValues({{platform::Volumes::kCaseSensitiveKey, " /nonexistent : " + sensitive_ + "/ "}});
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {sensitive_, true},
        {sensitive_ + "/", true},
        {other_, false},
        {root_, false},
    };
    for (const Case& c : cases) {
        // Starts cs at the opposite of the expected answer, so a call that leaves it untouched
        // fails the check.
        bool cs = !c.expected;
        ASSERT_TRUE(platform::Volumes::isCaseSensitive(c.path, cs)) << c.path;
        EXPECT_EQ(cs, c.expected) << c.path;
    }
    // A sibling whose name merely begins with the folder's name is not inside it.
    const std::string sibling = sensitive_ + "x";
    ASSERT_EQ(mkdir(sibling.c_str(), 0700), 0);
    bool cs = true;
    ASSERT_TRUE(platform::Volumes::isCaseSensitive(sibling, cs));
    EXPECT_FALSE(cs);
    rmdir(sibling.c_str());
}

TEST_F(VolumesTest, NoVerdictForMissingOrRelativePaths) {
    // With "/" listed, any existing path would be case-sensitive, so a false return can only mean
    // no verdict, and cs staying false shows it was not written.
    platform::Settings::useValues({{platform::Volumes::kCaseSensitiveKey, "/"}});
    for (const std::string& path : {std::string(), std::string("relative"), root_ + "/missing"}) {
        bool cs = false;
        EXPECT_FALSE(platform::Volumes::isCaseSensitive(path, cs)) << path;
        EXPECT_FALSE(cs) << "untouched for " << path;
    }
}

}  // namespace
