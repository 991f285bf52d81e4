// ctest-labels: unit concurrency
#include "core/support/PlatformWrappers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LaunchAgents.h"
#include "platform/Settings.h"
#include "platform/Volumes.h"
#include "testing/support/GuidFormat.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::isGuid;

// Fixture: each test gets a fresh folder under /tmp, and the settings point "folders.root" and
// "users.home" into it, so the folder lookups resolve inside that folder and not on the real
// system.
class PlatformWrappersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-wrappers", "/tmp");
        ASSERT_FALSE(dir_.empty());
        chmod(dir_.c_str(), 0755);
        // The map is kept as a member because tests that add a key pass the whole map again, which
        // keeps the root and home entries in force alongside the new key.
        values_ = {{"folders.root", dir_ + "/root"}, {"users.home", dir_ + "/home"}};
        platform::Settings::useValues(values_);
    }
    void TearDown() override {
        // Empties the settings so that values from this test do not reach the next one.
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(dir_);
    }
    std::string dir_;
    std::map<std::string, std::string> values_;
};

TEST_F(PlatformWrappersTest, FoldersAndTexts) {
    std::string path;
    ASSERT_TRUE(getTempFolder(path));
    EXPECT_EQ(path, "/tmp/");
    ASSERT_TRUE(getPrvUtilitiesFolder(path));
    EXPECT_EQ(path, dir_ + "/root/Applications/Utilities/Pravik");
    ASSERT_TRUE(getSkyloomUtilitiesFolder(path));
    EXPECT_EQ(path, dir_ + "/root/Applications/Utilities/Tarvo Skyloom");
    ASSERT_TRUE(getLaunchAgentsFolder(path));
    // The ".." stays in the answer as written; the lookup appends text and does not normalize the
    // path.
    EXPECT_EQ(path, dir_ + "/root/Library/Application Support/../LaunchAgents/");
    ASSERT_TRUE(getConsoleUserHomeFolder(path));
    EXPECT_EQ(path, dir_ + "/home");

    EXPECT_TRUE(convertStringToOSString("abc", path));
    EXPECT_EQ(path, "abc");
    // Empty text is still a valid text: the answer is true and the output is empty, since only a
    // null text fails.
    EXPECT_TRUE(convertOSStringToString("", path));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(fileExistsAtPath(nullptr));
    EXPECT_TRUE(fileExistsAtPath(dir_.c_str()));
    EXPECT_FALSE(fileExistsAtPath((dir_ + "/missing").c_str()));

    std::string guid;
    ASSERT_TRUE(createGuidString(guid));
    EXPECT_TRUE(isGuid(guid, false));
    int w = 0, h = 0;
    EXPECT_TRUE(getMainScreenResolution(w, h));
    EXPECT_GT(w, 0);
    releaseAutoreleasePool(createAutoreleasePool());
}

TEST_F(PlatformWrappersTest, WorkFolderIsPrivate) {
    std::string a, b;
    ASSERT_TRUE(createTempWorkFolder(a));
    ASSERT_TRUE(createTempWorkFolder(b));
    EXPECT_NE(a, b);
    // The work folder is "/tmp/" followed by exactly one GUID, with no trailing slash, unlike
    // getTempFolder's "/tmp/".
    EXPECT_TRUE(a.compare(0, 5, "/tmp/") == 0 && isGuid(a.substr(5), false)) << a;  // no trailing slash
    struct stat st;
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared with
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    rmdir(a.c_str());
    rmdir(b.c_str());
}

