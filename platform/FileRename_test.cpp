/*
 * Checks that renameNoReplace returns EEXIST and leaves both files untouched when the destination
 * exists, moves the file once the destination is gone, and reports ENOENT for a missing source.
 */
#include "platform/FileRename.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace {

using testsupport::readFile;

}  // namespace

TEST(FileRename, NeverReplacesTheDestination) {
    const testsupport::TempFolder folder("rename");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    const std::string from = dir + "/from", to = dir + "/to";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    EXPECT_EQ(EEXIST, platform::FileRename::renameNoReplace(from, to));
    EXPECT_EQ("old", readFile(to));
    EXPECT_EQ("new", readFile(from));
    ASSERT_EQ(0, unlink(to.c_str()));
    EXPECT_EQ(0, platform::FileRename::renameNoReplace(from, to));
    EXPECT_EQ("new", readFile(to));
    EXPECT_NE(0, access(from.c_str(), F_OK));
    // from was moved away above, so this rename fails on the source and not on the destination.
    EXPECT_EQ(ENOENT, platform::FileRename::renameNoReplace(from, dir + "/other"));
}
