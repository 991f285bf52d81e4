// The settings file: its format, lookups with defaults, and the ownership
// rule for elevated processes (including the stop of the process-wide
// instance, shown by running this program from a bundle of its own).
#include "platform/Settings.h"

#include "platform/Bundle.h"
#include "platform/SystemVersion.h"
#include "platform/Users.h"
#include "testing/support/ChildTest.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fresh temporary folder. TearDown empties the process-wide values, so a useFile
// or useValues in one test cannot change what a later test reads.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("settings");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        platform::Settings::useValues({});
        ASSERT_TRUE(testsupport::TempFolder::remove(dir_));
    }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        // chmod runs after the file is written, so its mode is exactly `mode` and not reduced by
        // the umask. The default, 0644, lets only the owner write.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(SettingsTest, FormatAndLookups) {
    std::string path = write("platform.ini",
                             "# comment line\n"
                             "  key.one =  value with spaces  \n"
                             "\n"
                             "   # indented comment\n"
                             "url = https://example.test/a?b=c#frag\n"
                             "number = 42\n"
                             "negative=-7\n"
                             "bad number = 12abc\n"
                             "flag = Yes\n"
                             "off = off\n"
                             "no equals sign here\n"
                             "= no key\n"
                             "twice = first\n"
                             "twice = second\n"
                             "empty =\r\n"
                             "last = no newline");
    platform::Settings s;
    // With `false` (not elevated), the file's owner and mode are not checked.
    ASSERT_EQ(platform::Settings::kOk, s.load(path, false));
    // Spaces around both the key and the value are trimmed, and spaces inside the value stay.
    EXPECT_EQ("value with spaces", s.getString("key.one", "d"));
    // A '#' after the start of a value is kept as part of the value, not taken as a comment.
    EXPECT_EQ("https://example.test/a?b=c#frag", s.getString("url", "d"));
    EXPECT_EQ(42, s.getInt("number", 0));
    EXPECT_EQ(-7, s.getInt("negative", 0));
    // "12abc" loads without a problem, but getInt rejects it and gives the default.
    EXPECT_EQ(5, s.getInt("bad number", 5));
    EXPECT_EQ(9, s.getInt("missing", 9));
    EXPECT_TRUE(s.getBool("flag", false));
    EXPECT_FALSE(s.getBool("off", true));
    // A value that getBool does not take as true or false gives the default.
    EXPECT_TRUE(s.getBool("url", true));  // not a truth value: the default
    // A repeated key is not a problem; the later line replaces the earlier one.
    EXPECT_EQ("second", s.getString("twice", "d"));
    EXPECT_TRUE(s.has("empty"));
    // The '\r' before the newline is dropped, and an empty value still counts as present, so the
    // default is not used.
    EXPECT_EQ("", s.getString("empty", "d"));
    EXPECT_EQ("no newline", s.getString("last", "d"));
    EXPECT_EQ("default", s.getString("absent", "default"));
    // A key with a value that does not parse, like "bad number", is not reported; only the lines
    // without a key or '=' are.
    EXPECT_EQ((std::vector<std::string>{"line 11", "line 12"}), s.problems());
    EXPECT_EQ(path, s.path());
}

// The reader of numbers that become deadlines, waits, sizes and counts: a
// value outside the range counts as its nearest end, so that no sum or
// product made with it can overflow; what is not a number gives the default.
TEST_F(SettingsTest, ClampedNumbersStayInTheirRange) {
    // Each row gives a value, a range and the expected result. A null value leaves the key out,
    // which tests the default.
    const struct {
        const char* value;  // null: the key is absent
        int64_t min, max, expected;
    } rows[] = {
        {"2000", 0, 3600000, 2000},
        {"0", 0, 3600000, 0},
        {"3600000", 0, 3600000, 3600000},
        {"3600001", 0, 3600000, 3600000},
        {"-1", 0, 3600000, 0},
        {"9223372036854775807", 0, 3600000, 3600000},
        {"-9223372036854775808", 0, 3600000, 0},
        {"99999999999999999999", 0, 3600000, 3600000},  // beyond 64 bits
        {"-99999999999999999999", 0, 3600000, 0},       // likewise below
        {"99999999999999999999", 0, INT64_MAX, INT64_MAX},
        {"-5", -10, 10, -5},
        {"+7", 0, 10, 7},
        {"12abc", 0, 10, 42},
        {"", 0, 10, 42},
        {"1e9", 0, 10, 42},
        {nullptr, 0, 10, 42},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(absent)");
        platform::Settings s;
        std::map<std::string, std::string> values;
        if (row.value) values["n"] = row.value;
        s.setValues(values);
        // For example, "3600001" with max 3600000 gives 3600000, "-1" with min 0 gives 0, and
        // "1e9" or "" gives the default 42.
        EXPECT_EQ(row.expected, s.getIntClamped("n", 42, row.min, row.max));
    }
    // A default outside the range is given as it is: callers may pass one
    // that means "none".
    platform::Settings s;
    // A default of -1, below the minimum 0, is returned as it is and not clamped.
    EXPECT_EQ(-1, s.getIntClamped("absent", -1, 0, INT64_MAX));
    // The plain reader keeps its rule: out of the 64-bit range is no number.
    s.setValues({{"n", "99999999999999999999"}});
    // The same text that clamps to the top above gives the default here.
    EXPECT_EQ(5, s.getInt("n", 5));
}

