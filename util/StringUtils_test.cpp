// String, number, version and system-information helpers.
#include "util/StringUtils.h"

#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Each row starts from a fresh copy of its text. In the first row each "a" becomes "aa" and the
// search resumes behind the inserted pair, so three characters become six instead of growing
// without end.
TEST(StringUtilsTest, ReplaceAll) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is not searched again
        {"a-b-c", "-", "", "abc"},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abcabc", "abc", "x", "xx"},
        {"none here", "zz", "y", "none here"},
        {"", "a", "b", ""},
        {"text", "", "x", "text"},  // an empty search changes nothing and ends
        {"%s and %s", "%s", "@#", "@# and @#"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        utilReplaceAll(text, c.search, c.replacement);
        // The message names the text and the search so a failing row can be told apart.
        EXPECT_EQ(c.expected, text) << c.text << " / " << c.search;
    }
}

TEST(StringUtilsTest, SplitString) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"1.2.3", ".", {"1", "2", "3"}},
        {"1..2", ".", {"1", "", "2"}},
        {"1.2.", ".", {"1", "2", ""}},
        {".5", ".", {"", "5"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"a{|}b{|}c", "{|}", {"a", "b", "c"}},
        {"abc", "", {"abc"}},  // an empty separator ends with the whole text
    };
    for (const Case& c : cases) {
        // The vector is seeded with a stale piece so that every row, above all the empty text that
        // expects no pieces, shows the function clears what was there.
        std::vector<std::string> pieces = {"stale"};
        // The returned count must equal the number of pieces.
        EXPECT_EQ(static_cast<int>(c.pieces.size()), utilSplitString(pieces, c.text, c.separator));
        EXPECT_EQ(c.pieces, pieces) << c.text;
    }
}

// "2147483648" is one past INT_MAX and saturates to it. "0x10" stops at the 'x' after reading "0",
// "12.5" stops at the dot, and "- 3" is a sign not followed by a digit, which gives 0.
TEST(StringUtilsTest, StringToIntSaturatesInsteadOfOverflowing) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {" ", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"0x10", 0},
        {"12.5", 12},
        {"- 3", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, utilStringToInt(c.text)) << c.text;
}

TEST(StringUtilsTest, ParseAndCompareVersions) {
    struct Parse {
        const char* text;
        int expected[4];
    } parses[] = {
        {"10.9", {10, 9, 0, 0}}, {"1.2.3.4.5", {1, 2, 3, 4}}, {"4.2.0.211", {4, 2, 0, 211}},
        {"1.x.3", {1, 0, 3, 0}}, {"", {0, 0, 0, 0}},          {"99999999999.1", {INT_MAX, 1, 0, 0}},
    };
    for (const Parse& p : parses) {
        // An empty text splits into no pieces and leaves the parts as they were, so the zeros
        // expected for "" come from this start value.
        int parts[4] = {0, 0, 0, 0};
        EXPECT_TRUE(utilParseVersion(p.text, parts));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.expected[i], parts[i]) << p.text << " part " << i;
    }
    // Seeded with 7 so a part the text does not reach can be seen to stay unchanged.
    int kept[4] = {7, 7, 7, 7};
    utilParseVersion("1.2", kept);
    EXPECT_EQ(7, kept[2]);  // parts beyond the pieces keep their values

    struct Compare {
        int a[4];
        int b[4];
        int expected;
    } compares[] = {
        {{4, 2, 0, 211}, {4, 10, 0, 0}, -1},  // numeric, not textual
        {{4, 10, 0, 0}, {4, 2, 0, 211}, 1},  {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {{1, 2, 3, 5}, {1, 2, 3, 4}, 1},     {{-1, 0, 0, 0}, {0, 0, 0, 0}, -1},
    };
    for (const Compare& c : compares) EXPECT_EQ(c.expected, utilCompareVersions(c.a, c.b));
    std::string text;
    // utilVersionToString takes only three parts.
    int v[3] = {10, 6, 8};
    EXPECT_TRUE(utilVersionToString(v, text));
    EXPECT_EQ("10.6.8", text);
}

