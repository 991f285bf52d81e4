// ISO-8601 time stamps, lower-case GUIDs and bounded copies.
#include "util/TimeStamps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

bool shapeOk(const std::string& s) {
    // yyyy-MM-ddTHH:mm:ss.SSS+hh:mm
    const char* shape = "dddd-dd-ddTdd:dd:dd.ddd?dd:dd";
    if (s.size() != 29) return false;
    for (size_t i = 0; i < 29; ++i) {
        char c = shape[i];
        if (c == 'd' && !(s[i] >= '0' && s[i] <= '9')) return false;
        if (c == '?' && s[i] != '+' && s[i] != '-') return false;
        if (c != 'd' && c != '?' && s[i] != c) return false;
    }
    return true;
}

TEST(TimeStampsTest, ISO8601WithColonInTheOffset) {
    std::string now;
    utilGetISO8601Timestamp(now);
    EXPECT_TRUE(shapeOk(now)) << now;

    const char* old = getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // tzset makes localtime_r use the new zone. POSIX zone strings give the offset west of UTC, so
    // "-5:30" is five and a half hours ahead and "3" three hours behind.
    tzset();
    std::string utc;
    utilFormatISO8601Timestamp(1700000000123LL, utc);
    EXPECT_EQ("2023-11-14T22:13:20.123+00:00", utc);
    setenv("TZ", "<+0530>-5:30", 1);
    tzset();
    std::string india;
    // Five milliseconds are padded to three digits.
    utilFormatISO8601Timestamp(1700000000005LL, india);
    EXPECT_EQ("2023-11-15T03:43:20.005+05:30", india);
    setenv("TZ", "<-03>3", 1);
    tzset();
    std::string minus;
    utilFormatISO8601Timestamp(1700000000999LL, minus);
    EXPECT_EQ("2023-11-14T19:13:20.999-03:00", minus);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TimeStampsTest, LowerCaseGUID) {
    std::string g;
    ASSERT_TRUE(utilCreateLowerCaseGUID(g));
    ASSERT_EQ(36u, g.size());
    for (size_t k = 0; k < g.size(); ++k) {
        if (k == 8 || k == 13 || k == 18 || k == 23)
            EXPECT_EQ('-', g[k]);
        else
            EXPECT_TRUE((g[k] >= '0' && g[k] <= '9') || (g[k] >= 'a' && g[k] <= 'f')) << g;
    }
}

TEST(TimeStampsTest, BoundedCopy) {
    char buf[8] = "xxxxxxx";
    // An empty source returns false but still writes the terminator.
    EXPECT_FALSE(utilStrlcpy(buf, sizeof buf, ""));
    EXPECT_EQ('\0', buf[0]);  // still terminated
    EXPECT_TRUE(utilStrlcpy(buf, sizeof buf, "abc"));
    EXPECT_STREQ("abc", buf);
    EXPECT_TRUE(utilStrlcpy(buf, sizeof buf, "0123456789"));
    // Size 8 allows 7 bytes plus the terminator, so the ten-digit source is cut to seven.
    EXPECT_STREQ("0123456", buf);
    EXPECT_FALSE(utilStrlcpy(nullptr, 4, "abc"));
    EXPECT_FALSE(utilStrlcpy(buf, sizeof buf, nullptr));
    // A NULL source leaves the buffer as the previous call left it.
    EXPECT_STREQ("0123456", buf);
    char one[1] = {'z'};
    // Size 1 holds only the terminator, yet the result is true because the source is not empty.
    EXPECT_TRUE(utilStrlcpy(one, 1, "abc"));
    EXPECT_EQ('\0', one[0]);
    utilPlatformInitialize();
    utilPlatformUninitialize();
}

}  // namespace