TEST_F(SettingsTest, MissingFileMeansDefaultsAndAFolderIsRefused) {
    platform::Settings s;
    // A missing file is not an error even when elevated: the result is kOk and the defaults apply.
    EXPECT_EQ(platform::Settings::kOk, s.load(dir_ + "/absent.ini", true));
    EXPECT_EQ("d", s.getString("x", "d"));
    // A folder is refused with kNotRegularFile, and errorText describes why.
    EXPECT_EQ(platform::Settings::kNotRegularFile, s.load(dir_, false));
    EXPECT_NE("", s.errorText());
}

TEST_F(SettingsTest, ElevatedReadsOnlyARootOwnedFileNoOneElseCanWrite) {
    // chown to another owner needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    uid_t nobody;
    gid_t nogroup;
    // "nobody" gives a non-root owner for the case with rootOwned false.
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    // Only the root-owned 0644 and 0600 files pass. A group- or other-writable bit, or a non-root
    // owner, gives kInsecure.
    struct Case {
        mode_t mode;
        bool rootOwned;
        int expected;
    } cases[] = {
        {0644, true, platform::Settings::kOk},       {0600, true, platform::Settings::kOk},
        {0664, true, platform::Settings::kInsecure}, {0646, true, platform::Settings::kInsecure},
        {0666, true, platform::Settings::kInsecure}, {0644, false, platform::Settings::kInsecure},
    };
    for (const Case& c : cases) {
        std::string path = write("elevated.ini", "secret.key = planted\n", c.mode);
        // The group is 0 in every case, so only the owner and the mode bits differ between cases.
        ASSERT_EQ(0, chown(path.c_str(), c.rootOwned ? 0 : nobody, 0));
        platform::Settings s;
        EXPECT_EQ(c.expected, s.load(path, true)) << std::oct << c.mode << " " << c.rootOwned;
        if (c.expected == platform::Settings::kOk) {
            EXPECT_EQ("planted", s.getString("secret.key", "builtin"));
        } else {
            // A refused file contributes no values, so lookups fall back to their defaults.
            EXPECT_EQ("builtin", s.getString("secret.key", "builtin"));
            EXPECT_NE(std::string::npos, s.errorText().find("owned by root"));
            // Not elevated, the same file is read.
            EXPECT_EQ(platform::Settings::kOk, s.load(path, false));
        }
        // The file is removed, so the next case's write makes a new file that its chmod and chown
        // then apply to.
        unlink(path.c_str());
    }
    // A link in place of the file is refused when elevated.
    std::string target = write("real.ini", "a = b\n");
    // The target is a root-owned 0644 file that would pass on its own, so the refusal comes from
    // the link itself.
    ASSERT_EQ(0, symlink(target.c_str(), (dir_ + "/link.ini").c_str()));
    platform::Settings s;
    EXPECT_EQ(platform::Settings::kInsecure, s.load(dir_ + "/link.ini", true));
}

TEST_F(SettingsTest, UseFileReplacesTheProcessWideValues) {
    std::string path = write("mine.ini", "system.version = 10.8.2\n");
    ASSERT_EQ(platform::Settings::kOk, platform::Settings::useFile(path));
    EXPECT_EQ("10.8.2", platform::Settings::instance().getString("system.version", ""));
    int v[3];
    // SystemVersion reads the same process-wide instance, so "10.8.2" from the file gives minor
    // version 8.
    ASSERT_TRUE(platform::SystemVersion::get(v));
    EXPECT_EQ(8, v[1]);
    // A failed load leaves the values as they were.
    EXPECT_EQ(platform::Settings::kNotRegularFile, platform::Settings::useFile(dir_));
    EXPECT_EQ("10.8.2", platform::Settings::instance().getString("system.version", ""));
}

