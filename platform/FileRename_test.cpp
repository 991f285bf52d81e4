#include "platform/FileRename.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(FileRename, NeverReplacesTheDestination)
{
    mkdir(JRX_TEST_TMP, 0755);
    std::string dir = std::string(JRX_TEST_TMP) + "/rename-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    const std::string from = dir + "/from", to = dir + "/to";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    EXPECT_EQ(EEXIST, platform::FileRename::renameNoReplace(from, to));
    EXPECT_EQ("old", readAll(to));
    EXPECT_EQ("new", readAll(from));
    ASSERT_EQ(0, unlink(to.c_str()));
    EXPECT_EQ(0, platform::FileRename::renameNoReplace(from, to));
    EXPECT_EQ("new", readAll(to));
    EXPECT_NE(0, access(from.c_str(), F_OK));
    EXPECT_EQ(ENOENT, platform::FileRename::renameNoReplace(from, dir + "/other"));
    unlink(to.c_str());
    rmdir(dir.c_str());
}