TEST_F(PlatformWrappersTest, RemovingFiles) {
    // Seeded with 7 so the test can tell that a missing path leaves `error` as it was.
    int error = 7;
    EXPECT_TRUE(removeFileAtPath(dir_ + "/missing", error));
    EXPECT_EQ(error, 7);  // untouched
    EXPECT_TRUE(removeFileAtPath("", error));
    EXPECT_EQ(error, -80);
    const std::string file = dir_ + "/f";
    std::ofstream(file) << "x";
    EXPECT_TRUE(removeFileAtPath(file, error));
    EXPECT_FALSE(fileExistsAtPath(file.c_str()));
    const std::string tree = dir_ + "/t/u";
    // A nested folder that holds a file checks that a folder is removed together with its
    // contents.
    ASSERT_EQ(system(("mkdir -p '" + tree + "' && touch '" + tree + "/x'").c_str()), 0);
    EXPECT_TRUE(removeFileAtPath(dir_ + "/t", error));
    EXPECT_FALSE(fileExistsAtPath((dir_ + "/t").c_str()));
}

TEST_F(PlatformWrappersTest, CaseSensitivityComesFromTheVolumesLayer) {
    bool cs = true;
    // False here means no verdict, so `cs` is not examined after these two calls.
    EXPECT_FALSE(isCaseSensitiveVolume(nullptr, cs));
    EXPECT_FALSE(isCaseSensitiveVolume((dir_ + "/missing").c_str(), cs));
    ASSERT_TRUE(isCaseSensitiveVolume("/", cs));
    EXPECT_FALSE(cs);
    // Naming this folder under the case-sensitivity key makes the Volumes layer report its volume
    // as case-sensitive.
    values_[platform::Volumes::kCaseSensitiveKey] = dir_;
    platform::Settings::useValues(values_);
    ASSERT_TRUE(isCaseSensitiveVolume(dir_.c_str(), cs));
    EXPECT_TRUE(cs);
}

TEST_F(PlatformWrappersTest, OpensUrlsWithTheDesktopsOpener) {
    const std::string record = dir_ + "/opened";
    const std::string script = dir_ + "/opener.sh";
    // The fake opener writes its first argument to the record file; the quoted "$1" keeps blanks
    // and "$(x)" literal.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << "'\n";
    chmod(script.c_str(), 0755);
    values_["launcher.url_opener"] = script;
    platform::Settings::useValues(values_);
    // A null URL must return without launching the opener or crashing.
    openUrl(nullptr);
    // The blank, "&" and "$(x)" check that the URL reaches the opener as one argument, with no
    // shell expansion.
    openUrl("https://support.test/a b?c=1&d=$(x)");
    std::string text;
    // The opener may finish after openUrl returns, so the test polls up to 500 times at 10 ms,
    // about 5 seconds in all.
    for (int i = 0; i < 500 && text.empty(); ++i) {
        usleep(10000);
        std::ifstream in(record);
        std::getline(in, text);
    }
    EXPECT_EQ(text, "https://support.test/a b?c=1&d=$(x)");
}

TEST_F(PlatformWrappersTest, LaunchAgentIsLoadedOnlyWhenPresent) {
    const std::string record = dir_ + "/record";
    const std::string script = dir_ + "/loader.sh";
    // The loader script appends each of its arguments followed by "|"; "$@" keeps each argument
    // whole.
    std::ofstream(script) << "printf '%s|' \"$@\" >> '" << record << "'\n";
    // The setting names "/bin/sh" together with the script, because the script has neither a "#!"
    // line nor execute permission.
    values_[platform::LaunchAgents::kLoaderKey] = "/bin/sh " + script;
    platform::Settings::useValues(values_);

    executeLaunchdPlistLoadCommand();
    // No record file means the loader never ran while the property list was absent.
    EXPECT_NE(access(record.c_str(), F_OK), 0) << "no agent, no command";

    std::string folder;
    ASSERT_TRUE(getLaunchAgentsFolder(folder));
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // The property-list name that executeLaunchdPlistLoadCommand looks for in the launch-agents
    // folder.
    const std::string plist = folder + "com.tarvo.TarvoSkyloom.plist";
    std::ofstream(plist) << "<plist/>";
    executeLaunchdPlistLoadCommand();
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    // The path with its blank ("Application Support") arrives as one argument.
    EXPECT_EQ(line, "load|-wF|" + plist + "|");
}

}  // namespace
