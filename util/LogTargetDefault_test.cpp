// Log lines, the message cut, the access-token filter, level markers and
// roll-over of the file log target.
#include "util/LogTargetDefault.h"

#include "platform/Settings.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string makeTempDir() {
  std::string base = JRX_TEST_TMP;
  mkdir(base.c_str(), 0755);
  std::string templ = base + "/logtarget-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* dir = mkdtemp(buf.data());
  return dir ? std::string(dir) : std::string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// POSIX extended regular expression match (std::regex trips GCC 12's
// uninitialised-use warnings).
bool matches(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

class LogTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/home";
    ASSERT_EQ(0, mkdir(home_.c_str(), 0755));
    // The default log folder (and the marker files) live under this home.
    platform::Settings::useValues({{"users.home", home_}});
  }
  void TearDown() override {
    platform::Settings::useValues({});
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string dir_;
  std::string home_;
};

TEST_F(LogTargetTest, LineFormatMatchesPattern) {
  quil::LogTargetDefault target("FMT");
  ASSERT_TRUE(target.setLogFile("fmt.log", dir_.c_str()));
  ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));
  quil::Logger logger("FMT", "", "SLD", "JRX", "WorkflowManager");
  logger.info("value %d and %s", 42, "text");
  logger.warn(nullptr, "warned");
  logger.log(30, nullptr, nullptr, "plain");
  logger.error("tag", "failed");
  logger.debug("not written at level 30");
  EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));

  std::vector<std::string> got = lines(readFile(dir_ + "/fmt.log"));
  ASSERT_EQ(4u, got.size());
  const std::string head = R"(^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \| )";
  EXPECT_TRUE(matches(
      got[0], head + R"(\[INFO\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| value 42 and text$)"))
      << got[0];
  EXPECT_TRUE(matches(
      got[1], head + R"(\[WARN\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| warned$)"))
      << got[1];
  EXPECT_TRUE(matches(
      got[2], head + R"(\[INFO\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| plain$)"))
      << got[2];
  EXPECT_TRUE(matches(
      got[3], head + R"(\[ERROR\] \|  \| SLD \| JRX \| WorkflowManager \| tag \|  \| [0-9]+ \| failed$)"))
      << got[3];
}

}  // namespace
