/*
 * Checks ProcessInfo against the same facts read directly: getpid, geteuid and the home folder in
 * the effective user's passwd entry; it also checks that the test process is not traced.
 */
#include "platform/ProcessInfo.h"

#include <pwd.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ProcessInfoTest, DescribesThisProcess) {
    EXPECT_EQ(getpid(), platform::ProcessInfo::processId());
    EXPECT_EQ(geteuid(), platform::ProcessInfo::effectiveUserId());
    std::string home;
    ASSERT_TRUE(platform::ProcessInfo::homeFolder(home));
    struct passwd* self = getpwuid(geteuid());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(self->pw_dir, home);
    EXPECT_FALSE(platform::ProcessInfo::isBeingTraced());  // tests run without a debugger
}

}  // namespace