TEST(StringUtilsTest, ConversionsAndCopies) {
    std::string text;
    EXPECT_TRUE(utilIntToString(-12, text));
    EXPECT_EQ("-12", text);
    EXPECT_EQ("2147483647", utilIntToStringN(INT_MAX));
    // A value beyond the range of int checks the 64-bit conversion.
    EXPECT_TRUE(utilInt64ToString(-9000000000LL, text));
    EXPECT_EQ("-9000000000", text);
    std::string copy;
    EXPECT_TRUE(utilCopyString("abc", copy));
    EXPECT_EQ("abc", copy);
    EXPECT_TRUE(utilAssignString("def", copy));
    EXPECT_EQ("def", copy);
    EXPECT_EQ("ghi", utilMakeStringCopy("ghi"));
}

TEST(StringUtilsTest, ReplaceExtensionAndKeyValueLists) {
    EXPECT_EQ("/a/b.tar.zip", utilReplaceExtension("/a/b.tar.gz", ".zip"));
    EXPECT_EQ("/a.zip", utilReplaceExtension("/a.b/c", ".zip"));  // the last dot may be a folder's
    EXPECT_EQ("/a/b.zip", utilReplaceExtension("/a/b", ".zip"));
    EXPECT_EQ("/a/b", utilReplaceExtension("/a/b.log", ""));
    std::string list;
    // Each new pair goes in front of the old list, so the newest pair comes first.
    utilAppendKeyValue("a", 1, list);
    EXPECT_EQ("a:1", list);
    utilAppendKeyValue("b", 2, list);
    EXPECT_EQ("b:2,a:1", list);
    utilAppendKeyValue("c", -3, list);
    EXPECT_EQ("c:-3,b:2,a:1", list);
}

TEST(StringUtilsTest, ErrorText) {
    std::string text;
    utilGetErrorText(text, 0);
    EXPECT_EQ(std::string("Error 0 ") + strerror(0), text);
    utilGetErrorText(text, 2);
    // The expected text for 2 is a literal, so this row depends on the wording of the C library's
    // strerror.
    EXPECT_EQ("Error 2 No such file or directory", text);
    // Number -1 makes the function read errno, set beforehand so the expected text is known.
    errno = 13;
    utilGetErrorText(text, -1);
    EXPECT_EQ(std::string("Error 13 ") + strerror(13), text);
}

TEST(StringUtilsTest, GUIDsAreUpperCaseCanonicalAndUnique) {
    std::set<std::string> seen;
    // Dashes at 8, 13, 18 and 23 give groups of 8-4-4-4-12 characters; a set insert that returns
    // false means a repeated GUID.
    for (int i = 0; i < 1000; ++i) {
        std::string g;
        ASSERT_TRUE(utilCreateGUID(g));
        ASSERT_EQ(36u, g.size());
        for (size_t k = 0; k < g.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ('-', g[k]) << g;
            else
                ASSERT_TRUE((g[k] >= '0' && g[k] <= '9') || (g[k] >= 'A' && g[k] <= 'F')) << g;
        }
        ASSERT_TRUE(seen.insert(g).second);
    }
}

TEST(StringUtilsTest, SystemInformation) {
    int bits = 0;
    EXPECT_TRUE(utilGetCPUBitness(bits));
    EXPECT_TRUE(bits == 32 || bits == 64);
    // The OS version is expected to come from the setting system.version, so a known value gives
    // known parts; the settings are emptied at the end so later tests do not see it.
    platform::Settings::useValues({{"system.version", "10.7.5"}});
    int v[3] = {0, 0, 0};
    EXPECT_TRUE(utilGetOSVersion(v));
    EXPECT_EQ(10, v[0]);
    EXPECT_EQ(7, v[1]);
    EXPECT_EQ(5, v[2]);
    platform::Settings::useValues({});
}

}  // namespace