// This test has no fixture, so it empties the process-wide values itself at the end.
TEST(SystemVersionTest, EmulatedVersionFromTheSettings) {
    struct Case {
        const char* text;
        bool ok;
        int v[3];
    } cases[] = {
        {nullptr, true, {10, 6, 8}},  // the built-in default
        {"10.9.5", true, {10, 9, 5}},
        {"10.5", true, {10, 5, 0}},
        {"11", true, {11, 0, 0}},
        {"10.x", false, {}},
        {"", false, {}},
        {"10..1", false, {}},
        {"1.2.3.4", false, {}},
        {"99999.1", false, {}},
        {" 10.6", false, {}},
    };
    for (const Case& c : cases) {
        if (c.text)
            platform::Settings::useValues({{"system.version", c.text}});
        else
            platform::Settings::useValues({});
        // Filling with -1 shows that a failed get leaves the array untouched.
        int v[3] = {-1, -1, -1};
        EXPECT_EQ(c.ok, platform::SystemVersion::get(v)) << (c.text ? c.text : "(default)");
        if (c.ok) {
            EXPECT_EQ(c.v[0], v[0]);
            EXPECT_EQ(c.v[1], v[1]);
            EXPECT_EQ(c.v[2], v[2]);
        } else {
            EXPECT_EQ(-1, v[0]);
        }
    }
    platform::Settings::useValues({});
}

// Child: reads the process-wide settings of the bundle it runs from.
JRX_CHILD_TEST(SettingsChild, Instance) {
    // Runs only in the copy started by runFromBundle. Getting "from bundle" shows the process-wide
    // instance loaded that bundle's Resources/platform.ini.
    EXPECT_EQ("from bundle", platform::Settings::instance().getString("probe", "default"));
}

// Runs this program from <dir>/T.app/Contents/MacOS with the given
// platform.ini; returns its exit status and standard error.
int runFromBundle(const std::string& dir, mode_t iniMode, std::string& err) {
    std::string contents = dir + "/T.app/Contents";
    // Paths are single-quoted so the shell takes each one as a single word.
    if (system(("mkdir -p '" + contents + "/MacOS' '" + contents + "/Resources'").c_str()) != 0) return -1;
    std::string self;
    if (!platform::Bundle::executablePath(self)) return -1;
    std::string exe = contents + "/MacOS/settings_child";
    // This test program is copied into Contents/MacOS, so its bundle paths resolve to the new
    // bundle.
    if (system(("cp '" + self + "' '" + exe + "'").c_str()) != 0) return -1;
    std::string ini = contents + "/Resources/platform.ini";
    std::ofstream(ini) << "probe = from bundle\n";
    // The mode is set after writing so the elevated case gets a world-writable 0666 file.
    chmod(ini.c_str(), iniMode);
    const char* const test = "SettingsChild.Instance";
    // Only the child test is run. Its standard output is discarded and its standard error goes to
    // `dir`/err for the message checks.
    std::string cmd = testsupport::childTestEnvironment(test) + " '" + exe + "' " + testsupport::childTestFilter(test) +
                      " >/dev/null 2>'" + dir + "/err'";
    int status = system(cmd.c_str());
    std::ifstream in(dir + "/err");
    std::stringstream ss;
    ss << in.rdbuf();
    err = ss.str();
    // A child killed by a signal also gives -1, the same as a setup step that failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsTest, BundleLayoutAndTheElevatedStop) {
    std::string resources, bundle, folder;
    ASSERT_TRUE(platform::Bundle::resourcesPath(resources));
    ASSERT_TRUE(platform::Bundle::executableFolder(folder));
    ASSERT_TRUE(platform::Bundle::bundlePath(bundle));
    // The settings file is looked up in the bundle's Resources folder.
    EXPECT_EQ(resources + "/platform.ini", platform::Settings::settingsFilePath());
    std::string err;
    // Not elevated, a 0644 file passes, and the child reads it and exits with 0.
    EXPECT_EQ(0, runFromBundle(dir_ + "/ok", 0644, err)) << err;
    // The elevated stop can only be shown as root.
    if (geteuid() != 0) return;
    // As root, a writable settings file makes the process-wide instance stop the program with
    // status 78, and the message names platform.ini.
    EXPECT_EQ(78, runFromBundle(dir_ + "/writable", 0666, err));
    EXPECT_NE(std::string::npos, err.find("refusing to run with administrator rights")) << err;
    EXPECT_NE(std::string::npos, err.find("platform.ini")) << err;
}

}  // namespace
